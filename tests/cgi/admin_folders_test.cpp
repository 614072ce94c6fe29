// daapadmin's folder actions run as CGI: get_dirs, add_dir, rm_dir, edit_dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::runAdmin;
using testing_support::TempRoot;
using testing_support::urlEncode;
using testing_support::admin;
using testing_support::errorAnswer;

namespace {

std::string dirsConf(const std::string& entries) {
    return "library {\n\tname = \"Fam\"\n\tdirectories = {" + entries + "}\n}\n";
}

const std::string kTwo = dirsConf(" \"/volA/Music\", \"/volA/Video/clips\" ");

const std::string kOk = "{ \"success\": true }\n";
const std::string kBadParam = errorAnswer(5302, "The parameters(dir path) are invalid.");

// A root with shares [Music] and [Video] on real folders under <root>/vol, and the folders that
// cannot be stored as the server reads them (a double quote, a backslash in the name).
struct Nas {
    TempRoot root;
    std::string vol;
    Nas() : vol(root.dir() + "/vol") {
        root.mkdirs("/vol/Music/Albums");
        root.mkdirs("/vol/Music/a\"b");
        root.mkdirs("/vol/Music/a\\b");
        root.mkdirs("/vol/Video/Other");
        root.write("/vol/Music/song.mp3", "x");
        EXPECT_EQ(0, symlink("../Video", (vol + "/Music/elsewhere").c_str()));
        root.write(daap::path::kSmbConf, "[global]\nworkgroup = WG\n[Music]\n  path = " + vol +
                                             "/Music\n[Video]\n  path = " + vol + "/Video\n");
    }
};

}  // namespace

TEST(AdminFolders, GetDirs) {
    struct Case {
        const char* what;
        std::string conf;  // empty: no configuration
        std::string answer;
    } cases[] = {
        {"no folder", "\tdirectories = {  }\n", "{ \"success\": true, \"dirs\": [ ] }\n"},
        {"no folder-list line", "library {\n}\n", "{ \"success\": true, \"dirs\": [ ] }\n"},
        {"shown forms in file order", "\tdirectories = { \"/volA/Music\", \"/volA/Video/clips\" }\n",
         "{ \"success\": true, \"dirs\": [ { \"path\": \"/Music\" }, { \"path\": \"/Video/clips\" }] }\n"},
        {"fewer than two slashes: shown whole", "\tdirectories = { \"/volume1\", \"\", \"/v/x\" }\n",
         "{ \"success\": true, \"dirs\": [ { \"path\": \"/volume1\" }, { \"path\": \"\" }, { \"path\": \"/x\" }] }\n"},
        {"hand-edited path stays valid JSON", "\tdirectories = { \"/v/a\\\\b\\tc\" }\n",
         "{ \"success\": true, \"dirs\": [ { \"path\": \"/a\\\\\\\\b\\\\tc\" }] }\n"},
        {"control character escaped", std::string("\tdirectories = { \"/v/a\x01") + "b\" }\n",
         "{ \"success\": true, \"dirs\": [ { \"path\": \"/a\\u0001b\" }] }\n"},
        // The fixed message carries a Big5 quotation mark, two bytes that are not UTF-8: each
        // reaches the page as U+FFFD, so the answer stays valid for a strict parser.
        {"no configuration", "", errorAnswer(5006, "Can\xEF\xBF\xBD\xEF\xBF\xBDt read the configuration")},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        if (!c.conf.empty()) root.write(daap::path::kConf, c.conf);
        EXPECT_EQ(c.answer, admin(root, "act=get_dirs")) << c.what;
    }
}

// The NAS under a non-empty root: its folders are listed as the NAS lists them, from their path
// below the root; a folder outside the root keeps the plain rule.
TEST(AdminFolders, GetDirsBelowTheRoot) {
    TempRoot root;
    root.write(daap::path::kConf, dirsConf(" \"" + root.dir() + "/volume1/Music\", \"" + root.dir() +
                                           "/volume1/Public/Songs\", \"/volA/Video\", \"" + root.dir() +
                                           "x/volume1/Beside\" "));
    EXPECT_EQ("{ \"success\": true, \"dirs\": [ { \"path\": \"/Music\" }, { \"path\": \"/Public/Songs\" }, "
              "{ \"path\": \"/Video\" }, { \"path\": \"" + root.dir().substr(root.dir().find('/', 1)) +
                  "x/volume1/Beside\" }] }\n",
              admin(root, "act=get_dirs"));
}

