// get_library, rescan_library and get_pairing run as CGI, against a fake of the server's own interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "fake_server.h"
#include "named_child.h"
#include "test_root.h"

using testing_support::admin;
using testing_support::Child;
using testing_support::dmapInt;
using testing_support::dmapItem;
using testing_support::errorAnswer;
using testing_support::FakeRequest;
using testing_support::FakeServer;
using testing_support::TempRoot;

namespace {

// The configuration naming where the fake listens; mpdPort 0 switches MPD off.
void configure(const TempRoot& root, int port, int mpdPort, const std::string& password = "") {
    // The library port tells the admin where to reach the fake; the password line is written only
    // when one is given.
    std::string conf = "library {\n\tname = \"lib\"\n\tport = " + std::to_string(port) + "\n";
    if (!password.empty()) conf += "\tpassword = \"" + password + "\"\n";
    // The mpd block is always written, so port 0 is the only way to switch MPD off.
    conf += "\tdirectories = { \"" + root.dir() + "/music\" }\n}\nmpd {\n\tport = " + std::to_string(mpdPort) + "\n}\n";
    root.write(daap::path::kConf, conf);
}

// Starts a live child and records its pid, so the admin sees a running server; callers hold the
// returned Child for as long as they check.
Child runningServer(const TempRoot& root) {
    Child server = Child::live("forked-daapd");
    root.write(daap::path::kPidFile, std::to_string(server.pid()) + "\n");
    return server;
}

// Takes the port of a fake that is destroyed on return; the cases use it as a port where nothing
// answers, which is the not_listening case.
int closedPort() {
    FakeServer gone(FakeServer::Kind::Http, nullptr);
    return gone.port();
}

// GET /api/library returns the given body, the two rescan PUTs answer 204, and anything else
// answers 404.
FakeServer::Handler jsonApi(const std::string& library) {
    return [library](const FakeRequest& r) {
        if (r.method == "GET" && r.target == "/api/library") return FakeServer::reply(200, library);
        if (r.method == "PUT" && (r.target == "/api/update" || r.target == "/api/rescan")) return FakeServer::reply(204, "");
        return FakeServer::reply(404, "");
    };
}

// Login hands out session 7, and only the databases request carrying that session reports the item
// count as mimc; /logout and anything after it answer 204.
FakeServer::Handler olderDaap(unsigned items) {
    return [items](const FakeRequest& r) {
        if (r.target == "/login") return FakeServer::reply(200, dmapItem("mlog", dmapInt("mstt", 200) + dmapInt("mlid", 7)));
        if (r.target == "/databases?session-id=7")
            return FakeServer::reply(200, dmapItem("avdb", dmapItem("mlcl", dmapItem("mlit", dmapInt("mimc", items)))));
        return FakeServer::reply(r.target.rfind("/logout", 0) == 0 ? 204 : 404, "");
    };
}

// The answer takes songs from DAAP (1234, not these 9), and albums, artists and playtime from
// stats; updating comes from status.
std::string olderMpd(const FakeRequest& r) {
    if (r.target == "stats") return "artists: 2\nalbums: 3\nsongs: 9\ndb_playtime: 60\nOK\n";
    if (r.target == "status") return "state: stop\nupdating_db: 1\nOK\n";
    if (r.target == "update") return "updating_db: 1\nOK\n";
    return "ACK [5@0] {} unknown command\n";
}

std::string withCause(int code, const std::string& msg, const std::string& cause) {
    std::string plain = errorAnswer(code, msg);
    return plain.substr(0, plain.size() - 3) + ", \"cause\": \"" + cause + "\" }\n";
}

}  // namespace

// No pid file is written, so the server counts as stopped even before any port is tried.
TEST(AdminLibraryStatus, WhileStopped) {
    TempRoot root;
    configure(root, closedPort(), 0);
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"announced\": null }\n", admin(root, "act=get_library"));
    EXPECT_EQ(errorAnswer(5120, "The server is not running"), admin(root, "act=rescan_library"));
    EXPECT_EQ(errorAnswer(5120, "The server is not running"), admin(root, "act=rescan_library&full=1"));
}

