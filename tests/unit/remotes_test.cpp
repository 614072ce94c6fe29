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
#include <algorithm>
#include <optional>
#include <signal.h>
#include <sys/wait.h>

#include "basekit.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "fake_server.h"
#include "named_child.h"
#include "pairing_outcome.h"
#include "remotes_internal.h"
#include "test_root.h"

using testing_support::fixturePath;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;
using testing_support::Child;
using testing_support::FakeRequest;
using testing_support::FakeServer;

// ---------------------------------------------------------------------------------------
// Seams: the library's sleeps and command runs land here (the executable's definitions come
// before the shared libraries'). They are recorded in order and never really wait or run, so
// no test depends on the host's discovery service; `onEvent` lets a test look around at that
// moment (the pairing file must exist during the pause and the script run).
namespace {
// Every sleep and command run the library makes lands here instead: `events` keeps them in call
// order, `runnerResult` is what each command run returns, and `onEvent`, when set, is called with
// each event just after it is recorded.
struct Seams {
    std::vector<std::string> events;
    int runnerResult = 0;
    std::function<void(const std::string&)> onEvent;
};
// One instance shared by both seams and every test; tests assign a fresh `Seams()` before and
// after use so a hook that captures a test's locals is not left behind for the next test.
Seams g_seams;

// The event is appended before the hook runs, so a hook that inspects `g_seams.events` already
// sees the event it was called for.
void record(const std::string& event) {
    g_seams.events.push_back(event);
    if (g_seams.onEvent) g_seams.onEvent(event);
}
}  // namespace

// Never waits: a 100 ms sleep becomes the event "sleep 100", which `FakeScanner` counts as one
// poll, and a 1000 ms sleep becomes "sleep 1000", which it ignores.
void Sleep_MSec(unsigned int uiMSec) { record("sleep " + std::to_string(uiMSec)); }

// Declared with C linkage so the library's command runs reach this definition; the command is
// recorded as "run " plus its text ("(null)" for a null pointer) and nothing is executed. Tests
// set `runnerResult` to -1 for a runner that fails, or to `127 << 8`, the wait status of a command
// that exits with 127.
extern "C" int system(const char* command) {
    record(std::string("run ") + (command ? command : "(null)"));
    return g_seams.runnerResult;
}

namespace {

// One device list entry in the form the tests compare; `pair` only matters when `hasPair` is set.
struct Remote {
    std::string name;
    bool hasPair;
    std::string pair;
    // With `hasPair` false the pair strings are ignored, so {"A", false, ""} equals {"A", false,
    // "x"}.
    bool operator==(const Remote& o) const {
        return name == o.name && hasPair == o.hasPair && (!hasPair || pair == o.pair);
    }
};

// Lets gtest print a `Remote` in failure messages, with "(none)" where there is no pairing id.
std::ostream& operator<<(std::ostream& os, const Remote& r) {
    return os << "{" << r.name << ", " << (r.hasPair ? r.pair : std::string("(none)")) << "}";
}

// Copies the nodes into `Remote` values in list order, expects `iReserved` to be 0 on each node,
// then frees the whole list, so the caller must not touch `list` afterwards; a null list gives an
// empty vector and nothing is freed.
std::vector<Remote> takeList(STR_PAIR_NODE* list) {
    std::vector<Remote> out;
    for (STR_PAIR_NODE* n = list; n; n = n->pNext) {
        EXPECT_EQ(0, n->iReserved);
        // A null `pszSecond` becomes `hasPair` false with an empty `pair`, which is how a record
        // without a "Pair=" item comes back.
        out.push_back({n->pszFirst, n->pszSecond != nullptr, n->pszSecond ? n->pszSecond : ""});
    }
    if (list) Release_iTunesServer_Log(list);
    return out;
}

// The exact event the discovery refresh records: the control script from the temporary root with
// the argument "restart_avahi_bws" and both output streams sent to /dev/null; tests compare it
// string for string.
std::string refreshCommand(const TempRoot& root) {
    return "run " + root.path(daap::path::kControlScript) + " restart_avahi_bws > /dev/null 2>&1";
}

const char kBobName[] = "Bob\xE2\x80\x99s iPhone";  // a curly apostrophe, as an iPhone names itself
// The two remotes the avahi-browse fixture must yield, in this order; the second name carries a
// quote and a backslash to check escape decoding.
const std::vector<Remote> kFixtureRemotes = {
    {kBobName, true, "FAEA410630AEC05E"},
    {"Say \"Hi\" \\ back", true, "0000000000000001"},
};

// The names in a folder, one string; "" when it is empty.
std::string folderNames(const std::string& dir) { return listDir(dir); }

// A configuration whose library folders are the given ones.
void configureFolders(const TempRoot& root, const std::vector<std::string>& folders, int port = 0) {
    // Builds the `directories` line: for {"/a", "/b"} it becomes `\tdirectories = { "/a", "/b" }`,
    // and for no folders `\tdirectories = {  }`.
    std::string line = "\tdirectories = {";
    // The first folder is preceded by a space and a quote, each later one by a comma, a space and
    // a quote.
    for (size_t i = 0; i < folders.size(); ++i) line += (i ? ", \"" : " \"") + folders[i] + "\"";
    line += folders.empty() ? "  }\n" : " }\n";
    // A `port` line is written only for a nonzero port, so the default call leaves the port out of
    // the configuration.
    if (port) line += "\tport = " + std::to_string(port) + "\n";
    // Replaces the whole configuration with a single library section named "lib" holding the lines
    // built above.
    root.write(daap::path::kConf, "library {\n\tname = \"lib\"\n" + line + "}\n");
}

// A live process under the server's name, named by the pid file: the server runs.
Child runningServer(const TempRoot& root) {
    // The server counts as running because the pid file names a live process under the server's
    // process name.
    Child server = Child::live("forked-daapd");
    root.write(daap::path::kPidFile, std::to_string(server.pid()) + "\n");
    return server;
}

void appendLog(const TempRoot& root, const std::string& line) {
    // Rewrites the whole log with the line added at its end, so the library sees the new line as
    // the log's latest content.
    writeFile(root.path(daap::path::kAppLog), root.read(daap::path::kAppLog) + line + "\n");
}

// The sleeps of a pairing's waits counted as one, so a test names the steps, not the polls.
std::vector<std::string> steps(const std::vector<std::string>& events) {
    // Folds the events into steps: every "run ..." becomes "run" and equal neighbours merge, so
    // {"sleep 100", "sleep 100", "run x", "sleep 100"} gives {"sleep 100", "run", "sleep 100"}.
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // `rfind` starting at position 0 only matches at the very start, so this tests whether the
        // event begins with "run ".
        std::string step = e.rfind("run ", 0) == 0 ? "run" : e;
        if (out.empty() || out.back() != step) out.push_back(step);
    }
    return out;
}

}  // namespace

