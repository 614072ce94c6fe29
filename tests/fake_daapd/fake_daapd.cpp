// Stand-in for the media server, launched as the real one is: -c CONFIG -P PIDFILE, or -v.
// Like the real launcher it reads the configuration first (a library without folders is refused
// on standard error, with no pid file), then creates an empty pid file, forks, and the child
// writes its pid a few milliseconds later, then listens on 127.0.0.1 at the configuration's
// library "port" (3689 by default; SO_REUSEPORT, so test roots running at once can all use the
// default). When the port is held by another listener it fails as the real server does: its
// FATAL lines and "main: Exiting." in its log (the configuration's "logfile" under $DAAP_ROOT),
// the pid file removed, exit status 1. It ends on SIGTERM. Behaviour from the environment:
//   FAKE_DAAPD_VERSION         the line -v prints (default "Forked Media Server: Version 24.2",
//                              the older generation); set but empty: -v prints nothing
//   FAKE_DAAPD_DELAY_MS        further wait before the pid is written (default 0)
//   FAKE_DAAPD_IGNORE_TERM=1   ignore SIGTERM (a server that will not stop)
//   FAKE_DAAPD_STOP_DELAY_MS   linger this long after SIGTERM before exiting
//   FAKE_DAAPD_LAUNCHES        a file to which each launch appends one line
//   FAKE_DAAPD_LISTEN_DELAY_MS wait this long after writing the pid before listening
//   FAKE_DAAPD_FORWARD         a port on 127.0.0.1 to which each accepted connection is relayed,
//                              so a test's fake of the server's interfaces answers on its port
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {
volatile sig_atomic_t g_term = 0;
void onTerm(int) { g_term = 1; }

long envMs(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

// The real server daemonizes a few milliseconds before its child writes the pid.
constexpr long kPidWriteDelayMs = 20;

// A folder-list line with at least one quoted folder, as the server needs to build a library.
bool hasLibraryFolder(const std::string& confPath, std::string* why) {
    std::ifstream in(confPath);
    if (!in) {
        *why = "could not read the configuration " + confPath;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 13, "directories =") != 0) continue;
        size_t open = line.find('{', at);
        size_t quote = open == std::string::npos ? open : line.find('"', open);
        size_t close = line.find('}', at);
        if (quote != std::string::npos && (close == std::string::npos || quote < close)) return true;
    }
    *why = "No directories specified for library";
    return false;
}
// The value of the first "key = value" line inside the section opened by "section {" (any
// section when it is empty), quotes removed; empty when there is none.
std::string confValue(const std::string& confPath, const std::string& section, const std::string& key) {
    std::ifstream in(confPath);
    std::string line;
    bool inside = section.empty();
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        if (!section.empty() && line.compare(at, section.size() + 2, section + " {") == 0) inside = true;
        else if (!section.empty() && line[at] == '}') inside = false;
        else if (inside && line.compare(at, key.size(), key) == 0) {
            size_t eq = line.find_first_not_of(" \t", at + key.size());
            if (eq == std::string::npos || line[eq] != '=') continue;
            std::string value = line.substr(line.find_first_not_of(" \t", eq + 1) == std::string::npos
                                                ? line.size()
                                                : line.find_first_not_of(" \t", eq + 1));
            if (!value.empty() && value.front() == '"') value = value.substr(1, value.find('"', 1) - 1);
            return value;
        }
    }
    return std::string();
}

// One line in the server's own log form.
void logLine(const std::string& logPath, const char* severity, const char* domain, const std::string& text) {
    FILE* f = std::fopen(logPath.c_str(), "a");
    if (f == nullptr) return;
    char stamp[32];
    time_t now = time(nullptr);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
    std::fprintf(f, "[%s] [%5s] %8s: %s\n", stamp, severity, domain, text.c_str());
    std::fclose(f);
}

// A listening socket on 127.0.0.1:port, or -1 when the port is held by another listener.
int listenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways between a and b until both sides have closed.
void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            int to = fds[1 - i].fd < 0 ? (i == 0 ? b : a) : fds[1 - i].fd;
            if (got <= 0) {
                shutdown(to, SHUT_WR);
                fds[i].fd = -1;
                --open;
                continue;
            }
            for (ssize_t off = 0; off < got;) {
                ssize_t put = write(to, buf + off, static_cast<size_t>(got - off));
                if (put <= 0) return;
                off += put;
            }
        }
    }
}

