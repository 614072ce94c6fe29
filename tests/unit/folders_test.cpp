// Library folders: reading and writing the folder-list lines, add, remove, re-point, music share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::TempRoot;

namespace {

// The folders handed out, in order; "<null>" alone when the head stayed null.
std::vector<std::string> readDirs(int* ret) {
    // The head starts null, so "<null>" in the result shows that the reader handed out no list at
    // all. That differs from a list whose one path is empty.
    DIR_PATH_NODE* list = nullptr;
    *ret = Get_Dirs_in_iTunesServer(&list);
    std::vector<std::string> out;
    // When the head is null the result holds "<null>" alone, because the loop below adds nothing.
    if (list == nullptr) out.push_back("<null>");
    for (const DIR_PATH_NODE* n = list; n; n = n->pNext) out.push_back(n->szPath);
    // The list is released only when there is one, and only after every path has been copied out.
    if (list) Release_DIR_Path(list);
    return out;
}

using Paths = std::vector<std::string>;
// The reader's result when it finds no folder: the head stays null.
const Paths kNone{"<null>"};

// Returns 0 when stat fails. The tests compare inodes before and after a call to tell a replaced
// file from one left in place.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds a list from paths, for the writer.
struct OwnedList {
    // Owns the nodes it builds; the destructor hands them to the library's release call.
    DIR_PATH_NODE* head = nullptr;
    // tail always points at the last node's pNext (at first, at head). Each node is appended in
    // place, so the list keeps the order of paths.
    explicit OwnedList(const Paths& paths) {
        DIR_PATH_NODE** tail = &head;
        for (const std::string& p : paths) {
            // calloc zeroes the node, so pNext is null and a path shorter than szPath ends in a
            // NUL without further work.
            auto* n = static_cast<DIR_PATH_NODE*>(calloc(1, sizeof(DIR_PATH_NODE)));
            // Copies at most sizeof szPath bytes.
            std::memcpy(n->szPath, p.data(), std::min(p.size(), sizeof(n->szPath)));
            *tail = n;
            tail = &n->pNext;
        }
    }
    // An empty Paths leaves head null. The writer then gets a null list, which writes the empty
    // list "{  }".
    ~OwnedList() {
        if (head) Release_DIR_Path(head);
    }
};

// kLong4095 is a slash plus 4094 characters: the longest path the reader keeps and Add accepts.
// kLong4096 is one character longer; the reader drops it and writers refuse it.
const std::string kLong4095 = "/" + std::string(4094, 'a');
const std::string kLong4096 = "/" + std::string(4095, 'b');

}  // namespace

// Reading merges every active folder-list line in file order and drops repeats. It copies the text
// inside each pair of quotes between the first "{" and the next "}". An unfinished entry or an
// overlong path is left out.
TEST(Folders, Reading) {
    struct Case {
        const char* what;
        std::string conf;
        Paths dirs;
    } cases[] = {
        {"one line, two entries", "library {\n\tdirectories = { \"/volume1/Music\", \"/volume1/Public/Songs\" }\n}\n",
         {"/volume1/Music", "/volume1/Public/Songs"}},
        {"lines in file order", "a\n  directories = { \"/v/2\" }\nb\n\t directories = { \"/v/3\", \"/v/1\" }\n",
         {"/v/2", "/v/3", "/v/1"}},
        {"a folder on several lines is one folder",
         "\tdirectories = { \"/v/1\", \"/v/2\" }\n\tdirectories = { \"/v/1\", \"/v/2\", \"/v/3\", \"/v/1\" }\n",
         {"/v/1", "/v/2", "/v/3"}},
        {"disabled line is no folder line", "#\tdirectories = { \"/v/a\" }\n", kNone},
        {"no blank before the equals sign", "directories= { \"/v/a\" }\n", kNone},
        {"empty list", "\tdirectories = {  }\n", kNone},
        {"empty quotes give an empty path", "\tdirectories = { \"\" }\n", {""}},
        {"no brace gives nothing", "\tdirectories = \"/v/a\"\n", kNone},
        {"quotes before the brace are skipped", "\tdirectories = \"/x\" { \"/v/a\" }\n", {"/v/a"}},
        {"entries back to back", "\tdirectories = {\"/v/a\"\"/v/b\"}\n", {"/v/a", "/v/b"}},
        {"other separators", "\tdirectories = { \"/v/a\" ,  \"/v/b\" x \"/v/c\" }\n", {"/v/a", "/v/b", "/v/c"}},
        {"brace ends the list", "\tdirectories = { \"/v/a\" } \"/v/b\"\n", {"/v/a"}},
        {"unfinished last entry is dropped", "\tdirectories = { \"/v/a\", \"/v/b\n", {"/v/a"}},
        {"no closing brace, last line without newline", "\tdirectories = { \"/v/a\"", {"/v/a"}},
        {"unfinished entry does not run into the next line",
         "\tdirectories = { \"/v/a\n\tdirectories = { \"/v/b\" }\n", {"/v/b"}},
        {"blanks and tabs kept inside a path", "\tdirectories = { \" /v/a b\t\" }\n", {" /v/a b\t"}},
        {"no folder-list line", "library {\n\tname = \"x\"\n}\n", kNone},
        {"longest path kept", "\tdirectories = { \"" + kLong4095 + "\" }\n", {kLong4095}},
        {"overlong path left out, others kept", "\tdirectories = { \"/v/a\", \"" + kLong4096 + "\", \"/v/b\" }\n",
         {"/v/a", "/v/b"}},
    };
    // Each case gets a fresh root holding only its configuration text.
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        // ret starts at 1, so a reader that never sets it fails the check for 0.
        int ret = 1;
        EXPECT_EQ(c.dirs, readDirs(&ret)) << c.what;
        EXPECT_EQ(0, ret) << c.what;
    }
}

