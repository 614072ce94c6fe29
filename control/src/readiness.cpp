// A started server's readiness (its listening socket, a connection on loopback) and the error lines of a failed start.
#include "readiness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace daapctl {

namespace {

// Bounds the poll at 121 that waits for the non-blocking connect; a server that has not accepted
// within 200 ms counts as not accepting yet.
constexpr int kConnectBoundMSec = 200;
constexpr off_t kLogTailMax = 64 * 1024;  // a start writes far less; older text is not this start's
// errorWordsOf keeps at most this many of the chosen lines, the newest ones.
constexpr std::size_t kWordsLines = 3;
// The st column is the TCP state in hex, and 0A is the listening state.
constexpr char kListenState[] = "0A";

// Inodes of listening sockets on the port in one of the kernel's tables (/proc/net/tcp, tcp6):
// "sl local_address rem_address st ... inode", the port in hex after the address's colon.
void listenersIn(const char* table, int port, std::set<unsigned long>* pInodes) {
    // The "e" mode sets close-on-exec; a table that cannot be opened adds no inodes.
    FILE* f = std::fopen(table, "re");
    if (f == nullptr) return;
    char line[512];
    // The first line holds the column names, so it is read and dropped before the rows.
    if (std::fgets(line, sizeof line, f) == nullptr) {  // the heading
        std::fclose(f);
        return;
    }
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char local[128], remote[128], state[8];
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*s %127s %127s %7s %*s %*s %*s %*s %*s %lu", local, remote, state, &inode) != 4)
            continue;
        // The port follows the last colon of the local address, so "0100007F:0BB8" gives 0x0BB8,
        // which is port 3000.
        const char* colon = std::strrchr(local, ':');
        if (colon == nullptr || std::strcmp(state, kListenState) != 0) continue;
        if (std::strtol(colon + 1, nullptr, 16) == port && inode != 0) pInodes->insert(inode);
    }
    std::fclose(f);
}

// The text of a log line without "[stamp] [LEVEL] " and the newer server's "[thread] ", and its level.
std::string_view stripPrefix(std::string_view line, std::string_view* pLevel) {
    *pLevel = std::string_view();
    std::string_view rest = line;
    // Up to three bracketed fields are stripped (stamp, level, thread), and field 1 is the level.
    // For "[t] [ FATAL] [main] bind failed", the level is "FATAL" and the text is "bind failed".
    for (int field = 0; field < 3 && !rest.empty() && rest.front() == '['; ++field) {
        std::string_view::size_type close = rest.find(']');
        // An unclosed bracket ends the stripping, and the text from that bracket on stays in the
        // result.
        if (close == std::string_view::npos) break;
        std::string_view inner = rest.substr(1, close - 1);
        if (field == 1) {
            while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
            *pLevel = inner;
        }
        rest.remove_prefix(close + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    if (pLevel->empty()) return line;  // not the server's log form: standard error, kept whole
    return rest;
}

bool isAny(std::string_view level, std::initializer_list<std::string_view> levels) {
    for (std::string_view l : levels)
        if (level == l) return true;
    return false;
}

}  // namespace

bool holdsListener(pid_t pid, int port, bool* pKnown) {
    *pKnown = false;
    // The inodes from both tables are gathered first, so one pass over the descriptors can match
    // either family.
    std::set<unsigned long> inodes;
    listenersIn("/proc/net/tcp", port, &inodes);
    listenersIn("/proc/net/tcp6", port, &inodes);
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    // When the fd folder cannot be opened, *pKnown stays false and the false returned means
    // nothing.
    if (dir == nullptr) return false;
    *pKnown = true;
    bool held = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        // readlinkat does not add a NUL, so one byte is kept free for the terminator set at 100.
        ssize_t len = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = '\0';
        unsigned long inode = 0;
        // Only links of the form "socket:[N]" match; links to pipes or files fail the literal
        // prefix.
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

bool acceptsOnLoopback(int port) {
    // The socket is non-blocking, so connect returns EINPROGRESS instead of waiting without bound.
    daap::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    // Any other errno, such as ECONNREFUSED, is a definite no.
    if (errno != EINPROGRESS) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    // A timeout (poll returns 0) or a poll error counts as not accepting.
    if (::poll(&p, 1, kConnectBoundMSec) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    // Once the socket is writable, SO_ERROR holds the connect's outcome, and 0 means it was
    // accepted.
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

off_t logEnd(const std::string& logPath) {
    struct stat st {};
    // A missing or non-regular path gives 0, so a later read starts from the log's beginning.
    return ::stat(logPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}

std::string errorWordsOf(const std::string& text) {
    std::vector<std::string_view> errors, notes;
    std::string_view all(text);
    while (!all.empty()) {
        std::string_view::size_type eol = all.find('\n');
        std::string_view line = all.substr(0, eol);
        all.remove_prefix(eol == std::string_view::npos ? all.size() : eol + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        std::string_view level;
        std::string_view words = stripPrefix(line, &level);
        if (words.empty()) continue;
        // Unformatted lines (no level) and FATAL lines are errors, LOG and WARN lines are notes,
        // and lines of any other level go to neither.
        if (level.empty() || level == "FATAL") errors.push_back(words);
        else if (isAny(level, {"LOG", "WARN"})) notes.push_back(words);
    }
    // Notes are reported only when there is no error line at all.
    const std::vector<std::string_view>& chosen = errors.empty() ? notes : errors;
    std::string out;
    std::size_t first = chosen.size() > kWordsLines ? chosen.size() - kWordsLines : 0;
    for (std::size_t i = first; i < chosen.size(); ++i) {
        if (!out.empty()) out += '\n';
        out.append(chosen[i].data(), chosen[i].size());
    }
    return out;
}

std::string startFailureWords(const std::string& logPath, off_t from) {
    // With O_NONBLOCK, opening a FIFO does not hang; the regular-file check at 160 then turns it
    // away.
    daap::UniqueFd fd(::open(logPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    if (st.st_size < from) from = 0;
    // With size 200000 and from 10000, the new part (190000) exceeds 65536, so start is 134464;
    // otherwise start is from itself.
    off_t start = st.st_size - from > kLogTailMax ? st.st_size - kLogTailMax : from;
    std::string text(static_cast<std::size_t>(st.st_size - start), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        // pread reads at an absolute offset; EINTR is retried, and a 0 or an error stops the loop,
        // keeping what was read.
        ssize_t got = ::pread(fd.get(), &text[have], text.size() - have, start + static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    if (start != from) {  // cut into a line: begin with the next whole one
        std::string::size_type eol = text.find('\n');
        text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    return errorWordsOf(text);
}

}  // namespace daapctl
