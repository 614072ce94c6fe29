// Log download end to end: the endpoint behind a real lighttpd on 127.0.0.1, fetched with curl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "test_root.h"

using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

// The first executable found among the candidates; empty when none is.
std::string findTool(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (access(c.c_str(), X_OK) == 0) return c;
    return std::string();
}

std::string lighttpdPath() {
    return findTool({"/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd", "/usr/bin/lighttpd", "/sbin/lighttpd"});
}
std::string curlPath() { return findTool({"/usr/bin/curl", "/usr/local/bin/curl", "/bin/curl"}); }

// Runs a shell command and returns what it printed; `status` gets its exit status.
std::string capture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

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

// A lighttpd serving the endpoint as daaplogdl.cgi, with DAAP_ROOT set for its CGI programs.
// Stopped and reaped when the object goes, whatever the test did.
class Lighttpd {
public:
    Lighttpd(const std::string& workDir, const std::string& daapRoot) : m_dir(workDir) {
        mkdir(m_dir.c_str(), 0755);
        mkdir((m_dir + "/htdocs").c_str(), 0755);
        mkdir((m_dir + "/tmp").c_str(), 0755);
        symlink((std::string(DAAP_BIN_DIR) + "/daaplogdl").c_str(), (m_dir + "/htdocs/daaplogdl.cgi").c_str());
        // A port taken between our probe and lighttpd's bind shows as an early exit: try again.
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) start(daapRoot);
    }
    ~Lighttpd() { stop(); }
    Lighttpd(const Lighttpd&) = delete;
    Lighttpd& operator=(const Lighttpd&) = delete;

    bool running() const { return m_pid > 0; }
    std::string url(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/daaplogdl.cgi" + (query.empty() ? "" : "?" + query);
    }
    std::string errorLog() const { return readFile(m_dir + "/error.log") + readFile(m_dir + "/stderr.log"); }

