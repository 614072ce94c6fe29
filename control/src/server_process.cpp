// Starting, stopping and restarting the media server: one holder of the control lock at a time, waiting until the server serves or is gone.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit.h"
#include "c_boundary.h"
#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "readiness.h"
#include "server_state.h"

namespace {

// Short steps: a start is answered as soon as the server serves, not on a coarse beat.
constexpr unsigned int kPollMSec = 50;
constexpr int kMinWaitMSec = 500;

// The server's words for the last start this process ran that failed; empty after a success.
std::string s_failureWords;

bool isRunning(const std::string& pidFile, int* piPid) { return Check_Process(pidFile.c_str(), piPid) == 0; }

long long nowMSec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A wait limit as the callers give it: under 500 ms (zero, negative) counts as 500.
class Deadline {
public:
    explicit Deadline(int iTimeoutMSec)
        : m_end(nowMSec() + (iTimeoutMSec < kMinWaitMSec ? kMinWaitMSec : iTimeoutMSec)) {}
    bool passed() const { return nowMSec() > m_end; }

private:
    long long m_end;
};

// Runs the script while this process holds the control lock, telling the script so.
int runScriptLocked(const char* pszAction, std::size_t uEmptyRootSize) {
    setenv(daapctl::kLockHeldEnv, "1", 1);
    int ret = daapctl::runControlScript(pszAction, uEmptyRootSize);
    unsetenv(daapctl::kLockHeldEnv);
    return ret;
}

// Polls until the server named by the pid file serves on the port (0), until nothing of the
// server lives any more (-ESRCH: it exited, or was never launched), or until the deadline
// (-ETIME). Serving means holding a listening socket on the port; where the server's
// descriptors cannot be looked at, a connection accepted on loopback counts, unless something
// else already accepted there before the launch.
int waitUntilServing(const std::string& pidFile, int port, bool portTakenBefore, const Deadline& deadline,
                     int* piPid) {
    for (;;) {
        Sleep_MSec(kPollMSec);
        *piPid = -1;
        if (isRunning(pidFile, piPid)) {
            bool known = false;
            if (daapctl::holdsListener(*piPid, port, &known)) return 0;
            if (!known && !portTakenBefore && daapctl::acceptsOnLoopback(port)) return 0;
        } else if (daapctl::serverProcesses(pidFile).empty()) {
            return -ESRCH;
        }
        if (deadline.passed()) return -ETIME;
    }
}

// Polls until neither the pid file nor any process launched for it names a live server, and
// every process that did before the stop has ended (one on its way out may no longer show the
// command line that names it).
int waitUntilGone(const std::string& pidFile, const std::vector<pid_t>& stopped, const Deadline& deadline) {
    for (;;) {
        Sleep_MSec(kPollMSec);
        int iPid = -1;
        bool ended = !isRunning(pidFile, &iPid) && daapctl::serverProcesses(pidFile).empty();
        for (pid_t pid : stopped) ended = ended && daapctl::processEnded(pid);
        if (ended) return 0;
        if (deadline.passed()) return -ETIME;
    }
}

// A start with the control lock held.
int startLocked(const std::string& pidFile, int iTimeoutMSec) {
    int iPid = -1;
    if (isRunning(pidFile, &iPid)) return -EALREADY;

    // Generation-dependent configuration lines are brought in line with the server about to
    // start, once per start (and so once per restart): a password keeps its protection
    // whichever generation runs. A file that cannot be aligned is not served unprotected.
    if (int aligned = Align_iTunesServer_Generation_Lines()) return aligned;

    daapctl::writeState(daapctl::Phase::Starting);
    // Read before the launch: the server reads a configuration at least this new.
    const long long llChanges = daapctl::newestChangeNumber();
    const std::string log = daap::serverLogPath();
    const off_t logFrom = daapctl::logEnd(log);
    const int port = daapctl::configuredPort();
    const bool portTakenBefore = daapctl::acceptsOnLoopback(port);
    const Deadline deadline(iTimeoutMSec);

    int ret = runScriptLocked("start", daapctl::kStartCmdSize);
    if (ret == 0) ret = waitUntilServing(pidFile, port, portTakenBefore, deadline, &iPid);
    if (ret == 0) {
        daapctl::recordApplied(iPid, llChanges);
        daapctl::writeState(daapctl::Phase::None);
        s_failureWords.clear();
        return 0;
    }
    s_failureWords = daapctl::startFailureWords(log, logFrom);
    daapctl::writeState(daapctl::Phase::Failed, s_failureWords);
    return ret;
}

// A stop of a running server with the control lock held.
int stopLocked(const std::string& pidFile, int iTimeoutMSec) {
    daapctl::writeState(daapctl::Phase::Stopping);
    const Deadline deadline(iTimeoutMSec);
    std::vector<pid_t> stopped = daapctl::serverProcesses(pidFile);
    int iPid = -1;
    if (isRunning(pidFile, &iPid)) stopped.push_back(iPid);
    int ret = runScriptLocked("stop", daapctl::kStopCmdSize);
    if (ret == 0) ret = waitUntilGone(pidFile, stopped, deadline);
    // Stopped, or still running after the limit: either way no failure is left to tell.
    daapctl::writeState(daapctl::Phase::None);
    return ret;
}

bool anythingOfTheServerLives(const std::string& pidFile) {
    int iPid = -1;
    return isRunning(pidFile, &iPid) || !daapctl::serverProcesses(pidFile).empty();
}

}  // namespace

