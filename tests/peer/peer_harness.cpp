// The peer harness: namespaces, D-Bus and avahi, the app with a real server, the DAAP client and the fake remote.
#include "peer_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cgi_run.h"
#include "daap_paths.h"
#include "posix_io.h"
#include "private_bus.h"

namespace peer {

using testing_support::ChildProcess;
using testing_support::readFile;
using testing_support::writeFile;

// label is what test names and PrintTo show; build and program locate the server binary in
// serverBinary.
const Server kOwnTone{"OwnTone29_3", "owntone", "owntone", "29.3", true, true};
const Server kForkedDaapd{"ForkedDaapd24_2", "forked-daapd", "forked-daapd", "24.2", false, false};

void PrintTo(const Server& server, std::ostream* os) { *os << server.label; }

namespace {

using Clock = std::chrono::steady_clock;

// Runs the command through the shell with all output discarded. The result is std::system's raw
// status, so callers compare it only against 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Collects the command's whole standard output. If popen fails, the result is empty, just as for a
// command that printed nothing.
std::string runOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Uses the shell's own lookup, so a program found here is found the same way by later run() calls.
bool haveProgram(const std::string& name) { return run("command -v " + name) == 0; }

// Where the account the configuration names ("admin") runs the server: an id the host does not use.
const uid_t kAdminId = 36890;

// The fresh tmpfs hides whatever lies under the mount point, and only inside the current mount
// namespace.
bool mountTmpfs(const std::string& where) {
    return mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

bool bindMount(const std::string& from, const std::string& to) {
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Creates each prefix in turn and ignores mkdir errors, so existing parts pass silently and a real
// failure only shows when the folder is used. Example: "a/b" and "/a/b" both create "/a" and then
// "/a/b", because every part gets a leading slash.
void mkdirs(const std::string& dir, mode_t mode = 0755) {
    std::string cur;
    std::stringstream ss(dir);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        mkdir(cur.c_str(), mode);
    }
}

// Returns a connected socket or -1. The 10-second send and receive timeouts stop a silent peer
// from hanging a test.
int connectTo(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Base64 with padding. The loop encodes whole 3-byte groups, and a tail of one or two bytes ends
// in "==" or "=". Example: "Ma" takes the i + 2 == size branch and gives "TWE=".
std::string base64(const std::string& in) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// Sends HTTP/1.0 with Connection: close and reads until the peer closes or the 10-second timeout.
// The body is everything after the blank line, taken as-is. A default HttpReply comes back on
// connect, send or parse failure. An empty password sends no Authorization header.
HttpReply httpGetHere(const std::string& host, int port, const std::string& path, const std::string& password) {
    HttpReply reply;
    int fd = connectTo(host, port);
    if (fd < 0) return reply;
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: iTunes/12.12 (Macintosh)\r\n"
                      "Client-DAAP-Version: 3.13\r\nConnection: close\r\n";
    if (!password.empty()) req += "Authorization: Basic " + base64("iTunes:" + password) + "\r\n";
    req += "\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return reply;
    }
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    auto end = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return reply;
    // The status is the number after the first space; for example, "HTTP/1.1 401 Unauthorized"
    // gives 401.
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    reply.body = raw.substr(end + 4);
    return reply;
}

}  // namespace

// Returns empty when the file is missing or not executable, and Nas treats that as unavailable.
std::string serverBinary(const Server& server) {
    std::string path = std::string(DAAP_PEER_DIR) + "/" + server.build + "/sbin/" + server.program;
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// ---------------------------------------------------------------------------------------------
std::string runInNetns(pid_t netnsPid, const std::function<std::string()>& work) {
    // Runs work in a forked child that joins the target's network namespace, so this process's
    // namespaces never change. The child's string returns through a pipe. The result is empty if
    // the pipe, fork or setns fails. _exit keeps the child from running the test process's exit
    // handlers.
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        int ns = open(("/proc/" + std::to_string(netnsPid) + "/ns/net").c_str(), O_RDONLY);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(1);
        const std::string out = work();
        _exit(daap::writeAll(p[1], out.data(), out.size()) == 0 ? 0 : 1);
    }
    // Closing the write end here lets readToEnd see end-of-file once the child exits.
    close(p[1]);
    std::string out = pid > 0 ? testing_support::readToEnd(p[0]) : std::string();
    close(p[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
}

HttpReply httpGet(const std::string& host, int port, const std::string& path, const std::string& password,
                  pid_t netnsPid) {
    // With no namespace pid, the request runs here. Otherwise the child flattens the reply to
    // "<status>\n<body>", and it is split back below. Output with no newline yields the default
    // reply.
    if (netnsPid <= 0) return httpGetHere(host, port, path, password);
    const std::string raw = runInNetns(netnsPid, [&] {
        HttpReply r = httpGetHere(host, port, path, password);
        return std::to_string(r.status) + "\n" + r.body;
    });
    HttpReply r;
    auto nl = raw.find('\n');
    if (nl == std::string::npos) return r;
    r.status = std::atoi(raw.c_str());
    r.body = raw.substr(nl + 1);
    return r;
}

// ---------------------------------------------------------------------------------------------
namespace {
// Tags whose value is a list of further elements, among those the server sends us.
bool isContainer(const std::string& tag) {
    // Tags whose data dmapSearch descends into. Any other tag's data is skipped whole.
    static const char* const containers[] = {"msrv", "mlog", "avdb", "mlcl", "mlit", "adbs", "aply", "apso", "mupd",
                                             "mccr", "mdcl", "cmpa"};
    for (const char* c : containers)
        if (tag == c) return true;
    return false;
}

// Each element is a 4-byte tag, a 4-byte big-endian length, then the data. The search is
// depth-first and returns the first match in document order. It gives false as soon as an element
// would run past end. Example: "mlid" 00 00 00 04 plus 4 bytes puts the data at pos+8 and the next
// element at pos+12.
bool dmapSearch(const std::string& d, size_t begin, size_t end, const std::string& tag, std::string& value) {
    size_t pos = begin;
    while (pos + 8 <= end) {
        std::string t = d.substr(pos, 4);
        size_t len = (size_t)(unsigned char)d[pos + 4] << 24 | (size_t)(unsigned char)d[pos + 5] << 16 |
                     (size_t)(unsigned char)d[pos + 6] << 8 | (size_t)(unsigned char)d[pos + 7];
        size_t data = pos + 8;
        if (data + len > end) return false;
        if (t == tag) {
            value = d.substr(data, len);
            return true;
        }
        if (isContainer(t) && dmapSearch(d, data, data + len, tag, value)) return true;
        pos = data + len;
    }
    return false;
}
}  // namespace

bool dmapFind(const std::string& dmap, const std::string& tag, std::string& value) {
    return dmapSearch(dmap, 0, dmap.size(), tag, value);
}

// Reads up to 8 data bytes as a big-endian number; bytes 00 00 01 02 give 258. Returns -1 when the
// tag is absent, empty or longer than 8 bytes.
long long dmapNumber(const std::string& dmap, const std::string& tag) {
    std::string v;
    if (!dmapFind(dmap, tag, v) || v.empty() || v.size() > 8) return -1;
    long long n = 0;
    for (unsigned char c : v) n = n << 8 | c;
    return n;
}

// Gives an empty name when server-info is not 200 or carries no minm.
std::string DaapClient::libraryName() const {
    HttpReply r = serverInfo();
    std::string name;
    if (r.status == 200) dmapFind(r.body, "minm", name);
    return name;
}

int DaapClient::loginStatus(const std::string& password) const {
    return httpGet(m_host, m_port, "/login", password, m_ns).status;
}

// Logs in with no password, takes the session from mlid, asks /databases with it and returns mimc.
// Any failed step gives -1, so a password-protected server always yields -1.
long long DaapClient::itemCount() const {
    HttpReply login = httpGet(m_host, m_port, "/login", "", m_ns);
    long long session = login.status == 200 ? dmapNumber(login.body, "mlid") : -1;
    if (session < 0) return -1;
    HttpReply dbs = httpGet(m_host, m_port, "/databases?session-id=" + std::to_string(session), "", m_ns);
    return dbs.status == 200 ? dmapNumber(dbs.body, "mimc") : -1;
}

// ---------------------------------------------------------------------------------------------
FakeRemote::FakeRemote(std::string name, std::string pairCode) : m_name(std::move(name)), m_pair(std::move(pairCode)) {
    // Binds loopback on port 0 and reads the chosen port back with getsockname. On any failure it
    // returns before m_port is set and before the serving thread starts.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    m_port = ntohs(sa.sin_port);
    // The thread captures this, so the object must stay in place until the destructor has joined
    // it.
    m_thread = std::thread([this] { serve(); });
}

// Stops publishing first, then wakes serve() through the stop pipe and joins it. Only after that
// are the descriptors the thread polls closed.
FakeRemote::~FakeRemote() {
    m_publish.reset();
    if (m_thread.joinable()) {
        (void)!write(m_stopPipe[1], "x", 1);
        m_thread.join();
    }
    for (int fd : {m_listen, m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0) close(fd);
}

// Publishes a _touch-remote._tcp service on m_port, with the name and pair code in its TXT record.
// Gives false if avahi-publish does not report Established within 20 seconds.
bool FakeRemote::announce() {
    if (m_port == 0) return false;
    m_publish = std::make_unique<ChildProcess>(std::vector<std::string>{
        "avahi-publish", "-s", m_name, "_touch-remote._tcp", std::to_string(m_port), "DvNm=" + m_name,
        "RemV=10000", "DvTy=iPod", "RemN=Remote", "txtvers=1", "Pair=" + m_pair});
    return m_publish->waitFor("Established", 20);
}

// Handles one connection at a time until the stop pipe turns readable. It reads only up to the end
// of the headers, records the request line and answers with the current m_status.
void FakeRemote::serve() {
    // The answer a Remote gives: cmpa holding the pairing GUID (cmpg), its name and type.
    auto element = [](const std::string& tag, const std::string& value) {
        std::string e = tag;
        uint32_t n = static_cast<uint32_t>(value.size());
        e += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return e + value;
    };
    const std::string body = element("cmpa", element("cmpg", std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8)) +
                                                 element("cmnm", m_name) + element("cmty", "iPod"));
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(p, 2, -1) < 0) continue;
        // The stop request is checked before accept, so a pending connection cannot delay
        // shutdown.
        if (p[1].revents) return;
        int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string req;
        char buf[4096];
        ssize_t n;
        // Reads until the blank line, close or the 5-second timeout. A partial request is still
        // recorded and answered.
        while (req.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
            req.append(buf, static_cast<size_t>(n));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(req.substr(0, req.find("\r\n")));
        }
        const int status = m_status;
        // Any status other than 200 gets an empty body and the reason "Refused".
        const std::string sent = status == 200 ? body : std::string();
        std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") +
                             "\r\nContent-Type: application/x-dmap-tagged\r\nContent-Length: " +
                             std::to_string(sent.size()) + "\r\nConnection: close\r\n\r\n" + sent;
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(c);
    }
}

// Returns a copy, so callers can scan it without holding the lock while serve() appends.
std::vector<std::string> FakeRemote::requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Checks every 200 ms and always looks at least once. Example: "GET
// /pair?pairingcode=ABC&servicename=X HTTP/1.1" gives "ABC"; the code ends at the next '&' or
// space.
std::string FakeRemote::awaitPairingCode(int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    do {
        for (const std::string& line : requests()) {
            auto at = line.find("pairingcode=");
            if (line.rfind("GET /pair?", 0) == 0 && at != std::string::npos) {
                std::string code = line.substr(at + 12);
                return code.substr(0, code.find_first_of("& "));
            }
        }
        usleep(200000);
    } while (Clock::now() < deadline);
    return std::string();
}

// The MD5 input is the pair code followed by each PIN character and a zero byte, so "1234" adds 8
// bytes. The digest comes from md5sum on a temporary file, in upper-case hex. The result is empty
// if mkstemp fails.
std::string FakeRemote::expectedCode(const std::string& pairCode, const std::string& pin) {
    std::string data = pairCode;
    for (char c : pin) data += {c, '\0'};
    char tmpl[] = "/tmp/daappair.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return std::string();
    close(fd);
    writeFile(tmpl, data);
    std::string sum = runOutput(std::string("md5sum ") + tmpl);
    unlink(tmpl);
    // md5sum prints the digest, a space, then the file name; only the digest is kept.
    sum = sum.substr(0, sum.find(' '));
    for (char& c : sum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return sum;
}

// ---------------------------------------------------------------------------------------------
Nas::Nas(const Server& server) : m_server(server) {
    // Each failed check sets m_unavailable and returns before m_root exists, so enter() never runs
    // and the destructor has nothing to undo.
    if (geteuid() != 0) {
        m_unavailable = "needs root to make private namespaces";
        return;
    }
    if (serverBinary(server).empty()) {
        m_unavailable = std::string(server.program) + " is not built: run scripts/peer (it takes the archives from "
                        "../shared/peers or the folder named by DAAP_PEERS)";
        return;
    }
    for (const char* program : {"ip", "avahi-daemon", "avahi-publish", "avahi-browse", "dbus-daemon", "ffmpeg", "md5sum"})
        if (!haveProgram(program)) {
            m_unavailable = std::string(program) + " is not installed (scripts/deps installs it)";
            return;
        }
    m_root = std::make_unique<testing_support::TempRoot>();
    enter();
}

Nas::~Nas() {
    if (m_entered) leave();
}

void Nas::enter() {
    using namespace daap::path;
    // Files are prepared while still in the host namespaces. Then mount and network are unshared,
    // then the private mounts are made, then the daemons start. Any failure sets m_unavailable and
    // stops there.
    testing_support::TempRoot& r = *m_root;
    r.installApp();
    chmod(r.dir().c_str(), 0755);  // the server runs as "admin" and reads the library below it
    // The server as the NAS has it: in the app's bin/, where the control script finds it.
    r.mkdirs(std::string(kAppDir) + "/bin");
    if (symlink(serverBinary(m_server).c_str(), (r.path(kAppDir) + "/bin/" + m_server.program).c_str()) != 0) {
        m_unavailable = "cannot link the server into the app";
        return;
    }
    r.write(kSmbConf, "[global]\n\tworkgroup = WG\n");
    r.write(kNasConf, "[Basic]\nModel = ZQ-531\n");
    m_session = r.newSession();

    // The account the configuration names, as the NAS has it.
    std::string passwd = readFile("/etc/passwd"), group = readFile("/etc/group");
    if (getpwnam("admin") == nullptr) {
        passwd += "admin:x:" + std::to_string(kAdminId) + ":" + std::to_string(kAdminId) +
                  ":NAS administrator:/nonexistent:/usr/sbin/nologin\n";
        group += "admin:x:" + std::to_string(kAdminId) + ":\n";
    }
    writeFile(r.dir() + "/ns-passwd", passwd);
    writeFile(r.dir() + "/ns-group", group);
    writeFile(r.dir() + "/bus.conf", testing_support::systemBusConfig("/run/dbus/system_bus_socket"));
    writeFile(r.dir() + "/avahi-daemon.conf", testing_support::kLoopbackAvahiConfig);
    std::string var = r.path(kAppVarDir);
    if (chown(var.c_str(), kAdminId, kAdminId) != 0) {
        m_unavailable = "cannot hand the app's var/ to the server's account";
        return;
    }

    // These descriptors are what leave() uses to return this process to its own namespaces.
    m_oldMnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    m_oldNet = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_oldMnt < 0 || m_oldNet < 0 || unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        m_unavailable = std::string("this machine does not allow private namespaces (unshare: ") + strerror(errno) + ")";
        return;
    }
    // Set right after unshare, so the destructor returns to the saved namespaces even when a later
    // step fails.
    m_entered = true;
    const std::string peerVar = std::string(DAAP_PEER_DIR) + "/" + m_server.build + "/var";
    mkdirs(peerVar);
    // Making / recursively private keeps the mounts that follow from reaching the host. The empty
    // tmpfs over /run, /usr/local and the peer var give each test a blank start.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mountTmpfs("/run") ||
        !bindMount(r.dir() + "/ns-passwd", "/etc/passwd") || !bindMount(r.dir() + "/ns-group", "/etc/group") ||
        !mountTmpfs("/usr/local") || !mountTmpfs(peerVar)) {
        m_unavailable = std::string("cannot set up the private mounts: ") + strerror(errno);
        return;
    }
    // The configuration names the app's files by their fixed paths: they must lead to this root.
    mkdirs(kAppDir);
    if (!bindMount(r.path(kAppDir), kAppDir)) {
        m_unavailable = std::string("cannot mount the app at its fixed path: ") + strerror(errno);
        return;
    }
    // The server's own state folders (its cache) belong to this test alone.
    for (const char* sub : {"/cache/owntone", "/cache/forked-daapd", "/log", "/run"}) {
        mkdirs(peerVar + sub);
        if (chown((peerVar + sub).c_str(), kAdminId, kAdminId) != 0) {
            m_unavailable = "cannot hand the server's state folders to its account";
            return;
        }
    }
    mkdirs("/run/dbus");
    mkdirs("/run/avahi-daemon");
    // A fresh network namespace has only loopback, and it starts down.
    if (run("ip link set lo up") != 0) {
        m_unavailable = "cannot bring up loopback in the private namespace";
        return;
    }
    // A private system bus whose socket lives in the tmpfs /run. The start waits until the daemon
    // prints its address.
    m_dbus = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + r.dir() + "/bus.conf", "--nofork", "--nopidfile", "--print-address"});
    if (!m_dbus->waitFor("unix:path=", 10)) {
        m_unavailable = "private dbus-daemon did not start: " + m_dbus->output();
        return;
    }
    // avahi-daemon needs the bus, so it starts only after dbus-daemon is ready. Its flags keep it
    // as root and out of a chroot.
    m_avahi = std::make_unique<ChildProcess>(std::vector<std::string>{"avahi-daemon", "-f", r.dir() + "/avahi-daemon.conf",
                                                               "--no-drop-root", "--no-chroot", "--no-rlimits"});
    if (!m_avahi->waitFor("Server startup complete", 20)) {
        m_unavailable = "avahi-daemon did not start in the namespace: " + m_avahi->output();
        return;
    }
}

