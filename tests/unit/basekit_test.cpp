// libbasekit's file paths, file check, settings values and text copies against a temporary folder.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "basekit.h"
#include "test_root.h"

using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

struct FreeOnExit {
    char* p = nullptr;
    ~FreeOnExit() { std::free(p); }
};

// ---- Create_a_File_Path with a name ----

struct NamedCase {
    const char* folder;
    const char* name;
    int rc;
    const char* path;  // expected when rc == 0
};

TEST(CreateFilePath, NamedPathIsJoinedOrRefused) {
    const NamedCase cases[] = {
        {"/data/pair", "abc.remote", 0, "/data/pair/abc.remote"},
        {"/data/pair/", "abc.remote", 0, "/data/pair/abc.remote"},
        {"/", "x", 0, "/x"},
        {"rel", ".hidden", 0, "rel/.hidden"},
        {"/data/pair", "", -EINVAL, nullptr},
        {"/data/pair", "a/b", -EINVAL, nullptr},
        {"/data/pair", "/etc/passwd", -EINVAL, nullptr},
        {"/data/pair", ".", -EINVAL, nullptr},
        {"/data/pair", "..", -EINVAL, nullptr},
        {"", "x", -EINVAL, nullptr},
        {nullptr, "x", -EINVAL, nullptr},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(null)") + " + " + c.name);
        FreeOnExit out;
        EXPECT_EQ(Create_a_File_Path(c.folder, c.name, &out.p), c.rc);
        if (c.rc == 0) {
            ASSERT_NE(out.p, nullptr);
            EXPECT_STREQ(out.p, c.path);
        } else {
            EXPECT_EQ(out.p, nullptr) << "nothing is handed out on failure";
        }
    }
}

// ---- Create_a_File_Path without a name ----

TEST(CreateFilePath, NewPathIsInsideTheFolderAndFree) {
    TempRoot root;
    const std::string folder = root.dir() + "/etc";
    root.mkdirs("/etc");
    writeFile(folder + "/forked-daapd.conf", "x");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        FreeOnExit out;
        ASSERT_EQ(Create_a_File_Path(folder.c_str(), nullptr, &out.p), 0);
        ASSERT_NE(out.p, nullptr);
        const std::string path = out.p;
        ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        const std::string name = path.substr(folder.size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << "directly inside the folder: " << path;
        EXPECT_EQ(name[0], '.') << "hidden, so listings of the folder skip it: " << path;
        struct stat st {};
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "no file may have the new path: " << path;
        EXPECT_TRUE(seen.insert(path).second) << "repeated path " << path;
        // Take the name, as a caller would, so a generator that ignores existing files shows.
        writeFile(path, "taken");
    }
}

TEST(CreateFilePath, NewPathNeedsAnExistingFolder) {
    TempRoot root;
    writeFile(root.dir() + "/plain", "x");
    const struct {
        std::string folder;
        int rc;
    } cases[] = {
        {root.dir() + "/missing", -ENOENT},
        {root.dir() + "/plain", -ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        FreeOnExit out;
        EXPECT_EQ(Create_a_File_Path(c.folder.c_str(), nullptr, &out.p), c.rc);
        EXPECT_EQ(out.p, nullptr);
    }
}

// ---- Check_File ----

TEST(CheckFile, TellsWhetherThePathLeadsToAFile) {
    TempRoot root;
    const std::string d = root.dir();
    writeFile(d + "/file", "x");
    ASSERT_EQ(symlink((d + "/file").c_str(), (d + "/good-link").c_str()), 0);
    ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/dangling-link").c_str()), 0);
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {d + "/file", 1},
        {d, 1},
        {d + "/good-link", 1},
        {d + "/dangling-link", 0},
        {d + "/missing", 0},
        {d + "/file/below-a-file", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Check_File(c.path.c_str()), c.expected);
    }
    EXPECT_EQ(Check_File(nullptr), 0);
}

// ---- Get_Conf_File_String_Value ----

constexpr char kNasConf[] =
    "; NAS settings\n"
    "Model = before-any-section\n"
    "[Basic]\n"
    "Model = ZQ-602 Pro\n"
    "Serial=123 ; inline comment\n"
    "Empty =\n"
    "Model = second-occurrence\n"
    "[basic]\n"
    "Model = lower-case-section\n"
    "[Other]\n"
    "Model = other-section\n"
    "Name = x\n";

