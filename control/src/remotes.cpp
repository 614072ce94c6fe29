// Remote pairing (a short-lived ".remote" file in the first library folder) and the list of remotes on the network.
#include <fcntl.h>
#include <pwd.h>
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
#include "char_class.h"

namespace daapctl {

namespace {

constexpr char kRefreshAction[] = "restart_avahi_bws";
constexpr unsigned kPairingPauseMSec = 500;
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


bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

int readDevList(const char* pszPath, STR_PAIR_NODE** ppList) {
    FilePtr file(std::fopen(pszPath, "re"));
    if (!file) return -errno;

    StrPairListBuilder list;
    daap::CText buf;
    size_t cap = 0;
    int ret = 0;
    std::string name, pair;
    for (;;) {
        char* raw = buf.release();
        errno = 0;
        ssize_t len = ::getline(&raw, &cap, file.get());
        buf.reset(raw);
        if (len < 0) break;  // end of file, or a read error that ends it the same way
        bool hasPair = false;
        if (!parseDevRecord(std::string_view(raw, static_cast<size_t>(len)), &name, &pair, &hasPair)) continue;
        if (isRepeat(list.head.get(), name, pair, hasPair)) continue;

        auto* node = static_cast<STR_PAIR_NODE*>(std::calloc(1, sizeof(STR_PAIR_NODE)));
        if (node == nullptr) {
            ret = -ENOMEM;
            break;
        }
        node->pszFirst = copyText(name);
        node->pszSecond = hasPair ? copyText(pair) : nullptr;
        if (node->pszFirst == nullptr || (hasPair && node->pszSecond == nullptr)) {
            Release_iTunesServer_Log(node);
            ret = -ENOMEM;
            break;
        }
        if (list.tail) list.tail->pNext = node;
        else list.head.reset(node);
        list.tail = node;
    }
    if (STR_PAIR_NODE* head = list.head.release()) *ppList = head;
    return ret;
}

std::string newPairingName() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (!daap::fillRandom(bytes, sizeof bytes)) return std::string();
    std::string name = "-tmp-file";
    for (unsigned char b : bytes) name += kAlphabet[b % (sizeof kAlphabet - 1)];
    return name + ".remote";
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

}  // namespace daapctl

// Contract: both texts belong to the caller. 0 means the pairing file was written and the
// discovery refresh was run; whether the server accepted the pass code is not known here.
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

    // 3. Write the pairing file in the form the installed server reads: since 25.0 the first
    //    line is the PIN alone; older servers (and one whose version cannot be told) read the
    //    remote's name, then the PIN. It is removed again on every way out.
    std::string content = readsPinOnlyPairingFile(serverGeneration())
                              ? std::string(pszPassCode) + "\n"
                              : std::string(pszName) + "\n" + pszPassCode;
    PairingFileGuard file;
    ret = createPairingFile(dirs.get()->szPath, newPairingName, content, &file.path, serverUser());
    if (ret < 0) return ret;

    // 4. Give the server time to take the file, then refresh the discovery.
    Sleep_MSec(kPairingPauseMSec);
    return runControlScript(kRefreshAction, kAvahiCmdSize);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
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