extern "C" int Start_iTunesServer(int iTimeoutMSec) try {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    int iPid = -1;
    if (isRunning(pidFile, &iPid)) return -EALREADY;

    // A start or stop in progress is waited for; then this start sees what it left.
    daapctl::ControlLock lock;
    if (lock.status() != 0) return lock.status();
    return startLocked(pidFile, iTimeoutMSec);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Stop_iTunesServer(int iTimeoutMSec) try {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    daapctl::ControlLock lock;
    if (lock.status() != 0) return lock.status();
    if (!anythingOfTheServerLives(pidFile)) {
        // Under the lock no start is between its empty pid file and its pid, so whatever the
        // file still holds names no server of ours.
        unlink(pidFile.c_str());
        daapctl::writeState(daapctl::Phase::None);  // a stop also ends a failure's report
        return -ESRCH;
    }
    return stopLocked(pidFile, iTimeoutMSec);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Restart_iTunesServer(int iOnlyIfRunning, int iTimeoutMSec) try {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    // The caller's change is in place: its number orders it before every later launch.
    const long long llMine = daapctl::takeChangeNumber();
    int iPid = -1;
    const daapctl::Phase phase = daapctl::readState().phase;
    const bool busy = phase == daapctl::Phase::Starting || phase == daapctl::Phase::Stopping;
    if (iOnlyIfRunning && !busy && !isRunning(pidFile, &iPid)) return 0;  // read at the next start

    daapctl::ControlLock lock;
    if (lock.status() != 0) return lock.status();
    iPid = -1;
    if (isRunning(pidFile, &iPid)) {
        // Shared: the server that runs was launched after this change was saved.
        if (llMine >= 0 && daapctl::appliedNumber(iPid) >= llMine) return 0;
        int ret = stopLocked(pidFile, iTimeoutMSec);
        // A stop that ran out of time leaves the server running: the start would find it.
        if (ret == -ETIME) return -EALREADY;
        if (ret != 0) return ret;
    } else if (iOnlyIfRunning && daapctl::readState().phase != daapctl::Phase::Failed) {
        return 0;  // stopped on purpose while this change waited: it is read at the next start
    } else if (!daapctl::serverProcesses(pidFile).empty()) {
        // A server launched but not named by its pid file (a start that ran out of time).
        int ret = stopLocked(pidFile, iTimeoutMSec);
        if (ret == -ETIME) return -EALREADY;
        if (ret != 0) return ret;
    }
    return startLocked(pidFile, iTimeoutMSec);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Contract: on 0 *ppszWords is the caller's (free); on any other result nothing is written.
extern "C" int Get_iTunesServer_Start_Failure(char** ppszWords) try {
    if (ppszWords == nullptr) return -EINVAL;
    if (s_failureWords.empty()) return -ENOENT;
    char* words = strdup(s_failureWords.c_str());
    if (words == nullptr) return -ENOMEM;
    *ppszWords = words;
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
