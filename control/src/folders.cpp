// The library folders on the server's folder-list lines: read, write, add, remove, re-point.
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "c_boundary.h"
#include "boxinfo.h"
#include "conf_file.h"
#include "daap_paths.h"
#include "daapctl.h"

namespace {

constexpr const daapctl::LineKey& kDirsKey = daapctl::key::kDirectories;
constexpr size_t kMaxPath = sizeof(DIR_PATH_NODE::szPath) - 1;

// Owns a folder list while an operation works on it; whatever is still held is released.
class DirList {
public:
    DirList() = default;
    ~DirList() {
        if (m_head) Release_DIR_Path(m_head);
    }
    DirList(const DirList&) = delete;
    DirList& operator=(const DirList&) = delete;

    DIR_PATH_NODE* head() const { return m_head; }
    bool empty() const { return m_head == nullptr; }

    // Appends a zero-filled node holding `path` (at most kMaxPath characters). 0 or -ENOMEM.
    int append(std::string_view path) {
        auto* node = static_cast<DIR_PATH_NODE*>(std::calloc(1, sizeof(DIR_PATH_NODE)));
        if (node == nullptr) return -ENOMEM;
        std::memcpy(node->szPath, path.data(), path.size());
        DIR_PATH_NODE** tail = &m_head;
        while (*tail) tail = &(*tail)->pNext;
        *tail = node;
        return 0;
    }

    // Unlinks and frees the node.
    void remove(DIR_PATH_NODE* node) {
        for (DIR_PATH_NODE** p = &m_head; *p; p = &(*p)->pNext) {
            if (*p != node) continue;
            *p = node->pNext;
            std::free(node);
            return;
        }
    }

    // Hands the list over to the caller.
    DIR_PATH_NODE* release() {
        DIR_PATH_NODE* head = m_head;
        m_head = nullptr;
        return head;
    }