// The folder exists but the file does not: the reader returns -ENOENT and hands out no list.
TEST(Folders, ReadingWithoutConfiguration) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    // ret starts at 0, so only a real -ENOENT passes.
    int ret = 0;
    EXPECT_EQ(kNone, readDirs(&ret));
    EXPECT_EQ(-ENOENT, ret);
}

// Every active folder-list line is replaced by the whole list in the "{ \"a\", \"b\" }" form with
// a plain newline, so a "\r\n" ending becomes "\n". A disabled line, and a file without a list
// line, stay as they were. A path with a quote or line break refuses the whole write.
TEST(Folders, Writing) {
    struct Case {
        const char* what;
        std::string before;
        Paths list;
        int ret;
        std::string after;
    } cases[] = {
        {"every folder-list line gets the whole list",
         "x = 1\n\tdirectories = { \"/old\" }\r\n  directories = {  }\n# directories = { \"/c\" }\n",
         {"/v/a", "/v/b"},
         0,
         "x = 1\n\tdirectories = { \"/v/a\", \"/v/b\" }\n\tdirectories = { \"/v/a\", \"/v/b\" }\n"
         "# directories = { \"/c\" }\n"},
        {"empty list", "\tdirectories = { \"/old\" }\n", {}, 0, "\tdirectories = {  }\n"},
        {"replaced last line gains a newline", "a\r\n\tdirectories = { \"/old\" }", {"/v/a"}, 0,
         "a\r\n\tdirectories = { \"/v/a\" }\n"},
        {"no folder-list line: file as it was", "library {\n}\nlast", {"/v/a"}, 0, "library {\n}\nlast"},
        {"a path that breaks the line is refused", "\tdirectories = { \"/old\" }\n", {"/v/a", "/v/\"b"}, -EINVAL,
         "\tdirectories = { \"/old\" }\n"},
        {"a line break in a path is refused", "\tdirectories = { \"/old\" }\n", {"/v/a\n"}, -EINVAL,
         "\tdirectories = { \"/old\" }\n"},
    };
    // Each case gets a fresh root, so a refused write is judged against the exact text written
    // before it.
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.before);
        OwnedList list(c.list);
        EXPECT_EQ(c.ret, Write_Dirs_into_iTunesServer(list.head)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
    }
}

// The list is written into both lines. Reading drops the repeats, so each path, the empty one
// included, comes back once and in order.
TEST(Folders, WrittenListReadsBack) {
    TempRoot root;
    root.write(daap::path::kConf, "\tdirectories = {  }\n\tdirectories = {  }\n");
    const Paths paths{"/volume1/Music", "", "/volume2/A B/c,d", "/v/{x}"};
    OwnedList list(paths);
    ASSERT_EQ(0, Write_Dirs_into_iTunesServer(list.head));
    int ret = 1;
    // Both lines carry the list; it reads back once.
    EXPECT_EQ(paths, readDirs(&ret));
    EXPECT_EQ(0, ret);
}

