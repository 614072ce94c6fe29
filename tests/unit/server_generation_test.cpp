// The server generation: the "-v" banner of the server the control script would start.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "daapctl.h"
#include "server_generation.h"
#include "test_root.h"

using daapctl::parseVersionBanner;
using daapctl::ServerGeneration;
using testing_support::TempRoot;

namespace {

// This is one banner case. program and version are compared with the parsed ServerGeneration's
// strings, and major and minor with its numbers.
struct BannerCase {
    const char* what;
    std::string banner;
    bool known;
    const char* program;
    const char* version;
    int major, minor;
};

// gtest parameter names may hold only letters, digits and underscores, so every other character of
// the description becomes '_'.
std::string caseName(const testing::TestParamInfo<BannerCase>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// gtest finds this PrintTo by argument-dependent lookup, so failure messages show the case's
// description instead of the struct's raw bytes.
void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.what; }

class Banner : public testing::TestWithParam<BannerCase> {};

TEST_P(Banner, Parses) {
    const BannerCase& c = GetParam();
    ServerGeneration g;
    EXPECT_EQ(c.known, parseVersionBanner(c.banner, &g));
    // known() must agree with what parseVersionBanner returned, including when it fails.
    EXPECT_EQ(c.known, g.known());
    if (!c.known) return;
    EXPECT_EQ(c.program, g.program);
    EXPECT_EQ(c.version, g.version);
    EXPECT_EQ(c.major, g.major);
    EXPECT_EQ(c.minor, g.minor);
}

// Only the first line counts: a version on the second line is refused. The long banner form is
// reported under the program name "forked-daapd". A missing minor becomes 0. A suffix stays in
// version but is left out of minor.
INSTANTIATE_TEST_SUITE_P(
    Banners, Banner,
    testing::Values(
        BannerCase{"owntone", "owntone 29.3\n", true, "owntone", "29.3", 29, 3},
        BannerCase{"forked daapd 27", "forked-daapd 27.4\n", true, "forked-daapd", "27.4", 27, 4},
        BannerCase{"forked daapd 24 banner with more lines",
                   "Forked Media Server: Version 24.2\nCopyright (C) 2009-2015 Julien BLACHE\n", true, "forked-daapd",
                   "24.2", 24, 2},
        BannerCase{"two digit minor", "owntone 28.10", true, "owntone", "28.10", 28, 10},
        BannerCase{"a major alone", "owntone 30\r\n", true, "owntone", "30", 30, 0},
        BannerCase{"a suffix after the number", "owntone 29.3-git\n", true, "owntone", "29.3-git", 29, 3},
        BannerCase{"empty", "", false, "", "", 0, 0},
        BannerCase{"no version word", "owntone\n", false, "", "", 0, 0},
        BannerCase{"the version is not a number", "owntone unknown\n", false, "", "", 0, 0},
        BannerCase{"only the second line has a version", "usage: owntone\nowntone 29.3\n", false, "", "", 0, 0}),
    caseName);

// The thresholds go by the major number. Pin-only pairing files start at major 25 and trusted
// networks at 26, so 25.9 still lacks them. An empty banner gives false for both.
TEST(ServerGeneration, Thresholds) {
    struct Case {
        const char* banner;
        bool pinOnly, trusted;
    } cases[] = {
        {"Forked Media Server: Version 24.2", false, false},
        {"forked-daapd 25.0", true, false},
        {"forked-daapd 25.9", true, false},
        {"forked-daapd 26.0", true, true},
        {"owntone 29.3", true, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        ServerGeneration g;
        parseVersionBanner(c.banner, &g);
        EXPECT_EQ(c.pinOnly, daapctl::readsPinOnlyPairingFile(g)) << c.banner;
        EXPECT_EQ(c.trusted, daapctl::knowsTrustedNetworks(g)) << c.banner;
    }
}

// Through the real control script's "version" action and the server double's "-v".
TEST(ServerGeneration, AskedOfTheServerTheScriptWouldStart) {
    struct Case {
        const char* what;
        const char* banner;  // nullptr: no server installed
        int ret;
        const char* program;
        const char* version;
    } cases[] = {
        {"OwnTone", "owntone 29.3", 0, "owntone", "29.3"},
        {"forked-daapd 24.2", "Forked Media Server: Version 24.2", 0, "forked-daapd", "24.2"},
        {"a banner without a version", "", -ENOENT, nullptr, nullptr},
        {"no server", nullptr, -ENOENT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        if (c.banner) root.installServerDouble();
        // FAKE_DAAPD_VERSION sets what the server double prints for -v. An empty banner has no
        // version and gives -ENOENT, the same as having no server installed.
        setenv("FAKE_DAAPD_VERSION", c.banner ? c.banner : "", 1);
        char* program = nullptr;
        char* version = nullptr;
        // On success, both strings are handed to the caller, who frees them with std::free. On
        // failure, both stay null, which EXPECT_STREQ with nullptr checks.
        EXPECT_EQ(c.ret, Get_iTunesServer_Version(&program, &version)) << c.what;
        EXPECT_STREQ(c.program, program) << c.what;
        EXPECT_STREQ(c.version, version) << c.what;
        std::free(program);
        std::free(version);
        unsetenv("FAKE_DAAPD_VERSION");
    }
}

// Asked once per process: every writer of a request sees the same generation.
TEST(ServerGeneration, AskedOncePerProcess) {
    // serverGeneration keeps its first answer, so the banner changed afterwards still reads as
    // major 29.
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    setenv("FAKE_DAAPD_VERSION", "owntone 29.3", 1);
    EXPECT_EQ(29, daapctl::serverGeneration().major);
    setenv("FAKE_DAAPD_VERSION", "forked-daapd 27.4", 1);
    EXPECT_EQ(29, daapctl::serverGeneration().major);
    unsetenv("FAKE_DAAPD_VERSION");
}

// A null place for either output gives -EINVAL, and the other output is left untouched.
TEST(ServerGeneration, NullPlacesAreRefused) {
    char* text = nullptr;
    EXPECT_EQ(-EINVAL, Get_iTunesServer_Version(nullptr, &text));
    EXPECT_EQ(-EINVAL, Get_iTunesServer_Version(&text, nullptr));
    EXPECT_EQ(nullptr, text);
}

}  // namespace
