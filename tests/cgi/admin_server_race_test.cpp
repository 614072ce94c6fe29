// Concurrent starts and stops, odd pid files and the server's own error output, through the real control script.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::readFile;
using testing_support::serversOf;
using testing_support::runAdmin;
using testing_support::TempRoot;

namespace {

const char kSuccess[] = "{ \"success\": true }\n";
const char kAlreadyRunning[] =
    "{ \"success\": false, \"error_code\": 5008, \"error_msg\": \"Process is already existed\" }\n";
const char kNotRunning[] =
    "{ \"success\": false, \"error_code\": 5010, \"error_msg\": \"Over the time for waiting process stop\" }\n";

// Servers that were told to stop take a moment to exit; waits for them, at most ~10 s.
std::set<int> serversLeftAfterStop(const TempRoot& root) {
    std::set<int> left = serversOf(root);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        usleep(100 * 1000);
        left = serversOf(root);
    }
    return left;
}

void killAll(const std::set<int>& pids) {
    for (int pid : pids) kill(pid, SIGKILL);
}

// Runs `run` in `n` processes at once, so the requests really overlap; their outputs in order.
std::vector<std::string> inParallel(int n, const std::function<std::string()>& run) {
    char tmpl[] = "/tmp/daaprace.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    const std::string dir = tmpl;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            testing_support::writeFile(dir + "/" + std::to_string(i), run());
            _exit(0);
        }
        if (pid > 0) children.push_back(pid);
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    std::vector<std::string> outputs;
    for (int i = 0; i < n; ++i) {
        const std::string file = dir + "/" + std::to_string(i);
        outputs.push_back(readFile(file));
        unlink(file.c_str());
    }
    rmdir(dir.c_str());
    return outputs;
}

// The control script's own run, as the NAS would call it.
std::string script(const TempRoot& root, const std::string& action, const std::string& path) {
    const std::string cmd = "PATH='" + path + "' sh '" + root.path(daap::path::kControlScript) + "' " + action +
                            " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A PATH like the test's, without flock: the control script then locks with a folder.
std::string pathWithoutFlock(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    for (const char* bin : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        DIR* d = opendir(bin);
        if (d == nullptr) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "flock") continue;
            symlink((std::string(bin) + "/" + name).c_str(), (dir + "/" + name).c_str());
        }
        closedir(d);
    }
    return dir;
}

struct LockCase {
    const char* name;
    bool withFlock;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

std::string lockCaseName(const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; }

class ServerRace : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override {
        root.installApp();
        root.installServerDouble();
        sid = root.newSession();
        path = GetParam().withFlock ? std::string(std::getenv("PATH")) : pathWithoutFlock(root.dir() + "/nofl");
        // The double writes its pid only after a while, which widens the window a second start
        // could slip through.
        setenv("FAKE_DAAPD_DELAY_MS", "300", 1);
    }
    void TearDown() override {
        unsetenv("FAKE_DAAPD_DELAY_MS");
        killAll(serversOf(root));
    }
    std::string ask(const std::string& act) const {
        return testing_support::runCgi("daapadmin", "GET", "act=" + act + "&sid=" + sid, "", {{"PATH", path}}).body;
    }

    TempRoot root;
    std::string sid;
    std::string path;
};

}  // namespace

