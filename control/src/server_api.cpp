// Calls to the running media server on localhost: HTTP (JSON API, DAAP) and MPD, each bounded in time.
#include "server_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <json-c/json.h>

#include "basekit.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "conf_file.h"
#include "daapctl.h"
#include "char_class.h"
#include "unique_fd.h"

namespace daapctl::server_api {

namespace {

// An answer larger than this is not one of the small status answers we ask for.
constexpr size_t kMaxReply = 1 << 20;

// Milliseconds on the monotonic clock, so deadlines do not move when the wall clock is changed;
// only the difference between two readings means anything.
long long nowMSec() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Time left before the deadline, for poll(); 0 once it has passed.
int leftMSec(long long deadline) {
    long long left = deadline - nowMSec();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for `events` or the deadline passes: 0 when ready, -ETIMEDOUT when
// poll() saw nothing in the time left, the negated errno otherwise. An interrupted poll() is
// retried with the time left recomputed, so signals never stretch the deadline. Error and hang-up
// states also count as ready, and the caller's next send, recv or getsockopt reports them.
int waitFor(int fd, short events, long long deadline) {
    for (;;) {
        struct pollfd p {fd, events, 0};
        int ret = ::poll(&p, 1, leftMSec(deadline));
        if (ret > 0) return 0;
        if (ret == 0) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
}

int connectLocal(int port, long long deadline, daap::UniqueFd* pFd) {
    // Port 0 or anything above 65535 is refused before a socket exists, so the uint16_t cast below
    // cannot wrap.
    if (port <= 0 || port > 65535) return -EINVAL;
    daap::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -errno;
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS; when it completes at once, the wait is
    // skipped.
    if (::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return -errno;
        int ret = waitFor(fd.get(), POLLOUT, deadline);
        if (ret < 0) return ret;
        int err = 0;
        socklen_t len = sizeof err;
        // Being writable only means the attempt finished; SO_ERROR tells whether it succeeded,
        // e.g. ECONNREFUSED when nothing listens, returned as -ECONNREFUSED.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -errno;
        if (err != 0) return -err;
    }
    *pFd = std::move(fd);
    return 0;
}

// Sends all of data before the deadline, resuming after partial writes; MSG_NOSIGNAL turns a peer
// that closed into -EPIPE rather than a SIGPIPE.
int sendAll(int fd, std::string_view data, long long deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A send of 0 bytes, EAGAIN or EWOULDBLOCK all fall through to waiting until the socket is
        // writable again.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        int ret = waitFor(fd, POLLOUT, deadline);
        if (ret < 0) return ret;
    }
    return 0;
}

// Reads until the peer closes, or until `done` says the text so far is a whole answer.
template <typename Done>
int receive(int fd, long long deadline, std::string* pOut, Done done) {
    char buf[8192];
    for (;;) {
        // `done` is checked before each read, so text already complete needs no further read. A
        // peer close (recv 0) returns success whatever `done` says, so the caller still has to
        // check the text.
        if (done(*pOut)) return 0;
        int ret = waitFor(fd, POLLIN, deadline);
        if (ret < 0) return ret;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -errno;
        }
        pOut->append(buf, static_cast<size_t>(n));
        // Checked after appending, so the text can exceed kMaxReply by up to one buffer before
        // -EPROTO.
        if (pOut->size() > kMaxReply) return -EPROTO;
    }
}

// Base64 with '=' padding: each 3 input bytes give 4 digits, a 2-byte tail gives 3 digits and "=",
// a 1-byte tail gives 2 digits and "==". For 5 bytes the loop encodes bytes 0–2 (i becomes 3),
// then bytes 3–4 give 3 digits and "=": 8 characters.
std::string base64(std::string_view in) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // i + 2 < size keeps all three bytes of the group in range.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The library password as DAAP asks for it (the user name is not looked at).
std::string authHeader(const Endpoints& at) {
    if (at.password.empty()) return std::string();
    // The fixed name "admin" fills the user:password form Basic authentication needs; the header
    // brings its own CRLF so it can go straight into http()'s headers.
    return "Authorization: Basic " + base64("admin:" + at.password) + "\r\n";
}

// Reads the element along path as a big-endian unsigned number of 1 to 8 bytes, e.g. 00 00 01 2C
// gives 300; a missing, empty or longer field gives nullopt.
std::optional<long long> dmapInt(std::string_view data, std::initializer_list<std::string_view> path) {
    auto field = dmapFind(data, path);
    if (!field || field->empty() || field->size() > 8) return std::nullopt;
    unsigned long long v = 0;
    for (char c : *field) v = (v << 8) | static_cast<unsigned char>(c);
    return static_cast<long long>(v);
}

// The value of "key: value" among MPD's answer lines.
std::optional<std::string> mpdField(const std::string& lines, std::string_view key) {
    // Goes line by line; the first line whose key is followed directly by ':' wins, so "songs"
    // never matches "songs_x:". A line that is only "key:" is skipped because at least one
    // character must follow the colon. Only leading spaces are stripped from the value.
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos) end = lines.size();
        std::string_view line(lines.data() + at, end - at);
        if (line.size() > key.size() + 1 && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            std::string_view value = line.substr(key.size() + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// Accepts only a whole, non-negative decimal that fits long long; trailing text, an overflow
// (ERANGE) or an empty value give nullopt.
std::optional<long long> mpdNumber(const std::string& lines, std::string_view key) {
    auto text = mpdField(lines, key);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    // Reset because strtoll sets errno only on failure.
    errno = 0;
    long long v = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return std::nullopt;
    return v;
}

// Releases the parsed root on every return path of the functions that parse; a failed parse leaves
// obj null and nothing to release.
struct JsonOwner {
    json_object* obj;
    ~JsonOwner() {
        if (obj) json_object_put(obj);
    }
};

// Only a JSON integer counts; a number sent as a string or a double gives nullopt, and that
// Library field stays empty.
std::optional<long long> jsonNumber(json_object* obj, const char* key) {
    json_object* v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_int)) return std::nullopt;
    return json_object_get_int64(v);
}

// The JSON API's answer; false when the body is not a JSON object.
bool libraryFromJson(const std::string& body, Library* pOut) {
    JsonOwner root{json_tokener_parse(body.c_str())};
    if (root.obj == nullptr || !json_object_is_type(root.obj, json_type_object)) return false;
    // A missing or mistyped key leaves only its own field empty; only a root that is not an object
    // makes the whole answer fail.
    pOut->songs = jsonNumber(root.obj, "songs");
    pOut->albums = jsonNumber(root.obj, "albums");
    pOut->artists = jsonNumber(root.obj, "artists");
    pOut->playtime = jsonNumber(root.obj, "db_playtime");
    json_object* v = nullptr;
    if (json_object_object_get_ex(root.obj, "updating", &v) && json_object_is_type(v, json_type_boolean))
        pOut->updating = json_object_get_boolean(v) != 0;
    if (json_object_object_get_ex(root.obj, "updated_at", &v) && json_object_is_type(v, json_type_string))
        pOut->updated = json_object_get_string(v);
    return true;
}

// DAAP's item count of the library database: log in, read /databases, log out.
int daapSongs(const Endpoints& at, std::optional<long long>* pSongs) {
    // The same header is sent on all three requests, login, database list and logout.
    const std::string auth = authHeader(at);
    HttpReply login;
    int ret = http(at.port, "GET", "/login", auth, "", &login);
    if (ret < 0) return ret;
    if (login.status == 401 || login.status == 403) return -EACCES;
    // The session id is the mlid element inside the login answer's mlog container.
    auto session = dmapInt(login.body, {"mlog", "mlid"});
    if (login.status != 200 || !session) return -EPROTO;
    const std::string id = std::to_string(*session);
    HttpReply dbs;
    ret = http(at.port, "GET", "/databases?session-id=" + id, auth, "", &dbs);
    // Logout is sent before ret is checked, so it also goes out when /databases failed; its result
    // is ignored.
    HttpReply ignored;
    (void)http(at.port, "GET", "/logout?session-id=" + id, auth, "", &ignored);  // the session ends on its own too
    if (ret < 0) return ret;
    if (dbs.status == 401 || dbs.status == 403) return -EACCES;
    if (dbs.status != 200) return -EPROTO;
    *pSongs = dmapInt(dbs.body, {"avdb", "mlcl", "mlit", "mimc"});
    return 0;
}

}  // namespace

bool serverRuns() {
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    int pid = -1;
    // Only a result of 0 counts as running; an unresolved path gives false without checking any
    // process.
    return !pidFile.empty() && Check_Process(pidFile.c_str(), &pid) == 0;
}

// Starts from the Endpoints defaults, so a missing line keeps 3689 or 6600; *pOut is written only
// when the configuration and the password were both read.
int readEndpoints(Endpoints* pOut) {
    Endpoints found;
    daapctl::Section library("library {");
    daapctl::Section mpdSection("mpd {");
    int ret = daapctl::readConf(
        [&](const std::string& line) {
            // Both trackers are called on every line before any early return, so each of them sees
            // every line in order.
            bool inLibrary = library.at(line) == daapctl::Section::Where::Inside;
            bool inMpd = mpdSection.at(line) == daapctl::Section::Where::Inside;
            if (!(inLibrary || inMpd) || !daapctl::startsAfterWs(line, "port")) return true;
            size_t eq = line.find('=');
            if (eq == std::string::npos) return true;
            std::string value = line.substr(eq + 1);
            // Trailing newline, spaces and tabs are cut, then leading blanks: "  port = 3690\n"
            // gives "3690".
            while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            // At most five characters, all digits, stay below 100000, so the int cannot overflow
            // and the 65535 test is enough; "99999" is ignored. A value of 0 is kept, which for
            // mpd means switched off.
            if (value.empty() || value.size() > 5) return true;
            int port = 0;
            for (char c : value) {
                if (!daap::isDigit(c)) return true;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return true;
            // In the library section, keys beginning "port_" are skipped so that only the plain
            // port sets the DAAP port.
            if (inLibrary && !daapctl::startsAfterWs(line, "port_")) found.port = port;
            // In the mpd section the test is for "port =", so other keys there that merely begin
            // with "port" are not taken.
            if (inMpd && daapctl::startsAfterWs(line, "port =")) found.mpdPort = port;
            return true;
        },
        true);
    if (ret < 0) return ret;
    char* rawPassword = nullptr;
    // The password comes from a separate call after the configuration; if that call fails, its
    // code is returned and the ports found are discarded.
    ret = Get_iTunesServer_LibInfo(nullptr, &rawPassword);
    daap::CText password(rawPassword);
    if (ret < 0) return ret;
    if (password) found.password = password.get();
    *pOut = std::move(found);
    return 0;
}

int http(int port, std::string_view method, std::string_view target, std::string_view headers, std::string_view body,
         HttpReply* pOut, int timeoutMSec) {
    // A single deadline covers connect, send and receive together, so timeoutMSec bounds the whole
    // exchange rather than each step.
    const long long deadline = nowMSec() + timeoutMSec;
    daap::UniqueFd fd;
    int ret = connectLocal(port, deadline, &fd);
    if (ret < 0) return ret;
    // HTTP/1.0 makes the server close after its reply, which ends receive() for replies without
    // Content-Length; Content-Length is sent even for an empty body ("Content-Length: 0").
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                          std::string(headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          std::string(body);
    ret = sendAll(fd.get(), request, deadline);
    if (ret < 0) return ret;
    std::string reply;
    // A reply with a length ends there; HTTP/1.0 without one ends when the server closes.
    ret = receive(fd.get(), deadline, &reply, [](const std::string& text) {
        // Nothing is complete before the blank line after the headers. The search starts at the
        // first CRLF, so the status line is never read as a header.
        size_t head = text.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        std::string_view headerText(text.data(), head);
        for (size_t at = headerText.find("\r\n"); at != std::string_view::npos; at = headerText.find("\r\n", at + 2)) {
            std::string_view line = headerText.substr(at + 2, headerText.find("\r\n", at + 2) - (at + 2));
            if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
                // strtoll skips the blank after the colon; e.g. "Content-Length: 42" with the
                // blank line at 100 is complete once 146 bytes are in.
                long long len = std::strtoll(std::string(line.substr(15)).c_str(), nullptr, 10);
                return len >= 0 && text.size() >= head + 4 + static_cast<size_t>(len);
            }
        }
        return false;
    });
    if (ret < 0) return ret;
    // The status is the three characters after "HTTP/1.x ", positions 9 to 11: "HTTP/1.1 404 Not
    // Found" gives 404; a non-digit there gives -EPROTO.
    if (reply.compare(0, 7, "HTTP/1.") != 0 || reply.size() < 12) return -EPROTO;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return -EPROTO;
        status = status * 10 + (reply[i] - '0');
    }
    size_t head = reply.find("\r\n\r\n");
    pOut->status = status;
    // A reply that ended before any blank line gets an empty body.
    pOut->body = head == std::string::npos ? std::string() : reply.substr(head + 4);
    return 0;
}

int mpd(int port, std::string_view command, std::string* pOut, int timeoutMSec) {
    const long long deadline = nowMSec() + timeoutMSec;
    daap::UniqueFd fd;
    int ret = connectLocal(port, deadline, &fd);
    if (ret < 0) return ret;
    // The greeting is a single line, so its first newline ends that wait.
    auto lineDone = [](const std::string& text) { return text.find('\n') != std::string::npos; };
    std::string greeting;
    ret = receive(fd.get(), deadline, &greeting, lineDone);
    if (ret < 0) return ret;
    if (greeting.compare(0, 7, "OK MPD ") != 0) return -EPROTO;
    // No "close" after it: a server may drop the connection before the answer is out.
    ret = sendAll(fd.get(), std::string(command) + "\n", deadline);
    if (ret < 0) return ret;
    // The answer ends with a line "OK", or "ACK ..." for a refused command.
    auto answerDone = [](const std::string& text) {
        // End markers count only at the start of the text or after a newline, so "OK" inside a
        // value such as "name: OK" does not end the read early.
        return text.compare(0, 3, "OK\n") == 0 || text.find("\nOK\n") != std::string::npos ||
               text.compare(0, 4, "ACK ") == 0 || text.find("\nACK ") != std::string::npos;
    };
    std::string answer;
    ret = receive(fd.get(), deadline, &answer, answerDone);
    if (ret < 0) return ret;
    // An answer that is only "OK" is success with no lines.
    if (answer.compare(0, 3, "OK\n") == 0) {
        pOut->clear();
        return 0;
    }
    // An "ACK" answer has no "\nOK\n" and becomes -EPROTO here. The kept text keeps the newline
    // before OK: "songs: 12\nOK\n" gives "songs: 12\n".
    size_t ok = answer.find("\nOK\n");
    if (ok == std::string::npos) return -EPROTO;
    *pOut = answer.substr(0, ok + 1);
    return 0;
}

// Each DMAP element is a 4-character tag, a 4-byte big-endian length, then that many data bytes.
// For each wanted tag the elements of the current level are walked in order, and the first match's
// data becomes the next level; {"mlog","mlid"} finds mlog at the top, then mlid inside it.
std::optional<std::string_view> dmapFind(std::string_view data, std::initializer_list<std::string_view> path) {
    std::string_view level = data;
    for (auto want = path.begin(); want != path.end(); ++want) {
        bool found = false;
        // Fewer than 8 bytes cannot hold a header, so the tag is not at this level.
        while (level.size() >= 8) {
            std::string_view tag = level.substr(0, 4);
            uint32_t len = (static_cast<uint32_t>(static_cast<unsigned char>(level[4])) << 24) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(level[5])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(level[6])) << 8) |
                           static_cast<uint32_t>(static_cast<unsigned char>(level[7]));
            // Comparing against size minus 8, rather than adding 8 to len, keeps a huge length
            // from wrapping around.
            if (len > level.size() - 8) return std::nullopt;  // cut short: nothing in it can be trusted
            if (tag == *want) {
                level = level.substr(8, len);
                found = true;
                break;
            }
            level.remove_prefix(8 + len);
        }
        if (!found) return std::nullopt;
    }
    return level;
}

