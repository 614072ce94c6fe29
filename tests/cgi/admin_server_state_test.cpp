// The server's live state, start answers with the server's own words, and starts, stops and changes at once, through daapadmin and the server double.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "alsa_fixture.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"
#include "unique_fd.h"

using testing_support::readFile;
using testing_support::serversOf;
using testing_support::TempRoot;

namespace {

const char kSuccess[] = "{ \"success\": true }\n";

// A plain listener on 127.0.0.1 at a port the kernel picks: "another program" holding the port.
class PortHolder {
public:
    PortHolder() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 4) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~PortHolder() { release(); }
    int port() const { return m_port; }
    void release() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    int m_port = 0;
};

// A request running in a child process while the test goes on; its answer once it ended.
class Pending {
public:
    // keepOut: a descriptor of the test the child must not hold (a lock the test releases).
    Pending(const std::string& dir, const std::string& query, int n, int keepOut = -1)
        : m_file(dir + "/answer" + std::to_string(n)) {
        m_pid = fork();
        if (m_pid == 0) {
            if (keepOut >= 0) close(keepOut);
            testing_support::writeFile(m_file, testing_support::runAdmin(query).body);
            _exit(0);
        }
    }
    std::string answer() {
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return readFile(m_file);
    }

private:
    std::string m_file;
    pid_t m_pid;
};

class ServerState : public ::testing::Test {
protected:
    void SetUp() override {
        root.installApp();
        root.installServerDouble();
        sid = root.newSession();
        root.mkdirs("/answers");
    }
    void TearDown() override {
        for (const char* name : {"FAKE_DAAPD_DELAY_MS", "FAKE_DAAPD_LAUNCHES", "FAKE_DAAPD_LISTEN_DELAY_MS"})
            unsetenv(name);
        for (int pid : serversOf(root)) kill(pid, SIGKILL);
    }
    std::string ask(const std::string& act) const { return testing_support::runAdmin("act=" + act + "&sid=" + sid).body; }
    Pending start(const std::string& act, int n, int keepOut = -1) const {
        return Pending(root.path("/answers"), "act=" + act + "&sid=" + sid, n, keepOut);
    }
    void setConfLine(const std::string& from, const std::string& to) const {
        std::string conf = root.read(daap::path::kConf);
        ASSERT_NE(std::string::npos, conf.find(from)) << from;
        conf.replace(conf.find(from), from.size(), to);
        root.write(daap::path::kConf, conf);
    }
    // get_status until it says something other than `state`, at most ~20 s of asking.
    std::string statusAfter(const std::string& state) const {
        std::string answer;
        for (int i = 0; i < 400; ++i) {
            answer = ask("get_status");
            if (answer.find("\"state\": \"" + state + "\"") == std::string::npos) break;
            usleep(50 * 1000);
        }
        return answer;
    }
    int launches() const {
        const std::string text = root.read("/launches");
        int n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

    TempRoot root;
    std::string sid;
};

}  // namespace

// Another program holds the configured port: the server exits, and the start's answer and the
// state then carry the server's own words from its log.
TEST_F(ServerState, PortTakenIs5018WithTheServersWords) {
    PortHolder other;
    ASSERT_GT(other.port(), 0);
    const std::string port = std::to_string(other.port());
    setConfLine("\tport = 3689\n", "\tport = " + port + "\n");
    const std::string words = "httpd: Could not create HTTP server on port " + port +
                              " (server already running?)\\nmain: HTTPd thread failed to start";

    EXPECT_EQ("{ \"success\": false, \"error_code\": 5018, \"error_msg\": \"Can't start iTunes server\", \"reason\": \"" +
                  words + "\" }\n",
              ask("start_server"));
    EXPECT_EQ(std::set<int>{}, serversOf(root));
    const std::string status = ask("get_status");
    EXPECT_NE(std::string::npos,
              status.find("\"running\": false, \"state\": \"failed\", \"reason\": \"" + words + "\""))
        << status;

    // Once the port is free the next start serves, and the failure is no longer told.
    other.release();
    EXPECT_EQ(kSuccess, ask("start_server"));
    const std::string running = ask("get_status");
    EXPECT_NE(std::string::npos, running.find("\"running\": true, \"state\": \"running\"")) << running;
    EXPECT_NE(std::string::npos, running.find(", \"port\": " + port + " }")) << running;
    EXPECT_EQ(std::string::npos, running.find("reason")) << running;
}

