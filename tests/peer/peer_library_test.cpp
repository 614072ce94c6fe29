// The library's status, rescan, announcement and the pairing outcome, as both real servers report them through our actions.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "peer_harness.h"
#include "test_root.h"

using peer::FakeRemote;
using peer::kScanDone;
using peer::Nas;
using peer::Server;
using testing_support::urlEncode;

namespace {

const std::string kOk = "{ \"success\": true }\n";

// One answer line read as JSON; members looked up by name.
struct Answer {
    json_object* obj = nullptr;
    std::string text;
    explicit Answer(std::string line) : obj(json_tokener_parse(line.c_str())), text(std::move(line)) {}
    ~Answer() { json_object_put(obj); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    json_object* get(const char* key) const {
        json_object* v = nullptr;
        return obj && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
    }
    bool has(const char* key) const { return get(key) != nullptr; }
    long long num(const char* key) const { return get(key) ? json_object_get_int64(get(key)) : -1; }
    bool flag(const char* key) const { return get(key) && json_object_get_boolean(get(key)); }
    std::string str(const char* key) const {
        json_object* v = get(key);
        return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "(none)";
    }
};

// Asks `query` until `done` holds for its answer, for at most `seconds`; the last answer.
std::string askUntil(Nas& nas, const std::string& query, const std::function<bool(const Answer&)>& done,
                     int seconds = 40) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string line;
    for (;;) {
        line = nas.admin(query);
        if (done(Answer(line)) || std::chrono::steady_clock::now() > deadline) return line;
        usleep(300000);
    }
}

std::string musicLibrary(Nas& nas, const std::vector<std::string>& songs) {
    std::string folder = nas.addShare("Music");
    for (const std::string& song : songs) EXPECT_TRUE(nas.makeSong(folder + "/" + song)) << song;
    EXPECT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic"));
    return folder;
}


bool ownTone(const Server& s) { return s.pinOnlyPairing; }

class BothServers : public ::testing::TestWithParam<Server> {};
std::string serverName(const ::testing::TestParamInfo<Server>& info) { return info.param.label; }

}  // namespace

// The counts come from the server itself, and a song added and rescanned shows in them.
TEST_P(BothServers, CountsFollowARescan) {
    MAKE_NAS(nas, GetParam());
    const std::string folder = musicLibrary(nas, {"a.mp3", "b.mp3"});
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"announced\": null }\n", nas.admin("act=get_library"));
    ASSERT_EQ("", nas.startAndScan());

    Answer first(askUntil(nas, "act=get_library", [](const Answer& a) { return a.num("songs") == 2; }));
    EXPECT_TRUE(first.flag("running")) << first.text;
    EXPECT_EQ(2, first.num("songs")) << first.text;
    // Both generations tell albums and artists (the older through MPD, on by default).
    EXPECT_TRUE(first.has("albums") && first.has("artists") && first.has("playtime")) << first.text;
    EXPECT_EQ(ownTone(GetParam()), first.has("updated")) << first.text;

    ASSERT_TRUE(nas.makeSong(folder + "/c.mp3"));
    // OwnTone scans on request; the older server's scan at start is its rescan (restarted).
    const char* triggered = ownTone(GetParam()) ? "Library rescan triggered" : kScanDone;
    int before = nas.countInLog(triggered);
    pid_t pidBefore = nas.serverPid();
    ASSERT_EQ(kOk, nas.admin("act=rescan_library")) << nas.log();
    EXPECT_TRUE(nas.waitLog(triggered, before + 1, 20)) << nas.log();
    EXPECT_EQ(ownTone(GetParam()), nas.serverPid() == pidBefore);
    Answer after(askUntil(nas, "act=get_library",
                          [](const Answer& a) { return a.num("songs") == 3 && a.has("updating") && !a.flag("updating"); }));
    EXPECT_EQ(3, after.num("songs")) << after.text << nas.log();
    EXPECT_FALSE(after.flag("updating")) << after.text;

    // Every file reread: OwnTone's metadata rescan; the older generation offers none.
    std::string full = nas.admin("act=rescan_library&full=1");
    if (ownTone(GetParam())) {
        EXPECT_EQ(kOk, full);
        EXPECT_TRUE(nas.waitLog("Library meta rescan triggered", 1, 20)) << nas.log();
    } else {
        EXPECT_EQ("{ \"success\": false, \"error_code\": 5122, \"error_msg\": \"The server offers no such rescan\", "
                  "\"cause\": \"no_full\" }\n",
                  full);
    }
}