// What the server's own interfaces tell, and only that: fields a generation cannot tell are left out.
TEST(AdminLibraryStatus, WhileRunning) {
    // updated_at carries a quote and angle brackets, to check that the server's own text is
    // escaped in the answer.
    const std::string library =
        R"({"songs":3,"db_playtime":187,"artists":2,"albums":1,"updated_at":"2026-12-17T21:01:02Z\"<x>","updating":false})";
    FakeServer json(FakeServer::Kind::Http, jsonApi(library));
    FakeServer older(FakeServer::Kind::Http, olderDaap(1234));
    FakeServer mpd(FakeServer::Kind::Mpd, olderMpd);
    // Any request answers 403, which the admin reports as refused.
    FakeServer forbidding(FakeServer::Kind::Http, [](const FakeRequest&) { return FakeServer::reply(403, ""); });
    struct Case {
        const char* what;
        int port, mpdPort;
        std::string answer;
    } cases[] = {
        {"JSON API; the server's time text escaped", json.port(), 0,
         "{ \"success\": true, \"running\": true, \"songs\": 3, \"albums\": 1, \"artists\": 2, \"playtime\": 187, "
         "\"updating\": false, \"updated\": \"2026-12-17T21:01:02Z\\\"<x>\", \"announced\": null }\n"},
        {"DAAP and MPD", older.port(), mpd.port(),
         "{ \"success\": true, \"running\": true, \"songs\": 1234, \"albums\": 3, \"artists\": 2, \"playtime\": 60, "
         "\"updating\": true, \"announced\": null }\n"},
        {"DAAP alone, MPD off", older.port(), 0,
         "{ \"success\": true, \"running\": true, \"songs\": 1234, \"announced\": null }\n"},
        {"not listening yet", closedPort(), 0, withCause(5121, "The server did not answer", "not_listening")},
        {"refused", forbidding.port(), 0, withCause(5121, "The server did not answer", "refused")},
    };
    // Each case gets a fresh root and its own child, which ends with the iteration.
    for (const Case& c : cases) {
        TempRoot root;
        configure(root, c.port, c.mpdPort);
        Child server = runningServer(root);
        EXPECT_EQ(c.answer, admin(root, "act=get_library")) << c.what;
    }
}

