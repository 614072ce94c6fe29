// Remote pairing (the short-lived exclusive ".remote" file) and the device list reader, on real avahi-browse output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "basekit.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "remotes_internal.h"
#include "test_root.h"

using testing_support::fixturePath;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;

// ---------------------------------------------------------------------------------------
// Seams: the library's sleeps and command runs land here (the executable's definitions come
// before the shared libraries'). They are recorded in order and never really wait or run, so
// no test depends on the host's discovery service; `onEvent` lets a test look around at that
// moment (the pairing file must exist during the pause and the script run).
namespace {
struct Seams {
    std::vector<std::string> events;
    int runnerResult = 0;
    std::function<void(const std::string&)> onEvent;
};
Seams g_seams;

void record(const std::string& event) {
    g_seams.events.push_back(event);
    if (g_seams.onEvent) g_seams.onEvent(event);
}
}  // namespace

void Sleep_MSec(unsigned int uiMSec) { record("sleep " + std::to_string(uiMSec)); }

extern "C" int system(const char* command) {
    record(std::string("run ") + (command ? command : "(null)"));
    return g_seams.runnerResult;
}

namespace {

struct Remote {
    std::string name;
    bool hasPair;
    std::string pair;
    bool operator==(const Remote& o) const {
        return name == o.name && hasPair == o.hasPair && (!hasPair || pair == o.pair);
    }
};

std::ostream& operator<<(std::ostream& os, const Remote& r) {
    return os << "{" << r.name << ", " << (r.hasPair ? r.pair : std::string("(none)")) << "}";
}

std::vector<Remote> takeList(STR_PAIR_NODE* list) {
    std::vector<Remote> out;
    for (STR_PAIR_NODE* n = list; n; n = n->pNext) {
        EXPECT_EQ(0, n->iReserved);
        out.push_back({n->pszFirst, n->pszSecond != nullptr, n->pszSecond ? n->pszSecond : ""});
    }
    if (list) Release_iTunesServer_Log(list);
    return out;
}

std::string refreshCommand(const TempRoot& root) {
    return "run " + root.path(daap::path::kControlScript) + " restart_avahi_bws > /dev/null 2>&1";
}

const char kBobName[] = "Bob\xE2\x80\x99s iPhone";  // a curly apostrophe, as an iPhone names itself
const std::vector<Remote> kFixtureRemotes = {
    {kBobName, true, "FAEA410630AEC05E"},
    {"Say \"Hi\" \\ back", true, "0000000000000001"},
};

// The names in a folder, one string; "" when it is empty.
std::string folderNames(const std::string& dir) { return listDir(dir); }

// A configuration whose library folders are the given ones.
void configureFolders(const TempRoot& root, const std::vector<std::string>& folders) {
    std::string line = "\tdirectories = {";
    for (size_t i = 0; i < folders.size(); ++i) line += (i ? ", \"" : " \"") + folders[i] + "\"";
    line += folders.empty() ? "  }\n" : " }\n";
    root.write(daap::path::kConf, "library {\n\tname = \"lib\"\n" + line + "}\n");
}

}  // namespace

// ----------------------------------------------------------------------- device list

