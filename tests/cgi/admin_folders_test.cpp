// daapadmin's folder actions run as CGI: get_dirs, add_dir, rm_dir, edit_dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Wraps entries verbatim between the braces of a library block, so callers supply the quotes,
// commas and spaces themselves; expected configurations are compared byte for byte, so that
// spacing must match what the admin writes back.
std::string dirsConf(const std::string& entries) {
    return "library {\n\tname = \"Fam\"\n\tdirectories = {" + entries + "}\n}\n";
}

// Two stored folders that do not exist under the Nas tree; they are shown as /Music and
// /Video/clips, and RmDir can remove them even though nothing is on disk.
const std::string kTwo = dirsConf(" \"/volA/Music\", \"/volA/Video/clips\" ");

// Compared by exact string equality, so the spacing and the trailing newline are part of the
// expected answer.
const std::string kOk = "{ \"success\": true }\n";
// The cause-less refusal, expected when a parameter is missing or when the folder exists but its
// name cannot be stored.
const std::string kBadParam = errorAnswer(5302, "The parameters(dir path) are invalid.");

// One code for several causes: the cause word follows the message.
std::string withCause(int code, const std::string& msg, const std::string& cause) {
    // Cuts the last three characters of the plain answer and appends the cause field with its own
    // closing " }\n", so the result is well formed only while errorAnswer ends in those three
    // characters.
    std::string answer = errorAnswer(code, msg);
    return answer.substr(0, answer.size() - 3) + ", \"cause\": \"" + cause + "\" }\n";
}
// Code 5302 with a cause word such as no_folder, no_share or outside_shares.
std::string badParam(const std::string& cause) {
    return withCause(5302, "The parameters(dir path) are invalid.", cause);
}

// A root with shares [Music] and [Video] on real folders under <root>/vol, and the folders that
// cannot be stored as the server reads them (a double quote, a backslash in the name).
struct Nas {
    // Declared before vol on purpose: members are initialised in declaration order, and vol's
    // initialiser calls root.dir().
    TempRoot root;
    std::string vol;
    // vol is the absolute folder that holds both shares, so stored entries such as vol +
    // "/Music/Albums" are the real paths the admin writes.
    Nas() : vol(root.dir() + "/vol") {
        // Creating the deepest folder also gives Music and Albums, which AddDir relies on as
        // existing folders.
        root.mkdirs("/vol/Music/Albums/Live audio {2019}");
        root.mkdirs("/vol/Music/Albums2");
        // These two folders really exist, so refusing them with kBadParam (no cause) shows a
        // storage refusal rather than no_folder.
        root.mkdirs("/vol/Music/a\"b");
        root.mkdirs("/vol/Music/a\\b");
        root.mkdirs("/vol/Video/Other");
        // A plain file, used where a folder is expected; that case must answer no_folder.
        root.write("/vol/Music/song.mp3", "x");
        // Relative link: Music/elsewhere resolves to vol/Video, which is outside the Music share,
        // so paths through it are refused as outside_shares.
        EXPECT_EQ(0, symlink("../Video", (vol + "/Music/elsewhere").c_str()));
        // Resolves to Music/Albums inside the same share; AddDir treats it as the already listed
        // Albums, and ListFolders browses through it.
        EXPECT_EQ(0, symlink("Albums", (vol + "/Music/Albums link").c_str()));
        // Share names map to folders only through this smb.conf; a request such as /Music/Albums
        // becomes vol/Music/Albums.
        root.write(daap::path::kSmbConf, "[global]\nworkgroup = WG\n[Music]\n  path = " + vol +
                                             "/Music\n[Video]\n  path = " + vol + "/Video\n");
    }
};

}  // namespace

// The shown form drops the first path segment of each stored entry, for example /volA/Video/clips
// becomes /Video/clips; an entry with fewer than two slashes, such as /volume1 or the empty
// string, is shown whole, and backslashes and control characters are JSON-escaped.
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
        // The configuration folder always exists, so the no-configuration case tests a missing
        // file rather than a missing folder.
        root.mkdirs(daap::path::kConfDir);
        if (!c.conf.empty()) root.write(daap::path::kConf, c.conf);
        // Streaming c.what labels the failing case in the table-driven loop.
        EXPECT_EQ(c.answer, admin(root, "act=get_dirs")) << c.what;
    }
}

