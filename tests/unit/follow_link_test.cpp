// Following a symbolic link: where a writer puts its file and which file a download hands out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "follow_link.h"
#include "test_root.h"

using testing_support::TempRoot;

// Each case names a path below a fresh temporary root and the path that followLink should return
// for it: resolved cases land in /data, while a dangling link, a circle of links and a missing
// file come back unchanged.
TEST(FollowLink, LeadsToTheFileAtTheEndOrLeavesThePathAsItIs) {
    struct Case {
        const char* what;
        const char* path;    // below the root
        const char* result;  // below the root; null: the empty text
    } cases[] = {
        {"a regular file", "/etc/daapd.conf", "/etc/daapd.conf"},
        {"a link", "/etc/link.conf", "/data/real.conf"},
        {"a link relative to its folder", "/etc/relative.conf", "/data/real.conf"},
        {"a chain of links", "/etc/chain.conf", "/data/real.conf"},
        {"a link through a linked folder", "/etc/via.conf", "/data/real.conf"},
        {"a link that leads nowhere", "/etc/dangling.conf", "/etc/dangling.conf"},
        {"a circle of links", "/etc/loop-a.conf", "/etc/loop-a.conf"},
        {"nothing there", "/etc/missing.conf", "/etc/missing.conf"},
        {"a link to a folder", "/etc/dirlink", "/data"},
    };
    TempRoot root;
    const std::string r = root.dir();
    root.write("/data/real.conf", "x\n");
    root.write("/etc/daapd.conf", "y\n");
    // The links are made after both regular files exist, so every link that is meant to resolve
    // points at a real file.
    ASSERT_EQ(0, symlink((r + "/data/real.conf").c_str(), (r + "/etc/link.conf").c_str()));
    // This target is relative, so it is read from the link's own folder: /etc plus
    // ../data/real.conf gives /data/real.conf.
    ASSERT_EQ(0, symlink("../data/real.conf", (r + "/etc/relative.conf").c_str()));
    ASSERT_EQ(0, symlink((r + "/etc/link.conf").c_str(), (r + "/etc/chain.conf").c_str()));
    ASSERT_EQ(0, symlink((r + "/data").c_str(), (r + "/etc/dirlink").c_str()));
    // The target passes through the folder link dirlink, so resolving it means following a link in
    // the middle of the path as well as at its end.
    ASSERT_EQ(0, symlink((r + "/etc/dirlink/real.conf").c_str(), (r + "/etc/via.conf").c_str()));
    ASSERT_EQ(0, symlink((r + "/nowhere/x.conf").c_str(), (r + "/etc/dangling.conf").c_str()));
    // loop-a and loop-b point at each other, so following them never reaches a file.
    ASSERT_EQ(0, symlink((r + "/etc/loop-b.conf").c_str(), (r + "/etc/loop-a.conf").c_str()));
    ASSERT_EQ(0, symlink((r + "/etc/loop-a.conf").c_str(), (r + "/etc/loop-b.conf").c_str()));
    // The root itself may sit behind a link (/tmp on some systems): results are compared resolved.
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(r.c_str(), real));
    for (const Case& c : cases) {
        const std::string got = daap::followLink(r + c.path);
        // A case whose expected result equals its own path is one that followLink leaves as given,
        // so its expected value is the unresolved root plus the path.
        const bool asGiven = std::string(c.path) == c.result;
        // Every other case expects the fully resolved root plus the result, because followLink
        // resolves the root's own links too.
        EXPECT_EQ(asGiven ? r + c.path : std::string(real) + c.result, got) << c.what;
    }
    EXPECT_EQ("", daap::followLink("")) << "the empty path";
}
