// The server's live state for the settings page, told from files and the process table alone (no process started).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit.h"
#include "c_boundary.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "server_state.h"

namespace {

constexpr char kEndedWords[] = "The server ended without being stopped";

// A pid file that still names an id while no server lives: the server did not end through a
// stop (it removes its pid file then, and a stop removes a stale one), so it crashed or was killed.
bool leftAPid(const std::string& pidFile) {
    FILE* f = std::fopen(pidFile.c_str(), "re");
    if (f == nullptr) return false;
    char buf[32] = {0};
    std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return got > 0 && std::atoi(buf) > 0;
}

char* copyOf(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

// Contract: on 0 *ppszState is the caller's (free) and so is *ppszReason when it is not null
// (written only for "failed" with words to tell); *piPort is written only for "running".
extern "C" int Get_iTunesServer_State(int* piRunning, char** ppszState, char** ppszReason, int* piPort) try {
    if (piRunning == nullptr || ppszState == nullptr || ppszReason == nullptr || piPort == nullptr) return -EINVAL;
    const std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (pidFile.empty()) return -EINVAL;

    int iPid = 0;
    const bool running = Check_Process(pidFile.c_str(), &iPid) == 0;
    const daapctl::StateRecord record = daapctl::readState();
    std::string state, reason;
    if (record.phase == daapctl::Phase::Starting) {
        state = "starting";
    } else if (record.phase == daapctl::Phase::Stopping) {
        state = "stopping";
    } else if (running) {
        state = "running";
    } else if (record.phase == daapctl::Phase::Failed) {
        state = "failed";
        reason = record.reason;
    } else if (leftAPid(pidFile) && daapctl::serverProcesses(pidFile).empty()) {
        state = "failed";
        reason = kEndedWords;
    } else {
        state = "stopped";
    }

    char* pszState = copyOf(state);
    char* pszReason = reason.empty() ? nullptr : copyOf(reason);
    if (pszState == nullptr || (!reason.empty() && pszReason == nullptr)) {
        std::free(pszState);
        std::free(pszReason);
        return -ENOMEM;
    }
    *piRunning = running ? 1 : 0;
    *ppszState = pszState;
    *ppszReason = pszReason;
    if (state == "running") *piPort = daapctl::configuredPort();
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
