// The NAS's shares as the Samba configuration declares them: names and folders, in file order.
#include <ini.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxinfo.h"
#include "c_owners.h"
#include "grow_text.h"
#include "char_class.h"

namespace {

using daap::FilePtr;
using daap::GrowText;

// Samba ignores case and blanks in parameter names ("Path", "p a t h"): true when `name` is
// `lowerKey` read that way.
bool isKey(const char* name, const char* lowerKey) {
    for (const char* p = name;; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (*p == '\0') return *lowerKey == '\0';
        if (std::tolower(static_cast<unsigned char>(*p)) != *lowerKey) return false;
        ++lowerKey;
    }
}

// Feeds inih one Samba line at a time, in the form inih reads the way Samba does:
// - lines ending in a backslash are joined with the next one (Samba's continuation);
// - leading blanks are dropped, since inih would take an indented line as the continuation
//   of the previous value, and Samba configurations indent every parameter;
// - a parameter line inih cannot carry whole (longer than its line buffer, or with a " ;"
//   that inih would cut as a comment where Samba keeps it) is handed on with an empty value,
//   so that parameter reads as unset rather than as a cut value; a section line that cannot be
//   carried becomes a section that is never a share; a comment is cut to what the buffer takes.
class SambaLineFeed {
public:
    explicit SambaLineFeed(FILE* f) : m_file(f) {}
    ~SambaLineFeed() { std::free(m_buf); }
    SambaLineFeed(const SambaLineFeed&) = delete;
    SambaLineFeed& operator=(const SambaLineFeed&) = delete;

    // Called from inih's C code: a failure to get memory ends the feed and is reported by failed().
    static char* read(char* str, int num, void* stream) { return static_cast<SambaLineFeed*>(stream)->next(str, num); }
    bool failed() const { return m_failed; }

private:
    // The next raw line into m_buf; false at the end of the file, or when memory ran out
    // (failed() then says so; a read error is left for the stream's error flag).
    bool rawLine(size_t* pLen) {
        errno = 0;
        ssize_t n = getline(&m_buf, &m_cap, m_file);
        if (n < 0) {
            if (!std::feof(m_file) && !std::ferror(m_file) && errno == ENOMEM) m_failed = true;
            return false;
        }
        *pLen = static_cast<size_t>(n);
        return true;
    }

    static size_t withoutLineEnd(const char* s, size_t len) {
        while (len > 0 && (s[len - 1] == '\n' || s[len - 1] == '\r')) --len;
        return len;
    }

    bool logicalLine() {
        size_t len = 0;
        if (!rawLine(&len)) return false;
        if (!m_line.assign(m_buf, withoutLineEnd(m_buf, len))) return fail();
        while (m_line.size() > 0 && m_line.data()[m_line.size() - 1] == '\\') {
            m_line.resize(m_line.size() - 1);
            if (!rawLine(&len)) {
                if (m_failed) return false;
                break;
            }
            if (!m_line.append(m_buf, withoutLineEnd(m_buf, len))) return fail();
        }
        return true;
    }

    bool fail() {
        m_failed = true;
        return false;
    }

    // Samba keeps a ';' after a blank in a value; inih would cut the value there.
    static bool cutAsComment(const char* value, size_t len) {
        for (size_t i = 1; i < len; ++i)
            if (value[i] == ';' && std::isspace(static_cast<unsigned char>(value[i - 1]))) return true;
        return false;
    }

    char* next(char* str, int num) {
        if (num < 8 || !logicalLine()) return nullptr;
        const size_t room = static_cast<size_t>(num) - 2;  // keep space for "\n" and NUL
        const char* line = m_line.data();
        size_t len = m_line.size();
        while (len > 0 && (*line == ' ' || *line == '\t')) {
            ++line;
            --len;
        }
        const bool isComment = len > 0 && (line[0] == '#' || line[0] == ';');
        if (isComment) {
            if (len > room) len = room;  // still a comment, and never more than the buffer takes
        } else if (len > 0 && line[0] == '[') {
            if (len > room) {
                line = "[\x01]";
                len = 3;
            }
        } else {
            const char* eq = static_cast<const char*>(std::memchr(line, '=', len));
            if (eq != nullptr) {
                const size_t keyLen = static_cast<size_t>(eq - line);
                if (len > room || cutAsComment(eq + 1, len - keyLen - 1)) len = keyLen + 2 <= room ? keyLen + 1 : 0;
            } else if (len > room) {
                len = 0;
            }
        }
        std::memcpy(str, line, len);
        str[len] = '\n';
        str[len + 1] = '\0';
        return str;
    }