// The state through a server's life, each step seen by the very next get_status.
TEST_F(ServerState, StateFollowsTheServer) {
    const std::string killedWords = "The server ended without being stopped";
    const struct Step {
        const char* what;
        const char* act;  // nullptr: kill the server
        const char* answer;
        std::string state;
    } steps[] = {
        {"never started", nullptr, nullptr, "\"running\": false, \"state\": \"stopped\""},
        {"started", "start_server", kSuccess, "\"running\": true, \"state\": \"running\""},
        {"killed", nullptr, nullptr,
         "\"running\": false, \"state\": \"failed\", \"reason\": \"" + killedWords + "\""},
        {"restarted", "start_server", kSuccess, "\"running\": true, \"state\": \"running\""},
        {"stopped", "stop_server", kSuccess, "\"running\": false, \"state\": \"stopped\""},
        {"failed start", "start_server",
         "{ \"success\": false, \"error_code\": 5018, \"error_msg\": \"Can't start iTunes server\", \"reason\": "
         "\"fake-daapd: No directories specified for library\" }\n",
         "\"running\": false, \"state\": \"failed\", \"reason\": \"fake-daapd: No directories specified for library\""},
        {"a stop ends the failure's report", "stop_server", nullptr, "\"running\": false, \"state\": \"stopped\""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (std::string(s.what) == "failed start") setConfLine("{ \"/share/Music\" }", "{  }");
        if (s.act != nullptr) {
            const std::string answer = ask(s.act);
            if (s.answer != nullptr) {
                EXPECT_EQ(s.answer, answer);
            }
        } else if (std::string(s.what) == "killed") {
            for (int pid : serversOf(root)) kill(pid, SIGKILL);
            for (int i = 0; i < 200 && !serversOf(root).empty(); ++i) usleep(20 * 1000);
        }
        const std::string status = ask("get_status");
        EXPECT_NE(std::string::npos, status.find("{ \"success\": true, " + s.state)) << status;
    }
}

// A second request sees a start in progress, and a start asked meanwhile waits for it and finds
// the server it brought up: one server, never a 31 s failure.
TEST_F(ServerState, StartDuringASlowStart) {
    setenv("FAKE_DAAPD_DELAY_MS", "1500", 1);
    Pending first = start("start_server", 0);
    const std::string during = statusAfter("stopped");
    EXPECT_NE(std::string::npos, during.find("\"state\": \"starting\"")) << during;
    const std::string second = ask("start_server");
    EXPECT_EQ(kSuccess, first.answer());
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5008, \"error_msg\": \"Process is already existed\" }\n", second);
    EXPECT_EQ(1u, serversOf(root).size());
    EXPECT_NE(std::string::npos, ask("get_status").find("\"state\": \"running\""));
}

// A change during a start waits for it and then restarts once: both succeed, one server runs,
// and it was launched after the change was saved.
TEST_F(ServerState, StartAndSetCardAtOnce) {
    setenv("FAKE_DAAPD_DELAY_MS", "800", 1);
    setenv("FAKE_DAAPD_LAUNCHES", root.path("/launches").c_str(), 1);
    Pending starting = start("start_server", 0);
    statusAfter("stopped");  // the start is under way
    Pending change = start("set_card&cardid=0&devid=3", 1);
    EXPECT_EQ(kSuccess, starting.answer());
    EXPECT_EQ(kSuccess, change.answer());
    const std::set<int> servers = serversOf(root);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ(*servers.begin(), std::atoi(root.read(daap::path::kPidFile).c_str()));
    EXPECT_NE(std::string::npos, root.read(daap::path::kConf).find("\tcard = \"hw:0,3\"\n"));
    // The running server read the change: its launch came after it (or it was restarted for it).
    EXPECT_EQ(root.read(daap::path::kChangeSeq), root.read(daap::path::kAppliedSeq).substr(
                                                      root.read(daap::path::kAppliedSeq).find(' ') + 1));
    EXPECT_LE(launches(), 2);
}