namespace {

// Selects which of the three list changes apply performs.
enum class Op { Add, Rm, Edit };

// The second path is used only by Edit; Add and Rm ignore it.
int apply(Op op, const char* a, const char* b) {
    switch (op) {
    case Op::Add: return Add_Dir_to_iTunesServer(a);
    case Op::Rm: return Rm_Dir_in_iTunesServer(a);
    case Op::Edit: return Edit_Dir_in_iTunesServer(a, b);
    }
    // Reached only for a value outside the enum. Every expected result here is 0 or negative, so 1
    // would fail any check.
    return 1;
}

// entries is pasted between the braces with its own blanks. dirsConf("  ") gives "directories = {
// }", the form writers use for an empty list, and dirsConf(" \"/a\" ") gives "{ \"/a\" }".
std::string dirsConf(const std::string& entries) {
    return "general {\n\tuid = \"admin\"\n}\nlibrary {\n\tname = \"Fam\"\n\tdirectories = {" + entries +
           "}\n\tport = 3689\n}\n";
}

// Two of the three folders end in /Music, so their short shown forms would collide. That is the
// situation the removal cases test.
const std::string kThree = " \"/volume1/Music\", \"/volume2/Music\", \"/volume1/Video/clips\" ";

}  // namespace

// The Rm and Edit cases name the current folder by the form the list shows. A folder whose last
// part is unique shows as that part (for example "/Video/clips"); folders whose short forms
// collide show whole.
TEST(Folders, Changes) {
    // The string is kept in a variable so that its c_str() stays valid while the case table uses
    // it.
    const std::string badPathWithQuote = "/v/a\"b";
    struct Case {
        const char* what;
        std::string before;
        Op op;
        const char* a;
        const char* b;
        int ret;
        // Is it empty? Then the test checks both the text and, for a refusal, the inode.
        std::string after;  // empty: the file must be left exactly as it was
    } cases[] = {
        {"add appends", dirsConf(kThree), Op::Add, "/volume1/Photos", nullptr, 0,
         dirsConf(" \"/volume1/Music\", \"/volume2/Music\", \"/volume1/Video/clips\", \"/volume1/Photos\" ")},
        {"add to an empty list", dirsConf("  "), Op::Add, "/v/x", nullptr, 0, dirsConf(" \"/v/x\" ")},
        {"add an already stored path", dirsConf(kThree), Op::Add, "/volume2/Music", nullptr, -EEXIST, ""},
        // The server would scan one folder twice (forked-daapd: inotify UNIQUE errors).
        {"a trailing slash names the listed folder", dirsConf(" \"/volume1/Music\" "), Op::Add, "/volume1/Music/",
         nullptr, -EEXIST, ""},
        {"doubled slashes and dot parts name the listed folder", dirsConf(" \"/volume1/Music\" "), Op::Add,
         "//volume1/./Music", nullptr, -EEXIST, ""},
        {"a folder inside a listed one", dirsConf(kThree), Op::Add, "/volume1/Music/Big2", nullptr, -ELOOP, ""},
        {"a folder holding a listed one", dirsConf(kThree), Op::Add, "/volume1/Video", nullptr, -ENOTEMPTY, ""},
        {"a name that only begins like a listed folder", dirsConf(kThree), Op::Add, "/volume1/Music2", nullptr, 0,
         dirsConf(" \"/volume1/Music\", \"/volume2/Music\", \"/volume1/Video/clips\", \"/volume1/Music2\" ")},
        {"add without a folder-list line stores nothing", "library {\n}\n", Op::Add, "/v/x", nullptr, 0, ""},
        {"add a path with a double quote", dirsConf(kThree), Op::Add, "/v/a\"b", nullptr, -EINVAL, ""},
        {"add a path with a line break", dirsConf(kThree), Op::Add, "/v/a\nb", nullptr, -EINVAL, ""},
        {"add a path with a backslash", dirsConf(kThree), Op::Add, "/v/a\\b", nullptr, -EINVAL, ""},
        {"add a path with a variable", dirsConf(kThree), Op::Add, "/v/${HOME}", nullptr, -EINVAL, ""},
        {"add a path with a tab", dirsConf(kThree), Op::Add, "/v/a\tb", nullptr, 0,
         dirsConf(" \"/volume1/Music\", \"/volume2/Music\", \"/volume1/Video/clips\", \"/v/a\tb\" ")},
        {"add a path with a vertical tab", dirsConf(kThree), Op::Add, "/v/a\vb", nullptr, -EINVAL, ""},
        {"add an overlong path", dirsConf("  "), Op::Add, kLong4096.c_str(), nullptr, -EINVAL, ""},
        {"add the longest path", dirsConf("  "), Op::Add, kLong4095.c_str(), nullptr, 0,
         dirsConf(" \"" + kLong4095 + "\" ")},
        {"add null", dirsConf(kThree), Op::Add, nullptr, nullptr, -EINVAL, ""},

        // Two folders that would both be shown as /Music are shown whole, each removed by its own.
        {"equal short forms: each removed by its whole form", dirsConf(kThree), Op::Rm, "/volume2/Music", nullptr, 0,
         dirsConf(" \"/volume1/Music\", \"/volume1/Video/clips\" ")},
        {"equal short forms: the short form names neither", dirsConf(kThree), Op::Rm, "/Music", nullptr, -EINVAL, ""},
        {"remove by a deeper shown form", dirsConf(kThree), Op::Rm, "/Video/clips", nullptr, 0,
         dirsConf(" \"/volume1/Music\", \"/volume2/Music\" ")},
        {"a folder shown short is not removed by its whole form", dirsConf(kThree), Op::Rm, "/volume1/Video/clips",
         nullptr, -EINVAL, ""},
        {"shown forms compare case-sensitively", dirsConf(kThree), Op::Rm, "/music", nullptr, -EINVAL, ""},
        {"a path without a second slash is removed by itself", dirsConf(" \"/volume1\", \"/volume1/Music\" "), Op::Rm,
         "/volume1", nullptr, 0, dirsConf(" \"/volume1/Music\" ")},
        {"a short form equal to another folder's whole form", dirsConf(" \"/Music\", \"/volume1/Music\" "), Op::Rm,
         "/volume1/Music", nullptr, 0, dirsConf(" \"/Music\" ")},
        {"not by its empty tail", dirsConf(" \"/volume1\", \"/v/x\" "), Op::Rm, "", nullptr, -EINVAL, ""},
        // The server refuses to start on a library without a folder: the last one stays.
        {"remove the only folder", dirsConf(" \"/volume1/Music\" "), Op::Rm, "/Music", nullptr, -EPERM, ""},
        {"the only folder, named by another shown form", dirsConf(" \"/volume1/Music\" "), Op::Rm, "/Video", nullptr,
         -EINVAL, ""},
        {"remove down to the last folder", dirsConf(" \"/volume1/Music\", \"/volume2/Music\" "), Op::Rm, "/volume1/Music",
         nullptr, 0, dirsConf(" \"/volume2/Music\" ")},
        {"remove from an empty list", dirsConf("  "), Op::Rm, "/Music", nullptr, -EINVAL, ""},
        {"remove null", dirsConf(kThree), Op::Rm, nullptr, nullptr, -EINVAL, ""},

        {"re-point keeps the place", dirsConf(kThree), Op::Edit, "/volume1/Music", "/volume3/Songs", 0,
         dirsConf(" \"/volume3/Songs\", \"/volume2/Music\", \"/volume1/Video/clips\" ")},
        {"re-point to its own path", dirsConf(kThree), Op::Edit, "/volume1/Music", "/volume1/Music", -EEXIST, ""},
        {"re-point into its own subfolder", dirsConf(kThree), Op::Edit, "/Video/clips", "/volume1/Video/clips/a", 0,
         dirsConf(" \"/volume1/Music\", \"/volume2/Music\", \"/volume1/Video/clips/a\" ")},
        {"re-point into another listed folder", dirsConf(kThree), Op::Edit, "/Video/clips", "/volume2/Music/a",
         -ELOOP, ""},
        {"re-point to a folder holding another", dirsConf(kThree), Op::Edit, "/Video/clips", "/volume2", -ENOTEMPTY,
         ""},
        {"re-point to another listed folder spelled otherwise", dirsConf(kThree), Op::Edit, "/Video/clips",
         "/volume2/Music/", -EEXIST, ""},
        {"a stored new path wins over an unknown current one", dirsConf(kThree), Op::Edit, "/Nope",
         "/volume1/Video/clips", -EEXIST, ""},
        {"unknown current folder", dirsConf(kThree), Op::Edit, "/Nope", "/volume3/x", -EINVAL, ""},
        {"a path without a second slash is re-pointed by itself", dirsConf(" \"/volume1\" "), Op::Edit, "/volume1",
         "/v/x", 0, dirsConf(" \"/v/x\" ")},
        {"re-point in an empty list", dirsConf("  "), Op::Edit, "/Music", "/v/x", -EINVAL, ""},
        {"re-point to a path with a double quote", dirsConf(kThree), Op::Edit, "/Video/clips", badPathWithQuote.c_str(),
         -EINVAL, ""},
        {"re-point to an overlong path", dirsConf(kThree), Op::Edit, "/Video/clips", kLong4096.c_str(), -EINVAL, ""},
    };
    // Each case gets a fresh root and its own before text.
    for (const Case& c : cases) {
        TempRoot root;
        std::string conf = root.write(daap::path::kConf, c.before);
        // inodeOf is taken before the call, so a refusal that rewrote identical text would still
        // be caught.
        ino_t before = inodeOf(conf);
        EXPECT_EQ(c.ret, apply(c.op, c.a, c.b)) << c.what;
        // An empty after means the text must match exactly. The inode must also match when the
        // call was refused. An accepted call that changed nothing, such as an Add without a list
        // line, may still replace the file.
        if (c.after.empty()) {
            EXPECT_EQ(c.before, root.read(daap::path::kConf)) << c.what;
            if (c.ret != 0) {
                EXPECT_EQ(before, inodeOf(conf)) << c.what << ": file was rewritten";
            }
        } else {
            EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
        }
    }
}

