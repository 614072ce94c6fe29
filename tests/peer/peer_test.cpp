// The settings actions proven by what the real server then does: OwnTone 29.3 for every case, forked-daapd 24.2 where the generations differ.
//
// Each test builds a NAS in private namespaces (peer_harness.h), starts the server only through
// daapadmin's actions (the control script launches it with the installed configuration) and
// looks at the server from outside, as an iTunes client, a Remote or mDNS browser would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "peer_harness.h"

using peer::DaapClient;
using peer::kScanDone;
using peer::FakeRemote;
using peer::Nas;
using peer::Server;
using testing_support::urlEncode;
using testing_support::errorAnswer;

namespace {

const std::string kOk = "{ \"success\": true }\n";


// Lines of the server's log that report a configuration it did not take as written.
std::vector<std::string> configComplaints(const std::string& log) {
    static const std::regex complaint("deprecated|no such option|unknown option|parse error|"
                                      "Could not (read|load|parse) config|Error reading config|\\[FATAL\\]",
                                      std::regex::icase);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (std::regex_search(line, complaint)) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += "  [" + s + "]\n";
    return out;
}

// The folder share [Music] on <root>/vol/Music, holding the given songs, made the library's only
// folder with the server stopped; returns its stored path.
std::string musicLibrary(Nas& nas, const std::vector<std::string>& songs) {
    std::string folder = nas.addShare("Music");
    for (const std::string& song : songs) EXPECT_TRUE(nas.makeSong(folder + "/" + song)) << song;
    // The installed configuration lists /share/Music (shown as /Music): point it here.
    EXPECT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic"));
    return folder;
}

// Starts the server through the page's action and waits for it to serve and finish its scan.


// A process that exists and is not a zombie waiting to be reaped.
bool alive(pid_t pid) {
    std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class BothServers : public ::testing::TestWithParam<Server> {};

std::string serverName(const ::testing::TestParamInfo<Server>& info) { return info.param.label; }

}  // namespace

// The installed default configuration starts the server, which serves under our default name
// and finds nothing in the configuration to complain about.
TEST_P(BothServers, InstalledConfigurationStartsCleanly) {
    MAKE_NAS(nas, GetParam());
    std::string info = nas.admin("act=get_infor");
    std::smatch m;
    std::regex libraryMember("\"library\": \"([^\"]*)\"");
    ASSERT_TRUE(std::regex_search(info, m, libraryMember)) << info;
    const std::string defaultName = m[1];

    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(defaultName, DaapClient("127.0.0.1", 3689).libraryName());
    EXPECT_TRUE(nas.waitLog("taking off", 1, 5)) << nas.log();
    EXPECT_EQ("", joined(configComplaints(nas.log()))) << nas.log();
}

// Each start writes its banner once to the server's one log, which the window shows (from the
// newest line back); the platform's own log beside it is neither shown nor written.
TEST_P(BothServers, EachStartShowsItsBannerOnceInTheWindow) {
    MAKE_NAS(nas, GetParam());
    nas.root().write(daap::path::kBuiltinLog, "platform line\n");
    for (int start = 1; start <= 2; ++start) {
        ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
        ASSERT_TRUE(nas.waitServing()) << nas.log();
        ASSERT_TRUE(nas.waitLog("taking off", start, 10)) << nas.log();
        const std::string window = nas.admin("act=get_log&index=0&lines=400&from_end=1");
        EXPECT_NE(std::string::npos, window.find("taking off")) << window;
        EXPECT_EQ(std::string::npos, window.find("platform line")) << window;
        ASSERT_EQ(kOk, nas.admin("act=stop_server")) << nas.log();
    }
    EXPECT_EQ(2, nas.countInLog("taking off")) << nas.log();
    EXPECT_EQ("platform line\n", nas.root().read(daap::path::kBuiltinLog));
}

// The name the server announces (DAAP minm and the mDNS service) is the name saved.
TEST_P(BothServers, LibraryNameIsAnnouncedAsSaved) {
    MAKE_NAS(nas, GetParam());
    musicLibrary(nas, {"a.mp3"});
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();

    const std::string at63(63, 'n');
    const std::string at63Wide = std::string(61, 'w') + "\xC3\xA9";  // 63 bytes, the last character two
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const struct Case {
        const char* what;
        std::string name;   // as saved
        std::string shown;  // as the server shows it
    } cases[] = {
        {"plain", "Family Music", "Family Music"},
        {"apostrophe", "Bob's Music", "Bob's Music"},
        {"curly apostrophe", "Bob\xE2\x80\x99s Music", "Bob\xE2\x80\x99s Music"},
        {"non-ASCII", "M\xC3\xBCsik f\xC3\xBCr \xC3\x85lle \xE9\x9F\xB3\xE6\xA5\xBD",
         "M\xC3\xBCsik f\xC3\xBCr \xC3\x85lle \xE9\x9F\xB3\xE6\xA5\xBD"},
        {"host and version", "%h music %v", std::string(host) + " music " + GetParam().version},
        {"63 bytes", at63, at63},
        {"63 bytes ending in a wide character", at63Wide, at63Wide},
    };
    DaapClient client("127.0.0.1", 3689);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer = nas.admin("act=set_infor&libname=" + urlEncode(c.name));
        ASSERT_EQ(kOk, answer) << nas.log();
        ASSERT_TRUE(nas.waitServing()) << nas.log();
        EXPECT_EQ(c.shown, client.libraryName());
        EXPECT_NE(std::string::npos, nas.admin("act=get_infor").find("\"library\": \"" + c.name + "\""));
        std::vector<std::string> seen;
        bool announced = false;
        for (int i = 0; i < 20 && !announced; ++i) {
            if (i > 0) sleep(1);
            seen = nas.announced("_daap._tcp");
            announced = std::find(seen.begin(), seen.end(), c.shown) != seen.end();
        }
        EXPECT_TRUE(announced) << "announced:\n" << joined(seen) << nas.log();
    }