private:
    void start(const std::string& daapRoot) {
        m_port = freePort();
        const std::string conf = m_dir + "/lighttpd.conf";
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
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(err, 1);
            dup2(err, 2);
            execl(exe.c_str(), exe.c_str(), "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Readiness: lighttpd accepts once it has bound; an exit means it could not start.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return;
            if (accepts(m_port)) {
                m_pid = pid;
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    void stop() {
        if (m_pid <= 0) return;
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

    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct Fetched {
    int curlStatus = -1;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

std::map<std::string, std::string> parseHttpHeaders(const std::string& raw) {
    std::map<std::string, std::string> h;
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            h[name] = value;
        } else if (line.rfind("HTTP/", 0) == 0) {
            h[":status"] = line.substr(line.find(' ') + 1, 3);
        }
        pos = end + 1;
    }
    return h;
}

// Fetches into a file under `dir`; the body is read back only when `keepBody`.
Fetched fetch(const std::string& url, const std::string& dir, const std::string& sink, bool keepBody = true) {
    Fetched f;
    const std::string hdr = dir + "/curl.headers";
    capture(curlPath() + " -sS -o '" + sink + "' -D '" + hdr + "' '" + url + "'", &f.curlStatus);
    f.headers = parseHttpHeaders(readFile(hdr));
    if (keepBody) f.body = readFile(sink);
    return f;
}

std::string sha256(const std::string& path) {
    std::string out = capture("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// A log written in 1 MiB blocks, each block's lines carrying the block number, so a block lost,
// doubled or swapped changes the hash.
void writeLargeLog(const std::string& path, size_t mebibytes) {
    std::string line = "2024-03-01 10:00:00 [block ######] laudio: alsa: started playback on device 0\n";
    std::string block;
    while (block.size() + line.size() <= (1u << 20)) block += line;
    block.resize(1u << 20, '\n');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (size_t b = 0; b < mebibytes; ++b) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%06zu", b % 1000000);
        for (size_t at = block.find("[block "); at != std::string::npos; at = block.find("[block ", at + 1))
            block.replace(at + 7, 6, tag);
        ASSERT_EQ(block.size(), std::fwrite(block.data(), 1, block.size(), f));
    }
    ASSERT_EQ(0, std::fclose(f));
}

class LogDownloadThroughLighttpd : public ::testing::Test {
protected:
    void SetUp() override {
        if (lighttpdPath().empty() || curlPath().empty())
            GTEST_SKIP() << "lighttpd or curl is not installed (scripts/deps installs both)";
        m_root = std::make_unique<TempRoot>();
        m_work = m_root->dir() + "/httpd";
        m_server = std::make_unique<Lighttpd>(m_work, m_root->dir());
        ASSERT_TRUE(m_server->running()) << "lighttpd did not start:\n" << m_server->errorLog();
    }
    void TearDown() override {
        m_server.reset();  // before the root, which holds its folder
        m_root.reset();
    }

    std::unique_ptr<TempRoot> m_root;
    std::string m_work;
    std::unique_ptr<Lighttpd> m_server;
};

TEST_F(LogDownloadThroughLighttpd, ValidSessionDownloadsTheLog) {
    std::string log;
    for (int i = 0; i < 5000; ++i) log += "[" + std::to_string(i) + "] db: scan of '/share/Music' took " + std::to_string(i % 97) + " s\r\n";
    log += std::string("\0\xff binary tail", 14);
    m_root->write(daap::path::kAppLog, log);

    Fetched f = fetch(m_server->url("act=get_log&sid=" + m_root->newSession()), m_work, m_work + "/download");

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("200", f.headers[":status"]);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", f.headers["content-disposition"]);
    EXPECT_EQ(std::to_string(log.size()), f.headers["content-length"]);
    EXPECT_EQ(log.size(), f.body.size());
    EXPECT_TRUE(log == f.body) << "downloaded bytes differ from the log";
}

TEST_F(LogDownloadThroughLighttpd, LogOfSeveralHundredMegabytesArrivesIdentical) {
    const size_t mebibytes = 300;
    const std::string logPath = m_root->path(daap::path::kAppLog);
    m_root->mkdirs(daap::path::kAppVarDir);
    writeLargeLog(logPath, mebibytes);
    const std::string download = m_work + "/download";

    Fetched f = fetch(m_server->url("act=get_log&sid=" + m_root->newSession()), m_work, download, false);

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", f.headers["content-disposition"]);
    EXPECT_EQ(std::to_string(mebibytes << 20), f.headers["content-length"]);
    struct stat st {};
    ASSERT_EQ(0, stat(download.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(mebibytes << 20), st.st_size);
    const std::string expected = sha256(logPath);
    ASSERT_EQ(64u, expected.size());
    EXPECT_EQ(expected, sha256(download));
    unlink(download.c_str());
}

struct RefusedCase {
    const char* name;
    bool session;
    bool logPresent;
    const char* act;
    const char* expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LogDownloadRefusedThroughLighttpd : public LogDownloadThroughLighttpd,
                                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LogDownloadRefusedThroughLighttpd, AnswersJson) {
    const RefusedCase& c = GetParam();
    if (c.logPresent) m_root->write(daap::path::kAppLog, "[1] secret-ish log line\n");
    else m_root->mkdirs(daap::path::kAppVarDir);
    std::string q = c.act;
    if (c.session) q += "&sid=" + m_root->newSession();

    Fetched f = fetch(m_server->url(q), m_work, m_work + "/answer");

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("200", f.headers[":status"]);
    EXPECT_EQ("application/json", f.headers["content-type"]);
    EXPECT_EQ(0u, f.headers.count("content-disposition"));
    EXPECT_EQ(c.expected, f.body);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LogDownloadRefusedThroughLighttpd,
    ::testing::Values(
        RefusedCase{"NoSession", false, true, "act=get_log", "{ \"success\": false, \"error_code\": 5000 }\n"},
        RefusedCase{"MissingLog", true, false, "act=get_log",
                    "{ \"success\": false, \"error_code\": 5028, \"error_msg\": \"Can't download the log file\" }\n"},
        RefusedCase{"WrongAct", true, true, "act=get_logs", "{ \"success\": false, \"error_code\": 5301 }\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