struct ConfCase {
    const char* section;
    const char* key;
    int capacity;
    int rc;
    const char* value;  // expected when rc == 0
};

// Runs both forms with a canary after the capacity, so a write past it shows.
void expectConfCase(const std::string& file, const ConfCase& c) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " capacity " + std::to_string(c.capacity) +
                     (form == 0 ? " (pointer form)" : " (value form)"));
        char buf[300];
        std::memset(buf, '#', sizeof buf);
        int size = c.capacity;
        const int rc = form == 0
                           ? Get_Conf_File_String_Value(file.c_str(), c.section, c.key, buf, &size)
                           : Get_Conf_File_String_Value(file.c_str(), c.section, c.key, c.capacity, buf);
        if (c.rc == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(buf, c.value);
        } else {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(rc, c.rc);
        }
        const int guardFrom = c.capacity > 0 ? c.capacity : 0;
        for (int i = guardFrom; i < static_cast<int>(sizeof buf); ++i)
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written beyond the capacity";
    }
}

TEST(ConfValue, ReadsTheKeyOfTheSectionExactly) {
    TempRoot root;
    const std::string file = root.write("/etc/nas.conf", kNasConf);
    const ConfCase cases[] = {
        {"Basic", "Model", 255, 0, "ZQ-602 Pro"},
        {"basic", "Model", 255, 0, "lower-case-section"},
        {"Other", "Model", 255, 0, "other-section"},
        {"", "Model", 255, 0, "before-any-section"},
        {"Basic", "Serial", 255, 0, "123"},
        {"Basic", "Empty", 255, 0, ""},
        {"Basic", "model", 255, -ENOENT, nullptr},
        {"Basic", "Name", 255, -ENOENT, nullptr},
        {"BASIC", "Model", 255, -ENOENT, nullptr},
        {"Missing", "Model", 255, -ENOENT, nullptr},
    };
    for (const ConfCase& c : cases) expectConfCase(file, c);
}

TEST(ConfValue, CutsToTheCapacityAndRefusesZeroCapacity) {
    TempRoot root;
    const std::string file = root.write("/etc/nas.conf", kNasConf);
    const ConfCase cases[] = {
        {"Basic", "Model", 11, 0, "ZQ-602 Pro"},  // exactly fits
        {"Basic", "Model", 10, 0, "ZQ-602 Pr"},
        {"Basic", "Model", 5, 0, "ZQ-6"},
        {"Basic", "Model", 1, 0, ""},
        {"Basic", "Model", 0, -EINVAL, nullptr},
        {"Basic", "Model", -1, -EINVAL, nullptr},
    };
    for (const ConfCase& c : cases) expectConfCase(file, c);
}

TEST(ConfValue, MissingOrUnreadableFileIsNegative) {
    TempRoot root;
    const std::string missing = root.dir() + "/etc/nas.conf";
    expectConfCase(missing, {"Basic", "Model", 255, -ENOENT, nullptr});
    root.mkdirs("/etc/folder.conf");
    char buf[16] = "unchanged";
    EXPECT_LT(Get_Conf_File_String_Value((root.dir() + "/etc/folder.conf").c_str(), "Basic", "Model", 16, buf), 0);
    EXPECT_STREQ(buf, "unchanged");
}

TEST(ConfValue, AMalformedLineElsewhereDoesNotHideTheKey) {
    TempRoot root;
    const std::string file = root.write("/etc/nas.conf", "[Basic]\nthis line has no separator\nModel = ZQ-510\n");
    expectConfCase(file, {"Basic", "Model", 255, 0, "ZQ-510"});
}

// ---- Clone_String ----

TEST(CloneString, CopiesTheWholeText) {
    const char* sources[] = {"", "abc", "jpg,png\n", "with\ttab and ümlaut"};
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        FreeOnExit out;
        int len = -1;
        ASSERT_EQ(Clone_String(src, &out.p, &len), 0);
        ASSERT_NE(out.p, nullptr);
        EXPECT_NE(out.p, src) << "a copy, not the source";
        EXPECT_STREQ(out.p, src);
        EXPECT_EQ(len, static_cast<int>(std::strlen(src)));
        out.p[0] = 'Z';  // the caller changes the copy in place
    }
}

TEST(CloneString, RefusesMissingArguments) {
    char* out = nullptr;
    int len = 7;
    EXPECT_EQ(Clone_String(nullptr, &out, &len), -EINVAL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(Clone_String("abc", nullptr, &len), -EINVAL);
}

}  // namespace