// serverPid has already vetted the pid, and pid <= 1 never reaches kill. The server gets SIGTERM,
// about 10 seconds (100 × 100 ms) to exit, then SIGKILL.
void Nas::killServer() {
    pid_t pid = serverPid();
    if (pid <= 1) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) usleep(100000);
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

// The server goes first, then avahi, then the bus avahi uses, then the LAN holder. Namespaces are
// restored last.
void Nas::leave() {
    killServer();
    m_avahi.reset();
    m_dbus.reset();
    if (m_lanPid > 0) {
        kill(m_lanPid, SIGKILL);
        waitpid(m_lanPid, nullptr, 0);
        m_lanPid = -1;
    }
    // Back to the process's own namespaces: the mounts made here go with this one.
    if (setns(m_oldMnt, CLONE_NEWNS) != 0 || setns(m_oldNet, CLONE_NEWNET) != 0)
        std::fprintf(stderr, "peer harness: cannot return to the test's namespaces: %s\n", strerror(errno));
    close(m_oldMnt);
    close(m_oldNet);
    m_entered = false;
}

// Appends a share section pointing at a new folder below volume() and returns that folder's
// absolute path.
std::string Nas::addShare(const std::string& name) {
    std::string folder = volume() + "/" + name;
    mkdirs(folder);
    std::string conf = m_root->read(daap::path::kSmbConf) + "[" + name + "]\n\tpath = " + folder + "\n";
    m_root->write(daap::path::kSmbConf, conf);
    return folder;
}

