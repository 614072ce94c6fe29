// The real media servers as test peers: a private network and mount namespace with its own D-Bus and avahi, the app installed with a real server, a DAAP client, a fake remote.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_root.h"

namespace peer {

// The server's log line that ends a library scan (both generations).
inline constexpr char kScanDone[] = "Bulk library scan completed";

// One generation of the server, as scripts/peer builds it.
struct Server {
    const char* label;    // test name part
    const char* build;    // folder under build/peers
    const char* program;  // its name in sbin/ and in the app's bin/
    const char* version;  // as it names itself in the library name's %v
    bool pinOnlyPairing;  // 25.0 and later read a .remote file as the PIN line alone
    bool trustsNetworks;  // 26.0 and later know trusted_networks
};
// Test output names the server, not its bytes.
void PrintTo(const Server& server, std::ostream* os);
extern const Server kOwnTone;
extern const Server kForkedDaapd;

// The built program, or empty when scripts/peer has not built it.
std::string serverBinary(const Server& server);

struct HttpReply {
    int status = 0;  // 0: no answer (refused, closed)
    std::string body;
};

// Runs `work` in a child that joined the network namespace of process `netnsPid`, and hands back
// the text it made (through a pipe); empty when the namespace could not be joined.
std::string runInNetns(pid_t netnsPid, const std::function<std::string()>& work);

// GET over HTTP/1.0 to host:port; `password` adds Basic authorization. Runs in the current
// network namespace, or in the one of process `netnsPid` when it is positive.
HttpReply httpGet(const std::string& host, int port, const std::string& path, const std::string& password = "",
                  pid_t netnsPid = -1);

// The first DMAP element with tag `tag` anywhere in `dmap` (containers are searched), as raw bytes.
bool dmapFind(const std::string& dmap, const std::string& tag, std::string& value);
// The same element read as a big-endian unsigned number; -1 when absent.
long long dmapNumber(const std::string& dmap, const std::string& tag);

// What iTunes would send: the server's DAAP port on one address.
class DaapClient {
public:
    DaapClient(std::string host, int port, pid_t netnsPid = -1) : m_host(std::move(host)), m_port(port), m_ns(netnsPid) {}
    HttpReply serverInfo() const { return httpGet(m_host, m_port, "/server-info", "", m_ns); }
    // minm of /server-info, or empty.
    std::string libraryName() const;
    // Status of /login with (or without, when empty) the password.
    int loginStatus(const std::string& password) const;
    // Items of the library (mimc of the one database); -1 when the server cannot say.
    long long itemCount() const;

private:
    std::string m_host;
    int m_port;
    pid_t m_ns;
};

// An iPhone's Remote: an HTTP listener that records the pairing requests, announced as _touch-remote._tcp.
class FakeRemote {
public:
    FakeRemote(std::string name, std::string pairCode);
    ~FakeRemote();
    // Publishes the service; false when avahi-publish did not establish it.
    bool announce();
    // The pairingcode of the first /pair request seen within `seconds`; empty when none came.
    std::string awaitPairingCode(int seconds);
    std::vector<std::string> requests();
    // The HTTP status the Remote answers a pairing with from now on (200, the default, pairs).
    void answerWith(int status) { m_status = status; }
    // The code a server sends for `pin`: MD5 of the pair code, then each PIN character with a NUL, uppercase hex.
    static std::string expectedCode(const std::string& pairCode, const std::string& pin);

private:
    void serve();
    std::string m_name, m_pair;
    std::atomic<int> m_status{200};
    int m_listen = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::unique_ptr<testing_support::ChildProcess> m_publish;
};

// The NAS in a box: a test root with the app installed and `server` as its server, entered into
// private namespaces (network: loopback only; mount: tmpfs over /run, the app folder at its fixed
// path, an "admin" account), with D-Bus and avahi-daemon running inside. Leaving restores the
// test process's own namespaces and ends every process started here.
class Nas {
public:
    explicit Nas(const Server& server);
    ~Nas();
    Nas(const Nas&) = delete;
    Nas& operator=(const Nas&) = delete;

    // Empty when ready; otherwise why the machine cannot run the peers (the test skips).
    const std::string& unavailable() const { return m_unavailable; }
    testing_support::TempRoot& root() { return *m_root; }
    const Server& server() const { return m_server; }

    // A share [name] on the folder <root>/vol/<name>.
    std::string addShare(const std::string& name);
    // A one-second song of `ext` (mp3, flac, m4a...) made with ffmpeg at `path`; false on failure.
    bool makeSong(const std::string& path) const;
    // The physical folder of share path /<share>/<rest>.
    std::string volume() const { return m_root->dir() + "/vol"; }
    // The shown form of a stored folder: below the test root, from the second '/' on.
    std::string shownForm(const std::string& stored) const;

    // daapadmin with `query` (session added); the answer line.
    std::string admin(const std::string& query);
    // daaplogdl's whole output body.
    std::string downloadLog();

    // Waits until the server answers /server-info (after a start); false when it never does.
    bool waitServing(int seconds = 40);
    // Waits until the server says, through get_library, that it is not updating its library: it
    // purges what left the library only after logging that its scan completed. True at once
    // where the server cannot tell (no "updating" field); false when it is still updating.
    bool waitLibraryIdle(int seconds = 30);
    // Waits until the log holds `text` at least `times` times.
    bool waitLog(const std::string& text, int times, int seconds = 60);
    int countInLog(const std::string& text) const;
    std::string log() const;
    // Starts the server through the endpoint and waits until it serves, has finished its first
    // scan and reports its library idle: "" then, else what failed, with the server's log.
    std::string startAndScan();
    // After an action that restarted the server: waits until it serves again, has scanned once
    // more than `scansBefore` (countInLog(kScanDone) taken before the action) and is idle.
    std::string awaitRescan(int scansBefore);
    // The pid in the pid file when that process lives.
    pid_t serverPid() const;

    // A second network namespace on a veth pair: the LAN client's, at kLanClient; the NAS is kLanNas.
    bool makeLan();
    pid_t lanPid() const { return m_lanPid; }
    static constexpr const char* kLanNas = "10.213.7.1";
    static constexpr const char* kLanClient = "10.213.7.2";

    // Service names announced for `type` (e.g. _daap._tcp), unescaped.
    std::vector<std::string> announced(const std::string& type);

private:
    void enter();
    void leave();
    void killServer();

    const Server m_server;
    std::unique_ptr<testing_support::TempRoot> m_root;
    std::string m_unavailable;
    std::string m_session;
    int m_oldMnt = -1, m_oldNet = -1;
    bool m_entered = false;
    std::unique_ptr<testing_support::ChildProcess> m_dbus, m_avahi;
    pid_t m_lanPid = -1;
};

}  // namespace peer

// A NAS with the server under test, or the reason the test is skipped.
#define MAKE_NAS(var, server)                                        \
    peer::Nas var(server);                                           \
    if (!(var).unavailable().empty()) GTEST_SKIP() << (var).unavailable()