    bool holds(std::string_view path) const {
        for (const DIR_PATH_NODE* n = m_head; n; n = n->pNext)
            if (path == n->szPath) return true;
        return false;
    }

private:
    DIR_PATH_NODE* m_head = nullptr;
};

// The shown form of a folder: one rule for the page's list and for the match of a removal or
// re-point, so every folder the page lists is addressed by what it shows, and by nothing else.
// A folder is shown by its path below the root without the volume (/volume1/Music -> /Music)
// where that short form is its own: it has one, and no other listed folder's short or whole
// form is the same text. Otherwise it is shown whole, below the root (/volume1, or both of
// /volume1/Music and /volume2/Music). Whole forms differ as the stored paths do, and a short
// form is taken only where nothing else can be shown alike, so no two folders are shown alike.
// Both forms are tails of the stored text, so the result points into the node.
const char* wholeForm(const char* stored) {
    const char* below = daap::belowRoot(stored);
    return below[0] == '\0' ? stored : below;
}

const char* shortForm(const char* stored) {
    const char* below = daap::belowRoot(stored);
    return below[0] == '\0' ? nullptr : std::strchr(below + 1, '/');
}

const char* shownForm(const DIR_PATH_NODE* list, const DIR_PATH_NODE* node) {
    const char* form = shortForm(node->szPath);
    if (form == nullptr) return wholeForm(node->szPath);
    for (const DIR_PATH_NODE* other = list; other; other = other->pNext) {
        if (other == node) continue;
        const char* otherShort = shortForm(other->szPath);
        if ((otherShort && std::strcmp(otherShort, form) == 0) || std::strcmp(wholeForm(other->szPath), form) == 0)
            return wholeForm(node->szPath);
    }
    return form;
}

DIR_PATH_NODE* findShown(const DirList& list, const char* shown) {
    for (DIR_PATH_NODE* n = list.head(); n; n = n->pNext)
        if (std::strcmp(shownForm(list.head(), n), shown) == 0) return n;
    return nullptr;
}

// The folder a path names for the comparison of two list entries: the real path where it
// resolves (links and all), else the path with doubled slashes, "." parts and a trailing
// slash taken out. Two entries equal in this form are one folder to the server.
std::string comparable(const char* path) {
    char real[PATH_MAX];
    if (realpath(path, real) != nullptr) return real;
    std::string out;
    for (const char* p = path; *p;) {
        const char* end = std::strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string_view part(p, len);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        p += len;
        if (*p == '/') ++p;
    }
    return out.empty() ? "/" : out;
}

// `inner` lies below `outer` (both comparable forms).
bool isBelow(const std::string& inner, const std::string& outer) {
    if (outer == "/") return inner != "/";
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// How a new folder meets the listed ones (`except` aside, the entry a re-point replaces): 0,
// -EEXIST when it is one of them, -ELOOP when it lies inside one, -ENOTEMPTY when it holds
// one. The server would scan such a folder twice (forked-daapd logs inotify UNIQUE errors).
int overlap(const DirList& list, const char* path, const DIR_PATH_NODE* except) {
    const std::string wanted = comparable(path);
    int ret = 0;
    for (const DIR_PATH_NODE* n = list.head(); n; n = n->pNext) {
        if (n == except) continue;
        const std::string listed = comparable(n->szPath);
        if (listed == wanted) return -EEXIST;
        if (ret == 0 && isBelow(wanted, listed)) ret = -ELOOP;
        if (ret == 0 && isBelow(listed, wanted)) ret = -ENOTEMPTY;
    }
    return ret;
}

// A path that may be written between the quotes of a folder-list line and read back as it is.
bool isStorablePath(const char* path) {
    std::string_view p(path);
    return p.size() <= kMaxPath && daapctl::isStorableQuoted(p);
}

// Appends the entries of one folder-list line to the list. The scan goes: first "{" from the
// key on; then to the next double quote (an entry opens) or "}" (the list ends); an entry runs
// to the next double quote; the character after it ends the list ("}" or newline), opens the
// next entry (a double quote) or lets the scan go on. The end of the line ends it in any case.
// Three kinds of entry are left out: a folder already in the list (see below); one without its
// closing quote (the line was cut or damaged, so its text is not a folder that was written);
// and one longer than a node holds (no system call takes such a path, so the server cannot use
// it either; cutting it would name a different folder). 0 or -ENOMEM.
[[nodiscard]] int scanDirsLine(const std::string& line, DirList& list) {
    size_t pos = line.find('{', daapctl::leadingWs(line));
    if (pos == std::string::npos) return 0;
    // A double quote right after an entry opens the next one at once, which is what the
    // search for the next quote or brace finds there anyway.
    for (++pos; pos < line.size();) {
        size_t open = line.find_first_of("\"}", pos);
        if (open == std::string::npos || line[open] == '}') return 0;
        size_t close = line.find('"', open + 1);
        if (close == std::string::npos) return 0;
        size_t len = close - open - 1;
        // Every folder-list line carries the whole list once written, so a folder already read
        // from another line is the same folder, not a second one: counting it again would
        // double the list with each change.
        std::string_view entry = std::string_view(line).substr(open + 1, len);
        if (len <= kMaxPath && !list.holds(entry)) {
            if (int ret = list.append(entry)) return ret;
        }
        pos = close + 1;
        if (pos < line.size() && (line[pos] == '}' || line[pos] == '\n')) return 0;
    }
    return 0;
}

// Reads every folder-list line into `list`. On -ENOMEM the folders read so far stay in it.
[[nodiscard]] int readDirs(DirList& list) {
    int scanned = 0;
    int ret = daapctl::readConf(
        [&](const std::string& line) {
            if (!kDirsKey.in(line)) return true;
            scanned = scanDirsLine(line, list);
            return scanned == 0;
        },
        true);
    return ret != 0 ? ret : scanned;
}

// "\tdirectories = { "a", "b" }\n"; "\tdirectories = {  }\n" when empty.
std::string dirsLine(const DIR_PATH_NODE* list) {
    std::string line = "\t" + std::string(kDirsKey.text) + " { ";
    for (const DIR_PATH_NODE* n = list; n; n = n->pNext) {
        if (n != list) line += ", ";
        line += '"';
        line += n->szPath;
        line += '"';
    }
    line += " }\n";
    return line;
}

}  // namespace

// Hands out the folders of every folder-list line in file order. *ppList is set only when at
// least one folder was read; on -ENOMEM the folders read so far are handed out as well.
// Every operation below turns an allocation failure into -ENOMEM: nothing throws through the
// C interface.
extern "C" int Get_Dirs_in_iTunesServer(DIR_PATH_NODE** ppList) try {
    if (ppList == nullptr) return -EINVAL;
    DirList list;
    int ret = readDirs(list);
    if (ret == 0 || ret == -ENOMEM) {
        if (!list.empty()) *ppList = list.release();
    }
    return ret;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

namespace {

// Puts the whole list on every folder-list line under the caller's lock; a file without one is
// rewritten unchanged. Entries are written as they were read: each is the text between its
// quotes, so it reads back as it stood, whatever this library would refuse to add. Only what a
// caller asks to write is judged, by that caller.
[[nodiscard]] int writeDirs(const daapctl::ConfLock& held, const DIR_PATH_NODE* pList) {
    const std::string replacement = dirsLine(pList);
    return daapctl::rewriteConf(held, [&](const std::string& line, std::string& out) {
        if (!kDirsKey.in(line)) return false;
        out = replacement;
        return true;
    });
}

}  // namespace

// The whole list is the caller's to write, so every entry is judged: a path that the server
// would not read back as given (isStorablePath), or that is not terminated within its node, is
// refused with -EINVAL before anything is written.
extern "C" int Write_Dirs_into_iTunesServer(DIR_PATH_NODE* pList) try {
    for (const DIR_PATH_NODE* n = pList; n; n = n->pNext) {
        size_t len = strnlen(n->szPath, sizeof(n->szPath));
        if (len > kMaxPath || !daapctl::isStorableQuoted(std::string_view(n->szPath, len))) return -EINVAL;
    }
    daapctl::ConfLock lock;
    return writeDirs(lock, pList);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" void Release_DIR_Path(DIR_PATH_NODE* pList) {
    while (pList != nullptr) {
        DIR_PATH_NODE* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}

// Adds a folder by its full path at the end of the list. The configuration lock is held from
// the read to the rename, so concurrent additions each find the others' folders. A path the
// server could not read back as given (see isStorablePath) is refused with -EINVAL; one that
// is, lies in or holds a listed folder (see overlap) with its own result.
extern "C" int Add_Dir_to_iTunesServer(const char* pszPath) try {
    if (pszPath == nullptr || !isStorablePath(pszPath)) return -EINVAL;
    daapctl::ConfLock lock;
    if (lock.status() != 0) return lock.status();
    DirList list;
    if (int ret = readDirs(list)) return ret;
    if (list.holds(pszPath)) return -EEXIST;
    if (int ret = overlap(list, pszPath, nullptr)) return ret;
    if (int ret = list.append(pszPath)) return ret;
    return writeDirs(lock, list.head());
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Removes the folder whose shown form (shownForm) is pszDir. The last folder stays:
// the server refuses to start on a library without one, so that removal gives -EPERM and
// nothing is written.
extern "C" int Rm_Dir_in_iTunesServer(const char* pszDir) try {
    daapctl::ConfLock lock;
    if (lock.status() != 0) return lock.status();
    DirList list;
    if (int ret = readDirs(list)) return ret;
    if (pszDir == nullptr || list.empty()) return -EINVAL;
    DIR_PATH_NODE* node = findShown(list, pszDir);
    if (node == nullptr) return -EINVAL;
    if (node == list.head() && node->pNext == nullptr) return -EPERM;
    list.remove(node);
    return writeDirs(lock, list.head());
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Re-points the folder whose shown form is pszDir to pszNewPath, in its place. A new path that
// is already listed gives -EEXIST before the current one is looked for; one that lies in or
// holds another listed folder is refused as Add_Dir_to_iTunesServer refuses it.
extern "C" int Edit_Dir_in_iTunesServer(const char* pszDir, const char* pszNewPath) try {
    if (pszDir == nullptr || pszNewPath == nullptr || !isStorablePath(pszNewPath)) return -EINVAL;
    daapctl::ConfLock lock;
    if (lock.status() != 0) return lock.status();
    DirList list;
    if (int ret = readDirs(list)) return ret;
    if (list.empty()) return -EINVAL;
    if (list.holds(pszNewPath)) return -EEXIST;
    DIR_PATH_NODE* node = findShown(list, pszDir);
    if (node == nullptr) return -EINVAL;
    if (int ret = overlap(list, pszNewPath, node)) return ret;
    std::memset(node->szPath, 0, sizeof(node->szPath));
    std::memcpy(node->szPath, pszNewPath, std::strlen(pszNewPath));
    return writeDirs(lock, list.head());
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Before the server's first scan, re-points the /Music folder to the NAS's music share when
// the NAS spells that share's name in another case. Reports nothing.
extern "C" void iTunesServer_Is_Music_Share_Created(void) try {
    std::string songsDb = daap::resolve(daap::path::kSongsDb);
    std::string smbConf = daap::resolve(daap::path::kSmbConf);
    if (songsDb.empty() || smbConf.empty()) return;
    struct stat st {};
    if (stat(songsDb.c_str(), &st) == 0 || errno != ENOENT) return;

    _smb_share_* shares = nullptr;
    int count = Get_Samba_Share_List(smbConf.c_str(), kShareListFlags, nullptr, -1, 1, nullptr, &shares);
    if (count > 0) {
        const _smb_share_* music = shares;
        while (music != nullptr && strcasecmp(music->szShareName, "Music") != 0) music = music->pNext;
        if (music != nullptr && std::strcmp(music->szShareName, "Music") != 0)
            Edit_Dir_in_iTunesServer("/Music", music->szPath);
    }
    if (shares != nullptr) Release_Share_List(shares);
} catch (...) {
    // Reports nothing. Once the share chain is handed out nothing here throws, so it is released.
}

extern "C" const char* Get_Shown_Dir_Path(const DIR_PATH_NODE* pList, const DIR_PATH_NODE* pNode) {
    return pList && pNode ? shownForm(pList, pNode) : nullptr;
}