    // One byte more than mDNS can announce is refused, and the running library keeps its name.
    EXPECT_EQ(errorAnswer(5302, "The parameters(libname) are invalid - too long"),
              nas.admin("act=set_infor&libname=" + std::string(64, 'x')));
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(at63Wide, client.libraryName());
}

// The password: a client that is not trusted (on the LAN, not loopback) gets 401 without it
// and 200 with it; cleared, it is served without one.
TEST_P(BothServers, PasswordGuardsTheLibraryFromTheLan) {
    MAKE_NAS(nas, GetParam());
    ASSERT_TRUE(nas.makeLan()) << "cannot make the LAN namespace";
    musicLibrary(nas, {"a.mp3"});
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    DaapClient lan(Nas::kLanNas, 3689, nas.lanPid());
    ASSERT_EQ(200, lan.serverInfo().status) << "the LAN client cannot reach the server";

    const std::string password = "s3cret pass";
    ASSERT_EQ(kOk, nas.admin("act=set_infor&libpassword=" + urlEncode(password))) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(401, lan.loginStatus("")) << nas.log();
    EXPECT_EQ(401, lan.loginStatus("wrong")) << nas.log();
    EXPECT_EQ(200, lan.loginStatus(password)) << nas.log();

    ASSERT_EQ(kOk, nas.admin("act=set_infor&libpassword=")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(200, lan.loginStatus("")) << nas.log();
}

// add_remote: the Remote announced on the network receives the pairing code of the PIN sent.
TEST_P(BothServers, RemoteReceivesThePairingCodeOfThePin) {
    MAKE_NAS(nas, GetParam());
    musicLibrary(nas, {"a.mp3"});
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();

    const std::string name = "Bob\xE2\x80\x99s iPhone", pair = "4D3C2B1A0F9E8D7C", pin = "4821";
    FakeRemote remote(name, pair);
    ASSERT_TRUE(remote.announce());
    ASSERT_TRUE(nas.waitLog("Discovered remote '" + name + "'", 1, 30)) << nas.log();

    // A pass code the server would refuse is refused before anything is written.
    std::string refused = nas.admin("act=add_remote&devname=" + urlEncode(name) + "&passcode=48215");
    EXPECT_EQ(0u, refused.find("{ \"success\": false, \"error_code\": 5302, ")) << refused;
    sleep(2);
    EXPECT_TRUE(remote.requests().empty());

    ASSERT_EQ(kOk, nas.admin("act=add_remote&devname=" + urlEncode(name) + "&passcode=" + pin));
    std::string code = remote.awaitPairingCode(30);
    EXPECT_EQ(FakeRemote::expectedCode(pair, pin), code) << "requests: " << joined(remote.requests()) << nas.log();
    EXPECT_TRUE(nas.waitLog("Pairing succeeded with Remote '" + name + "'", 1, 10)) << nas.log();
}

INSTANTIATE_TEST_SUITE_P(Peer, BothServers, ::testing::Values(peer::kOwnTone, peer::kForkedDaapd), serverName);

// The folder actions: the server's item count follows every change, whether the server was
// running (the action restarts it) or stopped (it reads the change at its next start).
TEST(OwnTone, ItemCountFollowsFolderChanges) {
    MAKE_NAS(nas, peer::kOwnTone);
    std::string music = nas.addShare("Music");
    std::string other = nas.addShare("Other");
    for (const char* song : {"A/one.mp3", "A/two.flac", "B/three.m4a", "B/four.mp3"})
        ASSERT_TRUE(nas.makeSong(music + "/" + song)) << song;
    ASSERT_TRUE(nas.makeSong(other + "/five.mp3"));
    ASSERT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic%2FA"));
    ASSERT_EQ("", nas.startAndScan());
    DaapClient client("127.0.0.1", 3689);
    EXPECT_EQ(2, client.itemCount());

    struct Step {
        const char* what;
        std::string query;
        long long items;
    } running[] = {
        {"add_dir while running", "act=add_dir&dirpath=" + urlEncode("/Music/B"), 4},
        {"edit_dir while running", "act=edit_dir&dirpath=" + urlEncode(nas.shownForm(music + "/A")) +
                                       "&newdirpath=" + urlEncode("/Other"), 3},
        {"rm_dir while running", "act=rm_dir&dirpath=" + urlEncode(nas.shownForm(music + "/B")), 1},
    };
    for (const Step& s : running) {
        SCOPED_TRACE(s.what);
        int scans = nas.countInLog(kScanDone);
        ASSERT_EQ(kOk, nas.admin(s.query)) << nas.log();
        ASSERT_EQ("", nas.awaitRescan(scans));
        EXPECT_EQ(s.items, client.itemCount());
    }

    // The last folder cannot go: a library without one is a server that will not start.
    std::string refused = nas.admin("act=rm_dir&dirpath=" + urlEncode(nas.shownForm(other)));
    EXPECT_EQ(0u, refused.find("{ \"success\": false, \"error_code\": ")) << refused;
    EXPECT_EQ(1, client.itemCount()) << nas.log();

    // With the server stopped, the change waits for its next start.
    ASSERT_EQ(kOk, nas.admin("act=stop_server"));
    struct Step stopped[] = {
        {"add_dir while stopped", "act=add_dir&dirpath=" + urlEncode("/Music/A"), 3},
        {"edit_dir while stopped", "act=edit_dir&dirpath=" + urlEncode(nas.shownForm(other)) +
                                       "&newdirpath=" + urlEncode("/Music/B"), 4},
        {"rm_dir while stopped", "act=rm_dir&dirpath=" + urlEncode(nas.shownForm(music + "/A")), 2},
    };
    for (const Step& s : stopped) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(kOk, nas.admin(s.query));
        EXPECT_EQ(-1, nas.serverPid()) << "a stopped server was started";
        ASSERT_EQ("", nas.startAndScan());
        EXPECT_EQ(s.items, client.itemCount());
        ASSERT_EQ(kOk, nas.admin("act=stop_server"));
    }
}

