// The tests' named network namespace leaves nothing under /run/netns, also where making it fails half way.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net_namespace.h"

using testing_support::NetNamespace;

namespace {

// Set in the copy of this test run as root or inside a user namespace: that copy makes and
// drops one namespace, prints its process id (part of every name it gives) and ends.
constexpr char kChildVar[] = "DAAP_NETNS_CHILD";

std::string runCaptured(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

// Entries of `dir` whose names start with `prefix`, space-separated.
std::string namesStartingWith(const std::string& dir, const std::string& prefix) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found += std::string(e->d_name) + " ";
        closedir(d);
    }
    return found;
}

// This test program's own path (the copy runs it again).
std::string selfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(NetNamespace, LeavesNoNameBehindWhetherOrNotItWasMade) {
    if (std::getenv(kChildVar) != nullptr) {
        {
            NetNamespace ns;
        }
        std::printf("pid=%d\n", static_cast<int>(getpid()));
        return;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to name network namespaces";
    if (std::system("command -v ip >/dev/null && command -v unshare >/dev/null") != 0)
        GTEST_SKIP() << "ip or unshare is not installed";
    struct Case {
        const char* what;
        const char* wrapper;  // runs the copy; "" for directly
    } cases[] = {
        {"as root", ""},
        // As in the 32-bit stage: `ip netns add` creates the name's file, then cannot mount on it.
        {"inside a user namespace", "unshare --user --map-root-user --mount "},
    };
    for (const Case& c : cases) {
        if (std::string(c.wrapper).size() && std::system("unshare --user --map-root-user true 2>/dev/null") != 0) {
            std::printf("%s: skipped, no user namespaces here\n", c.what);
            continue;
        }
        int status = -1;
        const std::string out = runCaptured(std::string(kChildVar) + "=1 " + c.wrapper +
                                                selfPath() + " " +
                                                "--gtest_filter=NetNamespace.LeavesNoNameBehindWhetherOrNotItWasMade",
                                            &status);
        const std::size_t at = out.find("pid=");
        ASSERT_NE(std::string::npos, at) << c.what << ": " << out;
        const std::string prefix = "daaptest-" + std::to_string(std::atoi(out.c_str() + at + 4)) + "-";
        EXPECT_EQ("", namesStartingWith("/run/netns", prefix)) << c.what << ": left under /run/netns";
    }
}