bool Nas::makeSong(const std::string& path) const {
    mkdirs(path.substr(0, path.rfind('/')));
    std::string ext = path.substr(path.rfind('.') + 1);
    // The codec follows the extension: m4a uses aac, flac uses flac, mp3 uses libmp3lame. Any
    // other extension leaves the choice to ffmpeg.
    std::string codec = ext == "m4a" ? "-c:a aac" : ext == "flac" ? "-c:a flac" : ext == "mp3" ? "-c:a libmp3lame" : "";
    std::string title = path.substr(path.rfind('/') + 1);
    return run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " + codec +
               " -metadata title='" + title + "' -metadata artist='Peer Test' '" + path + "'") == 0;
}

// Drops the root prefix, then the first path part. Example: "<root>/v1/Music/Jazz" becomes
// "/v1/Music/Jazz", then "/Music/Jazz".
std::string Nas::shownForm(const std::string& stored) const {
    std::string below = stored.rfind(m_root->dir() + "/", 0) == 0 ? stored.substr(m_root->dir().size()) : stored;
    auto second = below.find('/', 1);
    return second == std::string::npos ? below : below.substr(second);
}

// Always sends GET with the session appended and returns only the body.
std::string Nas::admin(const std::string& query) {
    return testing_support::runCgi("daapadmin", "GET", query + "&sid=" + m_session).body;
}

