// Library name and password: reading and changing the library section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::listDir;
using testing_support::TempRoot;

namespace {

struct Read {
    std::string name;      // "<none>" when no name is handed out
    std::string password;  // "<none>" when no password is handed out
};

Read readInfo(int* result) {
    char* name = nullptr;
    char* password = nullptr;
    *result = Get_iTunesServer_LibInfo(&name, &password);
    Read r{name ? name : "<none>", password ? password : "<none>"};
    std::free(name);
    std::free(password);
    return r;
}

}  // namespace

TEST(LibraryInfo, Reading) {
    struct Case {
        const char* what;
        const char* conf;
        const char* name;
        const char* password;
    } cases[] = {
        {"plain", "library {\n\tname = \"Family\"\n\tpassword = \"s3cret\"\n}\n", "Family", "s3cret"},
        {"disabled password", "library {\n\tname = \"A\"\n#\tpassword = \"x\"\n}\n", "A", "<none>"},
        {"empty quotes", "library {\n  name = \"\"\n}\n", "", "<none>"},
        {"start with trailing blank", "library { \n\tname = \"A\"\n}\n", "<none>", "<none>"},
        {"indented start", " library {\n\tname = \"A\"\n}\n", "<none>", "<none>"},
        {"outside the section", "name = \"A\"\nlibrary {\n}\npassword = \"p\"\n", "<none>", "<none>"},
        {"indented brace does not end it", "library {\n  }\n\tname = \"A\"\n} # c\n\tpassword = \"p\"\n}\n", "A",
         "p"},
        {"last of two name lines wins", "library {\n\tname = \"one\"\n\tname = \"two\"\n}\n", "two", "<none>"},
        {"across sections", "library {\n\tname = \"one\"\n}\nlibrary {\n\tname = \"two\"\n}\n", "two", "<none>"},
        {"missing closing quote yields nothing", "library {\n\tname = \"A\"\n\tname = \"broken\n}\n", "A",
         "<none>"},
        {"no quotes", "library {\n\tname = plain\n}\n", "<none>", "<none>"},
        {"other comment forms are no password", "library {\n#password = \"a\"\n# password = \"b\"\n}\n", "<none>",
         "<none>"},
        {"last line without newline", "library {\n\tname = \"A\"", "A", "<none>"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        int result = 1;
        Read r = readInfo(&result);
        EXPECT_EQ(0, result) << c.what;
        EXPECT_EQ(c.name, r.name) << c.what;
        EXPECT_EQ(c.password, r.password) << c.what;
    }
}

TEST(LibraryInfo, ReadingMissingFile) {
    TempRoot root;
    int result = 0;
    Read r = readInfo(&result);
    EXPECT_EQ(-ENOENT, result);
    EXPECT_EQ("<none>", r.name);
}

TEST(LibraryInfo, Changing) {
    struct Case {
        const char* what;
        const char* before;
        const char* name;      // nullptr: unchanged
        const char* password;  // nullptr: unchanged
        const char* after;
    } cases[] = {
        {"name only keeps both password lines",
         "library {\n  name = \"old\"\n\tpassword = \"p\"\n#\tpassword = \"\"\n}\n", "New", nullptr,
         "library {\n\tname = \"New\"\n\tpassword = \"p\"\n#\tpassword = \"\"\n}\n"},
        {"empty password disables it", "library {\n\tname = \"A\"\n  password = \"p\"\n}\n", nullptr, "",
         "library {\n\tname = \"A\"\n#\tpassword = \"\"\n}\n"},
        {"disabled line enabled again", "library {\n#\tpassword = \"\"\n}\n", nullptr, "pw",
         "library {\n\tpassword = \"pw\"\n}\n"},
        {"other comment forms stay", "library {\n#password = \"a\"\n# password = \"b\"\n}\n", nullptr, "pw",
         "library {\n#password = \"a\"\n# password = \"b\"\n}\n"},
        {"both name lines replaced", "library {\n\tname = \"1\"\n\tname = \"2\"\n}\n", "N", nullptr,
         "library {\n\tname = \"N\"\n\tname = \"N\"\n}\n"},
        {"no name line: nothing added", "library {\n\tport = 3689\n}\n", "N", nullptr,
         "library {\n\tport = 3689\n}\n"},
        {"outside the section untouched", "name = \"x\"\nlibrary {\n\tname = \"y\"\n}\nname = \"z\"\n", "N", nullptr,
         "name = \"x\"\nlibrary {\n\tname = \"N\"\n}\nname = \"z\"\n"},
        {"decorated start opens nothing", "library { \n\tname = \"y\"\n}\n", "N", "p",
         "library { \n\tname = \"y\"\n}\n"},
        {"indented brace keeps the section open", "library {\n  }\n\tname = \"y\"\n}\n\tname = \"z\"\n", "N", nullptr,
         "library {\n  }\n\tname = \"N\"\n}\n\tname = \"z\"\n"},
        {"empty name written as empty", "library {\n\tname = \"y\"\n}\n", "", nullptr,
         "library {\n\tname = \"\"\n}\n"},
        {"replaced last line gains newline", "library {\n\tname = \"y\"", "N", nullptr,
         "library {\n\tname = \"N\"\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.before);
        EXPECT_EQ(0, Update_iTunesServer_Conf(c.name, c.password)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
    }
}

TEST(LibraryInfo, PasswordRoundTrip) {
    TempRoot root;
    root.write(daap::path::kConf, "library {\n\tname = \"A\"\n\tpassword = \"p\"\n}\n");
    int result = 1;
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, ""));
    EXPECT_EQ("<none>", readInfo(&result).password);
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, "again"));
    EXPECT_EQ("again", readInfo(&result).password);
}

TEST(LibraryInfo, BothNullTouchesNothing) {
    TempRoot root;
    std::string conf = root.write(daap::path::kConf, "library {\n\tname = \"A\"\n}\n");
    std::string before = listDir(root.path(daap::path::kConfDir));
    struct stat st {};
    ASSERT_EQ(0, stat(conf.c_str(), &st));
    EXPECT_EQ(0, Update_iTunesServer_Conf(nullptr, nullptr));
    EXPECT_EQ(before, listDir(root.path(daap::path::kConfDir)));
    struct stat after {};
    ASSERT_EQ(0, stat(conf.c_str(), &after));
    EXPECT_EQ(st.st_ino, after.st_ino) << "the file was rewritten";
}

TEST(LibraryInfo, UnstorableValuesAreRefusedAndNothingWritten) {
    const char* bad[] = {"a\"b", "two\nlines", "cr\r", "back\\slash", "${HOME}", "bell\a"};
    for (const char* value : bad) {
        TempRoot root;
        const char* conf = "library {\n\tname = \"A\"\n\tpassword = \"p\"\n}\n";
        root.write(daap::path::kConf, conf);
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf(value, nullptr)) << value;
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf(nullptr, value)) << value;
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf("fine", value)) << value;
        EXPECT_EQ(conf, root.read(daap::path::kConf)) << value;
    }
}

TEST(LibraryInfo, ChangingMissingFile) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    EXPECT_EQ(-ENOENT, Update_iTunesServer_Conf("N", nullptr));
}
