// Ignored file types: the reader's first enabled line and its splitting, the writer's every-line replacement.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::listDir;
using testing_support::TempRoot;

namespace {

// Records what one call to Get_Ignore_FileTypes yields: its return code, whether it handed back a
// list at all, and the list's texts in order.
struct ReadOutcome {
    int ret = 0;
    bool gotList = false;
    std::vector<std::string> types;
};

ReadOutcome readTypes() {
    ReadOutcome out;
    FILE_TYPE_NODE* list = nullptr;
    out.ret = Get_Ignore_FileTypes(&list);
    out.gotList = list != nullptr;
    for (FILE_TYPE_NODE* n = list; n; n = n->pNext) {
        // Every type is NUL-terminated within its 255-byte limit.
        EXPECT_EQ('\0', n->szType[255]);
        out.types.emplace_back(n->szType);
    }
    // The list is released after its texts are copied, and also in the cases where it stayed null.
    Release_Ignore_FileTypes(list);
    return out;
}

// What the configuration folder holds besides the configuration and its lock: a rewrite must
// leave no temporary file behind.
std::string strays(const TempRoot& root) {
    // The folder listing is read word by word, so each name is taken as one entry.
    std::istringstream names(listDir(root.path(daap::path::kConfDir)));
    std::string name, result;
    while (names >> name)
        if (name != "forked-daapd.conf" && name != ".forked-daapd.conf.lock") result += name + " ";
    return result;
}

}  // namespace

TEST(IgnoreTypes, Reading) {
    // At 300 characters this type is longer than the 254 a read type keeps.
    const std::string longType(300, 'x');
    // The type is 250 letters, six blanks and a b; cutting it at 254 leaves 250 letters and four
    // blanks, and once those blanks are trimmed only the letters remain.
    const std::string blanksAtCut = std::string(250, 'a') + "      b";
    struct Case {
        const char* what;
        std::string conf;
        bool gotList;
        std::vector<std::string> types;
    } cases[] = {
        {"quoted types keep their quotes", "library {\n\tfiletypes_ignore = { \".db\", \".ini\", \".pdf\" }\n}\n",
         true, {"\".db\"", "\".ini\"", "\".pdf\""}},
        {"empty braces give one empty type", "filetypes_ignore = {  }\n", true, {""}},
        {"a comma before the brace gives an empty last type", "filetypes_ignore = { \".a\", }\n", true,
         {"\".a\"", ""}},
        {"disabled line only: no list", "#\tfiletypes_ignore = { \".db\" }\n", false, {}},
        {"comment and disabled lines skipped, first enabled line taken",
         "# filetypes_ignore = { .x }\n#\tfiletypes_ignore = {  }\n  \t filetypes_ignore = { .a }\n"
         "\tfiletypes_ignore = { .b }\n",
         true, {".a"}},
        {"tabs stay, blanks go", "filetypes_ignore = {\t.a\t,   .b   ,.c}\n", true, {"\t.a\t", ".b", ".c"}},
        {"no braces: every comma splits", "filetypes_ignore = .a,.b , .c\n", true, {".a", ".b", ".c"}},
        {"only the first opening and the last closing brace are blanked",
         "filetypes_ignore = { {.a}, .b }\n", true, {"{.a}", ".b"}},
        {"no blank after the key", "filetypes_ignore ={.a,.b}\n", true, {".a", ".b"}},
        {"key without its blank is no key", "filetypes_ignore= { .a }\n", false, {}},
        {"last line without a newline", "x = 1\nfiletypes_ignore = { .a, .b }", true, {".a", ".b"}},
        {"a carriage return is an ordinary character", "filetypes_ignore = { .a }\r\n", true, {".a  \r"}},
        {"types are cut to 254 characters", "filetypes_ignore = { " + longType + ", .b }\n", true,
         {std::string(254, 'x'), ".b"}},
        {"blanks at the cut are removed", "filetypes_ignore = { " + blanksAtCut + " }\n", true,
         {std::string(250, 'a')}},
        {"no ignored-types line", "library {\n\tname = \"x\"\n}\n", false, {}},
        {"empty file", "", false, {}},
    };
    // Each case gets its own root, so no configuration carries over from one case to the next.
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        ReadOutcome got = readTypes();
        // Reading succeeds even when no enabled line is found; only a missing configuration
        // returns an error, as the next test shows.
        EXPECT_EQ(0, got.ret) << c.what;
        EXPECT_EQ(c.gotList, got.gotList) << c.what;
        EXPECT_EQ(c.types, got.types) << c.what;
    }
}

TEST(IgnoreTypes, ReadingWithoutConfiguration) {
    TempRoot root;
    FILE_TYPE_NODE* list = nullptr;
    // With no configuration file the reader returns -ENOENT and leaves the list pointer null.
    EXPECT_EQ(-ENOENT, Get_Ignore_FileTypes(&list));
    EXPECT_EQ(nullptr, list);
}