std::string Nas::downloadLog() {
    return testing_support::runCgi("daaplogdl", "GET", "act=get_log&sid=" + m_session).body;
}

// Polls server-info on loopback port 3689 every 200 ms until the deadline.
bool Nas::waitServing(int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    DaapClient client("127.0.0.1", 3689);
    while (Clock::now() < deadline) {
        if (client.serverInfo().status == 200) return true;
        usleep(200000);
    }
    return false;
}

bool Nas::waitLibraryIdle(int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        std::string library = admin("act=get_library");
        // An answer without "updating" counts as idle, just like "updating": false.
        if (library.find("\"updating\": ") == std::string::npos) return true;
        if (library.find("\"updating\": false") != std::string::npos) return true;
        usleep(200000);
    }
    return false;
}

std::string Nas::log() const { return m_root->read(daap::path::kAppLog); }

int Nas::countInLog(const std::string& text) const {
    std::string l = log();
    int n = 0;
    // The search resumes one past each hit, so overlaps count; "aa" in "aaa" counts 2.
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
}

bool Nas::waitLog(const std::string& text, int times, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Counts before checking the deadline, so an already-met count returns true at once.
    while (countInLog(text) < times) {
        if (Clock::now() >= deadline) return false;
        usleep(200000);
    }
    return true;
}