// Under a non-empty root the NAS lives below it: a folder's shown form is taken from its path
// below the root, and only there; a path outside the root (or beside it, sharing its name as a
// prefix) keeps the plain rule.
TEST(Folders, ShownFormBelowTheRoot) {
    // The root's own folders are never part of a shown form. A path is shown by its part below the
    // root only when it really lies below the root. A sibling such as "<root>-twin" only shares
    // the root's name as a prefix and keeps the plain rule.
    struct Case {
        const char* what;
        Op op;
        const char* shown;
        const char* newPath;  // under the root when it starts with '<'
        int ret;
        // A null after means the file must stay as it was.
        const char* after;  // the remaining entries, "<root>" standing for the root; null: unchanged
    } cases[] = {
        {"remove a share folder by its NAS name", Op::Rm, "/Music", nullptr, 0,
         " \"/elsewhere/Music/x\", \"<root>-twin/Music\", \"<root>/volume1/Public/Songs\" "},
        {"remove a deeper share folder", Op::Rm, "/Public/Songs", nullptr, 0,
         " \"<root>/volume1/Music\", \"/elsewhere/Music/x\", \"<root>-twin/Music\" "},
        {"the root's own components are not a shown form", Op::Rm, "/volume1/Music", nullptr, -EINVAL, nullptr},
        {"outside the root the plain rule holds", Op::Rm, "/Music/x", nullptr, 0,
         " \"<root>/volume1/Music\", \"<root>-twin/Music\", \"<root>/volume1/Public/Songs\" "},
        {"re-point a share folder by its NAS name", Op::Edit, "/Music", "<root>/volume1/Jazz", 0,
         " \"<root>/volume1/Jazz\", \"/elsewhere/Music/x\", \"<root>-twin/Music\", "
         "\"<root>/volume1/Public/Songs\" "},
    };
    // Each case gets a fresh root, and so a different root.dir() to expand.
    for (const Case& c : cases) {
        TempRoot root;
        // Replaces each six-character "<root>" with the temp root's absolute path. For example,
        // "<root>-twin/Music" becomes that path followed by "-twin/Music", a sibling outside the
        // root.
        auto expand = [&root](std::string text) {
            for (size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, root.dir());
            return text;
        };
        // The same four entries every time: two below the root, one outside it, and one beside it.
        const std::string before = dirsConf(expand(
            " \"<root>/volume1/Music\", \"/elsewhere/Music/x\", \"<root>-twin/Music\", "
            "\"<root>/volume1/Public/Songs\" "));
        root.write(daap::path::kConf, before);
        std::string newPath = c.newPath ? expand(c.newPath) : std::string();
        // newPath is expanded only when the case names one, and is passed as null otherwise.
        EXPECT_EQ(c.ret, apply(c.op, c.shown, c.newPath ? newPath.c_str() : nullptr)) << c.what;
        EXPECT_EQ(c.after ? dirsConf(expand(c.after)) : before, root.read(daap::path::kConf)) << c.what;
    }
}

