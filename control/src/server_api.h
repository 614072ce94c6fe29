// The one place that speaks to the running media server on localhost (JSON API, DAAP, MPD), each call bounded in time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daapctl::server_api {

// No call to the server waits longer than this: the page must never hang on a busy server.
inline constexpr int kCallMSec = 2000;

// The pid file names a live server process (the same test the restart-if-running step makes).
bool serverRuns();

// Where the server listens on localhost, as its configuration names it.
struct Endpoints {
    int port = 3689;     // DAAP, and the JSON API of the generations that have one
    int mpdPort = 6600;  // 0: MPD switched off
    std::string password;  // the library password; empty for none
};

// The library section's port and password and the mpd section's port, each with the server's
// own default where the line is missing. -ENOENT without a configuration.
[[nodiscard]] int readEndpoints(Endpoints* pOut);

struct HttpReply {
    int status = 0;
    std::string body;
};

// One HTTP/1.0 exchange with 127.0.0.1:port. 0 with the reply (any status); -ECONNREFUSED
// when nothing listens; -ETIMEDOUT past timeoutMSec; -EPROTO for a reply that is not HTTP.
[[nodiscard]] int http(int port, std::string_view method, std::string_view target, std::string_view headers,
                       std::string_view body, HttpReply* pOut, int timeoutMSec = kCallMSec);

// One MPD command on 127.0.0.1:port: 0 with the answer's lines before "OK"; -EPROTO for an
// "ACK" or a greeting that is not MPD's; connection errors as http().
[[nodiscard]] int mpd(int port, std::string_view command, std::string* pOut, int timeoutMSec = kCallMSec);

// The first element of a DMAP answer along `path` (container tags, then the wanted tag): its
// data, or nullopt.
std::optional<std::string_view> dmapFind(std::string_view data, std::initializer_list<std::string_view> path);

// What the server tells about its library; a field it cannot tell stays empty.
struct Library {
    std::optional<long long> songs, albums, artists, playtime;
    std::optional<bool> updating;
    std::optional<std::string> updated;
};

// Asks the JSON API (/api/library); a server without one (404) through DAAP (/databases item
// count) and MPD (stats, status) where MPD is on. 0 with what was learnt; the first connection
// error (-ECONNREFUSED, -ETIMEDOUT) when the server does not answer; -EACCES when it refuses us.
[[nodiscard]] int readLibrary(const Endpoints& at, Library* pOut);

// Starts a scan for new and changed files; `full` rereads every file where the server offers it.
// 0 once the server took the request (JSON API); -ERESTART for a server without one, whose only
// safe rescan is the one it makes at start; -EOPNOTSUPP for a full rescan it does not offer;
// connection errors as readLibrary.
[[nodiscard]] int rescan(const Endpoints& at, bool full);

// Hands the PIN to the server's own pairing interface (JSON API). 0 when the remote paired;
// -EAGAIN when no remote is asking or the remote did not answer (the server says 500);
// -EINVAL when the server refused the PIN or the remote refused it (400); -ETIMEDOUT when the
// server has not answered in time (the pairing may still go on); -ENOTSUP for a server without
// that interface (404); connection errors as http().
[[nodiscard]] int pair(const Endpoints& at, std::string_view pin, int timeoutMSec);

// The name of the remote asking to pair now (JSON API): 0 and *pName (empty when none asks);
// -ENOTSUP without that interface; connection errors as http().
[[nodiscard]] int askingRemote(const Endpoints& at, std::string* pName);

}  // namespace daapctl::server_api