// ----------------------------------------------------------------------- device list

TEST(DevRecord, Lines) {
    // `record` is whether `parseDevRecord` should accept the line; `remote` is compared only when
    // it does.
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
    // Each case is a single avahi-browse line; accepted lines need the exact "txt = [" start,
    // indented by spaces or not at all, and a "DvNm=" item that is not inside another item.
    for (const Case& c : cases) {
        // Outputs start as "unset", so a parser that reports a record but leaves a field unwritten
        // shows up as a mismatch.
        std::string name = "unset", pair = "unset";
        bool hasPair = false;
        // A "Pair=" item cut off by the end of the line rejects the whole line, while a cut item
        // after the name and id is ignored.
        bool record = daapctl::parseDevRecord(c.line, &name, &pair, &hasPair);
        EXPECT_EQ(c.record, record) << c.what;
        // Fields are only compared when both sides agree there is a record; a disagreement has
        // already failed just above.
        if (record && c.record) {
            EXPECT_EQ(c.remote, (Remote{name, hasPair, pair})) << c.what;
        }
    }
}

// The fixture is saved avahi-browse output; reading it must return 0 and give exactly the two
// fixture remotes.
TEST(DevList, RealAvahiBrowseOutput) {
    STR_PAIR_NODE* list = nullptr;
    ASSERT_EQ(0, daapctl::readDevList(fixturePath("avahi-browse-r-touch-remote.txt").c_str(), &list));
    EXPECT_EQ(kFixtureRemotes, takeList(list));
}

// Entries are keyed by name and pairing id together, case-sensitively. A later record of a name
// without an id is dropped once that name is listed; one with an id adds a second entry after an
// id-less one.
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
    // Each case gets its own root and device list file; the list pointer must be null exactly when
    // no remote is expected, including for an empty file.
    for (const Case& c : cases) {
        TempRoot root;
        std::string path = root.write(daap::path::kDevList, c.devlist);
        STR_PAIR_NODE* list = nullptr;
        EXPECT_EQ(0, daapctl::readDevList(path.c_str(), &list)) << c.what;
        EXPECT_EQ(c.remotes.empty(), list == nullptr) << c.what;
        EXPECT_EQ(c.remotes, takeList(list)) << c.what;
    }
}