// The pid file is trusted only when that process's comm equals the program name and its state is
// not zombie. The state follows the last ')', since comm itself may contain one.
pid_t Nas::serverPid() const {
    std::string text = m_root->read(daap::path::kPidFile);
    pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
    if (pid <= 1) return -1;
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (comm != std::string(m_server.program) + "\n") return -1;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return -1;
    return pid;
}

bool Nas::makeLan() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    // The child unshares a network namespace, reports through the pipe and then sleeps. PDEATHSIG
    // removes it if the test process dies. m_lanPid stays set on failure, so leave() still reaps
    // it.
    m_lanPid = fork();
    if (m_lanPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        bool ok = unshare(CLONE_NEWNET) == 0;
        (void)!write(ready[1], ok ? "1" : "0", 1);
        if (!ok) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    bool ok = read(ready[0], &c, 1) == 1 && c == '1';
    close(ready[0]);
    if (!ok) return false;
    const std::string pid = std::to_string(m_lanPid);
    const std::string inLan = "nsenter --net=/proc/" + pid + "/ns/net ";
    // A veth pair: daaplan0 stays here with kLanNas, and daaplan1 moves into the child's namespace
    // with kLanClient. Both use /24, and loopback is raised there too.
    return run("ip link add daaplan0 type veth peer name daaplan1 netns " + pid) == 0 &&
           run(std::string("ip addr add ") + kLanNas + "/24 dev daaplan0") == 0 && run("ip link set daaplan0 up") == 0 &&
           run(inLan + "ip addr add " + kLanClient + "/24 dev daaplan1") == 0 &&
           run(inLan + "ip link set daaplan1 up") == 0 && run(inLan + "ip link set lo up") == 0;
}

