// The configuration the app installs: what our readers find in it, how our writers change it, and
// that both server generations the app runs accept every option it sets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::readFile;
using testing_support::TempRoot;

namespace {

const std::string kShipped = std::string(DAAP_SOURCE_DIR) + "/app/etc/forked-daapd.conf";

// "section.option" for every option the file sets (not commented out) inside a section.
std::set<std::string> optionsSet(const std::string& conf) {
    static const std::regex kSection(R"(^([a-z_]+) \{$)");
    static const std::regex kOption(R"(^\s*([a-z_]+)\s*=)");
    std::set<std::string> out;
    std::istringstream in(conf);
    std::string line, section;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, kSection)) section = m[1];
        else if (line == "}") section.clear();
        else if (!section.empty() && std::regex_search(line, m, kOption)) out.insert(section + "." + m[1].str());
    }
    return out;
}

// The options a server's conffile.c declares for its general, library and audio sections, as
// "section.option", and those it marks deprecated.
struct Declared {
    std::set<std::string> known, deprecated;
};

Declared declaredOptions(const std::string& source) {
    static const std::regex kTable(R"(static cfg_opt_t sec_([a-z_]+)\[\])");
    static const std::regex kOpt(R"lit(CFG_[A-Z_]+\("([a-z_]+)",.*?(CFGF_[A-Z_]+))lit");
    Declared d;
    std::istringstream in(source);
    std::string line, section;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, kTable)) section = m[1];
        else if (line.find("CFG_END()") != std::string::npos) section.clear();
        else if (!section.empty() && std::regex_search(line, m, kOpt)) {
            d.known.insert(section + "." + m[1].str());
            if (m[2] == "CFGF_DEPRECATED") d.deprecated.insert(section + "." + m[1].str());
        }
    }
    return d;
}

std::string peersDir() {
    if (const char* dir = std::getenv("DAAP_PEERS")) return dir;
    return std::string(DAAP_SOURCE_DIR) + "/../shared/peers";
}

// src/conffile.c out of a peer's source archive; empty when the archive is not there.
std::string conffileOf(const std::string& archive) {
    std::string cmd = "tar -xzOf '" + peersDir() + "/" + archive + "' --wildcards '*/src/conffile.c' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Installs the app with the server double answering -v with `banner`.
void installWithServer(TempRoot& root, const char* banner) {
    root.installApp();
    root.installServerDouble();
    setenv("FAKE_DAAPD_VERSION", banner, 1);
}

}  // namespace

// Both generations start with it: every option it sets is one they know (the older one stops
// at an unknown option) and none the newer one has deprecated.
TEST(ShippedConfiguration, EveryOptionIsKnownToBothGenerations) {
    const std::set<std::string> set = optionsSet(readFile(kShipped));
    ASSERT_FALSE(set.empty());
    const struct {
        const char* archive;
        bool deprecatedMatters;
    } peers[] = {{"forked-daapd-24.2.tar.gz", false}, {"owntone-29.3.tar.gz", true}};
    for (const auto& peer : peers) {
        const std::string source = conffileOf(peer.archive);
        if (source.empty()) GTEST_SKIP() << "no " << peer.archive << " in " << peersDir() << "; set DAAP_PEERS";
        const Declared declared = declaredOptions(source);
        ASSERT_TRUE(declared.known.count("library.directories")) << peer.archive << ": the option table was not read";
        for (const std::string& option : set) {
            EXPECT_TRUE(declared.known.count(option)) << peer.archive << " does not know " << option;
            if (peer.deprecatedMatters) {
                EXPECT_FALSE(declared.deprecated.count(option)) << peer.archive << " has deprecated " << option;
            }
        }
    }
}

TEST(ShippedConfiguration, OurReadersFindTheDefaults) {
    TempRoot root;
    root.installApp();
    char* name = nullptr;
    char* password = nullptr;
    ASSERT_EQ(0, Get_iTunesServer_LibInfo(&name, &password));
    EXPECT_STREQ("My Music on NAS", name);
    EXPECT_EQ(nullptr, password);
    std::free(name);
    std::free(password);

    DIR_PATH_NODE* dirs = nullptr;
    ASSERT_EQ(0, Get_Dirs_in_iTunesServer(&dirs));
    ASSERT_NE(nullptr, dirs);
    EXPECT_STREQ("/share/Music", dirs->szPath);
    EXPECT_EQ(nullptr, dirs->pNext);
    Release_DIR_Path(dirs);

    FILE_TYPE_NODE* types = nullptr;
    ASSERT_GE(Get_Ignore_FileTypes(&types), 0);
    int count = 0;
    for (FILE_TYPE_NODE* t = types; t; t = t->pNext) ++count;
    EXPECT_EQ(5, count);
    if (types) Release_Ignore_FileTypes(types);

    char card[255] = {0};
    ASSERT_EQ(0, Get_Sound_Card_ID_in_iTunesServer(card));
    EXPECT_STREQ("default", card);
}

// The lines that follow a setting stand ready in their disabled default form, so the writers
// change them in place: trusted networks with the password, the mixer device with the card.
TEST(ShippedConfiguration, DependentLinesChangeInPlace) {
    TempRoot root;
    installWithServer(root, "owntone 29.3");
    const std::string shipped = root.read(daap::path::kConf);

    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, "s3cret"));
    ASSERT_EQ(0, Set_Sound_Card_in_iTunesServer("0,3"));
    std::string expected = shipped;
    auto swap = [&](const std::string& from, const std::string& to) {
        size_t at = expected.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        expected.replace(at, from.size(), to);
    };
    swap("#\ttrusted_networks = { \"lan\" }\n", "\ttrusted_networks = { \"localhost\" }\n");
    swap("#\tpassword = \"\"\n", "\tpassword = \"s3cret\"\n");
    swap("#\tcard = \"default\"\n", "\tcard = \"hw:0,3\"\n");
    swap("#\tmixer_device = \"\"\n", "\tmixer_device = \"hw:0\"\n");
    EXPECT_EQ(expected, root.read(daap::path::kConf));

    // Cleared again, the file is the shipped one, line for line.
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, ""));
    ASSERT_EQ(0, Set_Sound_Card_in_iTunesServer(nullptr));
    EXPECT_EQ(shipped, root.read(daap::path::kConf));
    unsetenv("FAKE_DAAPD_VERSION");
}

// Its only folder cannot be removed: the server would not start without one.
TEST(ShippedConfiguration, TheOnlyFolderStays) {
    TempRoot root;
    root.installApp();
    const std::string shipped = root.read(daap::path::kConf);
    EXPECT_EQ(-EPERM, Rm_Dir_in_iTunesServer("/Music"));
    EXPECT_EQ(shipped, root.read(daap::path::kConf));
}