// What tells two remotes of one name apart: the address of the record each txt line belongs to.
TEST(DevList, Addresses) {
    // `Dev` holds a device with its address; "-" stands for a null pairing id or address.
    struct Dev {
        std::string name, pair, address;  // "-": none
        bool operator==(const Dev& o) const { return name == o.name && pair == o.pair && address == o.address; }
    };
    // Copies and frees the list, so each case reads `pszName`, `pszPairId` and `pszAddress` before
    // the nodes are released.
    auto take = [](REMOTE_DEV_NODE* list) {
        std::vector<Dev> out;
        for (REMOTE_DEV_NODE* n = list; n; n = n->pNext)
            out.push_back({n->pszName, n->pszPairId ? n->pszPairId : "-", n->pszAddress ? n->pszAddress : "-"});
        Release_Remote_Devices(list);
        return out;
    };
    // The same remote seen on IPv4 and then IPv6: the records differ only in protocol and address,
    // and the expected result is one entry keeping the first address, 192.168.1.20.
    const std::string v4 = "=  eth0 IPv4 Kitchen  _touch-remote._tcp local\n   hostname = [a.local]\n"
                           "   address = [192.168.1.20]\n   port = [1]\n   txt = [\"DvNm=Kitchen\" \"Pair=00000000000000A1\"]\n";
    const std::string v6 = "=  eth0 IPv6 Kitchen  _touch-remote._tcp local\n   hostname = [a.local]\n"
                           "   address = [fe80::1]\n   port = [1]\n   txt = [\"DvNm=Kitchen\" \"Pair=00000000000000A1\"]\n";
    // Same name as `v4` but its own pairing id and address, and no hostname line; it must become a
    // second entry with 192.168.1.66.
    const std::string lookAlike = "=  eth0 IPv4 Kitchen  _touch-remote._tcp local\n   address = [192.168.1.66]\n"
                                  "   txt = [\"DvNm=Kitchen\" \"Pair=00000000000000E5\"]\n";
    // A record with no address line; following `v4` it must come out with "-" rather than
    // 192.168.1.20.
    const std::string noAddress = "=  eth0 IPv4 Lone  _touch-remote._tcp local\n   txt = [\"DvNm=Lone\"]\n";
    struct Case {
        const char* what;
        std::string devlist;
        std::vector<Dev> devs;
    } cases[] = {
        {"the fixture", readFile(fixturePath("avahi-browse-r-touch-remote.txt")),
         {{kBobName, "FAEA410630AEC05E", "127.0.0.1"}, {"Say \"Hi\" \\ back", "0000000000000001", "127.0.0.1"}}},
        {"one remote on IPv4 and IPv6: one entry, the first address", v4 + v6, {{"Kitchen", "00000000000000A1", "192.168.1.20"}}},
        {"a look-alike: same name, its own id and address", v4 + lookAlike,
         {{"Kitchen", "00000000000000A1", "192.168.1.20"}, {"Kitchen", "00000000000000E5", "192.168.1.66"}}},
        {"an address never passes to the next record", v4 + noAddress,
         {{"Kitchen", "00000000000000A1", "192.168.1.20"}, {"Lone", "-", "-"}}},
        {"a repeat lends its address to an entry without one", noAddress + "=  lo IPv4 Lone\n   address = [10.0.0.9]\n   txt = [\"DvNm=Lone\"]\n",
         {{"Lone", "-", "10.0.0.9"}}},
    };
    // `readDevices` must return 0 in every case; the count is asserted first so a shorter or
    // longer list stops before indexing past its end.
    for (const Case& c : cases) {
        TempRoot root;
        std::string path = root.write(daap::path::kDevList, c.devlist);
        REMOTE_DEV_NODE* list = nullptr;
        EXPECT_EQ(0, daapctl::readDevices(path.c_str(), &list)) << c.what;
        std::vector<Dev> got = take(list);
        ASSERT_EQ(c.devs.size(), got.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(c.devs[i] == got[i]) << c.what << ": " << got[i].name << " " << got[i].pair << " " << got[i].address;
    }
}

// The page's list: the refresh, then the list read at once, with no pause after it.
TEST(DevList, DevicesAreReadRightAfterTheRefresh) {
    // `Fetch_Remote_Devices`: the hook writes the fixture list when the refresh command is
    // recorded, standing in for the script that produces it.
    TempRoot root;
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string& event) {
        if (event.rfind("run ", 0) == 0)
            root.write(daap::path::kDevList, readFile(fixturePath("avahi-browse-r-touch-remote.txt")));
    };
    REMOTE_DEV_NODE* list = nullptr;
    EXPECT_EQ(0, Fetch_Remote_Devices(&list));
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ(kBobName, list->pszName);
    Release_Remote_Devices(list);
    // Exactly one event, the refresh, and no sleep: this reader reads the list straight after the
    // run.
    EXPECT_EQ((std::vector<std::string>{refreshCommand(root)}), g_seams.events);
    g_seams = Seams();
}

// `Fetch_Remote_Dev_List`, unlike `Fetch_Remote_Devices`, pauses 1000 ms after the refresh before
// reading the list the run wrote.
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

// Every case leaves `list` null. A runner result of -1 returns -ENOEXEC before any pause, a script
// exit status of 127 still returns 0, and a missing list returns -ENOENT only after the run and
// the pause.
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
        // Every case starts with the refresh command; what follows it comes from the case.
        std::vector<std::string> expected{refreshCommand(root)};
        expected.insert(expected.end(), c.eventsAfterRun.begin(), c.eventsAfterRun.end());
        EXPECT_EQ(expected, g_seams.events) << c.what;
    }
    g_seams = Seams();
}

// ----------------------------------------------------------------------- pairing