int readLibrary(const Endpoints& at, Library* pOut) {
    Library lib;
    HttpReply reply;
    int ret = http(at.port, "GET", "/api/library", "", "", &reply);
    if (ret < 0) return ret;
    // A 200 whose body is not a JSON object falls through to DAAP and MPD, the same as a 404.
    if (reply.status == 200 && libraryFromJson(reply.body, &lib)) {
        *pOut = std::move(lib);
        return 0;
    }
    if (reply.status == 401 || reply.status == 403) return -EACCES;

    // No JSON API: the item count from DAAP, the rest from MPD where it listens.
    ret = daapSongs(at, &lib.songs);
    // Only these two mean the server is unreachable, so MPD is not tried; other DAAP failures such
    // as -EPROTO or -EACCES still let MPD fill in.
    if (ret == -ECONNREFUSED || ret == -ETIMEDOUT) return ret;
    bool daapAnswered = ret == 0;
    bool mpdAnswered = false;
    std::string lines;
    if (at.mpdPort > 0 && mpd(at.mpdPort, "stats", &lines) == 0) {
        mpdAnswered = true;
        // DAAP's count is kept when it came; MPD's song count only fills the gap.
        if (!lib.songs) lib.songs = mpdNumber(lines, "songs");
        lib.albums = mpdNumber(lines, "albums");
        lib.artists = mpdNumber(lines, "artists");
        lib.playtime = mpdNumber(lines, "db_playtime");
        // The flag is set from the key's presence alone, whatever its value.
        if (mpd(at.mpdPort, "status", &lines) == 0) lib.updating = mpdField(lines, "updating_db").has_value();
    }
    // With neither source answering, the DAAP error is returned.
    if (!daapAnswered && !mpdAnswered) return ret;
    *pOut = std::move(lib);
    return 0;
}

