// The test runner's check (scripts/leftovers): a stage that leaves something behind fails and says what.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// One stage's result as the wrapper reported it.
struct Outcome {
    // Stays -1 when popen fails or the shell ends without a normal exit, such as by a signal, so
    // such a run matches no expected status.
    int status = -1;
    std::string said;  // standard error and output together
};

// Runs the script through scripts/leftovers as sh -c with standard error merged into the output;
// the script sits inside single quotes, so it must not hold one itself.
Outcome runStage(const std::string& script) {
    Outcome o;
    const std::string command =
        std::string(DAAP_SOURCE_DIR) + "/scripts/leftovers sh -c '" + script + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return o;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.said.append(buf, n);
    // pclose waits for the shell; WEXITSTATUS gives its code, so exit 3 yields 3.
    const int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

}  // namespace

TEST(Leftovers, AStageThatLeavesSomethingFailsAndSaysWhat) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    struct Case {
        const char* what;
        const char* script;
        int status;
        const char* said;  // "" when nothing may be said
    } cases[] = {
        {"a clean stage", "mkdir \"$TMPDIR/x\" && rmdir \"$TMPDIR/x\"", 0, ""},
        {"a failed clean stage keeps its status", "exit 3", 3, ""},
        {"a file left in the stage's TMPDIR", "mktemp -p \"$TMPDIR\" stray.XXXXXX >/dev/null", 1, "left temporary file "},
        {"a process left running", "sleep 60 >/dev/null 2>&1 &", 1, "left process "},
        {"a daemon left running", "setsid sh -c \"sleep 60\" >/dev/null 2>&1 </dev/null &", 1, "left process "},
        {"a failed stage still reports", "mktemp -p \"$TMPDIR\" >/dev/null; exit 4", 4, "left temporary file "},
    };
    for (const Case& c : cases) {
        const Outcome o = runStage(c.script);
        EXPECT_EQ(c.status, o.status) << c.what << ": " << o.said;
        // An empty expectation demands no output at all; otherwise only a substring is looked for.
        if (c.said[0] == '\0') EXPECT_EQ("", o.said) << c.what;
        else EXPECT_NE(std::string::npos, o.said.find(c.said)) << c.what << ": " << o.said;
    }
}