// The NAS under a non-empty root: its folders are listed as the NAS lists them, from their path
// below the root; a folder outside the root keeps the plain rule.
TEST(AdminFolders, GetDirsBelowTheRoot) {
    // The first two entries lie below the root and are shown from their path under root/volume1;
    // /volA/Video falls back to the plain rule.
    TempRoot root;
    root.write(daap::path::kConf, dirsConf(" \"" + root.dir() + "/volume1/Music\", \"" + root.dir() +
                                           "/volume1/Public/Songs\", \"/volA/Video\", \"" + root.dir() +
                                           "x/volume1/Beside\" "));
    // The last entry only shares a string prefix with the root, so the plain rule drops its first
    // segment: with a root of /tmp/r1 it is stored as /tmp/r1x/volume1/Beside and shown as
    // /r1x/volume1/Beside, which is the root's text from its second slash followed by
    // x/volume1/Beside.
    EXPECT_EQ("{ \"success\": true, \"dirs\": [ { \"path\": \"/Music\" }, { \"path\": \"/Public/Songs\" }, "
              "{ \"path\": \"/Video\" }, { \"path\": \"" + root.dir().substr(root.dir().find('/', 1)) +
                  "x/volume1/Beside\" }] }\n",
              admin(root, "act=get_dirs"));
}

// Requests are share paths; the stored form is the resolved real folder. Conflicts are checked by
// whole path components, so Albums2 sits beside Albums, while Albums/Live audio {2019} is inside
// it and /Music holds it. A path that leaves its named share by .. or by a link is outside_shares
// even if it lands in another share.
TEST(AdminFolders, AddDir) {
    Nas nas;
    // The stored form AddDir is expected to append for /Music/Albums, whether it is reached by a
    // different share-name case, doubled slashes or the Albums link.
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
        {"already listed", "/Music/Albums", listed, withCause(5008, "The directory is existed", "listed"), ""},
        {"listed, spelled with doubled and trailing slashes", "/Music//Albums/", listed,
         withCause(5008, "The directory is existed", "listed"), ""},
        {"listed, reached through a link", "/Music/Albums link", listed,
         withCause(5008, "The directory is existed", "listed"), ""},
        {"inside a listed folder", "/Music/Albums/Live audio {2019}", listed,
         withCause(5008, "The directory is existed", "inside_listed"), ""},
        {"holding a listed folder", "/Music", listed, withCause(5008, "The directory is existed", "contains_listed"),
         ""},
        {"beside a listed folder of a longer name", "/Music/Albums2", listed, kOk,
         dirsConf(" \"" + albums + "\", \"" + albums + "2\" ")},
        {"braces in the folder name", "/Music/Albums/Live audio {2019}", kTwo, kOk,
         dirsConf(" \"/volA/Music\", \"/volA/Video/clips\", \"" + albums + "/Live audio {2019}\" ")},
        {"a file", "/Music/song.mp3", kTwo, badParam("no_folder"), ""},
        {"not there", "/Music/Singles", kTwo, badParam("no_folder"), ""},
        {"unknown share", "/Photos/x", kTwo, badParam("no_share"), ""},
        {"the shares themselves", "/", kTwo, badParam("no_share"), ""},
        {"dot-dot out of the share", "/Music/../Video/Other", kTwo, badParam("outside_shares"), ""},
        {"link out of the share", "/Music/elsewhere/Other", kTwo, badParam("outside_shares"), ""},
        {"not a share path", "Music/Albums", kTwo, badParam("outside_shares"), ""},
        {"double quote in the folder name", "/Music/a\"b", kTwo, kBadParam, ""},
        {"backslash in the folder name", "/Music/a\\b", kTwo, kBadParam, ""},
        {"parameter missing", nullptr, kTwo, kBadParam, ""},
        {"no configuration", "/Music/Albums", "", errorAnswer(5401, "Can't add this directory"), ""},
    };
    // One Nas tree serves every case, so each case first resets the configuration, writing it or
    // removing it.
    for (const Case& c : cases) {
        // unlink's result is ignored because the file may already be gone from an earlier case.
        if (c.before.empty()) unlink(nas.root.path(daap::path::kConf).c_str());
        else nas.root.write(daap::path::kConf, c.before);
        std::string query = "act=add_dir";
        // A missing parameter is shown by leaving dirpath out of the query entirely; urlEncode
        // carries spaces, braces, quotes and backslashes through the query.
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        EXPECT_EQ(c.answer, admin(nas.root, query)) << c.what;
        // With no configuration, add_dir must not create one as a side effect of its refusal.
        if (c.before.empty()) {
            EXPECT_FALSE(nas.root.exists(daap::path::kConf)) << c.what;
        } else {
            // An empty after means every refusal leaves the file exactly as it was written.
            EXPECT_EQ(c.after.empty() ? c.before : c.after, nas.root.read(daap::path::kConf)) << c.what;
        }
    }
}