std::vector<std::string> Nas::announced(const std::string& type) {
    std::vector<std::string> names;
    // Each line of avahi-browse parseable output is "+;iface;proto;name;type;domain". The name is
    // the fourth field, ending before ";<type>".
    std::string out = runOutput("avahi-browse -p -t -k " + type + " 2>/dev/null");
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        // +;lo;IPv4;<escaped name>;<type>;local
        if (line.rfind("+;", 0) != 0) continue;
        size_t start = 0;
        for (int i = 0; i < 3; ++i) start = line.find(';', start) + 1;
        size_t end = line.find(';' + type, start);
        std::string escaped = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string name;
        // Undoes the escapes: a backslash with three digits is a decimal byte, so "\032" gives a
        // space. A backslash before any other character keeps that character.
        for (size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() && std::isdigit((unsigned char)escaped[i + 1]) &&
                std::isdigit((unsigned char)escaped[i + 2]) && std::isdigit((unsigned char)escaped[i + 3])) {
                name += static_cast<char>(std::stoi(escaped.substr(i + 1, 3)));
                i += 3;
            } else if (escaped[i] == '\\' && i + 1 < escaped.size()) {
                name += escaped[++i];
            } else {
                name += escaped[i];
            }
        }
        names.push_back(name);
    }
    return names;
}

// Completed scans are counted before the start, so awaitRescan waits for a new scan and not for
// one already in the log. Returns empty on success, otherwise the reason followed by the log.
std::string Nas::startAndScan() {
    const int scans = countInLog(kScanDone);
    const std::string answer = admin("act=start_server");
    if (answer != "{ \"success\": true }\n") return "start_server answered " + answer + log();
    return awaitRescan(scans);
}

// Each step that fails returns its reason with the log attached. Success is the empty string.
std::string Nas::awaitRescan(int scansBefore) {
    if (!waitServing()) return "the server does not serve\n" + log();
    if (!waitLog(kScanDone, scansBefore + 1)) return "no scan completed\n" + log();
    if (!waitLibraryIdle()) return "the library stays busy\n" + log();
    return "";
}

}  // namespace peer
