// Remote pairing (a short-lived ".remote" file in the first library folder) and the list of remotes on the network.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "c_boundary.h"
#include "c_list.h"
#include "c_owners.h"
#include "posix_io.h"
#include "basekit.h"
#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "conf_file.h"
#include "remotes_internal.h"
#include "server_generation.h"
#include "server_api.h"
#include "pairing_outcome.h"
#include "char_class.h"
#include "random_text.h"

namespace daapctl {

namespace {

constexpr char kRefreshAction[] = "restart_avahi_bws";
// How often a pairing looks at the server's log, how long it waits for the server to take the
// code (a server busy scanning takes it late), and then for the remote's answer.
constexpr unsigned kPairingPollMSec = 100;
constexpr unsigned kPairingTakeMSec = 30000;
constexpr unsigned kPairingOutcomeMSec = 5000;
// How often a file not yet taken is shown to the server's folder watch again.
constexpr unsigned kPairingNudgeMSec = 2000;
// The JSON API answers once the remote answered; past this the pairing goes on without us.
constexpr int kPairingApiMSec = 10000;
constexpr unsigned kDiscoveryPauseMSec = 1000;

constexpr std::string_view kRecordStart = "txt = [";
constexpr std::string_view kNameKey = "DvNm=";
constexpr std::string_view kPairKey = "Pair=";

using daap::FilePtr;

using DirList = daap::CList<DIR_PATH_NODE, Release_DIR_Path>;

// A list built in order: the owner of its head, and its last node to append after.
struct StrPairListBuilder {
    daap::CList<STR_PAIR_NODE, Release_iTunesServer_Log> head;
    STR_PAIR_NODE* tail = nullptr;
};

// The pairing file is removed when the operation ends, whatever the outcome; only a file
// this call created is removed, never one that someone else put under that name.
struct PairingFileGuard {
    std::string path;
    ~PairingFileGuard() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

using daap::isDigit;

// The server takes exactly four digits as a pairing PIN and refuses anything else.
bool isPin(const char* code) {
    for (int i = 0; i < 4; ++i)
        if (!isDigit(code[i])) return false;
    return code[4] == '\0';
}

// The user the server runs as: the quoted value of the first "uid =" line of the general
// section. Empty when there is none.
std::string serverUser() {
    std::string user;
    daapctl::Section general("general {");
    // Unreadable, the user stays unknown and the pairing file is made readable to all instead.
    (void)daapctl::readConf(
        [&](const std::string& line) {
            if (general.at(line) != daapctl::Section::Where::Inside) return true;
            if (!daapctl::startsAfterWs(line, "uid =")) return true;
            size_t open = line.find('"');
            size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close != std::string::npos) user = line.substr(open + 1, close - open - 1);
            return false;
        },
        false);
    return user;
}

// Decodes one double-quoted value of avahi-browse's txt record as it prints it: \" is a
// quote, \\ a backslash and \DDD the byte of that decimal value. `at` is just past the opening
// quote and ends just past the closing one. False when the value has no closing quote (a cut
// line) or decodes to a NUL byte, which no C text could carry.
bool decodeQuoted(std::string_view line, size_t& at, std::string* out) {
    out->clear();
    while (at < line.size()) {
        char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\0') return false;
        if (c == '\\' && at + 1 < line.size()) {
            char next = line[at + 1];
            if (next == '"' || next == '\\') {
                *out += next;
                at += 2;
                continue;
            }
            if (at + 3 < line.size() && isDigit(next) && isDigit(line[at + 2]) && isDigit(line[at + 3])) {
                int value = (next - '0') * 100 + (line[at + 2] - '0') * 10 + (line[at + 3] - '0');
                if (value == 0) return false;
                if (value <= 255) {
                    *out += static_cast<char>(value);
                    at += 4;
                    continue;
                }
            }
        }
        // Anything else, an unknown escape included, stands for itself.
        *out += c;
        ++at;
    }
    return false;
}

bool sameText(const char* a, const std::string& b) { return a != nullptr && b == a; }

// An earlier node makes this remote a repeat: same name, and the same pairing id when the
// line has one (a node without an id never matches a line with one).
bool isRepeat(const STR_PAIR_NODE* list, const std::string& name, const std::string& pair, bool hasPair) {
    for (const STR_PAIR_NODE* n = list; n; n = n->pNext) {
        if (!sameText(n->pszFirst, name)) continue;
        if (!hasPair || sameText(n->pszSecond, pair)) return true;
    }
    return false;
}

char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

bool parseDevRecord(std::string_view line, std::string* pName, std::string* pPair, bool* pHasPair) {
    // Only spaces indent a record; a tab does not.
    size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    if (line.substr(at, kRecordStart.size()) != kRecordStart) return false;
    at += kRecordStart.size();

    // The items are double-quoted; a key is only a key at the start of an item, so an escaped
    // "DvNm=" inside another item's value is never taken for the name.
    bool hasName = false;
    *pHasPair = false;
    std::string value;
    while (at < line.size()) {
        if (line[at] != '"') {
            ++at;
            continue;
        }
        std::string_view item = line.substr(at + 1);
        bool isName = !hasName && item.substr(0, kNameKey.size()) == kNameKey;
        bool isPair = !*pHasPair && item.substr(0, kPairKey.size()) == kPairKey;
        ++at;
        // A cut line: a cut name or id would be taken for another remote, so the line is
        // dropped; a cut item of any other kind only ends the line.
        if (!decodeQuoted(line, at, &value)) {
            if (isName || isPair) return false;
            break;
        }
        if (isName) {
            *pName = value.substr(kNameKey.size());
            hasName = true;
        } else if (isPair) {
            *pPair = value.substr(kPairKey.size());
            *pHasPair = true;
        }
    }
    return hasName;
}

namespace {

constexpr std::string_view kAddressStart = "address = [";
constexpr std::string_view kServiceStart = "=";

// The address line of avahi-browse's resolved record, "   address = [192.168.1.5]": true and
// the text between the brackets.
bool parseAddressLine(std::string_view line, std::string* pAddress) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string_view::npos || line.substr(at, kAddressStart.size()) != kAddressStart) return false;
    at += kAddressStart.size();
    size_t close = line.find(']', at);
    if (close == std::string_view::npos) return false;
    *pAddress = std::string(line.substr(at, close - at));
    return true;
}

// Calls visit(name, pair, hasPair, address) for each remote's record in file order, repeats
// included; `address` is that of the record the txt line belongs to (empty when it had none).
// 0, or the negated errno of a failed open.
template <typename Visit>
int forEachRecord(const char* pszPath, Visit visit) {
    FilePtr file(std::fopen(pszPath, "re"));
    if (!file) return -errno;
    daap::CText buf;
    size_t cap = 0;
    std::string name, pair, address;
    for (;;) {
        char* raw = buf.release();
        errno = 0;
        ssize_t len = ::getline(&raw, &cap, file.get());
        buf.reset(raw);
        if (len < 0) return 0;  // end of file, or a read error that ends it the same way
        std::string_view line(raw, static_cast<size_t>(len));
        // A resolved record opens with "=": what came before belongs to another record.
        if (line.substr(0, kServiceStart.size()) == kServiceStart) address.clear();
        if (parseAddressLine(line, &address)) continue;
        bool hasPair = false;
        if (!parseDevRecord(line, &name, &pair, &hasPair)) continue;
        if (!visit(name, pair, hasPair, address)) return -ENOMEM;
    }
}

}  // namespace

