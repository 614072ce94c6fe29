// Every error answer of both endpoints, in one table.
#pragma once

#include "answer.h"

namespace answer::err {

// Codes with no fixed message: shortFailure answers with the code alone, and error(int, msg) pairs
// one with text chosen where it is called.
inline constexpr int kNoSuchAction = 3202;
inline constexpr int kSessionRefused = 5000;
// A request a browser made for a page of another site.
inline constexpr Error kCrossSite{5001, "The request came from another site"};
// 5301 comes back in kDownloadAction with a message, so the number alone does not tell those two
// answers apart.
inline constexpr int kBadAction = 5301;
// 5302 is the code of every invalid-parameter entry below; only the message names the parameter
// that was refused.
inline constexpr int kBadParam = 5302;
inline constexpr int kReadFailed = 5005;
inline constexpr int kCardFailed = 5015;
inline constexpr int kApplyFailed = 5401;

inline constexpr Error kStartJson{5402, "Can't create the json object."};
// Start and stop share 5010 for a timeout and 5018 for a failure, so a client that must know which
// action failed has to read error_msg.
inline constexpr Error kStartTimeout{5010, "Over the time for waiting process start"};
inline constexpr Error kStartAlready{5008, "Process is already existed"};
inline constexpr Error kStartFailed{5018, "Can't start iTunes server"};
inline constexpr Error kStopTimeout{5010, "Over the time for waiting process stop"};
inline constexpr Error kStopFailed{5018, "Can't stop iTunes server"};

// 5005 is also kReadFailed's bare code and kDevListFailed's, so this code covers a missing file
// and a failed read alike.
inline constexpr Error kInfoNoFile{5005, "The file is not existed"};
inline constexpr Error kInfoUnreadable{5006, "Can't read the configure file"};
inline constexpr Error kLibnameTooLong{5302, "The parameters(libname) are invalid - too long"};
inline constexpr Error kLibnameInvalid{5302, "The parameters(libname) are invalid."};
inline constexpr Error kLibpasswordInvalid{5302, "The parameters(libpassword) are invalid."};
inline constexpr Error kApplySetting{5401, "Can't apply the setting"};

// The two bytes after "Can" are Big5 for a right single quotation mark.
inline constexpr Error kDirsUnreadable{5006, "Can\xA1\xA6t read the configuration"};
// This has the same code 5006 as kDirsUnreadable just above; the two differ only in their message
// text.
inline constexpr Error kDirConfUnreadable{5006, "Failed to read the configuration"};
inline constexpr Error kDirParam{5302, "The parameters(dir path) are invalid."};
inline constexpr Error kDirExists{5008, "The directory is existed"};
inline constexpr Error kNewDirExists{5008, "The new directory is existed"};
// 5011 covers a missing directory here and the failed log read of kLogFailed below.
inline constexpr Error kDirMissing{5011, "The directory is inexistent"};
inline constexpr Error kCurDirMissing{5011, "The current directory is inexistent"};
inline constexpr Error kDirAddFailed{5401, "Can't add this directory"};
inline constexpr Error kDirRmFailed{5401, "Failed to remove the directory"};
// The server will not start on a library without a folder.
inline constexpr Error kDirLastFolder{5401, "The library needs at least one folder; add another before removing this one"};
inline constexpr Error kDirEditFailed{5401, "Failed to edit directory"};

// The card id's parameter error is the shared 5302, while a failed card operation keeps its own
// bare code, kCardFailed.
inline constexpr Error kCardParam{5302, "The parameters(card id) are invalid."};

inline constexpr Error kDevListFailed{5005, "Failed to get the device list"};
inline constexpr Error kDevNameParam{5302, "The parameters(dev name) are invalid."};
inline constexpr Error kPassCodeParam{5302, "The parameters(pass code) are invalid."};
inline constexpr Error kRemoteFailed{5401, "Can't add a remote device to iTunes Server"};
inline constexpr Error kLogIndexParam{5302, "The parameters(index) are invalid."};
inline constexpr Error kLogLinesParam{5302, "The parameters(lines) are invalid."};
inline constexpr Error kLogFailed{5011, "Failed to get log messages"};
inline constexpr Error kTypesParam{5302, "The parameters(types) are invalid."};

// The server's own interfaces (library status, rescan, pairing).
inline constexpr Error kLibNotRunning{5120, "The server is not running"};
// Each of 5120 to 5123 belongs to one server-interface entry only, one code per cause, unlike the
// shared codes elsewhere.
inline constexpr Error kLibNoAnswer{5121, "The server did not answer"};
inline constexpr Error kLibNoRescan{5122, "The server offers no such rescan"};
inline constexpr Error kPairingUnknown{5123, "Can't tell what became of the pairing"};
// list_folders, the folder picker's listing.
inline constexpr Error kBrowsePath{5302, "The parameters(path) are invalid."};
inline constexpr Error kBrowseOffset{5302, "The parameters(offset) are invalid."};
inline constexpr Error kBrowseLimit{5302, "The parameters(limit) are invalid."};
// 5140 has no other entry; the path, offset and limit errors above use the shared 5302.
inline constexpr Error kBrowseUnreadable{5140, "Can't read the folder"};

inline constexpr Error kDownloadAction{5301, "Unexpected action request"};
// 5028 belongs to the log download alone.
inline constexpr Error kDownloadFailed{5028, "Can't download the log file"};

}  // namespace answer::err