// Twenty admins add twenty folders while a restart is pending: every change is saved, each
// answers success, and they share one restart.
TEST_F(ServerState, ConcurrentChangesShareOneRestart) {
    const std::string vol = root.dir() + "/vol";
    root.write(daap::path::kSmbConf, "[global]\nworkgroup = WG\n[Music]\n  path = " + vol + "/Music\n");
    constexpr int kAdmins = 20;
    for (int i = 0; i < kAdmins; ++i) root.mkdirs("/vol/Music/f" + std::to_string(i));
    setenv("FAKE_DAAPD_LAUNCHES", root.path("/launches").c_str(), 1);
    ASSERT_EQ(kSuccess, ask("start_server"));
    ASSERT_EQ(1, launches());

    // Hold the control lock as a long start would, until every change has been saved and waits.
    const std::string lockPath = root.path(daap::path::kControlLock);
    int lockFd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(0, flock(lockFd, LOCK_EX));
    std::vector<Pending> changes;
    changes.reserve(kAdmins);
    for (int i = 0; i < kAdmins; ++i) changes.emplace_back(start("add_dir&dirpath=/Music/f" + std::to_string(i), i, lockFd));
    for (int i = 0; i < 2000 && std::atoi(root.read(daap::path::kChangeSeq).c_str()) < kAdmins; ++i)
        usleep(10 * 1000);
    const int taken = std::atoi(root.read(daap::path::kChangeSeq).c_str());
    close(lockFd);
    ASSERT_EQ(kAdmins, taken);

    for (int i = 0; i < kAdmins; ++i) EXPECT_EQ(kSuccess, changes[i].answer()) << i;
    const std::string conf = root.read(daap::path::kConf);
    for (int i = 0; i < kAdmins; ++i)
        EXPECT_NE(std::string::npos, conf.find("\"" + vol + "/Music/f" + std::to_string(i) + "\"")) << i;
    EXPECT_EQ(1u, serversOf(root).size());
    EXPECT_EQ(2, launches());  // the first start and the one shared restart
    const std::string applied = root.read(daap::path::kAppliedSeq);
    EXPECT_EQ(root.read(daap::path::kPidFile), applied.substr(0, applied.find(' ')) + "\n");
    EXPECT_EQ(std::to_string(kAdmins) + "\n", applied.substr(applied.find(' ') + 1));
}

// The repair of a vanished card keeps the repair, but a read never starts a stopped server; a
// running one is restarted on the repaired card.
TEST_F(ServerState, CardRepairRestartsOnlyARunningServer) {
    testing_support::writeTwoCardAlsaLists(root);
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        root.write(daap::path::kConf, readFile(std::string(DAAP_SOURCE_DIR) + "/app/etc/forked-daapd.conf"));
        setConfLine("#\tcard = \"default\"\n", "\tcard = \"hw:7,0\"\n");
        if (running) {
            ASSERT_EQ(kSuccess, ask("start_server"));
        }
        const int before = std::atoi(root.read(daap::path::kPidFile).c_str());
        const std::string answer = ask("get_current_card_id");
        EXPECT_NE(std::string::npos, answer.find("\"success\": true")) << answer;
        EXPECT_NE(std::string::npos, root.read(daap::path::kConf).find("#\tcard = \"default\"\n"));
        const std::set<int> servers = serversOf(root);
        if (!running) {
            EXPECT_EQ(std::set<int>{}, servers);
            continue;
        }
        ASSERT_EQ(1u, servers.size());
        EXPECT_NE(before, *servers.begin());
    }
}

// The version is kept by the binary's identity: an unchanged binary is not asked again (the
// double's banner changes only with its environment), a replaced one is.
TEST_F(ServerState, VersionIsKeptWhileTheBinaryStaysTheSame) {
    setenv("FAKE_DAAPD_VERSION", "owntone 29.3", 1);
    EXPECT_NE(std::string::npos, ask("get_status").find("\"version\": \"29.3\""));
    setenv("FAKE_DAAPD_VERSION", "owntone 30.1", 1);
    EXPECT_NE(std::string::npos, ask("get_status").find("\"version\": \"29.3\""));
    const std::string bin = root.path(daap::path::kAppDir) + "/bin/forked-daapd";
    testing_support::writeFile(bin + ".new", readFile(bin), 0755);
    ASSERT_EQ(0, rename((bin + ".new").c_str(), bin.c_str()));  // another file: another inode
    EXPECT_NE(std::string::npos, ask("get_status").find("\"version\": \"30.1\""));
    unsetenv("FAKE_DAAPD_VERSION");
}