TEST(DevRecord, Lines) {
    struct Case {
        const char* what;
        std::string line;
        bool record;
        Remote remote;
    } cases[] = {
        {"name and pairing id", "   txt = [\"DvNm=Bob\" \"Pair=12\"]\n", true, {"Bob", true, "12"}},
        {"items in either order, no indent", "txt = [\"Pair=12\" \"RemV=1\" \"DvNm=Bob\"]", true, {"Bob", true, "12"}},
        {"no pairing id", "  txt = [\"DvNm=Bob\"]\n", true, {"Bob", false, ""}},
        {"empty name and id", "txt = [\"DvNm=\" \"Pair=\"]\n", true, {"", true, ""}},
        {"the first name item counts", "txt = [\"DvNm=Bob\" \"DvNm=Eve\"]\n", true, {"Bob", false, ""}},
        {"avahi's escapes decoded", "txt = [\"DvNm=A\\\"B\\\\C\\065\\226\\128\\153\"]\n", true,
         {"A\"B\\CA\xE2\x80\x99", false, ""}},
        {"the name ends at the first unescaped quote", "txt = [\"DvNm=a\\\"b\" \"c\"]\n", true, {"a\"b", false, ""}},
        {"a cut item after the name and id", "txt = [\"Pair=1\" \"DvNm=Bob\" \"RemV=10", true, {"Bob", true, "1"}},
        {"a cut pairing id drops the line", "txt = [\"DvNm=Bob\" \"Pair=12", false, {}},
        {"not an escape: kept as it is", "txt = [\"DvNm=a\\999\\x\\12\"]\n", true, {"a\\999\\x\\12", false, ""}},
        {"an escaped key inside another item is no key", "txt = [\"Note=x \\\"DvNm=evil\\\"\" \"DvNm=Real\"]\n",
         true, {"Real", false, ""}},
        {"tab indent", "\ttxt = [\"DvNm=Bob\"]\n", false, {}},
        {"other items only", "   txt = [\"RemN=Remote\" \"Pair=12\"]\n", false, {}},
        {"record start not exact", "   txt =[\"DvNm=Bob\"]\n", false, {}},
        {"not a record line", "   hostname = [vm.local]\n", false, {}},
        {"a service line naming DvNm", "+ lo IPv4 \"DvNm=Bob\" _touch-remote._tcp local\n", false, {}},
        {"a line cut inside the name", "   txt = [\"DvNm=Bo", false, {}},
        {"a NUL byte cannot be carried", "txt = [\"DvNm=a\\000b\"]\n", false, {}},
    };
    for (const Case& c : cases) {
        std::string name = "unset", pair = "unset";
        bool hasPair = false;
        bool record = daapctl::parseDevRecord(c.line, &name, &pair, &hasPair);
        EXPECT_EQ(c.record, record) << c.what;
        if (record && c.record) {
            EXPECT_EQ(c.remote, (Remote{name, hasPair, pair})) << c.what;
        }
    }
}

TEST(DevList, RealAvahiBrowseOutput) {
    STR_PAIR_NODE* list = nullptr;
    ASSERT_EQ(0, daapctl::readDevList(fixturePath("avahi-browse-r-touch-remote.txt").c_str(), &list));
    EXPECT_EQ(kFixtureRemotes, takeList(list));
}

