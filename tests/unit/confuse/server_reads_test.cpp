// Every write, accepted or refused, checked against the server's own parser (libconfuse).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
#include "server_conf.h"
#include "test_root.h"

using serverconf::checkWrite;
using serverconf::Writer;
using testing_support::TempRoot;

namespace {

// The shipped configuration, and one where every setting of ours has been set.
std::string shipped() { return testing_support::readFile(std::string(DAAP_SOURCE_DIR) + "/app/etc/forked-daapd.conf"); }

std::string busy() {
    std::string conf = shipped();
    auto swap = [&](const std::string& from, const std::string& to) {
        size_t at = conf.find(from);
        if (at != std::string::npos) conf.replace(at, from.size(), to);
    };
    swap("#\tpassword = \"\"", "\tpassword = \"old secret\"");
    swap("#\tcard = \"default\"", "\tcard = \"hw:0,1\"");
    swap("directories = { \"/share/Music\" }", "directories = { \"/share/Music\", \"/volume2/Video/clips\" }");
    return conf;
}

struct Values {
    Writer writer;
    std::vector<std::string> values;
};

// The values of the writers' own tests, the issue's attacks and the parser's corner cases.
const std::vector<Values>& tables() {
    static const std::vector<Values> t = {
        {Writer::Name,
         {"Family Music", "", "N", "caf\xC3\xA9 \xE2\x80\x99", "O'Brien's", "$HOME {x}", "a # not a comment",
          "a // b /* c */", "%h on %v", "x filetypes_ignore = y", "Music card = x", "audio {", "a\"b", "a\\b",
          "${HOME}", "two\nlines", "cr\r", "bell\a", "tab\there", std::string(63, 'n'), std::string(300, 'n')}},
        {Writer::Password,
         {"s3cret", "", "again", "pass word", "s3cret filetypes_ignore =", "card = 1", "p\"w", "p\\w", "${X}",
          "p\tw", "{ \"a\" }", "'single'"}},
        {Writer::AddDir,
         {"/volume2/Another/Folder/Name", "/share/Music", "/volume1/x filetypes_ignore = y", "/v/Caf\xC3\xA9 & Co",
          "/v/a # b", "/v/a,b", "/v/{braces}", "/v/a\"b", "/v/a\\b", "/v/${HOME}", "/v/a\nb", "/v/a\tb",
          "/v/" + std::string(300, 'd')}},
        {Writer::EditDir, {"/volume2/New", "/v/x card = 1", "/v/q\"", "/share/Music"}},
        {Writer::RmDir, {"/Music", "/Video/clips", "/Nothing", ""}},
        {Writer::Types,
         {"\".db\", \".ini\"", ".a,.b ,  \".d e\"", "mp3", "mp3, .ogg,\"flac\"", "\"\", mp3", "", ".mp3, *, .ogg",
          "*.tmp", "\"*\"", "\"x filetypes_ignore = y\"", "\"password = x\"", "{.b", ".b}", ".b # c", ".b, // c",
          ".b /* c", ".b,", ",.b", ".b c", "\"${HOME}\"", "\"a\\b\"", "$HOME", "a'b", "\"it's\"", "caf\xC3\xA9", "~x, !y, a$b, $", "\"a\tb\"", "$x{y}"}},
        {Writer::Card,
         {"0", "0,3", "1,7", "", "PCH", "hw:1", "plughw:0,0", "x card = y", "0\"\n\tcard = \"x", "a\\b", "${HOME}",
          "a\tb", "1,2,3", "sysdefault:CARD=PCH"}},
    };
    return t;
}

struct Configuration {
    const char* name;
    std::string (*text)();
};

void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

class ServerReads : public ::testing::TestWithParam<Configuration> {};

}  // namespace

// Each value through its writer, each time on a fresh copy of the configuration.
TEST_P(ServerReads, EveryWriteReadsBackAsSentAndLeavesTheRestAlone) {
    const std::string conf = GetParam().text();
    ASSERT_TRUE(serverconf::readAsServer(std::string(DAAP_SOURCE_DIR) + "/app/etc/forked-daapd.conf").parsed);
    for (const Values& table : tables()) {
        for (const std::string& value : table.values) {
            TempRoot root;
            root.write(daap::path::kConf, conf);
            EXPECT_EQ("", checkWrite(table.writer, value)) << serverconf::writerName(table.writer);
        }
    }
}

// All values in a row on one file, so that one write's damage would show in a later one.
TEST_P(ServerReads, WritesInARowNeverDamageOneAnother) {
    TempRoot root;
    root.write(daap::path::kConf, GetParam().text());
    for (int round = 0; round < 2; ++round)
        for (const Values& table : tables())
            for (const std::string& value : table.values)
                ASSERT_EQ("", checkWrite(table.writer, value)) << serverconf::writerName(table.writer);
}

INSTANTIATE_TEST_SUITE_P(Configurations, ServerReads,
                         ::testing::Values(Configuration{"Shipped", shipped}, Configuration{"EverySettingSet", busy}),
                         [](const ::testing::TestParamInfo<Configuration>& info) { return std::string(info.param.name); });

