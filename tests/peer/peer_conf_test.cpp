// The configuration as both real servers read it: folder and library names with braces, and a password saved under one server generation and started under the other.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "peer_harness.h"
#include "posix_io.h"

using peer::DaapClient;
using peer::Nas;
using peer::Server;
using testing_support::urlEncode;

namespace {

const std::string kOk = "{ \"success\": true }\n";

// What an MPD client on the LAN gets for "stats" (the greeting and the reply), from inside the
// LAN client's network namespace; empty when the port does not answer.
std::string mpdStats(pid_t netnsPid) {
    return peer::runInNetns(netnsPid, [] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(6600);
        inet_pton(AF_INET, Nas::kLanNas, &addr.sin_addr);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return got;
        const char cmd[] = "stats\nclose\n";
        send(fd, cmd, sizeof cmd - 1, MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    });
}

class ConfPeers : public ::testing::TestWithParam<Server> {};

std::string serverName(const ::testing::TestParamInfo<Server>& info) { return info.param.label; }

}  // namespace

// A folder and a library name with braces are stored as sent and read by the server as such: the
// folder is scanned, the name announced. Stored entries this library would not add itself
// never block a change of the others.
TEST_P(ConfPeers, BracesInFolderAndNameReachTheServer) {
    MAKE_NAS(nas, GetParam());
    const std::string music = nas.addShare("Music");
    ASSERT_TRUE(nas.makeSong(music + "/Jazz/a.mp3"));
    ASSERT_TRUE(nas.makeSong(music + "/Live audio {2019}/b.mp3"));
    ASSERT_TRUE(nas.makeSong(music + "/Live audio {2019}/c.mp3"));
    ASSERT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=" + urlEncode("/Music/Jazz")));
    ASSERT_EQ(kOk, nas.admin("act=add_dir&dirpath=" + urlEncode("/Music/Live audio {2019}")));
    const std::string name = "My library {home}";
    ASSERT_EQ(kOk, nas.admin("act=set_infor&libname=" + urlEncode(name)));
    // An entry written by hand that no writer of ours would add: the others stay editable.
    std::string conf = nas.root().read(daap::path::kConf);
    const std::string live = "\"" + music + "/Live audio {2019}\"";
    conf.replace(conf.find(live), live.size(), live + ", \"" + music + "/${NOT_OURS}\"");
    nas.root().write(daap::path::kConf, conf);
    ASSERT_EQ(kOk, nas.admin("act=rm_dir&dirpath=" + urlEncode(nas.shownForm(music + "/${NOT_OURS}"))));

    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    ASSERT_TRUE(nas.waitLog(peer::kScanDone, 1)) << nas.log();
    DaapClient client("127.0.0.1", 3689);
    EXPECT_EQ(name, client.libraryName()) << nas.log();
    EXPECT_EQ(3, client.itemCount()) << nas.log();
    bool announced = false;
    for (int i = 0; i < 20 && !announced; ++i) {
        if (i > 0) sleep(1);
        std::vector<std::string> seen = nas.announced("_daap._tcp");
        announced = std::find(seen.begin(), seen.end(), name) != seen.end();
    }
    EXPECT_TRUE(announced) << nas.log();
}

// A password saved under the other generation still keeps a LAN client out, over DAAP and MPD,
// once this generation starts: the start brings the generation's lines in line first.
TEST_P(ConfPeers, PasswordHoldsForAFileSavedUnderTheOtherGeneration) {
    MAKE_NAS(nas, GetParam());
    ASSERT_TRUE(nas.makeLan()) << "cannot make the LAN namespace";
    const std::string music = nas.addShare("Music");
    ASSERT_TRUE(nas.makeSong(music + "/a.mp3"));
    ASSERT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic"));

    // The file as the other generation's settings page left it: forked-daapd 24.2 never writes
    // trusted_networks (its line stays disabled: the LAN is trusted by a newer server's
    // default); OwnTone writes it, and forked-daapd 24.2 refuses to start on it.
    std::string conf = nas.root().read(daap::path::kConf);
    auto swap = [&conf](const std::string& from, const std::string& to) {
        size_t at = conf.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        conf.replace(at, from.size(), to);
    };
    swap("#\tpassword = \"\"", "\tpassword = \"s3cret\"");
    if (!GetParam().trustsNetworks) swap("#\ttrusted_networks = { \"lan\" }", "\ttrusted_networks = { \"localhost\" }");
    nas.root().write(daap::path::kConf, conf);

    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    DaapClient lan(Nas::kLanNas, 3689, nas.lanPid());
    EXPECT_EQ(401, lan.loginStatus("")) << nas.log();
    EXPECT_EQ(200, lan.loginStatus("s3cret")) << nas.log();
    EXPECT_EQ(std::string::npos, mpdStats(nas.lanPid()).find("songs:")) << nas.log();

    // Cleared, the LAN gets in again, and MPD answers it where the generation has it open.
    ASSERT_EQ(kOk, nas.admin("act=set_infor&libpassword=")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    EXPECT_EQ(200, lan.loginStatus("")) << nas.log();
    bool mpdAnswers = false;
    for (int i = 0; i < 10 && !mpdAnswers; ++i) {
        if (i > 0) sleep(1);
        mpdAnswers = mpdStats(nas.lanPid()).find("songs:") != std::string::npos;
    }
    EXPECT_TRUE(mpdAnswers) << nas.log();
}

INSTANTIATE_TEST_SUITE_P(Peer, ConfPeers, ::testing::Values(peer::kOwnTone, peer::kForkedDaapd), serverName);