    FILE* m_file;
    char* m_buf = nullptr;
    size_t m_cap = 0;
    GrowText m_line;
    bool m_failed = false;
};

struct Share {
    char* name;
    char* path;  // nullptr: none given yet
};

class ShareCollector {
public:
    ShareCollector() = default;
    ~ShareCollector() {
        for (size_t i = 0; i < m_count; ++i) {
            std::free(m_shares[i].name);
            std::free(m_shares[i].path);
        }
        std::free(m_shares);
    }
    ShareCollector(const ShareCollector&) = delete;
    ShareCollector& operator=(const ShareCollector&) = delete;

    // First appearance order; repeated sections merge, as in Samba.
    const Share* begin() const { return m_shares; }
    const Share* end() const { return m_shares + m_count; }
    bool failed() const { return m_failed; }

    // Called from inih's C code.
    static int onEntry(void* user, const char* section, const char* name, const char* value) {
        auto* self = static_cast<ShareCollector*>(user);
        if (!self->add(section, name, value)) self->m_failed = true;
        return 1;
    }

private:
    Share* find(const char* section) {
        for (size_t i = 0; i < m_count; ++i)
            if (strcasecmp(m_shares[i].name, section) == 0) return &m_shares[i];
        return nullptr;
    }

    // False when memory ran out.
    bool add(const char* section, const char* name, const char* value) {
        if (section[0] == '\0' || daap::hasControlChar(section) || strcasecmp(section, "global") == 0 ||
            strcasecmp(section, "homes") == 0 || strcasecmp(section, "printers") == 0)
            return true;
        Share* share = find(section);
        if (share == nullptr) {
            if (m_count == m_cap) {
                const size_t cap = m_cap == 0 ? 8 : m_cap * 2;
                auto* bigger = static_cast<Share*>(std::realloc(m_shares, cap * sizeof(Share)));
                if (bigger == nullptr) return false;
                m_shares = bigger;
                m_cap = cap;
            }
            char* copy = strdup(section);
            if (copy == nullptr) return false;
            share = &m_shares[m_count++];
            *share = Share{copy, nullptr};
        }
        if (isKey(name, "path") || isKey(name, "directory")) {  // the last one wins
            char* copy = strdup(value);
            if (copy == nullptr) return false;
            std::free(share->path);
            share->path = copy;
        }
        return true;
    }

    Share* m_shares = nullptr;
    size_t m_count = 0;
    size_t m_cap = 0;
    bool m_failed = false;
};

// The length of the folder a share stands for, or 0 when it names no fixed folder: relative
// paths and Samba's per-user substitutions ("%U") are not one folder. Trailing slashes are
// dropped so the same folder always reads the same.
size_t usableFolderLen(const char* path) {
    if (path == nullptr || path[0] != '/' || std::strchr(path, '%') != nullptr) return 0;
    size_t len = std::strlen(path);
    while (len > 1 && path[len - 1] == '/') --len;
    return len;
}

}  // namespace

int Get_Samba_Share_List(const char* pszSmbConf, int /*iFlags*/, const char* /*pszName*/, int /*iIndex*/,
                         int /*iWithPath*/, _T_STR_SECT_NODE_* /*pFilter*/, _smb_share_** ppList) {
    if (pszSmbConf == nullptr || ppList == nullptr) return -EINVAL;
    FilePtr file(std::fopen(pszSmbConf, "re"));
    if (!file) return -errno;

    ShareCollector collector;
    SambaLineFeed feed(file.get());
    // Samba is lenient with malformed lines, so a parse error on one line is no failure.
    int ret = ini_parse_stream(&SambaLineFeed::read, &feed, &ShareCollector::onEntry, &collector);
    if (ret == -2 || feed.failed() || collector.failed()) return -ENOMEM;
    if (ret < 0) return -EIO;
    if (std::ferror(file.get())) return -EIO;

    _smb_share_* head = nullptr;
    _smb_share_** tail = &head;
    int count = 0;
    for (const Share& s : collector) {
        const size_t folderLen = usableFolderLen(s.path);
        const size_t nameLen = std::strlen(s.name);
        if (folderLen == 0 || nameLen >= sizeof(head->szShareName) || folderLen >= sizeof(head->szPath)) continue;
        auto* node = static_cast<_smb_share_*>(std::calloc(1, sizeof(_smb_share_)));
        if (node == nullptr) {
            Release_Share_List(head);
            return -ENOMEM;
        }
        std::memcpy(node->szShareName, s.name, nameLen);
        std::memcpy(node->szPath, s.path, folderLen);
        *tail = node;
        tail = &node->pNext;
        ++count;
    }
    if (head != nullptr) *ppList = head;
    return count;
}

void Release_Share_List(_smb_share_* pList) {
    while (pList != nullptr) {
        _smb_share_* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}