// Only full=1 asks for the full rescan; any other value, such as yes, gives the usual update.
TEST(AdminLibraryStatus, Rescan) {
    FakeServer json(FakeServer::Kind::Http, jsonApi("{}"));
    const std::string ok = "{ \"success\": true }\n";
    struct Case {
        const char* what;
        std::string query, asked;
    } cases[] = {
        {"new and changed files", "act=rescan_library", "PUT /api/update"},
        {"every file", "act=rescan_library&full=1", "PUT /api/rescan"},
        {"any other full value is the usual scan", "act=rescan_library&full=yes", "PUT /api/update"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        configure(root, json.port(), 0);
        Child server = runningServer(root);
        // Requests are counted from here, so only the PUTs sent for this case are compared.
        size_t before = json.requests().size();
        EXPECT_EQ(ok, admin(root, c.query)) << c.what;
        std::string asked;
        for (size_t i = before; i < json.requests().size(); ++i)
            if (json.requests()[i].method == "PUT") asked += "PUT " + json.requests()[i].target;
        EXPECT_EQ(c.asked, asked) << c.what;
    }
}

// Without a JSON API the server's own scan at start is the rescan: it is restarted (a new
// process), and a full rescan, which it does not offer, changes nothing.
TEST(AdminLibraryStatus, RescanOfTheOlderGenerationRestartsIt) {
    FakeServer older(FakeServer::Kind::Http, olderDaap(1));
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    // The double holds the configured port and relays to the fake of the older server's DAAP.
    configure(root, closedPort(), 0);
    // The double relays to the older fake through this variable; it is removed at the end so later
    // tests do not inherit it.
    setenv("FAKE_DAAPD_FORWARD", std::to_string(older.port()).c_str(), 1);
    const std::string ok = "{ \"success\": true }\n";
    ASSERT_EQ(ok, admin(root, "act=start_server"));
    const std::string firstPid = root.read(daap::path::kPidFile);
    EXPECT_EQ(withCause(5122, "The server offers no such rescan", "no_full"), admin(root, "act=rescan_library&full=1"));
    // The refused full rescan leaves the same process running.
    EXPECT_EQ(firstPid, root.read(daap::path::kPidFile));
    EXPECT_EQ(ok, admin(root, "act=rescan_library"));
    const std::string secondPid = root.read(daap::path::kPidFile);
    // The plain rescan restarted the server instead of asking it over HTTP; no PUT reached the
    // older fake.
    EXPECT_NE(firstPid, secondPid);
    EXPECT_NE("", secondPid);
    for (const FakeRequest& r : older.requests()) EXPECT_NE("PUT", r.method) << r.target;
    EXPECT_EQ(ok, admin(root, "act=stop_server"));
    unsetenv("FAKE_DAAPD_FORWARD");
}

// Each record is written as given, and the outcome is read from the log; in the case starting with
// 40, the failure line before the hand-over is not counted.
TEST(AdminLibraryStatus, Pairing) {
    struct Case {
        const char* what;
        std::string record;  // the pairing record; empty: none
        std::string log;
        std::string answer;
    } cases[] = {
        {"never paired", "", "", "{ \"success\": true, \"asking\": null, \"outcome\": \"none\" }\n"},
        {"waiting", "0\nwaiting\nBob\n\n", "x\n", "{ \"success\": true, \"asking\": null, \"outcome\": \"waiting\", \"remote\": \"Bob\" }\n"},
        {"failed since, the server's words escaped", "0\nwaiting\nBob\n\n",
         "remote: Pairing failed with 'B\"ob' (1.2.3.4:5), no reply from Remote\n",
         "{ \"success\": true, \"asking\": null, \"outcome\": \"failed\", \"remote\": \"Bob\", \"reason\": "
         "\"Pairing failed with 'B\\\"ob' (1.2.3.4:5), no reply from Remote\" }\n"},
        {"paired since", "0\nwaiting\nBob\n\n", "remote: Pairing succeeded with Remote 'Bob' (id 1), GUID: 2\n",
         "{ \"success\": true, \"asking\": null, \"outcome\": \"paired\", \"remote\": \"Bob\" }\n"},
        {"a line before the hand-over does not count", "40\nwaiting\nBob\n\n",
         "remote: Pairing failed, not a 4-digit pin\nremote: Kickoff pairing with pin '1234'\n",
         "{ \"success\": true, \"asking\": null, \"outcome\": \"waiting\", \"remote\": \"Bob\" }\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        configure(root, closedPort(), 0);
        if (!c.record.empty()) root.write(daap::path::kPairingRecord, c.record);
        // The log is always written, even empty, so each case reads only its own lines.
        root.write(daap::path::kAppLog, c.log);
        EXPECT_EQ(c.answer, admin(root, "act=get_pairing")) << c.what;
    }
}

// The remote asking to pair, where the server's JSON API names it (escaped: anyone may announce one).
TEST(AdminLibraryStatus, RemoteAsking) {
    // The remote name holds U+202E and a quote; the answer carries the character as raw UTF-8 and
    // the quote escaped.
    FakeServer api(FakeServer::Kind::Http, [](const FakeRequest& r) {
        if (r.target == "/api/pairing") return FakeServer::reply(200, R"({"active":true,"remote":"Eve\u202e\"x"})");
        return FakeServer::reply(404, "");
    });
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    configure(root, api.port(), 0);
    Child server = runningServer(root);
    // The extra environment sets the version string that the server double reports.
    EXPECT_EQ("{ \"success\": true, \"asking\": \"Eve\xE2\x80\xAE\\\"x\", \"outcome\": \"none\" }\n",
              admin(root, "act=get_pairing", {{"FAKE_DAAPD_VERSION", "owntone 29.3"}}));
}