// Values that every reader (ours, libconfuse as both server generations use it) reads as
// written are stored, whatever keys or braces they hold; only those some reader would read
// otherwise are refused. Each accepted one reads back as sent (checkWrite).
TEST(ServerReads, StoredOrRefusedAsTheReadersNeed) {
    struct Case {
        Writer writer;
        std::string value;
        bool stored;
    } cases[] = {
        {Writer::AddDir, "/volume1/Music/Live audio {2019}", true},
        {Writer::AddDir, "/volume1/Music/Mix name = 1", true},
        {Writer::AddDir, "/volume1/Music/a } b { c", true},
        {Writer::AddDir, "/volume1/Music/#not a comment", true},
        {Writer::AddDir, "/volume1/Music/x card = 1", false},  // the card writer takes any line naming it
        {Writer::AddDir, "/volume1/Music/a\"b", false},
        {Writer::AddDir, "/volume1/Music/a\\b", false},
        {Writer::AddDir, "/volume1/Music/${HOME}", false},
        {Writer::EditDir, "/volume1/Music/Live audio {2019}", true},
        {Writer::Name, "My library {home}", true},
        {Writer::Name, "Mix name = 1", true},
        {Writer::Name, "audio { library {", true},
        {Writer::Name, "a } b", true},
        {Writer::Name, "", false},
        {Writer::Name, "x filetypes_ignore = y", false},
        {Writer::Password, "Old password = x", true},
        {Writer::Password, "p { } = #", true},
        {Writer::Password, "x card = y", false},
        {Writer::Types, "\"x name = y\", \"audio {\"", true},
        {Writer::Types, "\"{2019}\"", true},
        {Writer::Types, "\"", false},
        {Writer::Types, "{2019}", false},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, shipped());
        const std::string before = root.read(daap::path::kConf);
        EXPECT_EQ("", checkWrite(c.writer, c.value)) << serverconf::writerName(c.writer) << " " << c.value;
        EXPECT_EQ(c.stored, root.read(daap::path::kConf) != before) << serverconf::writerName(c.writer) << " " << c.value;
    }
}

// The parser itself tells the forms apart: what the checks above rely on.
TEST(ServerParser, ReadsOurFormsAndRefusesTheBrokenOnes) {
    struct Case {
        const char* what;
        const char* conf;
        bool parsed;
        const char* key;
        std::vector<std::string> values;
    } cases[] = {
        {"plain and quoted types", "library {\n\tfiletypes_ignore = { .a, \"b c\" }\n}\n", true,
         "library.filetypes_ignore", {".a", "b c"}},
        {"a star in an unquoted type", "library {\n\tfiletypes_ignore = { .a, *, .b }\n}\n", false, "", {}},
        {"disabled card is the default", "audio {\n#\tcard = \"hw:1\"\n}\n", true, "audio.card", {"default"}},
        {"disabled password is none", "library {\n#\tpassword = \"\"\n}\n", true, "library.password", {}},
        {"unknown options skipped", "x = 1\nlibrary {\n\tname = \"n\"\n"
         "\tmystery = { 1 }\n}\n", true, "library.name", {"n"}},
        // Why some values are refused: the parser reads them otherwise than they were sent.
        {"a backslash starts an escape", "library {\n\tname = \"a\\tb\"\n}\n", true, "library.name", {"a\tb"}},
        {"a variable is expanded", "library {\n\tname = \"${DAAP_TEST_UNSET_VARIABLE}x\"\n}\n", true,
         "library.name", {"x"}},
        // ... and why others are not: keys, braces and comment signs inside quotes are text.
        {"braces and a key inside quotes", "library {\n\tname = \"My library {home} name = 1 # x\"\n}\n", true,
         "library.name", {"My library {home} name = 1 # x"}},
    };
    TempRoot root;
    for (const Case& c : cases) {
        std::string path = root.write("/c.conf", c.conf);
        serverconf::View view = serverconf::readAsServer(path);
        EXPECT_EQ(c.parsed, view.parsed) << c.what << ": " << view.error;
        if (c.parsed) {
            EXPECT_EQ(c.values, view.values[c.key]) << c.what;
        }
    }
}

// A file saved with a password under one generation and started under the other, both ways:
// what the server's parser then reads is who is trusted without the password and the MPD port.
TEST(ServerReads, GenerationLinesFollowTheServerAboutToStart) {
    struct Step {
        const char* banner;
        std::vector<std::string> trusted;  // general.trusted_networks as read
        std::vector<std::string> mpdPort;
    } steps[] = {
        {"Forked Media Server: Version 24.2", {}, {"0"}},
        {"owntone 29.3", {"localhost"}, {"6600"}},
        {"Forked Media Server: Version 24.2", {}, {"0"}},
    };
    // The generation is asked once per root, so each start is a fresh root with the file as
    // the previous one left it.
    auto nas = [](const char* banner, const std::string& conf) {
        auto root = std::make_unique<TempRoot>();
        root->installApp();
        root->installServerDouble();
        if (!conf.empty()) root->write(daap::path::kConf, conf);
        setenv("FAKE_DAAPD_VERSION", banner, 1);
        return root;
    };
    std::string conf;
    {
        auto root = nas(steps[0].banner, "");
        ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, "s3cret"));
        conf = root->read(daap::path::kConf);
    }
    for (const Step& step : steps) {
        auto root = nas(step.banner, conf);
        ASSERT_EQ(0, Align_iTunesServer_Generation_Lines()) << step.banner;
        serverconf::View view = serverconf::readAsServer(root->path(daap::path::kConf));
        ASSERT_TRUE(view.parsed) << step.banner << ": " << view.error;
        EXPECT_EQ(step.trusted, view.values["general.trusted_networks"]) << step.banner;
        EXPECT_EQ(step.mpdPort, view.values["mpd.port"]) << step.banner;
        EXPECT_EQ(std::vector<std::string>{"s3cret"}, view.values["library.password"]) << step.banner;
        conf = root->read(daap::path::kConf);
    }
    // Without a password both generations get their defaults back.
    auto root = nas(steps[0].banner, conf);
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, ""));
    serverconf::View view = serverconf::readAsServer(root->path(daap::path::kConf));
    EXPECT_EQ(std::vector<std::string>{"6600"}, view.values["mpd.port"]);
    unsetenv("FAKE_DAAPD_VERSION");
}
