// What one request leaves for the others about the server: the control lock, the state of a start or stop in progress, the change sequence.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "unique_fd.h"

namespace daapctl {

// The control lock: one holder at a time for a whole start, stop or restart, including its
// wait. The control script takes the same flock on the same file, so a script run from a shell
// or at boot waits for the library and the other way round; while the library holds it, it
// runs the script with DAAP_CONTROL_LOCK_HELD=1, which tells the script not to wait for itself.
class ControlLock {
public:
    ControlLock();  // waits until the lock is held
    ControlLock(const ControlLock&) = delete;
    ControlLock& operator=(const ControlLock&) = delete;
    // 0 when held, else the negated errno (the lock file could not be made or opened).
    int status() const { return m_status; }

private:
    int m_status = 0;
    daap::UniqueFd m_fd;
};

// The environment variable by which the script learns that its caller holds the lock.
inline constexpr char kLockHeldEnv[] = "DAAP_CONTROL_LOCK_HELD";

// Live server processes launched for this pid file: those whose command line holds "-P <pid file>"
// and whose name is forked-daapd or owntone, zombies left out. Finds a server between its fork and
// its pid file, and one whose pid file is gone, as the control script does.
std::vector<pid_t> serverProcesses(const std::string& pidFile);

// Whether the process has ended: it is gone, or a zombie waiting to be reaped. A process on its
// way out may already show an empty command line while it still lives.
bool processEnded(pid_t pid);

// A start or stop in progress is told by the one doing it; a failed start stays told until the
// next successful start or a stop. Never trusted for a phase in progress once its writer is gone.
enum class Phase { None, Starting, Stopping, Failed };

struct StateRecord {
    Phase phase = Phase::None;
    pid_t writer = 0;
    std::string reason;  // Failed only
};

// Writes the record (replacing the file in one rename); Phase::None removes it. Best effort: a
// state that cannot be written costs only what a second request sees.
void writeState(Phase phase, const std::string& reason = std::string());
// The record as the file holds it; Phase::None when there is none or it cannot be read. A
// Starting or Stopping record whose writer no longer lives reads as None.
StateRecord readState();

// The change sequence. Every change that needs a restart takes the next number after its
// configuration was renamed into place; a start reads the newest number just before it launches
// the server and records it against that server's pid once the server serves. A change whose
// number the running server has recorded needs no restart of its own.
long long takeChangeNumber();
long long newestChangeNumber();
void recordApplied(pid_t server, long long number);
// The number the server with this pid read at its start; -1 when it recorded none.
long long appliedNumber(pid_t server);

// A small file of ours whole (at most 4 KiB; a regular file only, never through a link), or
// empty; and its replacement in one rename, so a reader sees the old text or the new, never
// half (best effort: folders above it are made, a failure leaves the old text).
std::string readSmallFile(const std::string& path);
void replaceSmallFile(const std::string& path, const std::string& content);

// The DAAP port the configuration names (the library section's "port"), 3689 when it names none.
int configuredPort();

}  // namespace daapctl
