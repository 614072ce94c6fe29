// The system's fixed paths, each written once, and their resolution under $DAAP_ROOT.
#pragma once

#include <string>

#include "root_path.h"

namespace daap {

// Every fixed path of the system. On the NAS DAAP_ROOT is empty and these are used as they stand.
namespace path {
inline constexpr char kAppDir[] = "/usr/local/Wharfstock/itunes-server";
inline constexpr char kConfDir[] = "/usr/local/Wharfstock/itunes-server/etc";
inline constexpr char kConf[] = "/usr/local/Wharfstock/itunes-server/etc/forked-daapd.conf";
// Serialises read-modify-write changes of the configuration; the configuration itself is
// replaced by rename, so it cannot carry the lock.
inline constexpr char kConfLock[] = "/usr/local/Wharfstock/itunes-server/etc/.forked-daapd.conf.lock";
// Held by a pairing from its sweep of leftovers to the removal of its own file, so one pairing
// never sweeps the live file of another.
inline constexpr char kPairingLock[] = "/usr/local/Wharfstock/itunes-server/etc/.pairing.lock";
// What became of the last pairing handed to the server (get_pairing).
inline constexpr char kPairingRecord[] = "/usr/local/Wharfstock/itunes-server/etc/.pairing";
inline constexpr char kDevList[] = "/usr/local/Wharfstock/itunes-server/etc/devlist";
inline constexpr char kAppAsoundConf[] = "/usr/local/Wharfstock/itunes-server/etc/asound.conf";
inline constexpr char kControlScript[] = "/usr/local/Wharfstock/itunes-server/CONTROL/start-stop.sh";
inline constexpr char kAppVarDir[] = "/usr/local/Wharfstock/itunes-server/var/";
inline constexpr char kAppLog[] = "/usr/local/Wharfstock/itunes-server/var/forked-daapd.log";
inline constexpr char kSongsDb[] = "/usr/local/Wharfstock/itunes-server/var/songs3.db";
inline constexpr char kBuiltinLog[] = "/usr/builtin/var/log/forked-daapd.log";
inline constexpr char kPidFile[] = "/var/run/forked-daapd.pid";
// Held for the whole of a start, stop or restart, by the library or the control script.
inline constexpr char kControlLock[] = "/var/run/forked-daapd.control.lock";
// What a start or stop in progress, or the last failed start, left for other requests to see.
inline constexpr char kServerState[] = "/var/run/forked-daapd.state";
// How many changes were saved, and which of them the running server has read.
inline constexpr char kChangeSeq[] = "/var/run/forked-daapd.changes";
inline constexpr char kAppliedSeq[] = "/var/run/forked-daapd.applied";
// The server binary's "-v" banner, kept while the binary stays the same file.
inline constexpr char kVersionCache[] = "/var/run/forked-daapd.version";
// Line counts of the server's log by offset, so a log window need not count the whole log.
inline constexpr char kLogIndex[] = "/var/run/forked-daapd.log.index";
inline constexpr char kNasConf[] = "/etc/nas.conf";
inline constexpr char kAsoundConf[] = "/etc/asound.conf";
inline constexpr char kSmbConf[] = "/usr/builtin/etc/samba/smb.conf";
// Platform stand-ins.
inline constexpr char kSessionDir[] = "/var/run/websession";
inline constexpr char kNasMode[] = "/etc/nas_mode.conf";
inline constexpr char kAppStatusDir[] = "/var/run/wharfstock/apps";
inline constexpr char kAlsaCards[] = "/proc/asound/cards";
inline constexpr char kAlsaPcm[] = "/proc/asound/pcm";
}  // namespace path

// $DAAP_ROOT + fixed. Empty when the root is invalid; callers treat that as -EINVAL.
std::string resolve(const char* fixed);

// The one log of the server, for the log window, the download, the boot size cap and the
// control script alike: the file the server's configuration names in `logfile` (the last such
// line, as the server reads it), else the shipped path kAppLog. A configured path not already
// under $DAAP_ROOT is taken as a NAS path and relocated under it. The platform's own log
// (kBuiltinLog) is never this log. Empty when the root is invalid.
std::string serverLogPath();
// The `logfile` value of one configuration text; empty when it names no absolute path.
// (The control script applies the same rule with sed: keep the two alike.)
std::string logfileSetting(const std::string& confText);
// The part of a path read from a file (a library folder) that lies below $DAAP_ROOT, so that a
// relocated NAS names its folders as the NAS itself would (<root>/volume1/Music -> /volume1/Music).
// The path as it stands when the root is empty or invalid, or the path is not inside it.
const char* belowRoot(const char* path);

}  // namespace daap
