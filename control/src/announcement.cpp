// A bounded mDNS browse for the server's own _daap._tcp announcement, through avahi-browse.
#include "announcement.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "char_class.h"
#include "unique_fd.h"

// The process environment, handed unchanged to the spawned browser.
extern char** environ;

namespace daapctl {

namespace {

// A monotonic clock, so a change of the wall clock cannot stretch or cut the browse deadline.
long long nowMSec() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Returns at least one field: an empty line gives one empty field, and "a;;b" gives "a", "", "b".
// The views point into line, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t at = line.find(sep); at != std::string_view::npos; at = line.find(sep, start)) {
        out.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

// The "Password=" item among the TXT record's quoted items.
std::optional<bool> passwordFlag(std::string_view txt) {
    // Only the first "Password=" item counts; its value runs to the next quote, and any value
    // other than "true" or "false" yields no flag.
    constexpr std::string_view kKey = "\"Password=";
    size_t at = txt.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view value = txt.substr(at + kKey.size());
    value = value.substr(0, value.find('"'));
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// The addresses of this machine, as text in the form avahi prints them.
bool isOwnAddress(const std::string& address) {
    struct ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, no address is counted as this machine's.
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (struct ifaddrs* ifa = list; ifa && !own; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr) continue;
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[NI_MAXHOST];
        // getnameinfo needs the exact length of each family's address structure.
        socklen_t len = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        if (::getnameinfo(ifa->ifa_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        std::string_view shown(text);
        shown = shown.substr(0, shown.find('%'));  // avahi leaves the zone out
        own = shown == address;
    }
    ::freeifaddrs(list);
    return own;
}

// Runs the browser with its output on a pipe; kills it at the deadline. Its output so far.
int runBrowse(std::string* pOut) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; dup2 gives its stdout a copy without
    // that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -EIO;
    daap::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // -k: the service type as it stands, not a description from avahi's database.
    char arg0[] = "avahi-browse", argR[] = "-r", argT[] = "-t", argP[] = "-p", argK[] = "-k", type[] = "_daap._tcp";
    char* argv[] = {arg0, argR, argT, argP, argK, type, nullptr};
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, arg0, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close here: otherwise read never sees end of file when the
    // browser exits, and the loop waits out the whole deadline.
    writeEnd.reset();
    // posix_spawnp reports failure as its return value, not through errno; a missing program
    // becomes -ENOENT.
    if (spawned != 0) return spawned == ENOENT ? -ENOENT : -EIO;

    // The deadline is fixed once, and each poll waits only for the time left, so retries after
    // EINTR cannot extend the browse.
    const long long deadline = nowMSec() + kAnnouncementBrowseMSec;
    char buf[4096];
    for (;;) {
        long long left = deadline - nowMSec();
        if (left <= 0) break;
        struct pollfd p {readEnd.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past 1 MiB so the browser never blocks on a full pipe, but later bytes
        // are dropped. The check comes before the append, so the text can exceed the cap by up to
        // one buffer.
        if (pOut->size() < (1u << 20)) pOut->append(buf, static_cast<size_t>(n));
    }
    // Ended on its own, or cut at the deadline: either way nothing outlives the call.
    ::kill(pid, SIGKILL);
    int status = 0;
    // Retried on EINTR, so the killed child is always reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exec itself failed in the child (a shell-less spawn reports it as status 127).
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && pOut->empty()) return -ENOENT;
    return 0;
}

}  // namespace

std::string unescapeAvahi(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end of the text is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        // "\DDD" needs all three digits present. "a\032b" gives "a b". A value above 255, as in
        // "\300", falls through: "3" is taken as a plain escaped character and "00" is copied
        // after it.
        if (i + 3 < text.size() && daap::isDigit(text[i + 1]) && daap::isDigit(text[i + 2]) && daap::isDigit(text[i + 3])) {
            int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (value <= 255) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[++i];
    }
    return out;
}

bool parseResolvedService(std::string_view line, Announcement* pOut, std::string* pAddress, int* pPort) {
    // Lines split on '\n' carry no newline; this covers a line passed in whole.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Only lines opening with "=;" are taken; every other line is rejected.
    if (line.substr(0, 2) != "=;") return false;
    std::vector<std::string_view> fields = splitFields(line, ';');
    // =;iface;proto;name;type;domain;host;address;port;txt (a ';' inside the txt stays in it)
    if (fields.size() < 10 || fields[4] != "_daap._tcp") return false;
    int port = 0;
    // At most five digits, so the int cannot overflow.
    if (fields[8].empty() || fields[8].size() > 5) return false;
    for (char c : fields[8]) {
        if (!daap::isDigit(c)) return false;
        port = port * 10 + (c - '0');
    }
    size_t txtStart = 0;
    // The offset past nine fields and their separators. The TXT is taken from the line itself,
    // because splitFields would cut it at any ';' it holds.
    for (int i = 0; i < 9; ++i) txtStart += fields[i].size() + 1;
    // The name is decoded; the address and the port are kept as printed.
    pOut->name = unescapeAvahi(fields[3]);
    pOut->passwordRequired = passwordFlag(line.substr(txtStart));
    *pAddress = std::string(fields[7]);
    *pPort = port;
    return true;
}

// When the browse fails, *pFound keeps what the caller set. Otherwise it is cleared, then set from
// the first line that matches.
int browseOwnAnnouncement(int port, std::optional<Announcement>* pFound) {
    std::string output;
    int ret = runBrowse(&output);
    if (ret < 0) return ret;
    pFound->reset();
    for (std::string_view line : splitFields(output, '\n')) {
        Announcement found;
        std::string address;
        int foundPort = 0;
        if (!parseResolvedService(line, &found, &address, &foundPort)) continue;
        // The port is compared first, so the interface list is read only for lines on the right
        // port.
        if (foundPort != port || !isOwnAddress(address)) continue;
        *pFound = std::move(found);
        return 0;
    }
    // No line matched: 0 with *pFound empty.
    return 0;
}

}  // namespace daapctl