// Matching is on the shown form: /Music removes /volA/Music, while the stored text /volA/Music
// matches nothing, because its shown form is /Music.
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
        // Each case gets a fresh root; the configuration folder exists even when the file is left
        // out.
        root.mkdirs(daap::path::kConfDir);
        if (c.conf) root.write(daap::path::kConf, kTwo);
        std::string query = "act=rm_dir";
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        EXPECT_EQ(c.answer, admin(root, query)) << c.what;
        // The file is checked only when it was written, since nothing exists to compare in the
        // no-configuration case.
        if (c.conf) {
            EXPECT_EQ(c.after.empty() ? kTwo : c.after, root.read(daap::path::kConf)) << c.what;
        }
    }
}

// The server refuses to start without a library folder, so the last one cannot be removed: one
// answer says why, nothing is written, and a running server is left running as it was.
TEST(AdminFolders, RmDirKeepsTheLastFolder) {
    TempRoot root;
    // The app and a server double are installed so that start_server can really start a process
    // and record its pid.
    root.installApp();
    root.installServerDouble();
    const std::string one = dirsConf(" \"/volA/Music\" ");
    root.write(daap::path::kConf, one);
    // ASSERT stops the test here, because without a running server the pid comparison below would
    // prove nothing.
    ASSERT_EQ(kOk, admin(root, "act=start_server"));
    // The recorded pid is read back at the end; an unchanged pid shows the refusal did not restart
    // the server.
    const std::string pid = root.read(daap::path::kPidFile);
    EXPECT_EQ(errorAnswer(5401, "The library needs at least one folder; add another before removing this one"),
              admin(root, "act=rm_dir&dirpath=" + urlEncode("/Music")));
    EXPECT_EQ(one, root.read(daap::path::kConf));
    EXPECT_EQ(pid, root.read(daap::path::kPidFile));
}

// Replacing keeps the entry's position in the list. The new path is checked first, so a listed new
// folder is refused even when the current one is unknown; only after the new path passes is an
// unknown current folder reported.
TEST(AdminFolders, EditDir) {
    Nas nas;
    const std::string albums = nas.vol + "/Music/Albums";
    // /volA/Music is shown as /Music and is the folder each case re-points; Albums is the other
    // listed folder that drives the listed, inside_listed and contains_listed causes.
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
         withCause(5008, "The new directory is existed", "listed"), ""},
        {"listed new folder wins over unknown current", "/Nope", "/Music/Albums", true,
         withCause(5008, "The new directory is existed", "listed"), ""},
        {"new folder inside another listed one", "/Music", "/Music/Albums/Live audio {2019}", true,
         withCause(5008, "The new directory is existed", "inside_listed"), ""},
        {"new folder holding another listed one", "/Music", "/Music", true,
         withCause(5008, "The new directory is existed", "contains_listed"), ""},
        {"new one is not there", "/Music", "/Video/Nope", true, badParam("no_folder"), ""},
        {"new one in an unknown share", "/Music", "/Photos", true, badParam("no_share"), ""},
        {"unknown current folder", "/Nope", "/Video/Other", true,
         errorAnswer(5011, "The current directory is inexistent"), ""},
        {"new one is a file", "/Music", "/Music/song.mp3", true, badParam("no_folder"), ""},
        {"new one leaves its share", "/Music", "/Music/../Video", true, badParam("outside_shares"), ""},
        {"new one cannot be stored", "/Music", "/Music/a\"b", true, kBadParam, ""},
        {"current missing", nullptr, "/Video/Other", true, kBadParam, ""},
        {"new missing", "/Music", nullptr, true, kBadParam, ""},
        {"no configuration", "/Music", "/Video/Other", false, errorAnswer(5006, "Failed to read the configuration"),
         ""},
    };
    for (const Case& c : cases) {
        // The same Nas tree is reused, so each case restores withAlbums or removes the file before
        // asking.
        if (c.conf) nas.root.write(daap::path::kConf, withAlbums);
        else unlink(nas.root.path(daap::path::kConf).c_str());
        std::string query = "act=edit_dir";
        if (c.dirpath) query += "&dirpath=" + urlEncode(c.dirpath);
        // Each parameter is left out independently, so both missing-parameter cases can be
        // expressed.
        if (c.newdirpath) query += "&newdirpath=" + urlEncode(c.newdirpath);
        EXPECT_EQ(c.answer, admin(nas.root, query)) << c.what;
        if (c.conf) {
            EXPECT_EQ(c.after.empty() ? withAlbums : c.after, nas.root.read(daap::path::kConf)) << c.what;
        } else {
            // A refused edit must not create a configuration that did not exist.
            EXPECT_FALSE(nas.root.exists(daap::path::kConf)) << c.what;
        }
    }
}

