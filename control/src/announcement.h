// The server's own DAAP announcement as the NAS's mDNS service shows it now: name and password flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daapctl {

// How long a browse of the NAS's own mDNS may take; it never holds the page back longer.
inline constexpr int kAnnouncementBrowseMSec = 2000;

struct Announcement {
    std::string name;
    std::optional<bool> passwordRequired;  // from the TXT record's "Password"; empty when it has none
};

// One resolved line of `avahi-browse -p -r` ("=;iface;proto;name;type;domain;host;address;port;txt"):
// true with the service's decoded name, address, port and its TXT items' Password flag.
bool parseResolvedService(std::string_view line, Announcement* pOut, std::string* pAddress, int* pPort);

// avahi's escapes in a parsable name: "\DDD" is the byte of that decimal value, "\X" is X.
std::string unescapeAvahi(std::string_view text);

// Browses _daap._tcp once, bounded by kAnnouncementBrowseMSec, and picks the service on `port`
// whose address is one of this machine's. 0 with *pFound set (empty when the server is not
// announced); -ENOENT when the browser is not installed; -EIO when it could not be run.
[[nodiscard]] int browseOwnAnnouncement(int port, std::optional<Announcement>* pFound);

}  // namespace daapctl