// Each line's own entries are merged first, in file order. The change is then applied to the
// merged list, and every line receives the same result.
TEST(Folders, EveryFolderListLineGetsTheChange) {
    struct Case {
        Op op;
        const char* a;
        const char* b;
        const char* line;
    } cases[] = {
        {Op::Add, "/v/c", nullptr, "\tdirectories = { \"/v1/a\", \"/v2/b\", \"/v/c\" }\n"},
        {Op::Rm, "/b", nullptr, "\tdirectories = { \"/v1/a\" }\n"},
        {Op::Edit, "/b", "/v3/z", "\tdirectories = { \"/v1/a\", \"/v3/z\" }\n"},
    };
    // Each case gets a fresh root holding the same two-line file.
    for (const Case& c : cases) {
        TempRoot root;
        // The two lines start with different lists, /v1/a and /v2/b. For example, Add "/v/c"
        // leaves both lines holding /v1/a, /v2/b and /v/c.
        root.write(daap::path::kConf, "\tdirectories = { \"/v1/a\" }\nmid\n    directories = { \"/v2/b\" }\n");
        EXPECT_EQ(0, apply(c.op, c.a, c.b)) << c.line;
        EXPECT_EQ(std::string(c.line) + "mid\n" + c.line, root.read(daap::path::kConf));
        // The next change starts from the same list, not from both lines' copies of it.
        EXPECT_EQ(0, apply(Op::Add, "/v/next", nullptr)) << c.line;
        // line ends in " }\n", so inserting three characters before the end puts ", \"/v/next\""
        // right after the last entry. After the Add case this gives { "/v1/a", "/v2/b", "/v/c",
        // "/v/next" }.
        std::string line(c.line);
        line.insert(line.size() - 3, ", \"/v/next\"");
        EXPECT_EQ(line + "mid\n" + line, root.read(daap::path::kConf)) << c.line;
    }
}