// Each change restarts a running server (a new server process; the answer is the start's) and
// leaves a stopped one stopped.
TEST(AdminFolders, ChangesRestartOnlyARunningServer) {
    // after holds the expected directory entries with <vol> standing for the Nas folder, which
    // differs for every iteration.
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
        // A fresh Nas for each query, because every change alters the tree's configuration and
        // server state.
        Nas nas;
        nas.root.installApp();
        nas.root.installServerDouble();
        std::string after = c.after;
        // Only the first <vol> is replaced; each expected list holds at most one.
        if (size_t at = after.find("<vol>"); at != std::string::npos) after.replace(at, 5, nas.vol);

        // First pass with the server stopped: the change succeeds and no pid file appears, so
        // nothing was started.
        nas.root.write(daap::path::kConf, kTwo);
        // In the edit case the whole Video share replaces /Music and is accepted:
        // /volA/Video/clips is not below vol/Video, so it does not count as a listed folder inside
        // the new one.
        EXPECT_EQ(kOk, admin(nas.root, c.query)) << c.query;
        EXPECT_FALSE(nas.root.exists(daap::path::kPidFile)) << c.query;
        EXPECT_EQ(dirsConf(after), nas.root.read(daap::path::kConf)) << c.query;

        // The same starting configuration is written again, so the running pass performs the
        // identical change.
        nas.root.write(daap::path::kConf, kTwo);
        // The server is started directly through daapctl rather than through the admin, and the
        // test stops if that fails.
        ASSERT_EQ(0, Start_iTunesServer(30000));
        std::string firstPid = nas.root.read(daap::path::kPidFile);
        ASSERT_FALSE(firstPid.empty());
        EXPECT_EQ(kOk, admin(nas.root, c.query)) << c.query;
        std::string secondPid = nas.root.read(daap::path::kPidFile);
        EXPECT_FALSE(secondPid.empty()) << c.query;
        // A different pid shows that a new server process replaced the first one.
        EXPECT_NE(firstPid, secondPid) << c.query;
        EXPECT_EQ(dirsConf(after), nas.root.read(daap::path::kConf)) << c.query;
    }
}

namespace {

// Builds the expected list_folders answer. Names are inserted raw, so callers pass JSON-escaped
// names; each path joins the asked path and the name, with / giving /Music rather than //Music.
// total is the count of every folder, not the size of the page.
std::string folders(const std::string& path, const std::vector<std::string>& entries, int total) {
    std::string out = "{ \"success\": true, \"path\": \"" + path + "\", \"folders\": [ ";
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string sharePath = (path == "/" ? "" : path) + "/" + entries[i];
        out += (i ? ", " : "") + std::string("{ \"name\": \"") + entries[i] + "\", \"path\": \"" + sharePath + "\" }";
    }
    return out + "], \"total\": " + std::to_string(total) + " }\n";
}

// Refusal naming the offending parameter, for example path, together with a cause word.
std::string browseRefusal(const std::string& param, const std::string& cause) {
    return withCause(5302, "The parameters(" + param + ") are invalid.", cause);
}

}  // namespace