// A stand-in for the server's scanner: at a chosen poll it reads the pairing file (if it is
// there) and writes the lines the server then writes. What it saw is kept.
struct FakeScanner {
    // `root`, `folder`, `takeAtPoll`, `linesFor`, `later` and `stopAtPoll` are set by aggregate
    // initialisation in that order; the fields after them record what the scanner saw.
    const TempRoot* root = nullptr;
    std::string folder;
    int takeAtPoll = 1;               // 0: never
    std::function<std::vector<std::string>(const std::string& path)> linesFor;
    std::vector<std::pair<int, std::string>> later;  // lines written at later polls
    int stopAtPoll = 0;               // the server ends at this poll (pid file removed)

    int polls = 0;
    std::vector<std::string> namesAtPoll;  // the folder at each poll, before the scanner acts
    std::string content;
    mode_t mode = 0;
    uid_t owner = 0;

    // Only "sleep 100" counts as a poll, so the 1000 ms pause and command runs never advance
    // `polls`. At each poll the listing is saved before acting; then, at the chosen polls, the pid
    // file is removed, the file is read and its log lines written, and any `later` lines for that
    // poll are appended.
    void onEvent(const std::string& event) {
        if (event != "sleep 100") return;
        ++polls;
        std::string names = folderNames(folder);
        namesAtPoll.push_back(names);
        // Removing the pid file makes the server look stopped from this poll on.
        if (polls == stopAtPoll) ::unlink(root->path(daap::path::kPidFile).c_str());
        // The whole listing is used as one file name, which holds while the folder contains only
        // the pairing file; an empty folder at that poll means nothing is read.
        if (polls == takeAtPoll && !names.empty()) {
            std::string path = folder + "/" + names;
            content = readFile(path);
            struct stat st {};
            // `lstat` reports the entry itself rather than what a link points to; `mode` keeps the
            // permission bits together with setuid, setgid and sticky.
            if (lstat(path.c_str(), &st) == 0) {
                mode = st.st_mode & 07777;
                owner = st.st_uid;
            }
            for (const std::string& line : linesFor(path)) appendLog(*root, line);
        }
        for (const auto& [at, line] : later)
            if (at == polls) appendLog(*root, line);
    }
};

// A log line in the older server's form, naming the path it read; the pairing code must match the
// path of its own file in such a line.
std::vector<std::string> olderReads(const std::string& path) {
    return {"[2026-12-17 21:10:40] [  LOG]   remote: Read Remote pairing data (name 'Bob', pin '1234') from " + path};
}

