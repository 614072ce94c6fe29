// Whether a started server serves yet, and the server's own words when a start failed.
#pragma once

#include <sys/types.h>

#include <string>

namespace daapctl {

// Whether the process holds a listening TCP socket on the port (any address, IPv4 or IPv6).
// *pKnown is false when its descriptors cannot be looked at (another user's process): the
// answer then says nothing.
bool holdsListener(pid_t pid, int port, bool* pKnown);

// Whether a TCP connection to 127.0.0.1:port is accepted, within a short bound.
bool acceptsOnLoopback(int port);

// The size of the log now: where this start's lines will begin. 0 when there is no log yet.
off_t logEnd(const std::string& logPath);

// The last error lines the server wrote to its log after `from` (at most three, oldest first,
// joined by newlines, without the time stamp and severity): its FATAL lines and what it wrote
// unformatted on its standard error, else its LOG and WARN lines. Empty when it wrote none.
// A log that shrank below `from` was rotated or replaced: then it is read from its start.
std::string startFailureWords(const std::string& logPath, off_t from);

// The same selection on text already read; what the above applies to the log's new part.
std::string errorWordsOf(const std::string& text);

}  // namespace daapctl
