// Every write, accepted or refused, checked against the server's own parser (libconfuse).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daap_paths.h"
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

// The values of the writers' own tests, the attacks and the parser's corner cases.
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
