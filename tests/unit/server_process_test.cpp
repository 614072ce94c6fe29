// Server start and stop through the real control script and the server double.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "basekit.h"
#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "named_child.h"
#include "readiness.h"
#include "test_root.h"

using testing_support::Child;
using testing_support::processState;
using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;

// ---------------------------------------------------------------------------------------
// Seams: the library's calls to the process check, the sleep and the command runner land
// here first (the executable's definitions come before the shared libraries'), are counted,
// and go on to the real ones.
namespace {
struct Seams {
    int checks = 0;
    int sleeps = 0;
    bool otherSleep = false;  // a sleep of anything but the 50 ms poll step
    bool failRunner = false;
    std::vector<std::string> commands;
};
Seams g_seams;

template <typename Fn>
Fn realSymbol(const char* name) {
    void* sym = dlsym(RTLD_NEXT, name);
    if (sym == nullptr) std::abort();
    return reinterpret_cast<Fn>(sym);
}

using CheckFn = int (*)(const char*, int*);
using SleepFn = void (*)(unsigned int);
using SystemFn = int (*)(const char*);

int realCheck(const std::string& pidFile, int* piPid) {
    static CheckFn fn = realSymbol<CheckFn>("_Z13Check_ProcessPKcPi");
    return fn(pidFile.c_str(), piPid);
}
}  // namespace

int Check_Process(const char* pszPidFile, int* piPid) {
    ++g_seams.checks;
    static CheckFn fn = realSymbol<CheckFn>("_Z13Check_ProcessPKcPi");
    return fn(pszPidFile, piPid);
}

void Sleep_MSec(unsigned int uiMSec) {
    ++g_seams.sleeps;
    if (uiMSec != 50) g_seams.otherSleep = true;
    static SleepFn fn = realSymbol<SleepFn>("_Z10Sleep_MSecj");
    fn(uiMSec);
}

extern "C" int system(const char* command) {
    if (command != nullptr) g_seams.commands.push_back(command);
    if (g_seams.failRunner) return -1;
    static SystemFn fn = realSymbol<SystemFn>("system");
    return fn(command);
}

namespace {

void resetSeams() { g_seams = Seams(); }

// Sets an environment variable for one scope (the server double reads its behaviour there).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

bool processGone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    char s = processState(pid);
    return s == 'Z' || s == 'X' || s == '\0';
}

// Whether a SIGTERM waits in the process's pending sets (the kernel sets them during kill()).
bool termPending(pid_t pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    for (const char* key : {"\nSigPnd:", "\nShdPnd:"}) {
        auto at = status.find(key);
        if (at == std::string::npos) continue;
        unsigned long long mask = std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 16);
        if (mask & (1ULL << (SIGTERM - 1))) return true;
    }
    return false;
}

bool serverOnPath() {
    return std::system("command -v forked-daapd >/dev/null 2>&1 || command -v owntone >/dev/null 2>&1") == 0;
}

// The limit for a start or stop that must succeed: the product's own wait, so that a loaded
// machine slows such a test down but cannot fail it.
constexpr int kAmpleMSec = 30000;

// A fresh root with the app and the server double, and counters reset.
class ServerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root.installApp();
        root.installServerDouble();
        resetSeams();
    }

    std::string pidFile() const { return root.path(daap::path::kPidFile); }
    std::string command(const char* action) const {
        return root.dir() + daap::path::kControlScript + " " + action + " > /dev/null 2>&1";
    }
    // The pid of the running server, or -1.
    int runningPid() const {
        int pid = -1;
        return realCheck(pidFile(), &pid) == 0 ? pid : -1;
    }

    TempRoot root;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Start

TEST_F(ServerProcess, StartRunsTheScriptOnceAndTheServerComesUp) {
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    EXPECT_EQ(std::vector<std::string>{command("start")}, g_seams.commands);
    EXPECT_FALSE(g_seams.otherSleep);
    int pid = runningPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(std::to_string(pid) + "\n", root.read(daap::path::kPidFile));
    EXPECT_EQ("forked-daapd\n", readFile("/proc/" + std::to_string(pid) + "/comm"));
}

TEST_F(ServerProcess, StartWhileRunningIsEALREADYAndRunsNothing) {
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int pid = runningPid();
    resetSeams();
    EXPECT_EQ(-EALREADY, Start_iTunesServer(5000));
    EXPECT_TRUE(g_seams.commands.empty());
    EXPECT_EQ(0, g_seams.sleeps);
    EXPECT_EQ(1, g_seams.checks);
    EXPECT_EQ(pid, runningPid());
}

