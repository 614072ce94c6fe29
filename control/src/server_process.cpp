// Starting and stopping the media server: run the control script, then watch its pid file.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "c_boundary.h"
#include "basekit.h"
#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"

namespace {

constexpr unsigned int kPollMSec = 500;
constexpr int kMinWaitMSec = 500;

bool isRunning(const std::string& pidFile, int* piPid) { return Check_Process(pidFile.c_str(), piPid) == 0; }

// Polls every 500 ms until the server is in the wanted state or more than the limit has
// passed: at most floor(T/500)+1 checks. *piPid keeps what the last check left in it.
void waitForState(const std::string& pidFile, bool bWantRunning, int iTimeoutMSec, int* piPid) {
    const long long llLimit = iTimeoutMSec < kMinWaitMSec ? kMinWaitMSec : iTimeoutMSec;
    long long llElapsed = 0;  // wide, so a limit near INT_MAX cannot wrap the sum
    for (;;) {
        Sleep_MSec(kPollMSec);
        if (isRunning(pidFile, piPid) == bWantRunning) return;
        llElapsed += kPollMSec;
        if (llElapsed > llLimit) return;
    }
}

}  // namespace

extern "C" int Start_iTunesServer(int iTimeoutMSec) try {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    int iPid = -1;
    if (isRunning(pidFile, &iPid)) return -EALREADY;
    if (int aligned = Align_iTunesServer_Generation_Lines()) return aligned;

    int ret = daapctl::runControlScript("start", daapctl::kStartCmdSize);
    if (ret != 0) return ret;

    waitForState(pidFile, true, iTimeoutMSec, &iPid);
    return iPid < 0 ? -ETIME : 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Stop_iTunesServer(int iTimeoutMSec) try {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    int iPid = -1;
    if (!isRunning(pidFile, &iPid)) {
        // Whatever id a stale pid file still holds, it names no server of ours.
        unlink(pidFile.c_str());
        return -ESRCH;
    }

    int ret = daapctl::runControlScript("stop", daapctl::kStopCmdSize);
    if (ret != 0) return ret;

    waitForState(pidFile, false, iTimeoutMSec, &iPid);
    return iPid > 0 ? -ETIME : 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
