// A real lighttpd on 127.0.0.1 serving both CGI programs, and curl to ask it, for end-to-end tests.
#include "lighttpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "test_root.h"

namespace testing_support {

namespace {

// The first candidate the caller may execute, in list order; empty when none is.
std::string findTool(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (access(c.c_str(), X_OK) == 0) return c;
    return std::string();
}

// Binds port 0 on loopback so the kernel picks, reads the port back and closes; 0 when bind or
// getsockname fails.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True when something on loopback takes a connection on that port.
bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::map<std::string, std::string> parseHttpHeaders(const std::string& raw) {
    std::map<std::string, std::string> h;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (line.rfind("HTTP/", 0) == 0) {
            h[":status"] = line.substr(line.find(' ') + 1, 3);
        } else if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            h[name] = value;
        }
        pos = end + 1;
    }
    return h;
}

}  // namespace

std::string lighttpdPath() {
    return findTool({"/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd", "/usr/bin/lighttpd", "/sbin/lighttpd"});
}
std::string curlPath() { return findTool({"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"}); }

Lighttpd::Lighttpd(const std::string& workDir, const std::string& daapRoot) : m_dir(workDir) {
    mkdir(m_dir.c_str(), 0755);
    mkdir((m_dir + "/htdocs").c_str(), 0755);
    mkdir((m_dir + "/tmp").c_str(), 0755);
    // The .cgi suffix is what cgi.assign matches, and its empty handler makes lighttpd run each
    // link as a program.
    for (const char* program : {"daapadmin", "daaplogdl"})
        symlink((std::string(DAAP_BIN_DIR) + "/" + program).c_str(),
                (m_dir + "/htdocs/" + program + ".cgi").c_str());
    // A port taken between our probe and lighttpd's bind shows as an early exit: try again.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) start(daapRoot);
}

Lighttpd::~Lighttpd() { stop(); }

std::string Lighttpd::url(const std::string& program, const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + program + ".cgi" + (query.empty() ? "" : "?" + query);
}

// lighttpd's own log first, then what the process wrote to stdout and stderr.
std::string Lighttpd::errorLog() const { return readFile(m_dir + "/error.log") + readFile(m_dir + "/stderr.log"); }

void Lighttpd::start(const std::string& daapRoot) {
    m_port = freePort();
    const std::string conf = m_dir + "/lighttpd.conf";
    // DAAP_ROOT reaches the CGI programs through setenv.add-environment, which needs mod_setenv
    // loaded.
    writeFile(conf, "server.document-root = \"" + m_dir + "/htdocs\"\n"
                    "server.bind = \"127.0.0.1\"\n"
                    "server.port = " + std::to_string(m_port) + "\n"
                    "server.errorlog = \"" + m_dir + "/error.log\"\n"
                    "server.upload-dirs = ( \"" + m_dir + "/tmp\" )\n"
                    "server.stream-response-body = 2\n"
                    "server.modules = ( \"mod_setenv\", \"mod_cgi\" )\n"
                    "cgi.assign = ( \".cgi\" => \"\" )\n"
                    "setenv.add-environment = ( \"DAAP_ROOT\" => \"" + daapRoot + "\" )\n");
    const std::string exe = lighttpdPath();
    const std::string errPath = m_dir + "/stderr.log";
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        // In the child, stdin comes from /dev/null and stdout and stderr append to stderr.log; -D
        // keeps lighttpd in the foreground, so pid stays the server itself.
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(err, 1);
        dup2(err, 2);
        execl(exe.c_str(), exe.c_str(), "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
        // An exec that fails, as with no lighttpd found, shows to the parent as an early exit.
        _exit(127);
    }
    // Readiness: lighttpd accepts once it has bound; an exit means it could not start.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        // Up to 1000 rounds of 10 ms, about 10 s; an exit is reaped here and leaves m_pid at -1,
        // which makes the constructor try again.
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        if (accepts(m_port)) {
            m_pid = pid;
            return;
        }
        usleep(10000);
    }
    // Never ready in time: killed and reaped, so no process is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void Lighttpd::stop() {
    if (m_pid <= 0) return;
    // SIGTERM first, with up to 500 waits of 10 ms (about 5 s) before SIGKILL; m_pid set to -1
    // makes a later call, as from the destructor, do nothing.
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

Fetched curlFetch(const std::string& url, const std::vector<std::string>& extraArgs, const std::string& sink,
                  bool keepBody) {
    Fetched f;
    const std::string headerFile = sink + ".headers";
    // -sS hides progress but keeps error messages; the body goes to sink and the response heads to
    // sink.headers.
    std::vector<std::string> args = {curlPath(), "-sS", "-o", sink, "-D", headerFile};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.push_back(url);
    pid_t pid = fork();
    if (pid < 0) return f;
    if (pid == 0) {
        std::vector<char*> argv;
        // Each string is one argv entry and execv runs no shell, so spaces or quotes reach curl as
        // they are.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // curl's exit code, or -1 when it ended by a signal; f keeps -1 too when fork failed.
    f.curlStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.headers = parseHttpHeaders(readFile(headerFile));
    unlink(headerFile.c_str());
    if (keepBody) {
        f.body = readFile(sink);
        unlink(sink.c_str());
    }
    return f;
}

}  // namespace testing_support