TEST_F(ServerProcess, SlowStartWithinTheLimitSucceeds) {
    ScopedEnv delay("FAKE_DAAPD_DELAY_MS", "1200");
    ASSERT_EQ(0, Start_iTunesServer(10000));
    EXPECT_GT(runningPid(), 0);
}

TEST_F(ServerProcess, StartBeyondTheLimitIsETIME) {
    ScopedEnv delay("FAKE_DAAPD_DELAY_MS", "4000");
    EXPECT_EQ(-ETIME, Start_iTunesServer(500));
    EXPECT_EQ(std::vector<std::string>{command("start")}, g_seams.commands);
}

// No server to launch: nothing of it lives after the script, which the first check sees; no
// limit is waited out.
TEST_F(ServerProcess, NothingLaunchedIsESRCHAtTheFirstCheck) {
    if (serverOnPath()) GTEST_SKIP() << "a media server is installed on this host's PATH";
    unlink((root.path(daap::path::kAppDir) + "/bin/forked-daapd").c_str());
    for (int limit : {-1, 0, 30000}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        resetSeams();
        EXPECT_EQ(-ESRCH, Start_iTunesServer(limit));
        EXPECT_EQ(1u, g_seams.commands.size());
        EXPECT_EQ(1 + 1 + 1, g_seams.checks);  // before the lock, under it, after the script
        EXPECT_EQ(1, g_seams.sleeps);
    }
}

// A server that lives but never names itself waits the limit out, in 50 ms steps: a limit under
// 500 counts as 500, so there is more than one check, and never more than the steps that fit.
TEST_F(ServerProcess, WaitLimitBoundsTheChecks) {
    ScopedEnv delay("FAKE_DAAPD_DELAY_MS", "600000");
    for (int limit : {-1, 0, 499, 1000}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        resetSeams();
        EXPECT_EQ(-ETIME, Start_iTunesServer(limit));
        EXPECT_FALSE(g_seams.otherSleep);
        const int steps = (limit < 500 ? 500 : limit) / 50 + 1;
        EXPECT_LE(g_seams.checks, 1 + steps);
        EXPECT_GE(g_seams.checks, 1 + 2);
        // The silent server is found by its command line and ended, though its pid file is empty.
        ASSERT_EQ(0, Stop_iTunesServer(kAmpleMSec));
    }
}

TEST_F(ServerProcess, StalePidFileDoesNotBlockAStart) {
    Child unrelated = Child::live("sleep");
    Child dead = Child::live("forked-daapd");
    dead.reap();
    for (pid_t stale : {dead.pid(), unrelated.pid()}) {
        SCOPED_TRACE("stale pid " + std::to_string(stale));
        root.write(daap::path::kPidFile, std::to_string(stale) + "\n");
        resetSeams();
        ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
        EXPECT_EQ(1u, g_seams.commands.size());
        int pid = runningPid();
        EXPECT_GT(pid, 0);
        EXPECT_NE(stale, pid);
        ASSERT_EQ(0, Stop_iTunesServer(kAmpleMSec));
    }
    EXPECT_FALSE(processGone(unrelated.pid()));
}

TEST_F(ServerProcess, RunnerFailureIsENOEXECWithoutWaiting) {
    g_seams.failRunner = true;
    EXPECT_EQ(-ENOEXEC, Start_iTunesServer(5000));
    EXPECT_EQ(0, g_seams.sleeps);

    g_seams.failRunner = false;
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int pid = runningPid();
    resetSeams();
    g_seams.failRunner = true;
    EXPECT_EQ(-ENOEXEC, Stop_iTunesServer(5000));
    EXPECT_EQ(0, g_seams.sleeps);
    EXPECT_EQ(pid, runningPid());
}

// ---------------------------------------------------------------------------------------
// Stop

TEST_F(ServerProcess, StopEndsTheRunningServer) {
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int pid = runningPid();
    ASSERT_GT(pid, 0);
    resetSeams();
    ASSERT_EQ(0, Stop_iTunesServer(kAmpleMSec));
    EXPECT_EQ(std::vector<std::string>{command("stop")}, g_seams.commands);
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(-1, runningPid());
}