// "announced" is what the NAS's own mDNS shows now, with the password flag of its record.
TEST_P(BothServers, AnnouncedNameAndPasswordFlag) {
    MAKE_NAS(nas, GetParam());
    musicLibrary(nas, {"a.mp3"});
    ASSERT_EQ(kOk, nas.admin("act=set_infor&libname=" + urlEncode("Peer M\xC3\xBCsik")));
    ASSERT_EQ("", nas.startAndScan());
    Answer open(askUntil(nas, "act=get_library", [](const Answer& a) { return a.str("announced") == "Peer M\xC3\xBCsik"; }));
    EXPECT_EQ("Peer M\xC3\xBCsik", open.str("announced")) << open.text << nas.log();
    EXPECT_TRUE(open.has("password_required") && !open.flag("password_required")) << open.text;

    ASSERT_EQ(kOk, nas.admin("act=set_infor&libpassword=s3cret")) << nas.log();
    ASSERT_TRUE(nas.waitServing()) << nas.log();
    Answer locked(askUntil(nas, "act=get_library", [](const Answer& a) { return a.flag("password_required"); }));
    EXPECT_TRUE(locked.flag("password_required")) << locked.text;

    ASSERT_EQ(kOk, nas.admin("act=stop_server"));
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"announced\": null }\n", nas.admin("act=get_library"));
}

// The outcome of a pairing, from the server's own answer or log: paired with a Remote that
// answers, failed (never success) with one that refuses.
TEST_P(BothServers, PairingOutcome) {
    MAKE_NAS(nas, GetParam());
    musicLibrary(nas, {"a.mp3"});
    EXPECT_EQ(
        "{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Can't add a remote device to iTunes Server\", "
        "\"cause\": \"not_running\" }\n",
        nas.admin("act=add_remote&devname=Bob&passcode=4821"));
    ASSERT_EQ("", nas.startAndScan());

    FakeRemote remote("Bob", "4D3C2B1A0F9E8D7C");
    ASSERT_TRUE(remote.announce());
    ASSERT_TRUE(nas.waitLog("Discovered remote 'Bob'", 1, 30)) << nas.log();
    if (ownTone(GetParam())) {
        Answer asking(askUntil(nas, "act=get_pairing", [](const Answer& a) { return a.str("asking") == "Bob"; }, 10));
        EXPECT_EQ("Bob", asking.str("asking")) << asking.text;
    }

    remote.answerWith(404);
    std::string refused = nas.admin("act=add_remote&devname=Bob&passcode=4821");
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Can't add a remote device to iTunes Server\", "
              "\"cause\": \"pairing_failed\" }\n",
              refused)
        << nas.log();
    Answer failed(nas.admin("act=get_pairing"));
    EXPECT_EQ("failed", failed.str("outcome")) << failed.text;
    EXPECT_TRUE(failed.has("reason")) << failed.text;

    // The server forgets a remote once it tried it: announce it again.
    remote.answerWith(200);
    FakeRemote again("Bob2", "0102030405060708");
    ASSERT_TRUE(again.announce());
    ASSERT_TRUE(nas.waitLog("Discovered remote 'Bob2'", 1, 30)) << nas.log();
    EXPECT_EQ(kOk, nas.admin("act=add_remote&devname=Bob2&passcode=1234")) << nas.log();
    EXPECT_EQ(FakeRemote::expectedCode("0102030405060708", "1234"), again.awaitPairingCode(30));
    Answer paired(askUntil(nas, "act=get_pairing", [](const Answer& a) { return a.str("outcome") == "paired"; }, 20));
    EXPECT_EQ("paired", paired.str("outcome")) << paired.text << nas.log();
    EXPECT_EQ("Bob2", paired.str("remote")) << paired.text;
}

// A pairing while the server scans many files: the code still arrives, and nothing is left.
TEST_P(BothServers, PairingDuringALargeScan) {
    MAKE_NAS(nas, GetParam());
    const std::string folder = musicLibrary(nas, {"a.mp3"});
    ASSERT_EQ("", nas.startAndScan());
    // Files the scanner must open and probe one by one.
    for (int i = 0; i < 4000; ++i)
        testing_support::writeFile(folder + "/bulk/" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".mp3", "not audio");
    FakeRemote remote("Busy", "1122334455667788");
    ASSERT_TRUE(remote.announce());
    ASSERT_TRUE(nas.waitLog("Discovered remote 'Busy'", 1, 30)) << nas.log();
    ASSERT_EQ(kOk, nas.admin("act=rescan_library")) << nas.log();
    EXPECT_EQ(kOk, nas.admin("act=add_remote&devname=Busy&passcode=5555")) << nas.log();
    EXPECT_EQ(FakeRemote::expectedCode("1122334455667788", "5555"), remote.awaitPairingCode(60)) << nas.log();
    EXPECT_EQ(std::string::npos, testing_support::listDir(folder).find(".remote")) << testing_support::listDir(folder);
}

INSTANTIATE_TEST_SUITE_P(Peer, BothServers, ::testing::Values(peer::kOwnTone, peer::kForkedDaapd), serverName);