TEST(IgnoreTypes, Writing) {
    // This is the exact line the writer emits for a set list: a tab, the key, and the text between
    // a brace and a blank on each side.
    const char* kSet = "\tfiletypes_ignore = { \".db\", \".ini\" }\n";
    // This is the exact line the writer emits to disable the setting: a hash, a tab, and two
    // blanks between empty braces.
    const char* kOff = "#\tfiletypes_ignore = {  }\n";
    struct Case {
        const char* what;
        const char* conf;
        const char* types;  // nullptr: no text
        std::string expected;
    } cases[] = {
        {"every line naming the key is replaced, comments included",
         "# set filetypes_ignore = { .x } to skip\nlibrary {\n  filetypes_ignore = { .old }\n"
         "#\tfiletypes_ignore = {  }\n\tname = \"n\"\n}\n",
         "\".db\", \".ini\"",
         std::string(kSet) + "library {\n" + kSet + kSet + "\tname = \"n\"\n}\n"},
        {"null disables every such line", "\tfiletypes_ignore = { .a }\nfoo\n# filetypes_ignore = x\n", nullptr,
         std::string(kOff) + "foo\n" + kOff},
        {"empty text disables the line", "\tfiletypes_ignore = { .a }\n", "", kOff},
        {"a disabled line is set again", kOff, "\".db\", \".ini\"", kSet},
        {"a last line without newline gains one", "a\n\tfiletypes_ignore = { .a }", "\".db\", \".ini\"",
         std::string("a\n") + kSet},
        {"no such line: file unchanged", "library {\n\tname = \"n\"\n}", ".a", "library {\n\tname = \"n\"\n}"},
        {"the text goes in as sent, its blanks and quotes included", "filetypes_ignore = { }\n",
         ".a,.b ,  \".d e\"", "\tfiletypes_ignore = { .a,.b ,  \".d e\" }\n"},
        {"plain words with characters the server reads as they are", "filetypes_ignore = { }\n",
         ".~a, .b$, .$c, .d!, \".e\tf\"", "\tfiletypes_ignore = { .~a, .b$, .$c, .d!, \".e\tf\" }\n"},
        // The server compares extensions with their dot: "mp3" means ".mp3".
        {"a type without its dot gets one, quoted or plain", "filetypes_ignore = { }\n",
         "mp3, .ogg,\"flac\" ,  \"m p\",_x,-,9", 
         "\tfiletypes_ignore = { .mp3, .ogg,\".flac\" ,  \".m p\",._x,.-,.9 }\n"},
        {"an empty quoted type stays empty", "filetypes_ignore = { }\n", "\"\", mp3",
         "\tfiletypes_ignore = { \"\", .mp3 }\n"},
        // Keys found only at the start of a line are harmless inside a quoted item.
        {"quoted items holding keys of other lines", "filetypes_ignore = { }\n", "\"x name = y\", \"audio {\"",
         "\tfiletypes_ignore = { \".x name = y\", \".audio {\" }\n"},
    };
    // After each write, the test checks the whole file byte for byte and confirms that no
    // temporary file is left in the folder.
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        EXPECT_EQ(0, Edit_Ignore_FileTypes(c.types)) << c.what;
        EXPECT_EQ(c.expected, root.read(daap::path::kConf)) << c.what;
        EXPECT_EQ("", strays(root)) << c.what;
    }
}

// For every refused text the writer returns -EINVAL, leaves the configuration byte for byte as it
// was, and leaves no temporary file.
TEST(IgnoreTypes, WritingRefusesTextThatBreaksItsLine) {
    const char* conf = "\tfiletypes_ignore = { .a }\n";
    // This group holds braces, a newline, a carriage return, a tab and a DEL character, each of
    // which would change the shape of the written line.
    const char* refused[] = {"{.b", ".b}", ".b }\n\tname = \"evil\"\n#", ".b\r", ".b\t.c", ".b\x7f",
                             // the server could no longer read its configuration
                             "\".b", "\".b\" \".c\"", ".b # c", ".b, // c", ".b /* c", ".b,", ",.b", ".b c",
                             "\"${HOME}\"", "\"a\\b\"", "${HOME}", ".${x}",
                             // not one unquoted word for the server's parser
                             ".mp3, *, .ogg", "*.tmp", ".a*",
                             // a text by which another setting's line is found
                             "\"x filetypes_ignore = y\"", "\"card = 1\"",
                             // a lone or a cut quote: no quoted item at all
                             "\"", ".a, \"", " \" ", "\"\"\""};
    for (const char* types : refused) {
        TempRoot root;
        root.write(daap::path::kConf, conf);
        EXPECT_EQ(-EINVAL, Edit_Ignore_FileTypes(types)) << types;
        EXPECT_EQ(conf, root.read(daap::path::kConf)) << types;
        EXPECT_EQ("", strays(root)) << types;
    }
}

// The folder exists but the file does not: the writer returns -ENOENT and creates no
// configuration.
TEST(IgnoreTypes, WritingWithoutConfigurationMakesNothing) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    EXPECT_EQ(-ENOENT, Edit_Ignore_FileTypes("\".db\""));
    EXPECT_FALSE(root.exists(daap::path::kConf));
    EXPECT_EQ("", strays(root));
}

// This test does a round trip: the text the writer emits is read back through the reader, and
// writing null must leave no enabled line to read.
TEST(IgnoreTypes, WrittenTypesReadBack) {
    TempRoot root;
    root.write(daap::path::kConf, "library {\n#\tfiletypes_ignore = {  }\n}\n");

    // Both types already start with their dot, so the writer adds none, and the reader then
    // returns them with their quotes kept.
    ASSERT_EQ(0, Edit_Ignore_FileTypes("\".db\",\".ini\""));
    ReadOutcome set = readTypes();
    EXPECT_EQ(0, set.ret);
    EXPECT_EQ((std::vector<std::string>{"\".db\"", "\".ini\""}), set.types);

    ASSERT_EQ(0, Edit_Ignore_FileTypes(nullptr));
    ReadOutcome cleared = readTypes();
    EXPECT_EQ(0, cleared.ret);
    // Writing null turns the line back into its disabled form, so the reader finds no enabled line
    // and returns no list.
    EXPECT_FALSE(cleared.gotList);
}
