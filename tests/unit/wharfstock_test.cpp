// libwharfstock against a temporary root: an app's status, and the longest status path it takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "daap_paths.h"
#include "test_root.h"
#include "wharfstock.h"

using testing_support::rootOfLength;
using testing_support::TempRoot;

namespace {

// The status of `app` read with $DAAP_ROOT as it stands; -1000 in *status when none was stored.
int status(const char* app, int* pStatus) {
    *pStatus = -1000;
    return App_Status_Get(app, pStatus);
}

}  // namespace

TEST(AppStatus, ReadsTheStatusFileOfTheApp) {
    TempRoot root;
    const std::string dir = daap::path::kAppStatusDir;
    root.write(dir + "/on", "1\n");
    root.write(dir + "/off", "0");
    root.write(dir + "/junk", "yes\n");
    root.write(dir + "/empty", "");
    const struct {
        const char* app;
        int ret;
        int status;  // -1000: nothing stored
    } cases[] = {
        {"on", 0, 1},          {"off", 0, 0},          {"junk", -EIO, -1000}, {"empty", -EIO, -1000},
        {"gone", -ENOENT, -1000}, {"", -EINVAL, -1000}, {"../on", -EINVAL, -1000}, {".", -EINVAL, -1000},
        {"a/b", -EINVAL, -1000},
    };
    for (const auto& c : cases) {
        int got = 0;
        EXPECT_EQ(c.ret, status(c.app, &got)) << c.app;
        EXPECT_EQ(c.status, got) << c.app;
    }
    int got = 0;
    EXPECT_EQ(-EINVAL, App_Status_Get(nullptr, &got));
    EXPECT_EQ(-EINVAL, App_Status_Get("on", nullptr));
}

TEST(AppStatus, InvalidRootIsRefused) {
    TempRoot root;
    root.write(std::string(daap::path::kAppStatusDir) + "/on", "1");
    setenv("DAAP_ROOT", (root.dir() + "/$x").c_str(), 1);
    int got = 0;
    EXPECT_EQ(-EINVAL, status("on", &got));
    EXPECT_EQ(-1000, got);
}

// The status path is built in a PATH_MAX buffer: the longest path the system opens is read,
// one byte more is -ENAMETOOLONG (nothing stored), whether the root or the app id overflows.
TEST(AppStatus, LongestStatusPath) {
    TempRoot root;
    root.write(std::string(daap::path::kAppStatusDir) + "/on", "1");
    const std::string suffix = std::string(daap::path::kAppStatusDir) + "/on";
    const struct {
        size_t total;
        int ret;
        int status;
    } cases[] = {
        {PATH_MAX - 1, 0, 1},
        {PATH_MAX, -ENAMETOOLONG, -1000},
        {PATH_MAX + 1, -ENAMETOOLONG, -1000},
    };
    for (const auto& c : cases) {
        setenv("DAAP_ROOT", rootOfLength(root.dir(), suffix.size(), c.total).c_str(), 1);
        int got = 0;
        EXPECT_EQ(c.ret, status("on", &got)) << c.total;
        EXPECT_EQ(c.status, got) << c.total;
    }
    // The folder alone already too long for the buffer.
    setenv("DAAP_ROOT", rootOfLength(root.dir(), 0, PATH_MAX).c_str(), 1);
    int got = 0;
    EXPECT_EQ(-ENAMETOOLONG, status("on", &got));
    EXPECT_EQ(-1000, got);
}