int rescan(const Endpoints& at, bool full) {
    // Asked first with a GET: a server without the JSON API may never answer a PUT.
    HttpReply probe;
    int ret = http(at.port, "GET", "/api/library", "", "", &probe);
    if (ret < 0) return ret;
    if (probe.status == 401 || probe.status == 403) return -EACCES;
    if (probe.status == 200) {
        HttpReply reply;
        // `full` picks the rescan path over the update path; any 2xx status counts as accepted.
        ret = http(at.port, "PUT", full ? "/api/rescan" : "/api/update", "", "", &reply);
        if (ret < 0) return ret;
        if (reply.status >= 200 && reply.status < 300) return 0;
        if (reply.status == 401 || reply.status == 403) return -EACCES;
        return -EPROTO;
    }
    // No JSON API. MPD's "update" is not used: forked-daapd 24.2 drops its folder watches for
    // good after a rescan started that way, so it would no longer see new files or pairing
    // files until restarted. Its scan at start is the safe rescan; it has no full one.
    if (full) return -EOPNOTSUPP;
    return -ERESTART;
}

int pair(const Endpoints& at, std::string_view pin, int timeoutMSec) {
    HttpReply reply;
    // For PIN 1234 the body is {"pin":"1234"}.
    std::string body = "{\"pin\":\"" + std::string(pin) + "\"}";
    // The caller's timeout replaces kCallMSec because the answer comes only after the server has
    // dealt with the remote.
    int ret = http(at.port, "POST", "/api/pairing", "Content-Type: application/json\r\n", body, &reply, timeoutMSec);
    if (ret < 0) return ret;
    if (reply.status >= 200 && reply.status < 300) return 0;
    if (reply.status == 400) return -EINVAL;
    if (reply.status == 401 || reply.status == 403) return -EACCES;
    if (reply.status == 500) return -EAGAIN;
    // Any other status, such as 404, means the server has no pairing interface.
    return -ENOTSUP;
}

int askingRemote(const Endpoints& at, std::string* pName) {
    HttpReply reply;
    int ret = http(at.port, "GET", "/api/pairing", "", "", &reply);
    if (ret < 0) return ret;
    if (reply.status == 401 || reply.status == 403) return -EACCES;
    if (reply.status != 200) return -ENOTSUP;
    // A 200 whose body is not a JSON object is -EPROTO; a missing or non-string "remote" key is
    // success with an empty name.
    JsonOwner root{json_tokener_parse(reply.body.c_str())};
    if (root.obj == nullptr || !json_object_is_type(root.obj, json_type_object)) return -EPROTO;
    json_object* v = nullptr;
    // Cleared first, so a server that names no remote leaves an empty name rather than the
    // caller's old text.
    pName->clear();
    if (json_object_object_get_ex(root.obj, "remote", &v) && json_object_is_type(v, json_type_string))
        *pName = json_object_get_string(v);
    return 0;
}

}  // namespace daapctl::server_api