// The folder picker: the shares, then each folder's folders, sorted by name, hidden ones left
// out, links followed only inside their share, paged; refusals with their cause.
TEST(AdminFolders, ListFolders) {
    Nas nas;
    // A dot folder, which must be left out of the listing.
    nas.root.mkdirs("/vol/Music/.hidden");
    // b and C check that sorting ignores case: b comes before C although a byte order would put C
    // first.
    nas.root.mkdirs("/vol/Music/b");
    nas.root.mkdirs("/vol/Music/C");
    // Folder of a share named .hidden; a hidden share is left out of the share list as well.
    nas.root.mkdirs("/vol/Hidden share");
    // A dangling link and a link to a file are both left out: neither is a folder.
    ASSERT_EQ(0, symlink("/nowhere", (nas.vol + "/Music/dangling").c_str()));
    ASSERT_EQ(0, symlink("song.mp3", (nas.vol + "/Music/file link").c_str()));
    // Video is written before Music, yet the shares are listed sorted; the folder of Gone is never
    // created.
    nas.root.write(daap::path::kSmbConf, "[global]\nworkgroup = WG\n[Video]\n  path = " + nas.vol +
                                             "/Video\n[Music]\n  path = " + nas.vol + "/Music\n[.hidden]\n  path = " +
                                             nas.vol + "/Hidden share\n[Gone]\n  path = " + nas.vol + "/Gone\n");
    // In name order, case aside: a"b, a\b, Albums, Albums link (inside the share), Albums2, b, C.
    const std::vector<std::string> music = {"a\\\"b", "a\\\\b", "Albums", "Albums link", "Albums2", "b", "C"};
    struct Case {
        const char* what;
        std::string params;
        std::string answer;
    } cases[] = {
        {"the shares", "", folders("/", {"Music", "Video"}, 2)},
        {"the shares by their root", "&path=/", folders("/", {"Music", "Video"}, 2)},
        {"a share's folders", "&path=/Music", folders("/Music", music, 7)},
        {"doubled and trailing slashes", "&path=" + urlEncode("//Music/"), folders("/Music", music, 7)},
        {"a deeper level", "&path=" + urlEncode("/Music/Albums"), folders("/Music/Albums", {"Live audio {2019}"}, 1)},
        {"through a link inside the share", "&path=" + urlEncode("/Music/Albums link"),
         folders("/Music/Albums link", {"Live audio {2019}"}, 1)},
        {"a page", "&path=/Music&offset=2&limit=3", folders("/Music", {"Albums", "Albums link", "Albums2"}, 7)},
        {"the last page", "&path=/Music&offset=5&limit=3", folders("/Music", {"b", "C"}, 7)},
        {"past the end", "&path=/Music&offset=7", folders("/Music", {}, 7)},
        {"no folder asked", "&path=/Music&limit=0", folders("/Music", {}, 7)},
        {"the largest page", "&path=/Video&limit=1000", folders("/Video", {"Other"}, 1)},
        {"a page too large", "&path=/Music&limit=1001", errorAnswer(5302, "The parameters(limit) are invalid.")},
        {"a limit that is no number", "&path=/Music&limit=ten", errorAnswer(5302, "The parameters(limit) are invalid.")},
        {"a negative offset", "&path=/Music&offset=-1", errorAnswer(5302, "The parameters(offset) are invalid.")},
        {"an empty offset", "&path=/Music&offset=", errorAnswer(5302, "The parameters(offset) are invalid.")},
        {"an unknown share", "&path=/Photos", browseRefusal("path", "no_share")},
        // Left out of the shares as well: the share mapping knows no folder for it.
        {"a share whose folder is gone", "&path=/Gone", browseRefusal("path", "no_share")},
        {"no such folder", "&path=" + urlEncode("/Music/Singles"), browseRefusal("path", "no_folder")},
        {"a file", "&path=" + urlEncode("/Music/song.mp3"), browseRefusal("path", "no_folder")},
        {"dot-dot out of the share", "&path=" + urlEncode("/Music/../Video"), browseRefusal("path", "outside_shares")},
        {"a link out of the share", "&path=" + urlEncode("/Music/elsewhere"), browseRefusal("path", "outside_shares")},
        {"a relative path", "&path=Music", browseRefusal("path", "outside_shares")},
    };
    // Every case is a separate call against the same unchanged tree.
    for (const Case& c : cases) EXPECT_EQ(c.answer, admin(nas.root, "act=list_folders" + c.params)) << c.what;
    // Reading never writes: no configuration was made.
    EXPECT_FALSE(nas.root.exists(daap::path::kConf));
}

// A long folder is handed out a page at a time, 200 folders unless asked otherwise.
TEST(AdminFolders, ListFoldersPagesALongFolder) {
    // 1200 numbered folders plus the Other folder made by Nas give a total of 1201.
    Nas nas;
    for (int i = 0; i < 1200; ++i) {
        char name[32];
        // Zero padding makes the name order match the numeric order; d sorts before Other when
        // case is ignored, so Other comes last.
        std::snprintf(name, sizeof name, "/vol/Video/d%04d", i);
        nas.root.mkdirs(name);
    }
    auto names = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i) {
            // Eight bytes hold names up to d1199: five characters and the terminator.
            char name[8];
            std::snprintf(name, sizeof name, "d%04d", i);
            out.push_back(name);
        }
        return out;
    };
    // Without a limit the first page holds 200 folders, d0000 to d0199.
    EXPECT_EQ(folders("/Video", names(0, 200), 1201), admin(nas.root, "act=list_folders&path=/Video"));
    std::vector<std::string> tail = names(1000, 1200);
    tail.push_back("Other");
    // With offset 1000 the remaining 201 entries are d1000 to d1199 and then Other, within the
    // 1000 limit.
    EXPECT_EQ(folders("/Video", tail, 1201), admin(nas.root, "act=list_folders&path=/Video&offset=1000&limit=1000"));
}