TEST_F(ServerProcess, SlowStopWithinTheLimitSucceeds) {
    ScopedEnv linger("FAKE_DAAPD_STOP_DELAY_MS", "1200");
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int pid = runningPid();
    ASSERT_EQ(0, Stop_iTunesServer(10000));
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ServerProcess, ServerIgnoringTermMakesStopETIMEAndKeepsRunning) {
    ScopedEnv ignore("FAKE_DAAPD_IGNORE_TERM", "1");
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int pid = runningPid();
    resetSeams();
    EXPECT_EQ(-ETIME, Stop_iTunesServer(500));
    EXPECT_EQ(std::vector<std::string>{command("stop")}, g_seams.commands);
    EXPECT_LE(g_seams.checks, 1 + 500 / 50 + 1);
    // A stop that ran out of time does not force the process down.
    EXPECT_EQ(pid, runningPid());
}

// Whatever the pid file says, when it names no live server stop runs nothing, deletes the
// file, and says so again the second time.
TEST_F(ServerProcess, StopOfAStoppedServerIsESRCHAndDeletesThePidFile) {
    Child unrelated = Child::live("sleep");
    Child zombie = Child::zombie("forked-daapd");
    Child dead = Child::live("forked-daapd");
    dead.reap();
    const struct {
        const char* what;
        std::string content;  // empty: no pid file
    } cases[] = {
        {"no pid file", ""},
        {"dead pid", std::to_string(dead.pid()) + "\n"},
        {"unrelated live process", std::to_string(unrelated.pid()) + "\n"},
        {"zombie", std::to_string(zombie.pid()) + "\n"},
        {"not a number", "forked-daapd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.content.empty()) root.write(daap::path::kPidFile, c.content);
        resetSeams();
        EXPECT_EQ(-ESRCH, Stop_iTunesServer(5000));
        EXPECT_FALSE(root.exists(daap::path::kPidFile));
        EXPECT_TRUE(g_seams.commands.empty());
        EXPECT_EQ(0, g_seams.sleeps);
        EXPECT_EQ(-ESRCH, Stop_iTunesServer(5000));
    }
    EXPECT_FALSE(processGone(unrelated.pid()));
}

// ---------------------------------------------------------------------------------------
// The control script on its own, as the NAS and a person at a shell run it

namespace {
// Runs the installed script with `args`; its exit status, or -1.
int runScript(const TempRoot& root, const std::string& args) {
    std::string cmd = root.dir() + daap::path::kControlScript + " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(ServerProcess, ScriptActionsAndTheirExitStatus) {
    const std::string app = root.path(daap::path::kAppDir);
    const std::string seen = root.dir() + "/seen";
    // Stand-ins that record how they were called.
    writeFile(app + "/bin/daapboot", "#!/bin/sh\necho \"daapboot $*\" >> " + seen + "\nexit 3\n", 0755);
    writeFile(app + "/CONTROL/refresh-devlist.sh", "#!/bin/sh\necho refresh >> " + seen + "\nexit 0\n", 0755);
    const struct {
        const char* args;
        int status;
        const char* recorded;
    } cases[] = {
        {"", 2, ""},
        {"bogus", 2, ""},
        {"START", 2, ""},
        {"init", 3, "daapboot -init\n"},
        {"restart_avahi_bws", 0, "refresh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("action '") + c.args + "'");
        unlink(seen.c_str());
        EXPECT_EQ(c.status, runScript(root, c.args));
        EXPECT_EQ(c.recorded, readFile(seen));
    }
    // Without the refresher the remotes action does nothing and succeeds.
    unlink((app + "/CONTROL/refresh-devlist.sh").c_str());
    EXPECT_EQ(0, runScript(root, "restart_avahi_bws"));
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
}

namespace {
// Runs the control script with `args`, its standard error captured and its output discarded
// (or the reverse); the exit status goes to *pStatus.
std::string scriptOutput(const TempRoot& root, const std::string& args, bool wantStderr, int* pStatus) {
    std::string cmd = root.dir() + daap::path::kControlScript + " " + args +
                      (wantStderr ? " 2>&1 >/dev/null" : " 2>/dev/null");
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (p == nullptr) return out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    *pStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}
}  // namespace

// Like the real server, the double reads its configuration before it daemonizes: a library
// without folders is refused with its reason on standard error, which the script appends to the
// app's log, and no pid file is left.
TEST_F(ServerProcess, TheDoubleRefusesALibraryWithoutFolders) {
    const struct {
        const char* what;
        const char* conf;
    } cases[] = {
        {"an empty folder list", "library {\n\tdirectories = {  }\n}\n"},
        {"no folder-list line", "library {\n\tname = \"x\"\n}\n"},
        {"only a disabled folder list", "library {\n#\tdirectories = { \"/m\" }\n}\n"},
    };
    for (const auto& c : cases) {
        root.write(daap::path::kConf, c.conf);
        unlink(root.path(daap::path::kAppLog).c_str());
        int status = -1;
        scriptOutput(root, "start", true, &status);
        EXPECT_NE(0, status) << c.what;
        const std::string log = root.read(daap::path::kAppLog);
        EXPECT_NE(std::string::npos, log.find("No directories specified for library")) << c.what << ": " << log;
        EXPECT_FALSE(root.exists(daap::path::kPidFile)) << c.what;
    }
}

// The pid file exists, empty, as soon as the launcher returns; the child names itself later.
TEST_F(ServerProcess, TheDoubleCreatesThePidFileBeforeItForks) {
    ScopedEnv delay("FAKE_DAAPD_DELAY_MS", "3000");
    int status = -1;
    scriptOutput(root, "start", true, &status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(root.exists(daap::path::kPidFile));
    EXPECT_EQ("", root.read(daap::path::kPidFile));
    EXPECT_EQ(-1, runningPid()) << "an empty pid file names no running server";
}

// "version" prints the banner of the server "start" would launch; without one it fails.
TEST_F(ServerProcess, ScriptVersionAction) {
    ScopedEnv banner("FAKE_DAAPD_VERSION", "owntone 29.3");
    int status = -1;
    std::string out = scriptOutput(root, "version", false, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, out.find("owntone 29.3\n")) << out;
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
    if (serverOnPath()) return;  // a server on PATH would answer instead
    unlink((root.path(daap::path::kAppDir) + "/bin/forked-daapd").c_str());
    out = scriptOutput(root, "version", false, &status);
    EXPECT_EQ(1, status);
    EXPECT_EQ("", out);
}

TEST_F(ServerProcess, ScriptRefusesAnUnsafeRootAndLaunchesNothing) {
    const std::string bad = root.dir() + "/x;y";
    std::string cmd = "DAAP_ROOT='" + bad + "' " + root.dir() + daap::path::kControlScript + " start >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
    EXPECT_EQ(-1, runningPid());
}

TEST_F(ServerProcess, ScriptStartWithoutAServerFailsAndSaysSo) {
    if (serverOnPath()) GTEST_SKIP() << "a media server is installed on this host's PATH";
    unlink((root.path(daap::path::kAppDir) + "/bin/forked-daapd").c_str());
    std::string err = root.dir() + "/err";
    std::string cmd = root.dir() + daap::path::kControlScript + " start >/dev/null 2>" + err;
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, readFile(err).find("no forked-daapd or owntone")) << readFile(err);
}

// The script signals only a process that is the server, whatever the pid file says.
TEST_F(ServerProcess, ScriptStopLeavesAnUnrelatedProcessAlone) {
    Child server = Child::live("forked-daapd", true);
    Child unrelated = Child::live("sleep", true);
    for (const Child* c : {&unrelated, &server}) {
        root.write(daap::path::kPidFile, std::to_string(c->pid()) + "\n");
        EXPECT_EQ(0, runScript(root, "stop"));
    }
    EXPECT_FALSE(termPending(unrelated.pid()));
    EXPECT_TRUE(termPending(server.pid()));  // the same call does signal the server
    unlink(pidFile().c_str());
}

TEST_F(ServerProcess, ScriptRestartReplacesTheServer) {
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    int before = runningPid();
    ASSERT_GT(before, 0);
    ASSERT_EQ(0, runScript(root, "restart"));
    // The new server writes its pid file just after the script returns: wait for it as the
    // library does, by its own check and poll.
    int after = -1;
    for (int i = 0; i < 20 && after < 0; ++i) {
        Sleep_MSec(500);
        after = runningPid();
    }
    ASSERT_GT(after, 0) << "no server running after restart";
    EXPECT_NE(before, after);
    EXPECT_TRUE(processGone(before));
}

// ---------------------------------------------------------------------------------------
// Root and command line

TEST_F(ServerProcess, InvalidRootIsEINVALAndRunsNothing) {
    const char* bad[] = {"/tmp/a b", "/tmp/x;touch y", "/tmp/$(id)", "/tmp/`id`", "/tmp/a\nb", "/tmp/a'b"};
    for (const char* suffix : bad) {
        SCOPED_TRACE(suffix);
        ScopedEnv env("DAAP_ROOT", suffix);
        resetSeams();
        EXPECT_EQ(-EINVAL, Start_iTunesServer(500));
        EXPECT_EQ(-EINVAL, Stop_iTunesServer(500));
        EXPECT_EQ(-EINVAL, daapctl::runControlScript("restart_avahi_bws", daapctl::kAvahiCmdSize));
        EXPECT_TRUE(g_seams.commands.empty());
        EXPECT_EQ(0, g_seams.checks);
    }
}

// The command fits its buffer exactly as sized for the empty root (80, 79 and 92 characters
// in 82, 81 and 94 bytes); one byte less than the text needs is an overflow, whatever the root.
TEST(ControlCommand, BufferSizesAndOverflow) {
    TempRoot root;
    const std::string roots[] = {"", root.dir(), root.dir() + "/" + std::string(300, 'r')};
    const struct {
        const char* action;
        std::size_t size;
        int ret;
        std::size_t emptyRootLength;
    } cases[] = {
        {"start", daapctl::kStartCmdSize, 0, 80},  {"start", 81, 0, 80}, {"start", 80, -EOVERFLOW, 80},
        {"stop", daapctl::kStopCmdSize, 0, 79},    {"stop", 80, 0, 79},  {"stop", 79, -EOVERFLOW, 79},
        {"restart_avahi_bws", daapctl::kAvahiCmdSize, 0, 92},           {"restart_avahi_bws", 92, -EOVERFLOW, 92},
        {"start", 0, -EOVERFLOW, 80},
    };
    for (const std::string& r : roots) {
        ScopedEnv env("DAAP_ROOT", r);
        for (const auto& c : cases) {
            SCOPED_TRACE("root '" + r + "' action " + c.action + " size " + std::to_string(c.size));
            daapctl::CBuffer cmd;
            ASSERT_EQ(c.ret, daapctl::buildControlCommand(c.action, c.size, &cmd));
            if (c.ret != 0) {
                EXPECT_EQ(nullptr, cmd.get());
                continue;
            }
            std::string expected = r + daap::path::kControlScript + " " + c.action + " > /dev/null 2>&1";
            EXPECT_EQ(expected, std::string(cmd.get()));
            EXPECT_EQ(c.emptyRootLength + r.size(), expected.size());
        }
    }
}

TEST(ControlCommand, RefusesActionWordsTheShellWouldInterpret) {
    TempRoot root;
    for (const char* word : {"", "start;id", "start stop", "START", "$(id)", "stop>x"}) {
        SCOPED_TRACE(word);
        daapctl::CBuffer cmd;
        EXPECT_EQ(-EINVAL, daapctl::buildControlCommand(word, 200, &cmd));
        EXPECT_EQ(nullptr, cmd.get());
    }
}

// ---------------------------------------------------------------------------------------
// The server's own words for a failed start, picked from what it wrote to its log.

TEST(StartFailureWords, PicksTheLastErrorLines) {
    const struct {
        const char* what;
        std::string log;
        std::string words;
    } cases[] = {
        {"OwnTone with its port taken: the FATAL lines, not the exit note",
         "[2026-12-17 21:00:00] [ INFO] [        main (12)]     main: OwnTone version 29.3 taking off\n"
         "[2026-12-17 21:00:01] [FATAL] [       httpd (12)]    httpd: Could not create HTTP server on port 3689 "
         "(server already running?)\n"
         "[2026-12-17 21:00:01] [FATAL] [        main (12)]     main: HTTPd thread failed to start\n"
         "[2026-12-17 21:00:01] [  LOG] [        main (12)]     main: Exiting.\n",
         "httpd: Could not create HTTP server on port 3689 (server already running?)\n"
         "main: HTTPd thread failed to start"},
        {"forked-daapd's form without a thread, only LOG lines: the last three",
         "[2026-12-17 21:00:00] [  LOG]     main: Forked Media Server Version 24.2 taking off\n"
         "[2026-12-17 21:00:00] [ INFO]       db: Database OK\n"
         "[2026-12-17 21:00:00] [  LOG]     main: Error opening pidfile (/x): Permission denied\r\n"
         "[2026-12-17 21:00:00] [ WARN]     main: Could not daemonize\n"
         "[2026-12-17 21:00:00] [  LOG]     main: Exiting.\n",
         "main: Error opening pidfile (/x): Permission denied\nmain: Could not daemonize\nmain: Exiting."},
        {"standard error beside the log's own lines counts as an error",
         "[2026-12-17 21:00:00] [  LOG]     main: starting\nNo directories specified for library\n\n",
         "No directories specified for library"},
        {"more than three errors: the newest three",
         "[a] [FATAL] x: 1\n[a] [FATAL] x: 2\n[a] [FATAL] x: 3\n[a] [FATAL] x: 4\n", "x: 2\nx: 3\nx: 4"},
        {"only notes of no weight", "[a] [ INFO] x: fine\n[a] [DEBUG] x: fine too\n", ""},
        {"nothing written", "", ""},
        {"a last line without its newline", "[a] [FATAL] x: cut", "x: cut"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.words, daapctl::errorWordsOf(c.log)) << c.what;
}

// Only what this start appended is read; a log replaced by a shorter one is read from its start.
TEST(StartFailureWords, ReadsOnlyThisStartsPart) {
    TempRoot root;
    const std::string log = root.dir() + "/server.log";
    writeFile(log, "[a] [FATAL] x: an earlier start\n");
    const off_t from = daapctl::logEnd(log);
    EXPECT_EQ("", daapctl::startFailureWords(log, from));
    writeFile(log, readFile(log) + "[a] [FATAL] x: this start\n");
    EXPECT_EQ("x: this start", daapctl::startFailureWords(log, from));
    writeFile(log, "[a] [FATAL] x: new\n");
    EXPECT_EQ("x: new", daapctl::startFailureWords(log, from + 100));
    EXPECT_EQ("", daapctl::startFailureWords(root.dir() + "/none.log", 0));
}

// The state as the library gives it: the port only for a running server, the reason only for a
// failure, every text the caller's.
TEST_F(ServerProcess, StateGivesThePortOnlyWhileRunning) {
    std::string conf = root.read(daap::path::kConf);
    conf.replace(conf.find("\tport = 3689\n"), 13, "\tport = 3690\n");
    root.write(daap::path::kConf, conf);
    auto state = [](int* running, int* port, std::string* reason) {
        char* s = nullptr;
        char* r = nullptr;
        EXPECT_EQ(0, Get_iTunesServer_State(running, &s, &r, port));
        std::string out = s ? s : "";
        *reason = r ? r : "";
        std::free(s);
        std::free(r);
        return out;
    };
    int running = -1, port = -1;
    std::string reason;
    EXPECT_EQ("stopped", state(&running, &port, &reason));
    EXPECT_EQ(0, running);
    EXPECT_EQ(-1, port);
    EXPECT_EQ("", reason);
    ASSERT_EQ(0, Start_iTunesServer(kAmpleMSec));
    EXPECT_EQ("running", state(&running, &port, &reason));
    EXPECT_EQ(1, running);
    EXPECT_EQ(3690, port);
    port = -1;
    ASSERT_EQ(0, Stop_iTunesServer(kAmpleMSec));
    EXPECT_EQ("stopped", state(&running, &port, &reason));
    EXPECT_EQ(-1, port);
    root.write(daap::path::kPidFile, "999999999\n");
    EXPECT_EQ("failed", state(&running, &port, &reason));
    EXPECT_EQ(-1, port);
    EXPECT_EQ("The server ended without being stopped", reason);
}

// The lines that depend on the server's generation are aligned by every launch, the restart of a
// change included: a file last saved for OwnTone keeps its password's protection under 24.2 (the
// double names itself 24.2), which refuses an enabled trusted_networks line.
TEST_F(ServerProcess, EveryLaunchAlignsTheGenerationLines) {
    const std::string enabled = "\ttrusted_networks = { \"localhost\" }\n";
    std::string conf = root.read(daap::path::kConf);
    const size_t library = conf.find("library {\n");
    ASSERT_NE(std::string::npos, library);
    conf.insert(library + 10, "\tpassword = \"s3cret\"\n");
    const size_t general = conf.find("general {\n");
    ASSERT_NE(std::string::npos, general);
    const std::string forOwnTone = conf.insert(general + 10, enabled);
    struct Launch {
        const char* what;
        int (*run)();
    } launches[] = {
        {"start", [] { return Start_iTunesServer(kAmpleMSec); }},
        {"restart of a change", [] { return Restart_iTunesServer(0, kAmpleMSec); }},
    };
    for (const Launch& l : launches) {
        root.write(daap::path::kConf, forOwnTone);
        EXPECT_EQ(0, l.run()) << l.what;
        const std::string now = root.read(daap::path::kConf);
        EXPECT_EQ(std::string::npos, now.find(enabled)) << l.what << ":\n" << now;
        EXPECT_NE(std::string::npos, now.find("\tpassword = \"s3cret\"\n")) << l.what;
    }
    EXPECT_EQ(0, Stop_iTunesServer(kAmpleMSec));
}