// The file stays until the server's log shows it was read, then goes; what the server says of
// the pairing decides the result. Nothing is left in the folder on any way out.
TEST(Pairing, FileStaysUntilTheServerReadsIt) {
    // `paired` makes the outcome Paired and `noReply` makes it Failed, with the text after
    // "remote: " kept as the reason.
    const std::string paired = "remote: Pairing succeeded with Remote 'Bob' (id 4D3C), GUID: 1A2B";
    const std::string noReply = "remote: Pairing failed with 'Bob' (127.0.0.1:49152), no reply from Remote";
    struct Case {
        const char* what;
        int takeAtPoll;
        std::function<std::vector<std::string>(const std::string&)> lines;
        std::vector<std::pair<int, std::string>> later;
        int stopAtPoll;
        int ret;
        daapctl::PairingOutcome outcome;
        std::string remote, reason;
    } cases[] = {
        {"read at once, the remote does not answer yet: handed over", 1, olderReads, {}, 0, 0,
         daapctl::PairingOutcome::Waiting, "Bob", ""},
        {"read late by a busy server", 120, olderReads, {{121, paired}}, 0, 0, daapctl::PairingOutcome::Paired, "Bob", ""},
        {"read, then the remote did not answer", 3, olderReads, {{5, noReply}}, 0, -ECANCELED,
         daapctl::PairingOutcome::Failed, "Bob", "Pairing failed with 'Bob' (127.0.0.1:49152), no reply from Remote"},
        {"the newer server's line (no file named)", 2,
         [](const std::string&) { return std::vector<std::string>{"remote: Kickoff pairing with pin '1234'"}; },
         {{3, paired}}, 0, 0, daapctl::PairingOutcome::Paired, "Bob", ""},
        {"someone else's file read: ours never", 1,
         [](const std::string&) { return olderReads("/elsewhere/-tmp-fileZZZZZZ.remote"); }, {}, 0, -ETIMEDOUT,
         daapctl::PairingOutcome::Failed, "Bob", "The server did not take the pairing code in time"},
        {"never read", 0, olderReads, {}, 0, -ETIMEDOUT, daapctl::PairingOutcome::Failed, "Bob",
         "The server did not take the pairing code in time"},
        {"the server stops before reading it", 0, olderReads, {}, 4, -ESRCH, daapctl::PairingOutcome::None, "", ""},
    };
    // Each case starts with a log already holding an old "Pairing succeeded" line, so only lines
    // written after the pairing began may decide the result.
    for (const Case& c : cases) {
        TempRoot root;
        const std::string folder = root.dir() + "/music";
        root.mkdirs("/music");
        configureFolders(root, {folder});
        root.write(daap::path::kAppLog, "earlier: Pairing succeeded with Remote 'Old' (id 1), GUID: 2\n");
        Child server = runningServer(root);
        // Fills the first six fields; `polls` and the fields that record the file start at zero.
        FakeScanner scanner{&root, folder, c.takeAtPoll, c.lines, c.later, c.stopAtPoll};
        g_seams = Seams();
        g_seams.onEvent = [&](const std::string& e) { scanner.onEvent(e); };
        // Results: read with nothing more logged gives 0 and Waiting; read at poll 120 then
        // `paired` gives Paired; `noReply` gives -ECANCELED; never read, or only another file
        // read, gives -ETIMEDOUT; the server gone at poll 4 gives -ESRCH with no record.
        EXPECT_EQ(c.ret, Add_iTunesServer_Remote_User("Bob", "1234")) << c.what;
        g_seams = Seams();

        // Present at every poll up to the read, gone at every poll after it.
        static const std::regex kName(R"(-tmp-file[A-Za-z0-9]{6}\.remote)");
        // Only the "someone else" case has the scanner read a file other than ours; `!c.what`
        // guards a null description.
        const bool oursRead = !c.what || std::string(c.what).find("someone else") == std::string::npos;
        // With `takeAtPoll` 3, indices 0 to 2 (polls 1 to 3) must show the file and index 3 onward
        // none, because the listing is taken before the scanner reads; with 0, the file is present
        // at every poll.
        const int goneAfter = oursRead ? c.takeAtPoll : 0;
        ASSERT_FALSE(scanner.namesAtPoll.empty()) << c.what;
        for (int i = 0; i < static_cast<int>(scanner.namesAtPoll.size()); ++i) {
            if (goneAfter == 0 || i < goneAfter)
                EXPECT_TRUE(std::regex_match(scanner.namesAtPoll[i], kName)) << c.what << ", poll " << i + 1;
            else
                EXPECT_EQ("", scanner.namesAtPoll[i]) << c.what << ", poll " << i + 1;
        }
        // The two-line content is checked only for reads at polls 1 and 120.
        if (c.takeAtPoll == 1 || c.takeAtPoll == 120) EXPECT_EQ("Bob\n1234", scanner.content) << c.what;
        // Whatever the outcome, the folder must be empty once the call returns.
        EXPECT_EQ("", folderNames(folder)) << c.what;
        // The outcome, remote name and reason are read from `currentPairing()` after the call has
        // returned.
        daapctl::PairingRecord rec = daapctl::currentPairing();
        EXPECT_EQ(c.outcome, rec.outcome) << c.what;
        EXPECT_EQ(c.remote, rec.remote) << c.what;
        EXPECT_EQ(c.reason, rec.reason) << c.what;
    }
}

// The refresh runs after the hand-over, and only after a successful one.
TEST(Pairing, RefreshesTheDiscoveryAfterTheHandOver) {
    // The scanner reads the file at the first poll; the refresh run must come afterwards.
    TempRoot root;
    const std::string folder = root.dir() + "/music";
    root.mkdirs("/music");
    configureFolders(root, {folder});
    Child server = runningServer(root);
    FakeScanner scanner{&root, folder, 1, olderReads};
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string& e) { scanner.onEvent(e); };
    EXPECT_EQ(0, Add_iTunesServer_Remote_User("Bob", "1234"));
    // The first event is a poll and the last is the refresh command, so nothing runs before the
    // hand-over.
    EXPECT_EQ((std::vector<std::string>{"sleep 100", refreshCommand(root)}),
              std::vector<std::string>({g_seams.events.front(), g_seams.events.back()}));
    // Collapsed to steps the whole sequence is exactly one wait and then one run, so there are no
    // polls after the refresh.
    EXPECT_EQ((std::vector<std::string>{"sleep 100", "run"}), steps(g_seams.events));
    g_seams = Seams();
}

// The file at the moment the server reads it: its content, mode and owner.
struct PairingSeen {
    std::string content;
    mode_t mode = 0;
    uid_t owner = 0;
};

// Runs one pairing with a live server and a scanner that takes the file at poll 1, writes the
// call's result to `*pRet`, and returns what the scanner saw.
PairingSeen pairAndLook(const TempRoot& root, const std::string& folder, const char* name, const char* code, int* pRet) {
    Child server = runningServer(root);
    FakeScanner scanner{&root, folder, 1, olderReads};
    g_seams = Seams();
    g_seams.onEvent = [&](const std::string& e) { scanner.onEvent(e); };
    *pRet = Add_iTunesServer_Remote_User(name, code);
    g_seams = Seams();
    return {scanner.content, scanner.mode, scanner.owner};
}