// A start or stop in progress is believed only while the request that said so lives and holds
// the control lock (as every start and stop does throughout): one that was killed mid-start
// leaves no "starting" behind, also when its id has been taken by another process since.
TEST_F(ServerState, InProgressIsTrustedOnlyWhileItsWriterLives) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string alive = std::to_string(getpid());  // this test: a live process of that id
    const struct {
        const char* what;
        std::string record;
        bool lockHeld;
        std::string state;
    } cases[] = {
        {"starting, writer alive", "starting " + alive + "\n", true, "\"state\": \"starting\" }"},
        {"stopping, writer alive", "stopping " + alive + "\n", true, "\"state\": \"stopping\" }"},
        {"starting, writer gone", "starting " + std::to_string(gone) + "\n", true, "\"state\": \"stopped\" }"},
        {"stopping, writer gone", "stopping " + std::to_string(gone) + "\n", true, "\"state\": \"stopped\" }"},
        {"starting, its id alive but the lock free", "starting " + alive + "\n", false, "\"state\": \"stopped\" }"},
        {"stopping, its id alive but the lock free", "stopping " + alive + "\n", false, "\"state\": \"stopped\" }"},
        {"failed, whoever wrote it", "failed " + std::to_string(gone) + "\nwords", false,
         "\"state\": \"failed\", \"reason\": \"words\" }"},
        {"unreadable record", "bogus 1\n", true, "\"state\": \"stopped\" }"},
    };
    setenv("FAKE_DAAPD_VERSION", "", 1);  // no program and version members after the state
    root.mkdirs("/var/run");
    for (const auto& c : cases) {
        root.write(daap::path::kServerState, c.record);
        daap::UniqueFd lock(open(root.path(daap::path::kControlLock).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(lock.valid());
        if (c.lockHeld) ASSERT_EQ(0, lock.lock(LOCK_EX));
        EXPECT_EQ("{ \"success\": true, \"running\": false, " + c.state + "\n", ask("get_status")) << c.what;
    }
    unsetenv("FAKE_DAAPD_VERSION");
}

// A server that names itself in its pid file long before it listens: start answers only once
// the port accepts, and stop only once the process is gone.
TEST_F(ServerState, AnswersWaitForThePortAndForTheProcessToGo) {
    int port = 0;
    {
        PortHolder probe;  // a port no other test's double uses
        port = probe.port();
    }
    ASSERT_GT(port, 0);
    setConfLine("\tport = 3689\n", "\tport = " + std::to_string(port) + "\n");
    setenv("FAKE_DAAPD_LISTEN_DELAY_MS", "1500", 1);
    setenv("FAKE_DAAPD_STOP_DELAY_MS", "800", 1);
    ASSERT_EQ(kSuccess, ask("start_server"));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    close(fd);
    const std::set<int> servers = serversOf(root);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ(kSuccess, ask("stop_server"));
    const std::string stat = readFile("/proc/" + std::to_string(*servers.begin()) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;  // gone, or only its exit status left
    unsetenv("FAKE_DAAPD_STOP_DELAY_MS");
}

// The output and the ignored types always restart the server for a new value (starting a
// stopped one), but a save that changes nothing leaves the server as it is, running or stopped.
TEST_F(ServerState, ChangesWithNothingToChangeRestartNothing) {
    setenv("FAKE_DAAPD_LAUNCHES", root.path("/launches").c_str(), 1);
    ASSERT_EQ(kSuccess, ask("set_card&cardid=0&devid=3"));
    ASSERT_EQ(kSuccess, ask("edit_ignore_type&types=.db"));
    ASSERT_EQ(kSuccess, ask("stop_server"));
    const int launched = launches();
    struct Case {
        const char* what;
        const char* act;
        bool running;
        int launchesAfter;  // more than before
    } cases[] = {
        {"same card, stopped", "set_card&cardid=0&devid=3", false, 0},
        {"same types, stopped", "edit_ignore_type&types=.db", false, 0},
        {"new card, stopped: started", "set_card&cardid=0&devid=0", true, 1},
        {"same card, running", "set_card&cardid=0&devid=0", true, 1},
        {"same types, running", "edit_ignore_type&types=.db", true, 1},
        {"new types, running: restarted", "edit_ignore_type&types=.db%2C.ini", true, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kSuccess, ask(c.act)) << c.what;
        EXPECT_EQ(c.running ? 1u : 0u, serversOf(root).size()) << c.what;
        EXPECT_EQ(launched + c.launchesAfter, launches()) << c.what;
    }
}