// Accepts until SIGTERM and relays each connection to 127.0.0.1:port in a child of its own.
void forwardTo(int listener, int port) {
    signal(SIGCHLD, SIG_IGN);
    while (!g_term) {
        int in = accept(listener, nullptr, nullptr);
        if (in < 0) continue;  // EINTR on SIGTERM ends the loop above
        if (fork() == 0) {
            close(listener);
            int out = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (out >= 0 && connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) relay(in, out);
            _exit(0);
        }
        close(in);
    }
}
}  // namespace

int main(int argc, char** argv) {
    std::string pidFile, confPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            const char* line = std::getenv("FAKE_DAAPD_VERSION");
            if (line == nullptr) line = "Forked Media Server: Version 24.2";
            if (*line) std::printf("%s\nReleased under the GNU General Public License\n", line);
            return 0;
        }
        if (i + 1 < argc && std::strcmp(argv[i], "-P") == 0) pidFile = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "-c") == 0) confPath = argv[++i];
    }
    if (pidFile.empty()) {
        std::fprintf(stderr, "fake-daapd: -P PIDFILE is required\n");
        return 2;
    }
    std::string why;
    if (!confPath.empty() && !hasLibraryFolder(confPath, &why)) {
        std::fprintf(stderr, "fake-daapd: %s\n", why.c_str());
        return 1;
    }
    if (const char* launches = std::getenv("FAKE_DAAPD_LAUNCHES")) {
        if (FILE* f = std::fopen(launches, "a")) {
            std::fprintf(f, "launch\n");
            std::fclose(f);
        }
    }
    // As the real server does: the pid file exists, empty, before the child names itself in it.
    FILE* pf = std::fopen(pidFile.c_str(), "w");
    if (pf == nullptr) {
        std::perror("fake-daapd: pid file");
        return 1;
    }
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) return 0;  // the parent returns at once, as a daemonizing server does
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    struct sigaction sa {};
    sa.sa_handler = std::getenv("FAKE_DAAPD_IGNORE_TERM") ? SIG_IGN : onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    long delay = kPidWriteDelayMs + envMs("FAKE_DAAPD_DELAY_MS");
    usleep(static_cast<useconds_t>(delay) * 1000);
    // A test that ended (its root removed) before the pid was written would leave a server no
    // pid file names and nothing stops: the double ends instead.
    if (access(pidFile.c_str(), F_OK) != 0) return 0;
    std::fprintf(pf, "%d\n", static_cast<int>(getpid()));
    std::fclose(pf);
    if (access(pidFile.c_str(), F_OK) != 0) return 0;  // removed while it was being written

    std::string portText = confPath.empty() ? std::string() : confValue(confPath, "library", "port");
    int port = portText.empty() ? 3689 : std::atoi(portText.c_str());
    std::string logPath = confPath.empty() ? std::string() : confValue(confPath, "general", "logfile");
    if (logPath.empty()) logPath = "/usr/local/Wharfstock/itunes-server/var/forked-daapd.log";
    if (const char* root = std::getenv("DAAP_ROOT")) logPath = root + logPath;
    long listenDelay = envMs("FAKE_DAAPD_LISTEN_DELAY_MS");
    if (listenDelay > 0) usleep(static_cast<useconds_t>(listenDelay) * 1000);
    int listener = listenOn(port);
    if (listener < 0) {
        logLine(logPath, "FATAL", "httpd",
                "Could not create HTTP server on port " + std::to_string(port) + " (server already running?)");
        logLine(logPath, "FATAL", "main", "HTTPd thread failed to start");
        logLine(logPath, "LOG", "main", "Exiting.");
        unlink(pidFile.c_str());
        return 1;
    }

    if (long forward = envMs("FAKE_DAAPD_FORWARD"); forward > 0) forwardTo(listener, static_cast<int>(forward));
    while (!g_term) pause();
    long linger = envMs("FAKE_DAAPD_STOP_DELAY_MS");
    if (linger > 0) usleep(static_cast<useconds_t>(linger) * 1000);
    unlink(pidFile.c_str());
    return 0;
}