// Since 25.0 the server pairs through its JSON API, and reads a file's first line alone as the
// PIN; older ones read the remote's name and then the PIN. The generation is the one of the
// server the control script would start.
TEST(Pairing, FormFollowsTheServerGeneration) {
    // The older two-line form: the remote's name, a line break, then the PIN with no final
    // newline.
    const std::string twoLines = std::string(kBobName) + "\n1234";
    struct Case {
        const char* what;
        const char* banner;  // nullptr: no server installed
        int apiStatus;       // what /api/pairing answers; 0: nothing listens
        int ret;
        std::string content;  // the file the server read; empty: none written
        bool apiAsked;        // the code was posted to the JSON API
    } cases[] = {
        {"OwnTone 29.3 through its JSON API", "owntone 29.3", 204, 0, "", true},
        {"the JSON API refuses the code: no file tried", "owntone 29.3", 400, -ECANCELED, "", true},
        {"the JSON API not answering: the file", "owntone 29.3", 0, 0, "1234\n", false},
        {"an API without pairing: the file", "forked-daapd 25.0", 404, 0, "1234\n", true},
        {"forked-daapd 24.2: the file, never the API", "Forked Media Server: Version 24.2", 204, 0, twoLines, false},
        {"a version that cannot be read", "", 204, 0, twoLines, false},
        {"no server installed", nullptr, 204, 0, twoLines, false},
    };
    // Each case installs the app and, if there is a banner, the server double that reports it
    // through FAKE_DAAPD_VERSION. The fake API answers a GET of /api/pairing with an inactive
    // pairing and every other request with the case's status.
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        if (c.banner) root.installServerDouble();
        setenv("FAKE_DAAPD_VERSION", c.banner ? c.banner : "", 1);
        FakeServer api(FakeServer::Kind::Http, [&](const FakeRequest& r) {
            if (r.target == "/api/pairing" && r.method == "GET") return FakeServer::reply(200, R"({"active":false})");
            return FakeServer::reply(c.apiStatus, "");
        });
        // Port of a fake server whose block ends at once; it is used where `apiStatus` is 0 and
        // nothing should answer.
        int closed = 0;
        {
            FakeServer gone(FakeServer::Kind::Http, nullptr);
            closed = gone.port();
        }
        const std::string folder = root.dir() + "/music";
        root.mkdirs("/music");
        // The configured port decides whether the API can be reached: the live fake for a nonzero
        // status, the closed port otherwise.
        configureFolders(root, {folder}, c.apiStatus ? api.port() : closed);
        int ret = -1;
        PairingSeen seen = pairAndLook(root, folder, kBobName, "1234", &ret);
        // Cleared after each case so the next case, or test, starts without a reported version.
        unsetenv("FAKE_DAAPD_VERSION");
        // A 204 from the API pairs with no file written; a 400 returns -ECANCELED with no file
        // tried; no listener, or a 404, falls back to the one-line file "1234\n"; version 24.2, an
        // unreadable version or no server use the two-line file and never post.
        EXPECT_EQ(c.ret, ret) << c.what;
        EXPECT_EQ(c.content, seen.content) << c.what;
        EXPECT_EQ("", folderNames(folder)) << c.what;
        bool apiAsked = false;
        // Only a POST counts as posting the code; the GET of the pairing state does not.
        for (const FakeRequest& r : api.requests()) apiAsked |= r.method == "POST";
        EXPECT_EQ(c.apiAsked, apiAsked) << c.what;
    }
}

// The file is created by the endpoint's user and read by the server's (the configuration's uid).
TEST(Pairing, FileIsReadableByTheServerUser) {
    // As root the pairing file may be given to another user; as anyone else it cannot be.
    const bool root = geteuid() == 0;
    // The "nobody" account must exist, since the first case expects its uid as owner when running
    // as root.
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
        // Only the uid line inside the general section counts. The file is mode 0600 when its
        // owner can be the server's user, either through chown as root or because the users are
        // the same; otherwise it is 0644 and owned by the caller.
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
        // The configuration has a general section with the case's lines, then a library section
        // listing the one folder.
        tr.write(daap::path::kConf, "general {\n" + c.general + "}\nlibrary {\n\tdirectories = { \"" + folder +
                                        "\" }\n}\n");
        int ret = -1;
        PairingSeen seen = pairAndLook(tr, folder, "Bob", "1234", &ret);
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ("Bob\n1234", seen.content) << c.what;
        EXPECT_EQ(c.mode, seen.mode) << c.what;
        EXPECT_EQ(c.owner, seen.owner) << c.what;
    }
}