// Each change returns -ENOENT and must not create the file.
TEST(Folders, ChangesWithoutConfiguration) {
    // Each operation gets a fresh root in which only the folder exists.
    for (Op op : {Op::Add, Op::Rm, Op::Edit}) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        EXPECT_EQ(-ENOENT, apply(op, "/v/a", "/v/b"));
        EXPECT_FALSE(root.exists(daap::path::kConf));
    }
}

// Each process adds its own folder at the same moment; with the lock held across read and
// write, none of them can overwrite another's addition.
TEST(Folders, ConcurrentAdditionsAllLand) {
    // Every child adds a different path to the same one-folder file, so any lost update shows as a
    // missing path.
    TempRoot root;
    root.write(daap::path::kConf, "library {\n\tdirectories = { \"/volume1/Music\" }\n}\n");
    // Twenty-four processes started together make overlapping read-modify-write cycles likely.
    constexpr int kProcs = 24;
    // The pipe's write end is never written to. Children block in read until every copy of the
    // write end is closed. read then returns end of file and all of them go at once.
    int gate[2];
    ASSERT_EQ(0, pipe(gate));
    std::vector<pid_t> kids;
    for (int i = 0; i < kProcs; ++i) {
        pid_t pid = fork();
        // Only the parent reaches this check, because a child never returns from its branch.
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child must close its own copy of the write end first. Otherwise its read could
            // never see end of file.
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // all start together when the gate closes
            std::string path = "/volume1/f" + std::to_string(i);
            // _exit ends the child without running the test framework's exit handlers. The status
            // is 0 only for a successful Add.
            _exit(Add_Dir_to_iTunesServer(path.c_str()) == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    // Closing the parent's write end drops the last copy, which opens the gate for every child.
    close(gate[0]);
    close(gate[1]);
    // Every child must exit with 0: none of the 24 Adds may fail.
    for (pid_t pid : kids) {
        int status = 0;
        // waitpid collects each child in turn. A child that fails to exit blocks the test here.
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // ret starts at 1, so the reader must report success.
    int ret = 1;
    // readDirs returns the folders in the order the file stores them.
    Paths dirs = readDirs(&ret);
    ASSERT_EQ(0, ret);
    // The first entry stays /volume1/Music, which was stored before the race. Only the additions,
    // which may land in any order, are sorted.
    std::sort(dirs.begin() + 1, dirs.end());
    Paths expected{"/volume1/Music"};
    for (int i = 0; i < kProcs; ++i) expected.push_back("/volume1/f" + std::to_string(i));
    // The expected list is sorted the same way, so the comparison ignores only the order of
    // arrival.
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(expected, dirs);
}

// At boot, the stored "/share/Music" entry is re-pointed to the Samba share path. This happens
// only when the first share whose name matches "music" ignoring case is not spelled exactly
// "Music", and the songs database does not exist. Any failure leaves the file in place.
TEST(Folders, MusicShareAtBoot) {
    const std::string conf = "library {\n\tdirectories = { \"/share/Music\", \"/volume1/Other\" }\n}\n";
    struct Case {
        const char* what;
        const char* smb;  // nullptr: no Samba configuration
        bool songsDb;
        bool varIsFile;   // the database's folder is a file: the status query fails otherwise
        std::string after;  // empty: the file is not touched
    } cases[] = {
        {"share spelled differently", "[global]\nworkgroup = W\n[MUSIC]\n  path = /volume1/MUSIC\n", false, false,
         "library {\n\tdirectories = { \"/volume1/MUSIC\", \"/volume1/Other\" }\n}\n"},
        {"first case-blind match in share order",
         "[Public]\npath = /volume1/Public\n[music]\npath = /volume2/music\n[Musik]\npath = /x/y\n", false, false,
         "library {\n\tdirectories = { \"/volume2/music\", \"/volume1/Other\" }\n}\n"},
        {"share spelled exactly Music", "[Music]\npath = /volume1/Music\n", false, false, ""},
        {"song database present", "[MUSIC]\npath = /volume1/MUSIC\n", true, false, ""},
        {"status query fails otherwise", "[MUSIC]\npath = /volume1/MUSIC\n", false, true, ""},
        {"no music share", "[Public]\npath = /volume1/Public\n", false, false, ""},
        {"no shares", "[global]\nworkgroup = W\n", false, false, ""},
        {"no Samba configuration", nullptr, false, false, ""},
    };
    // Each case gets a fresh root holding the same two-folder configuration.
    for (const Case& c : cases) {
        TempRoot root;
        std::string confPath = root.write(daap::path::kConf, conf);
        // inodeOf is taken before the call, so the cases that must not touch the file can check
        // that it was not replaced.
        ino_t before = inodeOf(confPath);
        if (c.smb) root.write(daap::path::kSmbConf, c.smb);
        if (c.songsDb) root.write(daap::path::kSongsDb, "SQLite format 3");
        // A file where the database's folder should be makes the status query on the database fail
        // with something other than a plain "missing", and the re-point must not happen.
        if (c.varIsFile) root.write("/usr/local/Wharfstock/itunes-server/var", "not a folder");
        // The function's return value is not used. It is judged only by the configuration it
        // leaves.
        iTunesServer_Is_Music_Share_Created();
        // An empty after means the file must match both in text and in inode.
        if (c.after.empty()) {
            EXPECT_EQ(conf, root.read(daap::path::kConf)) << c.what;
            EXPECT_EQ(before, inodeOf(confPath)) << c.what << ": file was rewritten";
        } else {
            EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
        }
    }
}

// Entries this library would not add itself (a folder name with braces, one written by hand or
// by an older version) never block a change of another entry, and stay byte for byte.
TEST(Folders, StoredEntriesNeverBlockOtherChanges) {
    // The odd entries contain braces, and a ${HOME} that Add would refuse. Changes to other
    // entries must carry them over unchanged.
    const std::string odd = " \"/share/Music/Jazz\", \"/share/Music/Live audio {2019}\", \"/share/Music/${HOME}\", "
                            "\"/share/Music/Rock\" ";
    struct Case {
        const char* what;
        Op op;
        const char* a;
        const char* b;
        std::string after;
    } cases[] = {
        {"add another", Op::Add, "/share/Music/Pop", nullptr,
         dirsConf(" \"/share/Music/Jazz\", \"/share/Music/Live audio {2019}\", \"/share/Music/${HOME}\", "
                  "\"/share/Music/Rock\", \"/share/Music/Pop\" ")},
        {"remove another", Op::Rm, "/Music/Rock", nullptr,
         dirsConf(" \"/share/Music/Jazz\", \"/share/Music/Live audio {2019}\", \"/share/Music/${HOME}\" ")},
        {"re-point another", Op::Edit, "/Music/Jazz", "/share/Music/Blues",
         dirsConf(" \"/share/Music/Blues\", \"/share/Music/Live audio {2019}\", \"/share/Music/${HOME}\", "
                  "\"/share/Music/Rock\" ")},
        {"remove the one with braces", Op::Rm, "/Music/Live audio {2019}", nullptr,
         dirsConf(" \"/share/Music/Jazz\", \"/share/Music/${HOME}\", \"/share/Music/Rock\" ")},
        {"remove the one this library would refuse", Op::Rm, "/Music/${HOME}", nullptr,
         dirsConf(" \"/share/Music/Jazz\", \"/share/Music/Live audio {2019}\", \"/share/Music/Rock\" ")},
    };
    // Each case starts from the same four-entry list.
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, dirsConf(odd));
        EXPECT_EQ(0, apply(c.op, c.a, c.b)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
    }
}

// The boot re-point works with such an entry listed beside the music share.
TEST(Folders, MusicShareAtBootWithAnOddEntry) {
    // The odd entries sit beside /share/Music, and only that entry may change when the share is
    // re-pointed.
    TempRoot root;
    root.write(daap::path::kConf, dirsConf(" \"/share/Music\", \"/volume1/Live audio {2019}\", \"/volume1/${X}\" "));
    root.write(daap::path::kSmbConf, "[MUSIC]\npath = /volume1/MUSIC\n");
    iTunesServer_Is_Music_Share_Created();
    EXPECT_EQ(dirsConf(" \"/volume1/MUSIC\", \"/volume1/Live audio {2019}\", \"/volume1/${X}\" "),
              root.read(daap::path::kConf));
}

// Every folder the page lists is removed by what it shows, and that removal removes exactly
// that entry: the shown form handed out and the match are one rule.
TEST(Folders, EveryShownFolderIsRemovedByWhatItShows) {
    // Each list is built so that short forms collide or fall into one another. "/Music" is both a
    // whole path and another folder's short form, "/a" is the tail of deeper folders, and
    // "/volume1" has no second slash.
    const std::vector<Paths> lists = {
        {"/volume1", "/volume1/Music", "/volume2/Music"},
        {"/Music", "/volume1/Music", "/x/Music/a", "/y/Music/a", "/z/Other"},
        {"/a", "/b/a", "/c/b/a", "/d"},
    };
    // Every list gets its own fresh root.
    for (const Paths& stored : lists) {
        std::string entries;
        // The first entry starts with " \"" and each later one with ", \"". {"/a", "/d"} gives "
        // \"/a\", \"/d\"", and the blank added below closes the braces' spacing.
        for (const std::string& p : stored) entries += (entries.empty() ? " \"" : ", \"") + p + "\"";
        const std::string conf = dirsConf(entries + " ");
        TempRoot root;
        root.write(daap::path::kConf, conf);
        DIR_PATH_NODE* list = nullptr;
        ASSERT_EQ(0, Get_Dirs_in_iTunesServer(&list));
        std::vector<std::string> shown;
        // Each shown form is computed against the whole list, because a folder's form depends on
        // the other folders.
        for (const DIR_PATH_NODE* n = list; n; n = n->pNext) shown.push_back(Get_Shown_Dir_Path(list, n));
        // The list is released before the file is rewritten for the removals.
        Release_DIR_Path(list);
        ASSERT_EQ(stored.size(), shown.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            // The full configuration is written back before each removal, so every removal starts
            // from the whole list, not from what earlier ones left.
            root.write(daap::path::kConf, conf);
            EXPECT_EQ(0, Rm_Dir_in_iTunesServer(shown[i].c_str())) << stored[i] << " shown as " << shown[i];
            int ret = 0;
            Paths left = readDirs(&ret);
            Paths want = stored;
            // The expected result is the stored list minus exactly the i-th entry, in the same
            // order. The index is cast to match the iterator's signed difference type.
            want.erase(want.begin() + static_cast<long>(i));
            EXPECT_EQ(want, left) << stored[i] << " shown as " << shown[i];
        }
    }
}