int readDevList(const char* pszPath, STR_PAIR_NODE** ppList) {
    StrPairListBuilder list;
    int ret = forEachRecord(pszPath, [&](const std::string& name, const std::string& pair, bool hasPair,
                                         const std::string&) {
        if (isRepeat(list.head.get(), name, pair, hasPair)) return true;
        auto* node = static_cast<STR_PAIR_NODE*>(std::calloc(1, sizeof(STR_PAIR_NODE)));
        if (node == nullptr) return false;
        node->pszFirst = copyText(name);
        node->pszSecond = hasPair ? copyText(pair) : nullptr;
        if (node->pszFirst == nullptr || (hasPair && node->pszSecond == nullptr)) {
            Release_iTunesServer_Log(node);
            return false;
        }
        if (list.tail) list.tail->pNext = node;
        else list.head.reset(node);
        list.tail = node;
        return true;
    });
    if (STR_PAIR_NODE* head = list.head.release()) *ppList = head;
    return ret;
}

int readDevices(const char* pszPath, REMOTE_DEV_NODE** ppList) {
    daap::CList<REMOTE_DEV_NODE, Release_Remote_Devices> head;
    REMOTE_DEV_NODE* tail = nullptr;
    int ret = forEachRecord(pszPath, [&](const std::string& name, const std::string& pair, bool hasPair,
                                         const std::string& address) {
        // The same rule as the plain list: one entry per name and pairing id.
        for (REMOTE_DEV_NODE* n = head.get(); n; n = n->pNext) {
            if (!sameText(n->pszName, name)) continue;
            if (!hasPair || sameText(n->pszPairId, pair)) {
                if (n->pszAddress == nullptr && !address.empty()) n->pszAddress = copyText(address);
                return true;
            }
        }
        auto* node = static_cast<REMOTE_DEV_NODE*>(std::calloc(1, sizeof(REMOTE_DEV_NODE)));
        if (node == nullptr) return false;
        if (tail) tail->pNext = node;
        else head.reset(node);
        tail = node;
        node->pszName = copyText(name);
        node->pszPairId = hasPair ? copyText(pair) : nullptr;
        node->pszAddress = address.empty() ? nullptr : copyText(address);
        return node->pszName != nullptr && (!hasPair || node->pszPairId != nullptr) &&
               (address.empty() || node->pszAddress != nullptr);
    });
    if (REMOTE_DEV_NODE* list = head.release()) *ppList = list;
    return ret;
}