// Every refused input is turned away before any wait or run, so `steps` stays empty. Only the
// failing runner gets as far as the hand-over: one poll, then the refresh run, whose failure gives
// -ENOEXEC.
TEST(Pairing, FailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        const char* name;
        const char* code;
        int folders;        // -1: no configuration; else how many configured (the first one exists)
        bool folderExists;
        bool running;
        int runnerResult;
        int ret;
        std::vector<std::string> steps;
    } cases[] = {
        {"null pass code, before the configuration is read", "Bob", nullptr, -1, true, true, 0, -EINVAL, {}},
        {"a line break in the name would shift the code", "Bob\n9999", "1234", 1, true, true, 0, -EINVAL, {}},
        {"a carriage return in the code", "Bob", "12\r34", 1, true, true, 0, -EINVAL, {}},
        // The server pairs only with a PIN of four digits: anything else is refused unwritten.
        {"three digits", "Bob", "123", 1, true, true, 0, -EINVAL, {}},
        {"five digits", "Bob", "12345", 1, true, true, 0, -EINVAL, {}},
        {"four characters, not all digits", "Bob", "12a4", 1, true, true, 0, -EINVAL, {}},
        {"an empty code", "Bob", "", 1, true, true, 0, -EINVAL, {}},
        {"digits from outside ASCII", "Bob", "\xD9\xA1\xD9\xA2", 1, true, true, 0, -EINVAL, {}},
        {"no configuration", "Bob", "1234", -1, true, true, 0, -ENOENT, {}},
        {"no library folder: not reported as paired", "Bob", "1234", 0, true, true, 0, -ENOENT, {}},
        {"the folder is gone", "Bob", "1234", 1, false, true, 0, -ENOENT, {}},
        // The code cannot reach a server that does not run: never reported as paired.
        {"no server runs", "Bob", "1234", 1, true, false, 0, -ESRCH, {}},
        {"the runner fails", "Bob", "1234", 1, true, true, -1, -ENOEXEC, {"sleep 100", "run"}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const std::string folder = root.dir() + "/music";
        if (c.folderExists) root.mkdirs("/music");
        // A negative `folders` writes no configuration at all; 0 writes an empty directories list.
        if (c.folders >= 0) configureFolders(root, c.folders ? std::vector<std::string>{folder} : std::vector<std::string>{});
        std::optional<Child> server;
        // The server process exists only for cases where it should run; otherwise no pid file
        // names a live process and the result is -ESRCH.
        if (c.running) server.emplace(runningServer(root));
        FakeScanner scanner{&root, folder, 1, olderReads};
        g_seams = Seams();
        g_seams.runnerResult = c.runnerResult;
        g_seams.onEvent = [&](const std::string& e) { scanner.onEvent(e); };
        EXPECT_EQ(c.ret, Add_iTunesServer_Remote_User(c.name, c.code)) << c.what;
        EXPECT_EQ(c.steps, steps(g_seams.events)) << c.what;
        // The folder is empty on every path, including the one where the file was handed over and
        // then the run failed.
        EXPECT_EQ("", folderNames(folder)) << c.what;
    }
    g_seams = Seams();
}

// Leftovers of an interrupted pairing are swept, at the next pairing and at boot; only plain
// files of exactly our name form, in the library folders, and nothing below them.
TEST(Pairing, SweepRemovesOnlyOurLeftovers) {
    // The accepted form: "-tmp-file", exactly six ASCII letters or digits, then ".remote".
    const std::vector<std::string> ours = {"-tmp-fileAbC123.remote", "-tmp-file000000.remote"};
    // Near misses: five or seven characters, a leading "x", an underscore, a trailing "~", an
    // upper-case suffix, an unrelated name, and a non-ASCII character in the six.
    const std::vector<std::string> notOurs = {
        "-tmp-fileAbC12.remote",   "-tmp-fileAbC1234.remote", "x-tmp-fileAbC123.remote", "-tmp-fileAb_123.remote",
        "-tmp-fileAbC123.remote~", "-tmp-fileAbC123.REMOTE",  "song.remote",            "-tmp-fileAbC12\xC3\xA9.remote",
    };
    struct Case {
        const char* what;
        bool throughPairing;  // else the boot's sweep
    } cases[] = {{"the next pairing (no server: refused, but swept)", true}, {"the boot's sweep", false}};
    // The second folder also holds a file of our form in a subfolder, a symlink and a directory
    // with our name form; none of these may be removed.
    for (const Case& c : cases) {
        TempRoot root;
        const std::string first = root.dir() + "/music", second = root.dir() + "/more";
        root.mkdirs("/music");
        root.mkdirs("/more/sub");
        configureFolders(root, {first, second});
        for (const std::string& n : ours) writeFile(first + "/" + n, "Eve\n1111");
        for (const std::string& n : notOurs) writeFile(first + "/" + n, "keep");
        writeFile(second + "/" + ours[0], "Eve\n1111");
        writeFile(second + "/sub/" + ours[1], "below a folder: not a pairing file of ours");
        ASSERT_EQ(0, symlink((root.dir() + "/victim").c_str(), (second + "/-tmp-fileLINK00.remote").c_str()));
        ASSERT_EQ(0, mkdir((second + "/-tmp-fileDIR000.remote").c_str(), 0755));

        // With no server running the pairing is refused with -ESRCH, yet the sweep has already
        // run; the boot sweep reports 3 removals, two in the first folder and one in the second.
        if (c.throughPairing) EXPECT_EQ(-ESRCH, Add_iTunesServer_Remote_User("Bob", "1234")) << c.what;
        else EXPECT_EQ(3, Sweep_iTunesServer_Pairing_Files()) << c.what;

        // `folderNames` lists names sorted and separated by single spaces, so the expectation is
        // the sorted near misses joined that way.
        std::vector<std::string> kept = notOurs;
        std::sort(kept.begin(), kept.end());
        std::string want;
        for (const std::string& n : kept) want += (want.empty() ? "" : " ") + n;
        EXPECT_EQ(want, folderNames(first)) << c.what;
        EXPECT_EQ("-tmp-fileDIR000.remote -tmp-fileLINK00.remote sub", folderNames(second)) << c.what;
        EXPECT_EQ(ours[1], folderNames(second + "/sub")) << c.what;
    }
}