// edit_ignore_type: the types saved are the types the scan skips, with or without their dot.
TEST(OwnTone, IgnoredTypesAreSkippedByTheScan) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas, {"one.mp3", "two.flac", "three.m4a", "four.MP3"});
    ASSERT_EQ("", nas.startAndScan());
    DaapClient client("127.0.0.1", 3689);
    ASSERT_EQ(4, client.itemCount());
    const struct Case {
        const char* types;
        long long items;
    } cases[] = {
        {"\".mp3\"", 2},           // the extension's case does not matter to the server
        {"\".mp3\", \".flac\"", 1},
        {"\"flac\", \"m4a\"", 2},  // typed without the dot, as a user would
        {"", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        int scans = nas.countInLog(kScanDone);
        ASSERT_EQ(kOk, nas.admin("act=edit_ignore_type&types=" + urlEncode(c.types))) << nas.log();
        ASSERT_EQ("", nas.awaitRescan(scans));
        EXPECT_EQ(c.items, client.itemCount()) << nas.admin("act=get_ignore_type");
    }
}

// set_card: the server starts with the card written and finds nothing in it to complain about
// (these machines have no sound card: the output is only opened when a client plays on it).
TEST(OwnTone, ServerStartsWithTheWrittenCard) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas, {"one.mp3"});
    const struct Case {
        const char* query;
        const char* card;   // the card line's value
        const char* mixer;  // the mixer line's value, null when it stays disabled
    } cases[] = {
        {"act=set_card&cardid=0&devid=3", "hw:0,3", "hw:0"},
        {"act=set_card&cardid=1", "hw:1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_EQ(kOk, nas.admin(c.query)) << nas.log();
        ASSERT_TRUE(nas.waitServing()) << nas.log();
        std::string conf = nas.root().read(daap::path::kConf);
        EXPECT_NE(std::string::npos, conf.find(std::string("card = \"") + c.card + "\"")) << conf;
        // ALSA opens the mixer on the card's control device, which takes a card alone.
        std::smatch mixer;
        bool enabled = std::regex_search(conf, mixer, std::regex("\n[ \t]*mixer_device = \"([^\"]*)\""));
        EXPECT_EQ(c.mixer != nullptr, enabled) << conf;
        if (c.mixer && enabled) {
            EXPECT_EQ(c.mixer, mixer[1].str()) << conf;
        }
        EXPECT_EQ("", joined(configComplaints(nas.log()))) << nas.log();
    }
}

