// Pieces of remote pairing and discovery that are exercised on their own (no script, no waits).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "daapctl.h"

namespace daapctl {

// Reads the remotes out of a device list file by its record and duplicate rules. 0 (also
// for no remotes), the negated errno of a failed open, or -ENOMEM with the partial list.
// *ppList is written only when at least one remote was read; the caller frees it with
// Release_iTunesServer_Log.
[[nodiscard]] int readDevList(const char* pszPath, STR_PAIR_NODE** ppList);

// One line of a device list: true and the decoded name (and pairing id, when the line has one)
// when the line is a remote's record.
bool parseDevRecord(std::string_view line, std::string* pName, std::string* pPair, bool* pHasPair);

// Reads the remotes with the address of their record (avahi-browse's "address = [...]"), by the
// same record and repeat rules as readDevList; a repeat lends its address to an entry without
// one. Results and ownership as readDevList, freed with Release_Remote_Devices.
[[nodiscard]] int readDevices(const char* pszPath, REMOTE_DEV_NODE** ppList);

// Our pairing files are "-tmp-fileXXXXXX.remote", XXXXXX letters and digits.
inline constexpr std::string_view kPairingNamePrefix = "-tmp-file";
inline constexpr std::string_view kPairingNameSuffix = ".remote";
inline constexpr size_t kPairingNameRandom = 6;

// A pairing file name whose six-character part comes evenly from the kernel's random source.
// Empty when no randomness could be had.
std::string newPairingName();

// True only for a name of exactly that form: the sweep removes nothing else.
bool isOurPairingName(std::string_view name);

// Removes the plain files with our pairing names from a folder (not links, not folders, nothing
// below it): what an interrupted pairing left. The number removed, or the negated errno of a
// folder that cannot be read.
int sweepPairingFiles(const char* pszFolder);

// Makes a file created 0600 by this process readable by the server running as `user` (the
// configuration's uid): already so when that is this process's user; else given to that user
// where we may chown, or to its group (0640) where we may only change the group; else 0644
// (also for an unknown user): the PIN is single-use and the file lives for a second.
[[nodiscard]] int shareWithServer(int fd, const std::string& user);

// Creates a new file in pszFolder with a name from nextName, exclusively (never through a
// link, never over an existing file), readable by the server (shareWithServer), holding
// `content`; a name that is taken is replaced by the next one a bounded number of times. 0 and
// *pPath names the created file, or a negated errno value and no file (a partly written one is
// removed).
[[nodiscard]] int createPairingFile(const char* pszFolder, const std::function<std::string()>& nextName,
                      std::string_view content, std::string* pPath, const std::string& serverUser);

}  // namespace daapctl