TEST(DevList, RepeatsAndFiles) {
    struct Case {
        const char* what;
        std::string devlist;
        std::vector<Remote> remotes;
    } cases[] = {
        {"same name and id: one remote", "txt = [\"DvNm=A\" \"Pair=1\"]\ntxt = [\"Pair=1\" \"DvNm=A\"]\n",
         {{"A", true, "1"}}},
        {"same name, two ids: two remotes", "txt = [\"DvNm=A\" \"Pair=1\"]\ntxt = [\"DvNm=A\" \"Pair=2\"]\n",
         {{"A", true, "1"}, {"A", true, "2"}}},
        {"no id after the name with an id: dropped", "txt = [\"DvNm=A\" \"Pair=1\"]\ntxt = [\"DvNm=A\"]\n",
         {{"A", true, "1"}}},
        {"no id after the name without one: dropped", "txt = [\"DvNm=A\"]\ntxt = [\"DvNm=A\"]\n",
         {{"A", false, ""}}},
        {"an id after the name without one: a second remote", "txt = [\"DvNm=A\"]\ntxt = [\"DvNm=A\" \"Pair=1\"]\n",
         {{"A", false, ""}, {"A", true, "1"}}},
        {"names compared case-sensitively", "txt = [\"DvNm=a\"]\ntxt = [\"DvNm=A\"]\n",
         {{"a", false, ""}, {"A", false, ""}}},
        {"order of first appearance, other lines ignored",
         "+ lo IPv4 B\n   txt = [\"DvNm=B\"]\n\ttxt = [\"DvNm=X\"]\n   txt = [\"DvNm=A\"]\n   txt = [\"DvNm=B\"]",
         {{"B", false, ""}, {"A", false, ""}}},
        {"a very long line read whole", "txt = [\"DvNm=" + std::string(100000, 'n') + "\" \"Pair=9\"]\n",
         {{std::string(100000, 'n'), true, "9"}}},
        {"empty file: no list", "", {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        std::string path = root.write(daap::path::kDevList, c.devlist);
        STR_PAIR_NODE* list = nullptr;
        EXPECT_EQ(0, daapctl::readDevList(path.c_str(), &list)) << c.what;
        EXPECT_EQ(c.remotes.empty(), list == nullptr) << c.what;
        EXPECT_EQ(c.remotes, takeList(list)) << c.what;
    }
}

TEST(DevList, FetchRunsTheRefreshThenWaitsThenReads) {
    TempRoot root;
    // The refresh is what writes the list: a reader that looked before the run sees nothing.
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string& event) {
        if (event.rfind("run ", 0) == 0)
            root.write(daap::path::kDevList, readFile(fixturePath("avahi-browse-r-touch-remote.txt")));
    };
    STR_PAIR_NODE* list = nullptr;
    EXPECT_EQ(0, Fetch_Remote_Dev_List(&list));
    EXPECT_EQ(kFixtureRemotes, takeList(list));
    EXPECT_EQ((std::vector<std::string>{refreshCommand(root), "sleep 1000"}), g_seams.events);
    g_seams = Seams();
}

TEST(DevList, FetchFailures) {
    struct Case {
        const char* what;
        bool writeEmptyList;
        int runnerResult;
        int ret;
        std::vector<std::string> eventsAfterRun;  // after the command
    } cases[] = {
        {"no device list: -ENOENT after the run and the pause", false, 0, -ENOENT, {"sleep 1000"}},
        {"empty device list: no list", true, 0, 0, {"sleep 1000"}},
        {"the script's own failure is not seen", true, 127 << 8, 0, {"sleep 1000"}},
        {"the runner fails: nothing read", true, -1, -ENOEXEC, {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        if (c.writeEmptyList) root.write(daap::path::kDevList, "");
        g_seams = Seams();
        g_seams.runnerResult = c.runnerResult;
        STR_PAIR_NODE* list = nullptr;
        EXPECT_EQ(c.ret, Fetch_Remote_Dev_List(&list)) << c.what;
        EXPECT_EQ(nullptr, list) << c.what;
        std::vector<std::string> expected{refreshCommand(root)};
        expected.insert(expected.end(), c.eventsAfterRun.begin(), c.eventsAfterRun.end());
        EXPECT_EQ(expected, g_seams.events) << c.what;
    }
    g_seams = Seams();
}

// ----------------------------------------------------------------------- pairing

TEST(Pairing, WritesTheFileThenRefreshesAndLeavesNothing) {
    TempRoot root;
    const std::string first = root.dir() + "/music", second = root.dir() + "/more";
    root.mkdirs("/music");
    root.mkdirs("/more");
    configureFolders(root, {first, second});

    struct Seen {
        std::string names, content;
        mode_t mode = 0;
    };
    std::vector<Seen> seen;  // the first folder at each pause and run
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string&) {
        Seen s;
        s.names = folderNames(first);
        s.content = readFile(first + "/" + s.names);
        struct stat st {};
        if (lstat((first + "/" + s.names).c_str(), &st) == 0) s.mode = st.st_mode & 07777;
        seen.push_back(s);
    };
    EXPECT_EQ(0, Add_iTunesServer_Remote_User(kBobName, "1234"));

    EXPECT_EQ((std::vector<std::string>{"sleep 500", refreshCommand(root)}), g_seams.events);
    ASSERT_EQ(2u, seen.size());
    static const std::regex kName(R"(-tmp-file[A-Za-z0-9]{6}\.remote)");
    for (const Seen& s : seen) {
        EXPECT_TRUE(std::regex_match(s.names, kName)) << s.names;
        EXPECT_EQ(std::string(kBobName) + "\n1234", s.content);
        EXPECT_EQ(0644u, s.mode) << "the configuration names no server user";
    }
    EXPECT_EQ("", folderNames(first));
    EXPECT_EQ("", folderNames(second));
    g_seams = Seams();
}

// The file at the moment the server may read it (the pause after writing): its content, mode
// and owner. Empty content when there was none.
struct PairingSeen {
    std::string content;
    mode_t mode = 0;
    uid_t owner = 0;
};

PairingSeen pairAndLook(const std::string& folder, const char* name, const char* code, int* pRet) {
    PairingSeen seen;
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string& event) {
        if (event != "sleep 500") return;
        std::string names = folderNames(folder);
        seen.content = readFile(folder + "/" + names);
        struct stat st {};
        if (lstat((folder + "/" + names).c_str(), &st) == 0) {
            seen.mode = st.st_mode & 07777;
            seen.owner = st.st_uid;
        }
    };
    *pRet = Add_iTunesServer_Remote_User(name, code);
    g_seams = Seams();
    return seen;
}

// Since 25.0 the server reads only the first line, as the PIN; older ones read the remote's name
// and then the PIN. The generation is the one of the server the control script would start.
TEST(Pairing, FileFormFollowsTheServerGeneration) {
    const std::string twoLines = std::string(kBobName) + "\n1234";
    struct Case {
        const char* what;
        const char* banner;  // nullptr: no server installed
        std::string content;
    } cases[] = {
        {"OwnTone 29.3", "owntone 29.3", "1234\n"},
        {"the first release that reads the PIN alone", "forked-daapd 25.0", "1234\n"},
        {"a later release still named forked-daapd", "forked-daapd 27.4", "1234\n"},
        {"forked-daapd 24.2", "Forked Media Server: Version 24.2", twoLines},
        {"a version that cannot be read", "", twoLines},
        {"no server installed", nullptr, twoLines},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        if (c.banner) root.installServerDouble();
        setenv("FAKE_DAAPD_VERSION", c.banner ? c.banner : "", 1);
        const std::string folder = root.dir() + "/music";
        root.mkdirs("/music");
        configureFolders(root, {folder});
        int ret = -1;
        PairingSeen seen = pairAndLook(folder, kBobName, "1234", &ret);
        unsetenv("FAKE_DAAPD_VERSION");
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ(c.content, seen.content) << c.what;
        EXPECT_EQ("", folderNames(folder)) << c.what;
    }
}

// The file is created by the endpoint's user and read by the server's (the configuration's uid).
TEST(Pairing, FileIsReadableByTheServerUser) {
    const bool root = geteuid() == 0;
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const uid_t nobodyUid = nobody->pw_uid;
    const struct passwd* self = getpwuid(geteuid());
    ASSERT_NE(nullptr, self);
    const std::string selfName = self->pw_name;
    struct Case {
        const char* what;
        std::string general;  // the general section's lines
        mode_t mode;
        uid_t owner;
    } cases[] = {
        // Given to the server's user where we may chown; else readable by all.
        {"another user", "\tuid = \"nobody\"\n", root ? 0600u : 0644u, root ? nobodyUid : geteuid()},
        {"the endpoint's own user", "\tuid = \"" + selfName + "\"\n", 0600u, geteuid()},
        {"an unknown user", "\tuid = \"no-such-user-here\"\n", 0644u, geteuid()},
        {"no uid line", "\tloglevel = log\n", 0644u, geteuid()},
        {"a uid outside the general section does not count", "}\nother {\n\tuid = \"" + selfName + "\"\n", 0644u,
         geteuid()},
    };
    for (const Case& c : cases) {
        TempRoot tr;
        const std::string folder = tr.dir() + "/music";
        tr.mkdirs("/music");
        tr.write(daap::path::kConf, "general {\n" + c.general + "}\nlibrary {\n\tdirectories = { \"" + folder +
                                        "\" }\n}\n");
        int ret = -1;
        PairingSeen seen = pairAndLook(folder, "Bob", "1234", &ret);
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ("Bob\n1234", seen.content) << c.what;
        EXPECT_EQ(c.mode, seen.mode) << c.what;
        EXPECT_EQ(c.owner, seen.owner) << c.what;
    }
}

TEST(Pairing, FailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        const char* name;
        const char* code;
        int folders;        // -1: no configuration; else how many configured (the first one exists)
        bool folderExists;
        int runnerResult;
        int ret;
        std::vector<std::string> events;
    } cases[] = {
        {"null pass code, before the configuration is read", "Bob", nullptr, -1, true, 0, -EINVAL, {}},
        {"a line break in the name would shift the code", "Bob\n9999", "1234", 1, true, 0, -EINVAL, {}},
        {"a carriage return in the code", "Bob", "12\r34", 1, true, 0, -EINVAL, {}},
        // The server pairs only with a PIN of four digits: anything else is refused unwritten.
        {"three digits", "Bob", "123", 1, true, 0, -EINVAL, {}},
        {"five digits", "Bob", "12345", 1, true, 0, -EINVAL, {}},
        {"four characters, not all digits", "Bob", "12a4", 1, true, 0, -EINVAL, {}},
        {"an empty code", "Bob", "", 1, true, 0, -EINVAL, {}},
        {"digits from outside ASCII", "Bob", "\xD9\xA1\xD9\xA2", 1, true, 0, -EINVAL, {}},
        {"no configuration", "Bob", "1234", -1, true, 0, -ENOENT, {}},
        {"no library folder: not reported as paired", "Bob", "1234", 0, true, 0, -ENOENT, {}},
        {"the folder is gone", "Bob", "1234", 1, false, 0, -ENOENT, {}},
        {"the runner fails", "Bob", "1234", 1, true, -1, -ENOEXEC, {"sleep 500", "run"}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const std::string folder = root.dir() + "/music";
        if (c.folderExists) root.mkdirs("/music");
        if (c.folders >= 0) configureFolders(root, c.folders ? std::vector<std::string>{folder} : std::vector<std::string>{});
        g_seams = Seams();
        g_seams.runnerResult = c.runnerResult;
        EXPECT_EQ(c.ret, Add_iTunesServer_Remote_User(c.name, c.code)) << c.what;
        std::vector<std::string> events;
        for (const std::string& e : g_seams.events) events.push_back(e.rfind("run ", 0) == 0 ? "run" : e);
        EXPECT_EQ(c.events, events) << c.what;
        EXPECT_EQ("", folderNames(folder)) << c.what;
    }
    g_seams = Seams();
}

TEST(Pairing, PlantedNamesAreNeverFollowedOrTruncated) {
    TempRoot root;
    const std::string folder = root.dir() + "/music";
    root.mkdirs("/music");
    const std::string victim = root.dir() + "/victim";
    writeFile(victim, "precious\n");
    const std::string taken = "-tmp-fileAAAAAA.remote", planted = "-tmp-fileBBBBBB.remote";
    ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/" + taken).c_str()));
    writeFile(folder + "/" + planted, "someone else's\n");

    std::vector<std::string> names = {taken, planted, "-tmp-fileCCCCCC.remote"};
    size_t next = 0;
    std::string path;
    ASSERT_EQ(0, daapctl::createPairingFile(folder.c_str(), [&] { return names[next++]; }, "Bob\n1234", &path, ""));
    EXPECT_EQ(folder + "/-tmp-fileCCCCCC.remote", path);
    EXPECT_EQ("Bob\n1234", readFile(path));
    EXPECT_EQ("precious\n", readFile(victim));
    EXPECT_EQ("someone else's\n", readFile(folder + "/" + planted));
    struct stat st {};
    ASSERT_EQ(0, lstat((folder + "/" + taken).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(path.c_str());

    // Every name taken: the attempts end, and nothing planted is touched.
    EXPECT_EQ(-EEXIST, daapctl::createPairingFile(folder.c_str(), [&] { return taken; }, "x\ny", &path, ""));
    EXPECT_EQ("precious\n", readFile(victim));
    EXPECT_EQ(taken + " " + planted, folderNames(folder));
}

TEST(Pairing, NamesAreFreshAndOfTheNamedForm) {
    static const std::regex kName(R"(-tmp-file[A-Za-z0-9]{6}\.remote)");
    std::string a = daapctl::newPairingName(), b = daapctl::newPairingName();
    EXPECT_TRUE(std::regex_match(a, kName)) << a;
    EXPECT_TRUE(std::regex_match(b, kName)) << b;
    EXPECT_NE(a, b);
}