// get_log shows what the server itself wrote with the installed configuration, and the
// download hands out the same lines.
TEST(OwnTone, LogWindowAndDownloadShowTheServersOwnLines) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas, {"one.mp3"});
    ASSERT_EQ("", nas.startAndScan());
    std::string window = nas.admin("act=get_log&index=0&lines=100000");
    EXPECT_EQ(0u, window.find("{ \"success\": true, \"total\": ")) << window;
    EXPECT_NE(std::string::npos, window.find("OwnTone version 29.3 taking off")) << window;
    EXPECT_NE(std::string::npos, window.find(kScanDone)) << window;
    std::string download = nas.downloadLog();
    EXPECT_NE(std::string::npos, download.find("OwnTone version 29.3 taking off")) << download.substr(0, 400);
    EXPECT_NE(std::string::npos, download.find(kScanDone)) << download.substr(0, 400);
}

// start_server and stop_server with the real program: the answers of the page, and a server
// really gone after the stop.
TEST(OwnTone, StartAndStopAnswerAndTakeEffect) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas, {"one.mp3"});
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    pid_t pid = nas.serverPid();
    ASSERT_GT(pid, 1) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(errorAnswer(5008, "Process is already existed"), nas.admin("act=start_server"));
    EXPECT_EQ(pid, nas.serverPid()) << "a second start replaced the server";

    EXPECT_EQ(kOk, nas.admin("act=stop_server")) << nas.log();
    EXPECT_EQ(-1, nas.serverPid());
    EXPECT_FALSE(alive(pid)) << "the server process still exists after the stop";
    EXPECT_EQ(0, DaapClient("127.0.0.1", 3689).serverInfo().status) << "something still serves DAAP";
    EXPECT_EQ(errorAnswer(5010, "Over the time for waiting process stop"), nas.admin("act=stop_server"));

    // And it comes back.
    EXPECT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    EXPECT_TRUE(nas.waitServing()) << nas.log();
}
