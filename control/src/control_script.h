// Runs the app's control script with one action word, its output discarded.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "c_owners.h"

namespace daapctl {

// Owner of the command buffer (calloc'd).
using CBuffer = daap::CText;

// Command buffer sizes for each action word when the root is empty. The command is
// "<script> <action> > /dev/null 2>&1"; a non-empty root adds its own length to the size.
inline constexpr std::size_t kStartCmdSize = 82;
inline constexpr std::size_t kStopCmdSize = 81;
inline constexpr std::size_t kAvahiCmdSize = 94;

// Builds the command line for pszAction in a zero-filled heap buffer of uEmptyRootSize bytes
// plus the root's length. 0 and *pCmd owns the text; -EINVAL for an invalid root or an action
// word other than [a-z_]; -ENOMEM (the allocation's errno) when the buffer cannot be had;
// -EOVERFLOW when the formatted length exceeds the buffer size less one.
[[nodiscard]] int buildControlCommand(const char* pszAction, std::size_t uEmptyRootSize, CBuffer* pCmd);

// Builds the command as above and runs it with system(). The script's own exit status is
// ignored; only a runner failure (-1) counts, as -ENOEXEC. Otherwise the results above.
[[nodiscard]] int runControlScript(const char* pszAction, std::size_t uEmptyRootSize);

// Runs the script with pszAction and hands back what it printed on standard output (at most
// uMaxBytes; its standard error is discarded). 0, -EINVAL for an invalid root or action word,
// -ENOEXEC when no shell could be started, -ENOMEM.
[[nodiscard]] int readControlScript(const char* pszAction, std::string* pOut, std::size_t uMaxBytes = 4096);

}  // namespace daapctl
