// The websession tool: what it writes, what it prints, what it refuses, and that its ids revive.
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"
#include "webreq.h"

using testing_support::listDir;
using testing_support::ProgramRun;
using testing_support::runCgi;
using testing_support::runProgram;
using testing_support::TempRoot;

namespace {

// Runs build/bin/websession with the test's environment (DAAP_ROOT included).
ProgramRun runTool(const std::vector<std::string>& args) { return runProgram("websession", args, true); }

// Accepts only ASCII letters and digits, tested by explicit ranges so the locale plays no part; an
// empty string passes because the loop never runs.
bool isAlnumText(const std::string& s) {
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Revives `id` through the agent as the settings endpoint does; answers the result and the user.
std::pair<int, std::string> revive(const std::string& id, const char* app) {
    // The id reaches the agent only through QUERY_STRING, so the old value is saved here and the
    // new one is set before the agent is built.
    const char* oldQuery = std::getenv("QUERY_STRING");
    const std::string saved = oldQuery ? oldQuery : "";
    setenv("QUERY_STRING", ("sid=" + id).c_str(), 1);
    O_APP_CGI_AGENT agent;
    const int ret = agent.Revive_Session(0, app);
    // The result and the user are copied out before the environment is restored.
    std::pair<int, std::string> out{ret, agent.m_szUser};
    // A variable that was unset is removed again rather than left empty, so later runs see the
    // environment as it was.
    if (oldQuery) setenv("QUERY_STRING", saved.c_str(), 1);
    else unsetenv("QUERY_STRING");
    return out;
}

TEST(WebsessionTool, CreatesAPrivateSessionAndPrintsItsId) {
    TempRoot root;  // no var/run yet: the tool makes the store
    // The two clock readings bracket the run: with before 1000 and after 1001, a one-hour lifetime
    // must give an expiry of 4600 or 4601.
    const long long before = time(nullptr);
    const ProgramRun run = runTool({"new", "admin"});
    const long long after = time(nullptr);
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n');
    // Drops the single trailing newline; what remains is the id alone.
    const std::string id = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(isAlnumText(id)) << id;

    const std::string dir = root.path(daap::path::kSessionDir);
    EXPECT_EQ(listDir(dir), id);
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/" + id).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so any of them set would
    // fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string text = root.read(std::string(daap::path::kSessionDir) + "/" + id);
    const std::string head = "user=admin\nexpires=";
    // rfind at position 0 matches only at the start, so this is a prefix test.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const size_t end = text.find('\n', head.size());
    ASSERT_NE(end, std::string::npos);
    const long long expires = std::stoll(text.substr(head.size(), end - head.size()));
    EXPECT_GE(expires, before + 3600);
    EXPECT_LE(expires, after + 3600);
    // Everything after the expiry line must be exactly this one line; any further field fails the
    // test.
    EXPECT_EQ(text.substr(end + 1), "apps=*\n");

    // A session made without --apps carries "*", so it admits a named app.
    EXPECT_EQ(revive(id, "itunes-server"), std::make_pair(0, std::string("admin")));
}

TEST(WebsessionTool, AppsAndTtlShapeTheSession) {
    TempRoot root;
    const struct {
        std::vector<std::string> args;
        const char* app;
        int ret;
    } cases[] = {
        {{"new", "bob", "--apps", "photos,itunes-server"}, "itunes-server", 0},
        {{"new", "bob", "--apps", "photos"}, "itunes-server", -EPERM},
        {{"new", "bob", "--ttl", "60", "--apps", "itunes-server"}, "itunes-server", 0},
        {{"new", "bob", "--apps", "*", "--ttl", "120"}, "photos", 0},
    };
    // Starts empty, so the first id always differs; only neighbouring cases are compared.
    std::string previous;
    for (const auto& c : cases) {
        // Labels each case with its first option and that option's value.
        SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        const ProgramRun run = runTool(c.args);
        ASSERT_EQ(run.exitStatus, 0);
        // Takes the id up to the first newline and ignores anything after it.
        const std::string id = run.out.substr(0, run.out.find('\n'));
        EXPECT_NE(id, previous) << "every session gets its own id";
        previous = id;
        const auto [ret, user] = revive(id, c.app);
        EXPECT_EQ(ret, c.ret);
        // A refused revive leaves the user empty.
        EXPECT_EQ(user, c.ret == 0 ? "bob" : "");
    }
}

TEST(WebsessionTool, RefusesBadUsageAndWritesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"new"},
        {"list", "admin"},
        {"new", ""},
        {"new", "ad\nmin"},
        {"new", "user=admin"},
        {"new", "-admin"},
        {"new", std::string(64, 'u')},
        {"new", "bob", "--apps"},
        {"new", "bob", "--apps", ""},
        {"new", "bob", "--apps", "a,,b"},
        {"new", "bob", "--apps", "photos\napps=*"},
        {"new", "bob", "--apps", "a b"},
        {"new", "bob", "--ttl", "0"},
        {"new", "bob", "--ttl", "-5"},
        {"new", "bob", "--ttl", "1h"},
        {"new", "bob", "--ttl", "999999999999"},
        {"new", "bob", "--ttl", "5", "--ttl", "6"},
        {"new", "bob", "--colour", "red"},
    };
    // Each case gets a fresh root, so one case's store cannot hide another case's write.
    for (const auto& args : cases) {
        std::string label;
        for (const auto& a : args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        TempRoot root;
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        // The store must not even be created, so every argument check has to pass before anything
        // touches the disk.
        EXPECT_FALSE(root.exists(daap::path::kSessionDir));
    }
}

TEST(WebsessionTool, RefusesAnInvalidRoot) {
    TempRoot root;
    // Appending "/a b" gives a root containing a space; the real value is restored right after the
    // run, before any expectation can stop the test.
    const std::string good = std::getenv("DAAP_ROOT");
    setenv("DAAP_ROOT", (good + "/a b").c_str(), 1);
    const ProgramRun run = runTool({"new", "admin"});
    setenv("DAAP_ROOT", good.c_str(), 1);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // Exit status 1 (not the usage status 2) and a root still empty: nothing was made under it.
    EXPECT_EQ(listDir(root.dir()), "");
}

// Both endpoints let through exactly the same sessions: one gate decides for both.
TEST(SessionGate, BothEndpointsAdmitTheSameSessions) {
    // The id makers are captureless lambdas, which convert to this plain function pointer.
    struct Case {
        const char* what;
        std::string (*sid)(const TempRoot&);  // the id sent; empty: none
        bool admitted;
    } cases[] = {
        {"no session id", [](const TempRoot&) { return std::string(); }, false},
        {"an unknown id", [](const TempRoot&) { return std::string(40, 'Z'); }, false},
        {"expired", [](const TempRoot& r) { return r.newSession("admin", "*", -60); }, false},
        {"for other apps only", [](const TempRoot& r) { return r.newSession("ann", "photo-station,itunes-server-x"); }, false},
        {"for this app among others", [](const TempRoot& r) { return r.newSession("ann", "photo-station,itunes-server"); }, true},
        {"for every app", [](const TempRoot& r) { return r.newSession("admin", "*"); }, true},
    };
    // Both endpoints must give this same body for a refusal.
    const std::string refused = "{ \"success\": false, \"error_code\": 5000 }\n";
    for (const Case& c : cases) {
        TempRoot root;
        // One ignored type in the configuration, so an admitted daapadmin answer lists ".db".
        root.write(daap::path::kConf, "library {\n\tfiletypes_ignore = { \".db\" }\n}\n");
        root.write(daap::path::kAppLog, "log line\n");
        const std::string id = c.sid(root);
        // The case with no id sends no sid parameter at all, not an empty one.
        const std::string sid = id.empty() ? "" : "&sid=" + id;
        EXPECT_EQ(c.admitted ? "{ \"success\": true, \"file_type\": [{\"type\": \".db\"}] }\n" : refused,
                  runCgi("daapadmin", "GET", "act=get_ignore_type" + sid).body)
            << c.what;
        EXPECT_EQ(c.admitted ? "log line\n" : refused, runCgi("daaplogdl", "GET", "act=get_log" + sid).body) << c.what;
    }
}

}  // namespace