TEST(AdminFolders, AddDir) {
    Nas nas;
    const std::string albums = nas.vol + "/Music/Albums";
    const std::string listed = dirsConf(" \"" + albums + "\" ");
    struct Case {
        const char* what;
        const char* dirpath;  // nullptr: parameter missing
        std::string before;   // empty: no configuration
        std::string answer;
        std::string after;    // empty: configuration unchanged
    } cases[] = {
        {"added", "/Music/Albums", kTwo, kOk,
         dirsConf(" \"/volA/Music\", \"/volA/Video/clips\", \"" + albums + "\" ")},
        {"share name in another case", "/music/Albums", kTwo, kOk,
         dirsConf(" \"/volA/Music\", \"/volA/Video/clips\", \"" + albums + "\" ")},
        {"whole share", "/Video", kTwo, kOk,
         dirsConf(" \"/volA/Music\", \"/volA/Video/clips\", \"" + nas.vol + "/Video\" ")},
        {"already listed", "/Music/Albums", listed, errorAnswer(5008, "The directory is existed"), ""},
        {"a file", "/Music/song.mp3", kTwo, kBadParam, ""},
        {"not there", "/Music/Singles", kTwo, kBadParam, ""},
        {"unknown share", "/Photos/x", kTwo, kBadParam, ""},
        {"dot-dot out of the share", "/Music/../Video/Other", kTwo, kBadParam, ""},
        {"link out of the share", "/Music/elsewhere/Other", kTwo, kBadParam, ""},
        {"double quote in the folder name", "/Music/a\"b", kTwo, kBadParam, ""},
        {"backslash in the folder name", "/Music/a\\b", kTwo, kBadParam, ""},
        {"parameter missing", nullptr, kTwo, kBadParam, ""},
        {"no configuration", "/Music/Albums", "", errorAnswer(5401, "Can't add this directory"), ""},
    };
    for (const Case& c : cases) {
        if (c.before.empty()) unlink(nas.root.path(daap::path::kConf).c_str());
        else nas.root.write(daap::path::kConf, c.before);
        std::string query = "act=add_dir";
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        EXPECT_EQ(c.answer, admin(nas.root, query)) << c.what;
        if (c.before.empty()) {
            EXPECT_FALSE(nas.root.exists(daap::path::kConf)) << c.what;
        } else {
            EXPECT_EQ(c.after.empty() ? c.before : c.after, nas.root.read(daap::path::kConf)) << c.what;
        }
    }
}

TEST(AdminFolders, RmDir) {
    struct Case {
        const char* what;
        const char* dirpath;
        bool conf;
        std::string answer;
        std::string after;  // empty: configuration unchanged
    } cases[] = {
        {"removed though not on disk", "/Music", true, kOk, dirsConf(" \"/volA/Video/clips\" ")},
        {"deeper shown form", "/Video/clips", true, kOk, dirsConf(" \"/volA/Music\" ")},
        {"no match", "/Photos", true, errorAnswer(5011, "The directory is inexistent"), ""},
        {"stored form is not the shown form", "/volA/Music", true, errorAnswer(5011, "The directory is inexistent"),
         ""},
        {"parameter missing", nullptr, true, kBadParam, ""},
        {"no configuration", "/Music", false, errorAnswer(5006, "Failed to read the configuration"), ""},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        if (c.conf) root.write(daap::path::kConf, kTwo);
        std::string query = "act=rm_dir";
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        EXPECT_EQ(c.answer, admin(root, query)) << c.what;
        if (c.conf) {
            EXPECT_EQ(c.after.empty() ? kTwo : c.after, root.read(daap::path::kConf)) << c.what;
        }
    }
}

// The server refuses to start without a library folder, so the last one cannot be removed: one
// answer says why, nothing is written, and a running server is left running as it was.
TEST(AdminFolders, RmDirKeepsTheLastFolder) {
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    const std::string one = dirsConf(" \"/volA/Music\" ");
    root.write(daap::path::kConf, one);
    ASSERT_EQ(kOk, admin(root, "act=start_server"));
    const std::string pid = root.read(daap::path::kPidFile);
    EXPECT_EQ(errorAnswer(5401, "The library needs at least one folder; add another before removing this one"),
              admin(root, "act=rm_dir&dirpath=" + urlEncode("/Music")));
    EXPECT_EQ(one, root.read(daap::path::kConf));
    EXPECT_EQ(pid, root.read(daap::path::kPidFile));
}

