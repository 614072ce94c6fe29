// The calls to the server's own interfaces against a small fake of them on loopback (JSON API, DAAP, MPD).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "announcement.h"
#include "daap_paths.h"
#include "fake_server.h"
#include "pairing_outcome.h"
#include "server_api.h"
#include "test_root.h"

using daapctl::server_api::Endpoints;
using daapctl::server_api::Library;
using testing_support::dmapInt;
using testing_support::dmapItem;
using testing_support::FakeRequest;
using testing_support::FakeServer;
using testing_support::TempRoot;

namespace {

// The JSON API's answer to /api/library. Only songs, albums, artists, db_playtime, updating and
// updated_at are checked against Library; file_size, started_at and scanners must not disturb the
// read.
const std::string kJsonLibrary =
    R"({"songs":3,"db_playtime":187,"artists":2,"albums":1,"file_size":99,"started_at":"2026-12-17T21:00:00Z",)"
    R"("updated_at":"2026-12-17T21:01:02Z","updating":true,"scanners":[{"name":"files"}]})";

// /login and /databases of the older generation, as its DAAP answers them.
std::string daapLogin(unsigned session) {
    // The login reply carries status 200 and the session id. olderHttp passes 42 here, which is
    // the id its later /databases and /logout targets expect.
    return dmapItem("mlog", dmapInt("mstt", 200) + dmapInt("mlid", session));
}
// The reply holds two database items: the library (id 1, a name, the given item count) and a
// second one with 77 items. Callers expect the count of the first item, so 77 must never show up
// as songs.
std::string daapDatabases(unsigned items) {
    std::string library = dmapInt("miid", 1) + dmapItem("minm", "Music") + dmapInt("mimc", items);
    std::string radio = dmapInt("miid", 2) + dmapInt("mimc", 77);
    // mtco says two items, matching the two mlit entries inside mlcl. The count sits under the
    // path avdb, mlcl, mlit, mimc, which is the path DmapFind uses.
    return dmapItem("avdb", dmapInt("mstt", 200) + dmapInt("mtco", 2) +
                                dmapItem("mlcl", dmapItem("mlit", library) + dmapItem("mlit", radio)));
}

// The older generation's HTTP side: no JSON API, DAAP behind the library password when set.
FakeServer::Handler olderHttp(const std::string& password, unsigned items) {
    // Checks run in this order. Every /api/ path gets 404, so the caller has to fall back to DAAP.
    // With a password set, a request lacking a Basic Authorization header gets 401 before its
    // target is looked at. Only the exact session-42 targets answer; anything else gets 403.
    return [password, items](const FakeRequest& r) {
        if (r.target.rfind("/api/", 0) == 0) return FakeServer::reply(404, "Not Found");
        // Only the presence of the header is checked here. The credential it carries is checked
        // afterwards, in LibraryFromDaapAndMpd.
        if (!password.empty() && r.headers.find("Authorization: Basic ") == std::string::npos)
            return FakeServer::reply(401, "", "WWW-Authenticate: Basic realm=\"x\"\r\n");
        if (r.target == "/login") return FakeServer::reply(200, daapLogin(42));
        if (r.target == "/databases?session-id=42") return FakeServer::reply(200, daapDatabases(items));
        if (r.target == "/logout?session-id=42") return FakeServer::reply(204, "");
        return FakeServer::reply(403, "Forbidden");
    };
}

// The fake MPD answers stats, status and update line by line, each reply ending in OK. status adds
// updating_db only while scanning, and that is what becomes Library::updating. Unknown commands
// get an ACK error line.
FakeServer::Handler olderMpd(bool scanning) {
    return [scanning](const FakeRequest& r) -> std::string {
        // albums 5, artists 4 and db_playtime 321 are what LibraryFromDaapAndMpd expects. songs 6
        // is never taken, because the DAAP count wins.
        if (r.target == "stats")
            return "artists: 4\nalbums: 5\nsongs: 6\nuptime: 4\ndb_playtime: 321\ndb_update: 6\nplaytime: 7\nOK\n";
        if (r.target == "status") return std::string("volume: 0\nstate: stop\n") + (scanning ? "updating_db: 1\n" : "") + "OK\n";
        if (r.target == "update") return "updating_db: 1\nOK\n";
        return "ACK [5@0] {} unknown command\n";
    };
}

// Flattens the recorded requests into "METHOD target" strings, in arrival order. A request with an
// empty method appears as its target alone.
std::vector<std::string> targets(const FakeServer& s) {
    std::vector<std::string> out;
    for (const FakeRequest& r : s.requests()) out.push_back(r.method.empty() ? r.target : r.method + " " + r.target);
    return out;
}

// A port on which nothing listens: one the kernel handed out and that was closed again.
int closedPort() {
    // The server is destroyed before returning, so nothing accepts on the port. readLibrary is
    // then expected to fail there with -ECONNREFUSED.
    auto* s = new FakeServer(FakeServer::Kind::Http, [](const FakeRequest&) { return std::string(); });
    int port = s->port();
    delete s;
    return port;
}

}  // namespace