// A signal that ends the request while the file waits for the server removes it; a kill that
// cannot be caught leaves it to the next pairing's sweep.
TEST(Pairing, EndingSignalsLeaveNoFile) {
    // `leftUntilSwept` marks the signal that cannot be caught, after which the file stays until
    // the next sweep.
    struct Case {
        const char* what;
        int sig;
        bool leftUntilSwept;
    } cases[] = {
        {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}, {"SIGINT", SIGINT, false},
        {"SIGPIPE", SIGPIPE, false}, {"SIGKILL", SIGKILL, true},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const std::string folder = root.dir() + "/music";
        root.mkdirs("/music");
        configureFolders(root, {folder});
        Child server = runningServer(root);
        // A pipe lets the child say it has reached its first poll, so the parent only signals once
        // the file exists.
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The request: at its first wait for the server it says so, then waits for its end.
            g_seams = Seams();
            // The hook writes one byte at the first poll and then pauses forever, so the pairing
            // never returns and `_exit(3)` is reached only if the hook never ran.
            g_seams.onEvent = [&](const std::string& e) {
                if (e != "sleep 100") return;
                ssize_t n = write(ready[1], "r", 1);
                (void)n;
                for (;;) pause();
            };
            (void)Add_iTunesServer_Remote_User("Bob", "1234");
            _exit(3);
        }
        close(ready[1]);
        char byte = 0;
        // Blocks until the child's byte arrives; a failed read means the child ended before its
        // first poll.
        ASSERT_EQ(1, read(ready[0], &byte, 1)) << c.what;
        close(ready[0]);
        EXPECT_NE("", folderNames(folder)) << c.what << ": the file is there while the server has not read it";
        ASSERT_EQ(0, kill(pid, c.sig));
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // The child must end from the signal itself rather than exit normally, and for catchable
        // signals the file must be gone by then.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.what << ": ended as the signal ends it";
        if (c.leftUntilSwept) {
            EXPECT_NE("", folderNames(folder)) << c.what;
            // After SIGKILL exactly one leftover is found and removed by the sweep.
            EXPECT_EQ(1, Sweep_iTunesServer_Pairing_Files()) << c.what;
        }
        EXPECT_EQ("", folderNames(folder)) << c.what;
    }
}

// The name generator first offers a symlink to `victim` and then an existing file; both are
// skipped, and the third name is used.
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
    // `createPairingFile` takes the folder, a name generator called once per attempt, the content,
    // and a place to store the chosen path; it returns 0 here.
    ASSERT_EQ(0, daapctl::createPairingFile(folder.c_str(), [&] { return names[next++]; }, "Bob\n1234", &path, ""));
    EXPECT_EQ(folder + "/-tmp-fileCCCCCC.remote", path);
    EXPECT_EQ("Bob\n1234", readFile(path));
    EXPECT_EQ("precious\n", readFile(victim));
    EXPECT_EQ("someone else's\n", readFile(folder + "/" + planted));
    struct stat st {};
    // The planted link is still a link afterwards, the victim still holds "precious\n", and the
    // planted file keeps its text, so neither was opened for writing.
    ASSERT_EQ(0, lstat((folder + "/" + taken).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Removed so the next call sees only the planted link and file.
    unlink(path.c_str());

    // Every name taken: the attempts end, and nothing planted is touched.
    EXPECT_EQ(-EEXIST, daapctl::createPairingFile(folder.c_str(), [&] { return taken; }, "x\ny", &path, ""));
    // A generator that always returns a taken name ends with -EEXIST after a limited number of
    // attempts, and the victim is still untouched.
    EXPECT_EQ("precious\n", readFile(victim));
    // Only the two planted entries remain, so the failed attempts created nothing.
    EXPECT_EQ(taken + " " + planted, folderNames(folder));
}

TEST(Pairing, NamesAreFreshAndOfTheNamedForm) {
    static const std::regex kName(R"(-tmp-file[A-Za-z0-9]{6}\.remote)");
    // Two calls in a row must give different names, each of the six-character form that the sweep
    // removes.
    std::string a = daapctl::newPairingName(), b = daapctl::newPairingName();
    EXPECT_TRUE(std::regex_match(a, kName)) << a;
    EXPECT_TRUE(std::regex_match(b, kName)) << b;
    EXPECT_NE(a, b);
}