TEST(AdminFolders, EditDir) {
    Nas nas;
    const std::string albums = nas.vol + "/Music/Albums";
    const std::string withAlbums = dirsConf(" \"/volA/Music\", \"" + albums + "\" ");
    struct Case {
        const char* what;
        const char* dirpath;     // nullptr: parameter missing
        const char* newdirpath;  // nullptr: parameter missing
        bool conf;
        std::string answer;
        std::string after;  // empty: configuration unchanged
    } cases[] = {
        {"re-pointed in place", "/Music", "/Video/Other", true, kOk,
         dirsConf(" \"" + nas.vol + "/Video/Other\", \"" + albums + "\" ")},
        {"new folder already listed", "/Music", "/Music/Albums", true,
         errorAnswer(5008, "The new directory is existed"), ""},
        {"listed new folder wins over unknown current", "/Nope", "/Music/Albums", true,
         errorAnswer(5008, "The new directory is existed"), ""},
        {"unknown current folder", "/Nope", "/Video/Other", true,
         errorAnswer(5011, "The current directory is inexistent"), ""},
        {"new one is a file", "/Music", "/Music/song.mp3", true, kBadParam, ""},
        {"new one leaves its share", "/Music", "/Music/../Video", true, kBadParam, ""},
        {"new one cannot be stored", "/Music", "/Music/a\"b", true, kBadParam, ""},
        {"current missing", nullptr, "/Video/Other", true, kBadParam, ""},
        {"new missing", "/Music", nullptr, true, kBadParam, ""},
        {"no configuration", "/Music", "/Video/Other", false, errorAnswer(5006, "Failed to read the configuration"),
         ""},
    };
    for (const Case& c : cases) {
        if (c.conf) nas.root.write(daap::path::kConf, withAlbums);
        else unlink(nas.root.path(daap::path::kConf).c_str());
        std::string query = "act=edit_dir";
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        if (c.newdirpath) query += "&newdirpath=" + urlEncode(c.newdirpath);
        EXPECT_EQ(c.answer, admin(nas.root, query)) << c.what;
        if (c.conf) {
            EXPECT_EQ(c.after.empty() ? withAlbums : c.after, nas.root.read(daap::path::kConf)) << c.what;
        } else {
            EXPECT_FALSE(nas.root.exists(daap::path::kConf)) << c.what;
        }
    }
}

// Each change restarts a running server (a new server process; the answer is the start's) and
// leaves a stopped one stopped.
TEST(AdminFolders, ChangesRestartOnlyARunningServer) {
    struct Case {
        std::string query;
        std::string after;
    } cases[] = {
        {"act=add_dir&dirpath=" + urlEncode("/Music/Albums"),
         " \"/volA/Music\", \"/volA/Video/clips\", \"<vol>/Music/Albums\" "},
        {"act=rm_dir&dirpath=" + urlEncode("/Video/clips"), " \"/volA/Music\" "},
        {"act=edit_dir&dirpath=" + urlEncode("/Music") + "&newdirpath=" + urlEncode("/Video"),
         " \"<vol>/Video\", \"/volA/Video/clips\" "},
    };
    for (const Case& c : cases) {
        Nas nas;
        nas.root.installApp();
        nas.root.installServerDouble();
        std::string after = c.after;
        if (size_t at = after.find("<vol>"); at != std::string::npos) after.replace(at, 5, nas.vol);

        nas.root.write(daap::path::kConf, kTwo);
        EXPECT_EQ(kOk, admin(nas.root, c.query)) << c.query;
        EXPECT_FALSE(nas.root.exists(daap::path::kPidFile)) << c.query;
        EXPECT_EQ(dirsConf(after), nas.root.read(daap::path::kConf)) << c.query;

        nas.root.write(daap::path::kConf, kTwo);
        ASSERT_EQ(0, Start_iTunesServer(30000));
        std::string firstPid = nas.root.read(daap::path::kPidFile);
        ASSERT_FALSE(firstPid.empty());
        EXPECT_EQ(kOk, admin(nas.root, c.query)) << c.query;
        std::string secondPid = nas.root.read(daap::path::kPidFile);
        EXPECT_FALSE(secondPid.empty()) << c.query;
        EXPECT_NE(firstPid, secondPid) << c.query;
        EXPECT_EQ(dirsConf(after), nas.root.read(daap::path::kConf)) << c.query;
    }
}