// When the JSON API answers, exactly one request is made: GET /api/library. With mpdPort 0 there
// is no DAAP login and no MPD contact.
TEST(ServerApi, LibraryFromTheJsonApi) {
    FakeServer http(FakeServer::Kind::Http, [](const FakeRequest& r) {
        return r.target == "/api/library" ? FakeServer::reply(200, kJsonLibrary) : FakeServer::reply(404, "");
    });
    Library lib;
    // The endpoints are given as port, MPD port and password, the same order as in Endpoints.
    ASSERT_EQ(0, daapctl::server_api::readLibrary({http.port(), 0, ""}, &lib));
    EXPECT_EQ(3, lib.songs.value_or(-1));
    EXPECT_EQ(1, lib.albums.value_or(-1));
    EXPECT_EQ(2, lib.artists.value_or(-1));
    EXPECT_EQ(187, lib.playtime.value_or(-1));
    EXPECT_TRUE(lib.updating.value_or(false));
    // updated comes from updated_at, not from started_at.
    EXPECT_EQ("2026-12-17T21:01:02Z", lib.updated.value_or(""));
    EXPECT_EQ((std::vector<std::string>{"GET /api/library"}), targets(http));
}

// Without a JSON API: the count from DAAP (with the library password), the rest from MPD where
// it listens; what neither tells stays out.
TEST(ServerApi, LibraryFromDaapAndMpd) {
    // want is filled in the order songs, albums, artists, playtime, updating, updated. For
    // example, {1234, 5, 4, 321, true, nullopt} is 1234 from the DAAP mimc, then 5, 4 and 321 from
    // the fake MPD's stats, and updating from status while scanning.
    struct Case {
        const char* what;
        std::string password;
        bool mpdOn;
        bool scanning;
        Library want;
    } cases[] = {
        {"no password, MPD on and scanning", "", true, true, {1234, 5, 4, 321, true, std::nullopt}},
        {"a password, MPD on and idle", "s3cret", true, false, {1234, 5, 4, 321, false, std::nullopt}},
        {"MPD switched off: the count alone", "s3cret", false, false, {1234, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        // The fake library holds 1234 items in every case, so songs must be 1234 even when MPD is
        // off.
        FakeServer http(FakeServer::Kind::Http, olderHttp(c.password, 1234));
        FakeServer mpd(FakeServer::Kind::Mpd, olderMpd(c.scanning));
        Library lib;
        // An MPD port of 0 means MPD is switched off. readLibrary still returns 0, and the fields
        // only MPD could give stay empty.
        ASSERT_EQ(0, daapctl::server_api::readLibrary({http.port(), c.mpdOn ? mpd.port() : 0, c.password}, &lib)) << c.what;
        EXPECT_EQ(c.want.songs, lib.songs) << c.what;
        EXPECT_EQ(c.want.albums, lib.albums) << c.what;
        EXPECT_EQ(c.want.artists, lib.artists) << c.what;
        EXPECT_EQ(c.want.playtime, lib.playtime) << c.what;
        EXPECT_EQ(c.want.updating, lib.updating) << c.what;
        // Neither DAAP nor MPD reports an update time, so updated stays empty in every case.
        EXPECT_FALSE(lib.updated) << c.what;
        // The session is ended after the count.
        EXPECT_EQ((std::vector<std::string>{"GET /api/library", "GET /login", "GET /databases?session-id=42",
                                            "GET /logout?session-id=42"}),
                  targets(http))
            << c.what;
        // With a password, request 1 is /login, the first DAAP request after the 404 from
        // /api/library. It must carry the exact Basic credential line derived from the password.
        if (!c.password.empty())
            EXPECT_NE(std::string::npos, http.requests()[1].headers.find("Authorization: Basic YWRtaW46czNjcmV0\r\n"))
                << c.what;
    }
}

// Each kind of failure on the HTTP port maps to its own negative errno. MPD is disabled, so only
// the HTTP side is probed.
TEST(ServerApi, LibraryWhenTheServerDoesNotAnswer) {
    // This server accepts the connection but never answers, so readLibrary must give up by its own
    // timeout with -ETIMEDOUT.
    FakeServer silent(FakeServer::Kind::Silent, nullptr);
    // Here a 403 comes back even for /api/library. That ends the read with -EACCES; falling back
    // to DAAP follows only the 404 that olderHttp gives there.
    FakeServer forbidding(FakeServer::Kind::Http, [](const FakeRequest&) { return FakeServer::reply(403, ""); });
    // This reply is no HTTP status line, which readLibrary reports as -EPROTO.
    FakeServer notHttp(FakeServer::Kind::Http, [](const FakeRequest&) { return std::string("SSH-2.0-x\r\n\r\n"); });
    struct Case {
        const char* what;
        int port;
        int ret;
    } cases[] = {
        {"nothing listens", closedPort(), -ECONNREFUSED},
        {"it accepts and never answers", silent.port(), -ETIMEDOUT},
        {"it refuses us", forbidding.port(), -EACCES},
        {"it does not speak HTTP", notHttp.port(), -EPROTO},
    };
    for (const Case& c : cases) {
        Library lib;
        EXPECT_EQ(c.ret, daapctl::server_api::readLibrary({c.port, 0, ""}, &lib)) << c.what;
    }
}

// rescan first probes GET /api/library. If that answers, a PUT follows: /api/update for new and
// changed files, or /api/rescan when full is set. After a 404, nothing more is sent on either
// port, and the result is -ERESTART or, for a full rescan, -EOPNOTSUPP.
TEST(ServerApi, Rescan) {
    struct Case {
        const char* what;
        bool jsonApi;
        bool mpdOn;
        bool full;
        int ret;
        std::vector<std::string> http, mpd;
    } cases[] = {
        // The older generation is never sent a PUT: it may leave one unanswered.
        {"JSON API: new and changed files", true, false, false, 0, {"GET /api/library", "PUT /api/update"}, {}},
        {"JSON API: every file reread", true, false, true, 0, {"GET /api/library", "PUT /api/rescan"}, {}},
        // Older: never MPD's update (24.2 stops watching its folders after one): a restart.
        {"older: its scan at start", false, true, false, -ERESTART, {"GET /api/library"}, {}},
        {"older: no full rescan to offer", false, true, true, -EOPNOTSUPP, {"GET /api/library"}, {}},
        {"older with MPD off: the same", false, false, false, -ERESTART, {"GET /api/library"}, {}},
    };
    for (const Case& c : cases) {
        // c is captured by reference. This is sound because the server is built and torn down
        // inside each iteration. On the JSON API, every non-GET request gets 204.
        FakeServer http(FakeServer::Kind::Http, [&](const FakeRequest& r) {
            if (!c.jsonApi) return FakeServer::reply(404, "");
            return r.method == "GET" ? FakeServer::reply(200, kJsonLibrary) : FakeServer::reply(204, "");
        });
        // MPD listens in every case, so the empty expected MPD lists prove that rescan sends it
        // nothing. It is not merely unreachable.
        FakeServer mpd(FakeServer::Kind::Mpd, olderMpd(false));
        EXPECT_EQ(c.ret, daapctl::server_api::rescan({http.port(), c.mpdOn ? mpd.port() : 0, ""}, c.full)) << c.what;
        EXPECT_EQ(c.http, targets(http)) << c.what;
        EXPECT_EQ(c.mpd, targets(mpd)) << c.what;
    }
}

// pair sends one POST /api/pairing with the PIN as a JSON body and maps the status to an errno:
// 204 gives 0, 400 gives -EINVAL, 500 gives -EAGAIN and 404 gives -ENOTSUP.
TEST(ServerApi, PairThroughTheJsonApi) {
    struct Case {
        const char* what;
        int status;
        int ret;
    } cases[] = {
        {"paired", 204, 0},
        {"the PIN or the remote refused", 400, -EINVAL},
        {"no remote asking, or it did not answer", 500, -EAGAIN},
        {"no such interface", 404, -ENOTSUP},
    };
    for (const Case& c : cases) {
        FakeServer http(FakeServer::Kind::Http, [&](const FakeRequest&) { return FakeServer::reply(c.status, ""); });
        // The last argument bounds the wait for an answer. The silent server below gets 300 and
        // must produce -ETIMEDOUT.
        EXPECT_EQ(c.ret, daapctl::server_api::pair({http.port(), 0, ""}, "4821", 2000)) << c.what;
        ASSERT_EQ(1u, http.requests().size()) << c.what;
        EXPECT_EQ("POST", http.requests()[0].method);
        EXPECT_EQ("/api/pairing", http.requests()[0].target);
        EXPECT_EQ(R"({"pin":"4821"})", http.requests()[0].body);
    }
    FakeServer silent(FakeServer::Kind::Silent, nullptr);
    EXPECT_EQ(-ETIMEDOUT, daapctl::server_api::pair({silent.port(), 0, ""}, "4821", 300));
}

TEST(ServerApi, AskingRemote) {
    struct Case {
        const char* what;
        std::string body;
        std::string name;
    } cases[] = {
        {"a remote asks", R"({"active":true,"remote":"Bob's \"iPhone\""})", "Bob's \"iPhone\""},
        {"none asks", R"({"active":false})", ""},
    };
    // askingRemote must undo the JSON string escapes in "remote". When active is false, the name
    // is cleared to empty.
    for (const Case& c : cases) {
        FakeServer http(FakeServer::Kind::Http, [&](const FakeRequest&) { return FakeServer::reply(200, c.body); });
        // The name is prefilled so that the "none asks" case proves the output is overwritten, not
        // left as it was.
        std::string name = "stale";
        ASSERT_EQ(0, daapctl::server_api::askingRemote({http.port(), 0, ""}, &name)) << c.what;
        EXPECT_EQ(c.name, name) << c.what;
    }
}

// dmapFind follows a path of container tags and yields the last tag's value bytes. It yields
// nothing when a tag is absent, the data is cut inside an item, or a length claims more bytes than
// follow.
TEST(ServerApi, DmapFind) {
    // dbs is built with count 9, so the expected bytes are the value that dmapInt("mimc", 9)
    // wrote. The second item's 77 lies behind it and must not be returned.
    const std::string dbs = daapDatabases(9);
    struct Case {
        const char* what;
        std::string data;
        std::optional<std::string> found;
    } cases[] = {
        {"the first item's count", dbs, std::string("\0\0\0\x09", 4)},
        {"cut short inside the item", dbs.substr(0, dbs.size() - 30), std::nullopt},
        {"a length past the end", std::string("avdb\0\0\0\xff", 8), std::nullopt},
        {"no such container", dmapItem("mlog", dmapInt("mlid", 1)), std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = daapctl::server_api::dmapFind(c.data, {"avdb", "mlcl", "mlit", "mimc"});
        // The result is converted to an optional string so both sides compare by content.
        EXPECT_EQ(c.found, found ? std::optional<std::string>(std::string(*found)) : std::nullopt) << c.what;
    }
}

// readEndpoints reads the configuration at daap::path::kConf. The port and password come from the
// library section, with a default port of 3689. The MPD port comes from the mpd section, with a
// default of 6600, and a 0 there is kept as off. A port in any other section is ignored.
TEST(ServerApi, EndpointsFromTheConfiguration) {
    struct Case {
        const char* what;
        std::string conf;
        int port, mpdPort;
        std::string password;
    } cases[] = {
        {"defaults", "library {\n\tname = \"x\"\n}\n", 3689, 6600, ""},
        {"both named, a password",
         "library {\n\tport = 3690\n\tpassword = \"pw\"\n}\nmpd {\n\tport = 6601\n\thttp_port = 0\n}\n", 3690, 6601, "pw"},
        {"MPD switched off", "library {\n\tport = 3689\n}\nmpd {\n\tport = 0\n}\n", 3689, 0, ""},
        {"a port outside its section does not count", "general {\n\tport = 1\n}\nlibrary {\n}\n", 3689, 6600, ""},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // readEndpoints takes no path; it reads the file just written at kConf below this root.
        root.write(daap::path::kConf, c.conf);
        Endpoints at;
        ASSERT_EQ(0, daapctl::server_api::readEndpoints(&at)) << c.what;
        EXPECT_EQ(c.port, at.port) << c.what;
        EXPECT_EQ(c.mpdPort, at.mpdPort) << c.what;
        EXPECT_EQ(c.password, at.password) << c.what;
    }
}

// The servers' own log lines about a pairing (both generations).
TEST(PairingLog, Lines) {
    using daapctl::PairingEvent;
    // This is the name of the pairing file this process wrote. An older server's "Read Remote
    // pairing data" line counts only when its path ends in this name; another file's read gives
    // None.
    const std::string ours = "-tmp-fileAbC123.remote";
    struct Case {
        const char* what;
        std::string line;
        PairingEvent event;
        std::string remote, reason;
    } cases[] = {
        {"older: our file read",
         "[2026-12-17 21:10:40] [  LOG]   remote: Read Remote pairing data (name 'Bob', pin '4821') from /m/" + ours,
         PairingEvent::Taken, "", ""},
        {"older: someone else's file read", "remote: Read Remote pairing data (name 'Eve', pin '1') from /m/x.remote",
         PairingEvent::None, "", ""},
        {"newer: the file's PIN taken", "[  LOG]   remote: Kickoff pairing with pin '4821'", PairingEvent::Taken, "", ""},
        {"newer: a file without a PIN", "remote: Kickoff pairing failed, first line did not contain a 4-digit pin (got 2)",
         PairingEvent::Failed, "", "Kickoff pairing failed, first line did not contain a 4-digit pin (got 2)"},
        {"paired", "remote: Pairing succeeded with Remote 'Bob's \"x\"' (id 4D3C), GUID: 1A2B", PairingEvent::Paired,
         "Bob's \"x\"", ""},
        {"no reply", "remote: Pairing failed with 'Bob' (127.0.0.1:49152), no reply from Remote", PairingEvent::Failed,
         "", "Pairing failed with 'Bob' (127.0.0.1:49152), no reply from Remote"},
        {"older: refused", "remote: Pairing failed with Remote 4D3C/Bob, HTTP response code 404", PairingEvent::Failed,
         "", "Pairing failed with Remote 4D3C/Bob, HTTP response code 404"},
        {"no remote known", "remote: No remote known from mDNS, ignoring", PairingEvent::Failed, "",
         "No remote known from mDNS, ignoring"},
        {"older: our file refused", "remote: Invalid Remote pairing file /m/" + ours + ": no pin", PairingEvent::Failed,
         "", "Invalid Remote pairing file /m/" + ours + ": no pin"},
        {"a control character in the reason", "remote: Pairing failed with 'B\x1b[2Jb', no reply", PairingEvent::Failed,
         "", "Pairing failed with 'B [2Jb', no reply"},
        {"another line", "remote: Discovered remote 'Bob' (id 4D3C) at 127.0.0.1:1, paircode X", PairingEvent::None,
         "", ""},
    };
    for (const Case& c : cases) {
        std::string remote, reason;
        // The expected results show remote filled only on Paired and reason only on Failed.
        // Timestamp and level prefixes before "remote:" are skipped. A control character in the
        // reason becomes a space, as the escape-sequence case shows.
        EXPECT_EQ(c.event, daapctl::classifyPairingLine(c.line, ours, &remote, &reason)) << c.what;
        EXPECT_EQ(c.remote, remote) << c.what;
        EXPECT_EQ(c.reason, reason) << c.what;
    }
}

// A waiting pairing follows the log from where it stood at the hand-over; the outcome, once
// known, is kept even when the log is rotated away.
TEST(PairingLog, RecordFollowsTheLog) {
    TempRoot root;
    root.write(daap::path::kConf, "library {\n}\n");
    const std::string before = "remote: Pairing succeeded with Remote 'Old' (id 1), GUID: 2\n";
    root.write(daap::path::kAppLog, before);
    daapctl::PairingRecord rec;
    rec.outcome = daapctl::PairingOutcome::Waiting;
    // The offset is the size of the log at hand-over, so the success line already there, for
    // another remote, lies before it and must be ignored.
    rec.logOffset = static_cast<long long>(before.size());
    rec.remote = "Bob";
    ASSERT_EQ(0, daapctl::writePairingRecord(rec));
    EXPECT_EQ(daapctl::PairingOutcome::Waiting, daapctl::currentPairing().outcome) << "an older line does not count";

    // The failure is appended past the offset, so currentPairing reports Failed with the line's
    // text as the reason.
    root.write(daap::path::kAppLog, before + "remote: Pairing failed with 'Bob' (1.2.3.4:5), no reply from Remote\n");
    daapctl::PairingRecord now = daapctl::currentPairing();
    EXPECT_EQ(daapctl::PairingOutcome::Failed, now.outcome);
    EXPECT_EQ("Pairing failed with 'Bob' (1.2.3.4:5), no reply from Remote", now.reason);

    // Emptying the log stands in for rotation. The Failed outcome already found must still be
    // reported, even though the line that gave it is gone.
    root.write(daap::path::kAppLog, "");  // rotated
    EXPECT_EQ(daapctl::PairingOutcome::Failed, daapctl::currentPairing().outcome);
}

// avahi-browse -r -p -k lines: the resolved _daap._tcp service, its name unescaped, its
// address and port, and the Password flag of its TXT record.
TEST(Announcement, ResolvedLines) {
    // Lines are avahi-browse's parsable output with fields separated by ';'. Only resolved lines
    // starting with '=' for _daap._tcp with a numeric port parse. In the name, a backslash before
    // a non-digit takes that character, and \ddd is a decimal byte, so \032 becomes a space and
    // \059 a semicolon. Byte escapes can build UTF-8 sequences.
    struct Case {
        const char* what;
        std::string line;
        bool parsed;
        std::string name, address;
        int port;
        std::optional<bool> password;
    } cases[] = {
        {"a library with a password",
         "=;lo;IPv4;My\\032Music\\032on\\032NAS;_daap._tcp;local;nas.local;127.0.0.1;3689;\"txtvers=1\" "
         "\"Machine Name=My Music on NAS\" \"Password=true\" \"ffid=1\"\n",
         true, "My Music on NAS", "127.0.0.1", 3689, true},
        {"escapes: a dot, a backslash, a semicolon and UTF-8 bytes",
         "=;eth0;IPv6;A\\.B\\\\C\\059D\\195\\188;_daap._tcp;local;h.local;fe80::1;3690;\"Password=false\"", true,
         "A.B\\C;D\xC3\xBC", "fe80::1", 3690, false},
        {"no Password item", "=;lo;IPv4;X;_daap._tcp;local;h.local;127.0.0.1;3689;\"txtvers=1\"", true, "X",
         "127.0.0.1", 3689, std::nullopt},
        {"a Password item inside another item's value is no flag",
         "=;lo;IPv4;X;_daap._tcp;local;h.local;127.0.0.1;3689;\"note=Password=true\"", true, "X", "127.0.0.1", 3689,
         std::nullopt},
        {"not resolved yet", "+;lo;IPv4;X;_daap._tcp;local", false, "", "", 0, std::nullopt},
        {"another service type", "=;lo;IPv4;X;_http._tcp;local;h.local;127.0.0.1;3689;\"\"", false, "", "", 0,
         std::nullopt},
        {"a port that is no number", "=;lo;IPv4;X;_daap._tcp;local;h.local;127.0.0.1;36a9;\"\"", false, "", "", 0,
         std::nullopt},
        {"cut short", "=;lo;IPv4;X;_daap._tcp;local;h.local", false, "", "", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        daapctl::Announcement found;
        std::string address;
        int port = 0;
        // Password is set only by a TXT item whose key is Password. It stays unset when the item
        // is absent or the text appears inside another item's value.
        EXPECT_EQ(c.parsed, daapctl::parseResolvedService(c.line, &found, &address, &port)) << c.what;
        if (!c.parsed) continue;
        EXPECT_EQ(c.name, found.name) << c.what;
        EXPECT_EQ(c.address, address) << c.what;
        EXPECT_EQ(c.port, port) << c.what;
        EXPECT_EQ(c.password, found.passwordRequired) << c.what;
    }
}