std::string newPairingName() {
    std::string part;
    if (!daap::randomText(daap::kAlnumAlphabet, kPairingNameRandom, &part)) return std::string();
    return std::string(kPairingNamePrefix) + part + std::string(kPairingNameSuffix);
}

bool isOurPairingName(std::string_view name) {
    const size_t prefix = kPairingNamePrefix.size(), suffix = kPairingNameSuffix.size();
    if (name.size() != prefix + kPairingNameRandom + suffix) return false;
    if (name.substr(0, prefix) != kPairingNamePrefix || name.substr(name.size() - suffix) != kPairingNameSuffix)
        return false;
    for (char c : name.substr(prefix, kPairingNameRandom))
        if (daap::kAlnumAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

int sweepPairingFiles(const char* pszFolder) {
    DIR* dir = ::opendir(pszFolder);
    if (dir == nullptr) return -errno;
    int removed = 0;
    int fd = ::dirfd(dir);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!isOurPairingName(entry->d_name)) continue;
        // Only a plain file of ours: a link or folder under such a name is someone else's.
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int shareWithServer(int fd, const std::string& user) {
    const struct passwd* pw = user.empty() ? nullptr : ::getpwnam(user.c_str());
    if (pw != nullptr) {
        if (pw->pw_uid == ::geteuid()) return 0;
        if (::fchown(fd, pw->pw_uid, pw->pw_gid) == 0) return 0;
        if (::fchown(fd, static_cast<uid_t>(-1), pw->pw_gid) == 0) return ::fchmod(fd, 0640) == 0 ? 0 : -errno;
    }
    return ::fchmod(fd, 0644) == 0 ? 0 : -errno;
}

int createPairingFile(const char* pszFolder, const std::function<std::string()>& nextName,
                      std::string_view content, std::string* pPath, const std::string& serverUser) {
    daap::UniqueFd fd;
    std::string path;
    int ret = daap::createExclusive(
        [&](std::string& next) {
            std::string name = nextName();
            if (name.empty()) return -EIO;
            char* rawPath = nullptr;
            int made = Create_a_File_Path(pszFolder, name.c_str(), &rawPath);
            daap::CText owned(rawPath);
            if (made < 0) return made;
            if (!owned) return -ENOMEM;
            next = owned.get();
            return 0;
        },
        fd, path);
    if (ret < 0) return ret;
    PairingFileGuard guard{path};
    ret = shareWithServer(fd.get(), serverUser);
    if (ret == 0) ret = daap::writeAll(fd.get(), content.data(), content.size());
    int closed = fd.close();
    if (ret == 0) ret = closed;
    if (ret != 0) return ret;
    *pPath = guard.path;
    guard.path.clear();
    return 0;
}

namespace {

// The signals that end a request's process early: the pairing file must not outlive it.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE};

// The live pairing file, for the signal handler: a fixed buffer, since the handler may do
// nothing but async-signal-safe calls.
char g_szLivePairingFile[PATH_MAX];
volatile sig_atomic_t g_iPairingArmed = 0;
struct sigaction g_previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void onEndingSignal(int sig) {
    if (g_iPairingArmed) ::unlink(g_szLivePairingFile);
    g_iPairingArmed = 0;
    // Then end as the signal would have ended us (or go on, where it was ignored).
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
}

sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

// The ending signals held back for its lifetime, so a file is never created or removed
// without the handler knowing it.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t set = endingSignalSet();
        ::sigprocmask(SIG_BLOCK, &set, &m_old);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

// Our pairing file from creation to removal: removed by the destructor on every way out, and
// by the signal handler when a signal ends the process first. A kill that cannot be caught
// leaves it to the sweep of the next pairing or boot.
class LivePairingFile {
public:
    LivePairingFile() = default;
    LivePairingFile(const LivePairingFile&) = delete;
    LivePairingFile& operator=(const LivePairingFile&) = delete;
    ~LivePairingFile() { remove(); }

    int create(const char* pszFolder, std::string_view content, const std::string& serverUser) {
        HeldSignals held;
        std::string path;
        int ret = createPairingFile(pszFolder, newPairingName, content, &path, serverUser);
        if (ret < 0) return ret;
        if (path.size() >= sizeof g_szLivePairingFile) {
            ::unlink(path.c_str());
            return -ENAMETOOLONG;
        }
        std::memcpy(g_szLivePairingFile, path.c_str(), path.size() + 1);
        g_iPairingArmed = 1;
        struct sigaction act {};
        act.sa_handler = onEndingSignal;
        sigemptyset(&act.sa_mask);
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
            ::sigaction(kEndingSignals[i], &act, &g_previous[i]);
        m_path = path;
        return 0;
    }

    void remove() {
        if (m_path.empty()) return;
        HeldSignals held;
        ::unlink(m_path.c_str());
        g_iPairingArmed = 0;
        for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
            ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
        m_path.clear();
    }

    const std::string& path() const { return m_path; }

    // Opens the file for writing and closes it unchanged: watchers see it written again.
    void nudge() const {
        daap::UniqueFd fd(::open(m_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        (void)fd.close();
    }

private:
    std::string m_path;
};

// One pairing at a time: a pairing sweeps leftovers, and must never sweep the live file of
// another. Released when the process ends, however it ends.
class PairingLock {
public:
    int take() {
        std::string path = daap::resolve(daap::path::kPairingLock);
        if (path.empty()) return -EINVAL;
        m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_fd.valid()) return -errno;
        while (::flock(m_fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return -errno;
        return 0;
    }

private:
    daap::UniqueFd m_fd;
};


// A folder that cannot be read holds nothing we could remove: it is passed over.
int sweepAllFolders(const DIR_PATH_NODE* dirs) {
    int removed = 0;
    for (const DIR_PATH_NODE* d = dirs; d; d = d->pNext) {
        int ret = sweepPairingFiles(d->szPath);
        if (ret > 0) removed += ret;
    }
    return removed;
}

// The older generations and a server whose JSON API does not answer: the pairing file, kept
// until the log shows the server read it (a busy server can take long), then removed. 0 once
// the server took the code (and did not refuse it within the outcome wait); -ETIMEDOUT when it
// never took it; -ECANCELED when it reported the pairing failed; -ESRCH when it stopped.
int pairThroughFile(const char* pszFolder, std::string_view content, PairingRecord* pRecord) {
    const long long logEnd = LogFollower::endOfLog();
    LivePairingFile file;
    int ret = file.create(pszFolder, content, serverUser());
    if (ret < 0) return ret;
    const std::string fileName = file.path().substr(file.path().rfind('/') + 1);

    pRecord->logOffset = logEnd;
    pRecord->outcome = PairingOutcome::Waiting;
    LogFollower log(logEnd);
    bool taken = false;
    unsigned outcomePolls = 0;
    for (unsigned poll = 0; poll < kPairingTakeMSec / kPairingPollMSec; ++poll) {
        Sleep_MSec(kPairingPollMSec);
        log.poll([&](std::string_view line) {
            std::string remote, reason;
            switch (classifyPairingLine(line, fileName, &remote, &reason)) {
            case PairingEvent::Taken: taken = true; break;
            case PairingEvent::Paired:
                pRecord->outcome = PairingOutcome::Paired;
                pRecord->remote = remote;
                break;
            case PairingEvent::Failed:
                pRecord->outcome = PairingOutcome::Failed;
                pRecord->reason = reason;
                break;
            case PairingEvent::None: break;
            }
            return pRecord->outcome == PairingOutcome::Waiting;
        });
        if (taken || pRecord->outcome != PairingOutcome::Waiting) file.remove();
        if (pRecord->outcome == PairingOutcome::Paired) return 0;
        if (pRecord->outcome == PairingOutcome::Failed) return -ECANCELED;
        // A taken code is being paired: give the remote a moment to answer, then hand over.
        if (taken && ++outcomePolls >= kPairingOutcomeMSec / kPairingPollMSec) return 0;
        if (!taken && !server_api::serverRuns()) return -ESRCH;
        // A server busy with a rescan can miss the file's arrival (its folder watches are
        // renewed as it walks): closing it again after a write-open tells the watch once more.
        if (!taken && (poll + 1) % (kPairingNudgeMSec / kPairingPollMSec) == 0) file.nudge();
    }
    if (taken) return 0;
    pRecord->outcome = PairingOutcome::Failed;
    pRecord->reason = "The server did not take the pairing code in time";
    return -ETIMEDOUT;
}

// The generations with a JSON API pair through it: the answer says what became of the pairing.
// -ENOTSUP when the API cannot be used (the caller falls back to the file).
int pairThroughApi(std::string_view pin, PairingRecord* pRecord) {
    server_api::Endpoints at;
    int ret = server_api::readEndpoints(&at);
    if (ret < 0) return -ENOTSUP;
    std::string asking;
    (void)server_api::askingRemote(at, &asking);
    pRecord->logOffset = LogFollower::endOfLog();
    pRecord->remote = asking;
    ret = server_api::pair(at, pin, kPairingApiMSec);
    switch (ret) {
    case 0:
        pRecord->outcome = PairingOutcome::Paired;
        return 0;
    case -ETIMEDOUT:
        // The server holds the code and waits for the remote: the log tells the rest.
        pRecord->outcome = PairingOutcome::Waiting;
        return 0;
    case -EAGAIN:
    case -EINVAL: {
        pRecord->outcome = PairingOutcome::Failed;
        pRecord->reason = ret == -EINVAL ? "The remote refused the pairing code"
                                         : asking.empty() ? "No remote is asking to pair"
                                                          : "The remote did not answer";
        // The server's own words, where its log has them by now.
        LogFollower log(pRecord->logOffset);
        log.poll([&](std::string_view line) {
            std::string remote, reason;
            if (classifyPairingLine(line, "", &remote, &reason) != PairingEvent::Failed) return true;
            pRecord->reason = reason;
            return false;
        });
        return -ECANCELED;
    }
    default: return -ENOTSUP;
    }
}

}  // namespace

}  // namespace daapctl

// Contract: both texts belong to the caller. 0 when the server took the code: the remote paired,
// or the pairing goes on (Get_iTunesServer_Pairing follows it). No pairing file outlives the
// call: it is removed once the server read it, on every way out, and by the ending signals.
extern "C" int Add_iTunesServer_Remote_User(const char* pszName, const char* pszPassCode) try {
    using namespace daapctl;
    // 1. Refuse what the server would refuse or the file cannot carry: a PIN of other than four
    //    digits; a name that is not one line.
    if (pszPassCode == nullptr || pszName == nullptr || !isPin(pszPassCode)) return -EINVAL;
    // A line break would shift the pass code onto another line of the pairing file.
    if (daap::hasControlChar(pszName)) return -EINVAL;

    // 2. The first library folder receives the file; without one no pairing can happen.
    DirList dirs;
    int ret = Get_Dirs_in_iTunesServer(dirs.out());
    if (ret < 0) return ret;
    if (!dirs) return -ENOENT;

    // 3. One pairing at a time; what an interrupted one left behind goes first.
    PairingLock lock;
    ret = lock.take();
    if (ret < 0) return ret;
    sweepAllFolders(dirs.get());

    // 4. Only a running server can take the code.
    if (!server_api::serverRuns()) return -ESRCH;

    // 5. Hand the code over: through the JSON API where the generation has one, else through
    //    the pairing file in the form the installed server reads (since 25.0 the PIN alone;
    //    older servers, and one whose version cannot be told, the remote's name, then the PIN).
    const ServerGeneration& generation = serverGeneration();
    PairingRecord record;
    record.remote = pszName;
    ret = hasPairingApi(generation) ? pairThroughApi(pszPassCode, &record) : -ENOTSUP;
    if (ret == -ENOTSUP) {
        record = PairingRecord();
        record.remote = pszName;
        std::string content = readsPinOnlyPairingFile(generation) ? std::string(pszPassCode) + "\n"
                                                                   : std::string(pszName) + "\n" + pszPassCode;
        ret = pairThroughFile(dirs.get()->szPath, content, &record);
    }
    if (ret == 0 || ret == -ECANCELED || ret == -ETIMEDOUT) (void)writePairingRecord(record);
    if (ret < 0) return ret;

    // 6. Refresh the discovery, so the list shows the remote as it stands now.
    return runControlScript(kRefreshAction, kAvahiCmdSize);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Sweep_iTunesServer_Pairing_Files(void) try {
    using namespace daapctl;
    DirList dirs;
    int ret = Get_Dirs_in_iTunesServer(dirs.out());
    if (ret < 0) return ret;
    PairingLock lock;
    ret = lock.take();
    if (ret < 0) return ret;
    return sweepAllFolders(dirs.get());
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Get_iTunesServer_Pairing(char** ppszAsking, int* piOutcome, char** ppszRemote, char** ppszReason) try {
    using namespace daapctl;
    if (piOutcome == nullptr) return -EINVAL;
    // The remote asking now: only the JSON API tells it.
    std::string asking;
    if (ppszAsking != nullptr && server_api::serverRuns() && hasPairingApi(serverGeneration())) {
        server_api::Endpoints at;
        if (server_api::readEndpoints(&at) == 0 && server_api::askingRemote(at, &asking) == 0 && !asking.empty()) {
            *ppszAsking = copyText(asking);
            if (*ppszAsking == nullptr) return -ENOMEM;
        }
    }
    PairingRecord record = currentPairing();
    *piOutcome = static_cast<int>(record.outcome);
    if (ppszRemote != nullptr && !record.remote.empty() && record.outcome != PairingOutcome::None) {
        *ppszRemote = copyText(record.remote);
        if (*ppszRemote == nullptr) return -ENOMEM;
    }
    if (ppszReason != nullptr && record.outcome == PairingOutcome::Failed && !record.reason.empty()) {
        *ppszReason = copyText(record.reason);
        if (*ppszReason == nullptr) return -ENOMEM;
    }
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Fetch_Remote_Devices(REMOTE_DEV_NODE** ppList) try {
    using namespace daapctl;
    // The refresh is one bounded browse that has ended when the script returns: the list is
    // read at once, with no pause after it.
    int ret = runControlScript(kRefreshAction, kAvahiCmdSize);
    if (ret < 0) return ret;
    std::string path = daap::resolve(daap::path::kDevList);
    if (path.empty()) return -EINVAL;
    return readDevices(path.c_str(), ppList);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" void Release_Remote_Devices(REMOTE_DEV_NODE* pList) {
    while (pList != nullptr) {
        REMOTE_DEV_NODE* next = pList->pNext;
        std::free(pList->pszName);
        std::free(pList->pszPairId);
        std::free(pList->pszAddress);
        std::free(pList);
        pList = next;
    }
}

// Contract: *ppList is written only when at least one remote was found (also with -ENOMEM,
// so the caller frees the part built); it belongs to the caller (Release_iTunesServer_Log).
extern "C" int Fetch_Remote_Dev_List(STR_PAIR_NODE** ppList) try {
    using namespace daapctl;
    // 1. Refresh the device list on every call, before it is read.
    int ret = runControlScript(kRefreshAction, kAvahiCmdSize);
    if (ret < 0) return ret;

    // 2. Let the refresh land, then read it.
    Sleep_MSec(kDiscoveryPauseMSec);
    std::string path = daap::resolve(daap::path::kDevList);
    if (path.empty()) return -EINVAL;
    return readDevList(path.c_str(), ppList);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