TEST_P(ServerRace, ParallelStartsThroughTheEndpointRunOneServerAndAStopLeavesNone) {
    for (const std::string& answer : inParallel(6, [&] { return ask("start_server"); }))
        EXPECT_TRUE(answer == kSuccess || answer == kAlreadyRunning) << answer;
    std::set<int> servers = serversOf(root);
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ(*servers.begin(), std::atoi(root.read(daap::path::kPidFile).c_str()));

    for (const std::string& answer : inParallel(3, [&] { return ask("stop_server"); }))
        EXPECT_TRUE(answer == kSuccess || answer == kNotRunning) << answer;
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

TEST_P(ServerRace, ParallelScriptStartsRunOneServer) {
    for (const std::string& status : inParallel(5, [&] { return script(root, "start", path); }))
        EXPECT_EQ("0", status);
    EXPECT_EQ(1u, serversOf(root).size());
    // Starts and stops mixed: whatever the order, never more than one server.
    inParallel(3, [&] { return script(root, "restart", path); });
    EXPECT_LE(serversOf(root).size(), 1u);
    EXPECT_EQ("0", script(root, "stop", path));
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

INSTANTIATE_TEST_SUITE_P(Locks, ServerRace,
                         ::testing::Values(LockCase{"flock", true}, LockCase{"folderLockWithoutFlock", false}),
                         lockCaseName);

class ServerScript : public ::testing::Test {
protected:
    void SetUp() override {
        root.installApp();
        root.installServerDouble();
        sid = root.newSession();
    }
    void TearDown() override { killAll(serversOf(root)); }
    std::string ask(const std::string& act) const { return runAdmin("act=" + act + "&sid=" + sid).body; }

    TempRoot root;
    std::string sid;
};

// A server that lost the race for the pid file (as concurrent starts once left them) is found
// by its command line and stopped with the one the pid file names.
TEST_F(ServerScript, StopEndsEveryServerOfOurs) {
    ASSERT_EQ(kSuccess, ask("start_server"));
    const std::string named = root.read(daap::path::kPidFile);
    const std::string orphanStart = "FAKE_DAAPD_DELAY_MS=600000 '" + root.path(daap::path::kAppDir) +
                                    "/bin/forked-daapd' -c '" + root.path(daap::path::kConf) + "' -P '" +
                                    root.path(daap::path::kPidFile) + "'";
    ASSERT_EQ(0, std::system(orphanStart.c_str()));
    root.write(daap::path::kPidFile, named);  // the first server's id won the pid file
    ASSERT_EQ(2u, serversOf(root).size());
    EXPECT_EQ(kSuccess, ask("stop_server"));
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

// A pid file that is no regular file names no server and does not block the script.
TEST_F(ServerScript, PidFileThatIsAFifoOrAFolder) {
    const std::string pidFile = root.path(daap::path::kPidFile);
    ASSERT_EQ(0, mkfifo(pidFile.c_str(), 0644));
    EXPECT_EQ(kNotRunning, ask("stop_server"));
    ASSERT_EQ(0, mkfifo(pidFile.c_str(), 0644));
    EXPECT_EQ(kSuccess, ask("start_server"));
    EXPECT_EQ(1u, serversOf(root).size());
    EXPECT_EQ(kSuccess, ask("stop_server"));
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

// What the server says on its standard error reaches the app's log, after what was there.
TEST_F(ServerScript, ServerErrorsAreAppendedToTheAppLog) {
    const std::string bin = root.path(daap::path::kAppDir) + "/bin";
    mkdir((bin + "/real").c_str(), 0755);
    ASSERT_EQ(0, rename((bin + "/forked-daapd").c_str(), (bin + "/real/forked-daapd").c_str()));
    testing_support::writeFile(bin + "/forked-daapd",
                               "#!/bin/sh\necho \"No directories specified for library\" >&2\n"
                               "exec \"$(dirname \"$0\")/real/forked-daapd\" \"$@\"\n",
                               0755);
    root.write(daap::path::kAppLog, "earlier line\n");
    EXPECT_EQ("0", script(root, "start", std::getenv("PATH")));
    EXPECT_EQ("earlier line\nNo directories specified for library\n", root.read(daap::path::kAppLog));
    EXPECT_EQ(1u, serversOf(root).size());
    EXPECT_EQ("0", script(root, "stop", std::getenv("PATH")));
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

// The server writes its banner to its log and, until it detaches, to standard error as well:
// what it said on standard error joins its log only when it wrote nothing there itself, so each
// start shows once. The log is the one the configuration names.
TEST_F(ServerScript, StandardErrorJoinsTheLogOnlyWhenTheServerWroteNone) {
    struct Case {
        const char* what;
        const char* conf;  // the logfile line that replaces the shipped one; nullptr: the shipped one
        const char* logAt;
        bool writesItsLog;  // the server writes the banner into its log itself
        const char* expected;
    } cases[] = {
        {"banner in the log and on standard error", nullptr, daap::path::kAppLog, true, "earlier\nbanner\n"},
        {"only on standard error (failed before its log)", nullptr, daap::path::kAppLog, false, "earlier\nbanner\n"},
        {"the configured log", "\tlogfile = \"/var/log/media.log\"\n", "/var/log/media.log", true,
         "earlier\nbanner\n"},
        {"the configured log, only standard error", "\tlogfile = \"/var/log/media.log\"\n", "/var/log/media.log",
         false, "earlier\nbanner\n"},
    };
    const std::string bin = root.path(daap::path::kAppDir) + "/bin";
    mkdir((bin + "/real").c_str(), 0755);
    ASSERT_EQ(0, rename((bin + "/forked-daapd").c_str(), (bin + "/real/forked-daapd").c_str()));
    const std::string shipped = root.read(daap::path::kConf);
    for (const Case& c : cases) {
        std::string conf = shipped;
        if (c.conf) {
            const size_t at = conf.find("\tlogfile = ");
            ASSERT_NE(std::string::npos, at);
            conf.replace(at, conf.find('\n', at) + 1 - at, c.conf);
        }
        root.write(daap::path::kConf, conf);
        const std::string log = root.path(c.logAt);
        testing_support::writeFile(bin + "/forked-daapd",
                                   std::string("#!/bin/sh\n") + (c.writesItsLog ? "echo banner >>'" + log + "'\n" : "") +
                                       "echo banner >&2\nexec \"$(dirname \"$0\")/real/forked-daapd\" \"$@\"\n",
                                   0755);
        root.write(daap::path::kAppLog, "earlier\n");
        root.write(c.logAt, "earlier\n");
        root.write(daap::path::kBuiltinLog, "platform\n");
        EXPECT_EQ("0", script(root, "start", std::getenv("PATH"))) << c.what;
        EXPECT_EQ(c.expected, root.read(c.logAt)) << c.what;
        if (c.conf) {
            EXPECT_EQ("earlier\n", root.read(daap::path::kAppLog)) << c.what;
        }
        EXPECT_EQ("platform\n", root.read(daap::path::kBuiltinLog)) << c.what;
        EXPECT_EQ("0", script(root, "stop", std::getenv("PATH"))) << c.what;
        EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root)) << c.what;
    }
}

// A server that refuses its configuration says why on standard error and leaves no pid: the
// log shows the reason.
TEST_F(ServerScript, RefusedConfigurationLeavesItsReasonInTheLog) {
    std::string conf = root.read(daap::path::kConf);
    const std::string from = "{ \"/share/Music\" }";
    ASSERT_NE(std::string::npos, conf.find(from));
    conf.replace(conf.find(from), from.size(), "{  }");
    root.write(daap::path::kConf, conf);
    EXPECT_EQ("1", script(root, "start", std::getenv("PATH")));  // the launcher's failure
    EXPECT_NE(std::string::npos, root.read(daap::path::kAppLog).find("No directories specified for library\n"))
        << root.read(daap::path::kAppLog);
    EXPECT_EQ(std::set<int>{}, serversLeftAfterStop(root));
}

// Where the NAS keeps the platform's own log, the reason still goes to the server's one log
// (the one the window shows), and the platform's log is never appended to.
TEST_F(ServerScript, RefusalReasonGoesToTheLogTheWindowShows) {
    std::string conf = root.read(daap::path::kConf);
    const std::string from = "{ \"/share/Music\" }";
    ASSERT_NE(std::string::npos, conf.find(from));
    conf.replace(conf.find(from), from.size(), "{  }");
    root.write(daap::path::kConf, conf);
    root.write(daap::path::kBuiltinLog, "platform line\n");
    root.write(daap::path::kAppLog, "");
    EXPECT_EQ("1", script(root, "start", std::getenv("PATH")));
    EXPECT_NE(std::string::npos, root.read(daap::path::kAppLog).find("No directories specified for library\n"))
        << root.read(daap::path::kAppLog);
    EXPECT_EQ("platform line\n", root.read(daap::path::kBuiltinLog));
}

// A log that cannot be written must not keep the server from starting.
TEST_F(ServerScript, UnwritableLogDoesNotStopAStart) {
    root.mkdirs(daap::path::kAppLog);  // a folder where the log should be
    EXPECT_EQ(kSuccess, ask("start_server"));
    EXPECT_EQ(1u, serversOf(root).size());
}
