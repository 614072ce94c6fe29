// The NAS's shares as the Samba configuration declares them: names and folders, in file order.
#include <ini.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "c_boundary.h"
#include "c_owners.h"
#include "boxinfo.h"
#include "char_class.h"

namespace {

using daap::FilePtr;

bool equalsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Samba ignores case and blanks in parameter names ("Path", "p a t h").
std::string canonicalKey(const char* name) {
    std::string key;
    for (const char* p = name; *p; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return key;
}

// Feeds inih one Samba line at a time, in the form inih reads the way Samba does:
// - lines ending in a backslash are joined with the next one (Samba's continuation);
// - leading blanks are dropped, since inih would take an indented line as the continuation
//   of the previous value, and Samba configurations indent every parameter;
// - a parameter line inih cannot carry whole (longer than its line buffer, or with a " ;"
//   that inih would cut as a comment where Samba keeps it) is handed on with an empty value,
//   so that parameter reads as unset rather than as a cut value; a section line that cannot be
//   carried becomes a section that is never a share.
class SambaLineFeed {
public:
    explicit SambaLineFeed(FILE* f) : m_file(f) {}
    ~SambaLineFeed() { std::free(m_buf); }
    SambaLineFeed(const SambaLineFeed&) = delete;
    SambaLineFeed& operator=(const SambaLineFeed&) = delete;

    // Called from inih's C code, which nothing may throw through: an allocation failure ends
    // the feed and is reported by failed().
    static char* read(char* str, int num, void* stream) {
        auto* self = static_cast<SambaLineFeed*>(stream);
        try {
            return self->next(str, num);
        } catch (...) {
            self->m_failed = true;
            return nullptr;
        }
    }
    bool failed() const { return m_failed; }

private:
    bool rawLine(std::string& out) {
        ssize_t n = getline(&m_buf, &m_cap, m_file);
        if (n < 0) return false;
        out.assign(m_buf, static_cast<size_t>(n));
        return true;
    }

    static void dropLineEnd(std::string& s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    }

    bool logicalLine(std::string& line) {
        if (!rawLine(line)) return false;
        dropLineEnd(line);
        std::string more;
        while (!line.empty() && line.back() == '\\') {
            line.pop_back();
            if (!rawLine(more)) break;
            dropLineEnd(more);
            line += more;
        }
        size_t start = line.find_first_not_of(" \t");
        line.erase(0, start == std::string::npos ? line.size() : start);
        return true;
    }

    static bool cutAsComment(const std::string& value) {
        for (size_t i = 1; i < value.size(); ++i)
            if (value[i] == ';' && std::isspace(static_cast<unsigned char>(value[i - 1]))) return true;
        return false;
    }

    char* next(char* str, int num) {
        std::string line;
        if (num < 8 || !logicalLine(line)) return nullptr;
        const size_t room = static_cast<size_t>(num) - 2;  // keep space for "\n" and NUL
        bool isComment = !line.empty() && (line[0] == '#' || line[0] == ';');
        if (!isComment && !line.empty() && line[0] == '[') {
            if (line.size() > room) line = "[\x01]";
        } else if (!isComment) {
            size_t eq = line.find('=');
            if (eq != std::string::npos && (line.size() > room || cutAsComment(line.substr(eq + 1)))) {
                std::string key = line.substr(0, eq);
                line = key.size() + 2 <= room ? key + "=" : std::string();
            } else if (line.size() > room) {
                line.clear();
            }
        }
        line += '\n';
        std::memcpy(str, line.c_str(), line.size() + 1);
        return str;
    }

    FILE* m_file;
    char* m_buf = nullptr;
    size_t m_cap = 0;
    bool m_failed = false;
};

struct Share {
    std::string name;
    std::string path;
};

struct ShareCollector {
    std::vector<Share> shares;  // first appearance order; repeated sections merge, as in Samba
    bool failed = false;        // an allocation failed in the handler

    Share* find(const char* section) {
        for (Share& s : shares)
            if (equalsNoCase(s.name, section)) return &s;
        return nullptr;
    }

    // Called from inih's C code: nothing may throw through it.
    static int onEntry(void* user, const char* section, const char* name, const char* value) {
        auto* self = static_cast<ShareCollector*>(user);
        try {
            self->add(section, name, value);
        } catch (...) {
            self->failed = true;
        }
        return 1;
    }

    void add(const char* section, const char* name, const char* value) {
        std::string sect = section;
        if (sect.empty() || daap::hasControlChar(sect) || equalsNoCase(sect, "global") ||
            equalsNoCase(sect, "homes") || equalsNoCase(sect, "printers"))
            return;
        Share* share = find(section);
        if (share == nullptr) {
            shares.push_back(Share{sect, std::string()});
            share = &shares.back();
        }
        std::string key = canonicalKey(name);
        if (key == "path" || key == "directory") share->path = value;  // the last one wins
    }
};

// The folder a share stands for, or empty when it names no fixed folder: relative paths and
// Samba's per-user substitutions ("%U") are not one folder. Trailing slashes are dropped so
// the same folder always reads the same.
// Allocates nothing, so building the chain below cannot throw and leak it.
std::string_view usableFolder(std::string_view path) {
    if (path.empty() || path[0] != '/' || path.find('%') != std::string_view::npos) return {};
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

int Get_Samba_Share_List(const char* pszSmbConf, int /*iFlags*/, const char* /*pszName*/, int /*iIndex*/,
                         int /*iWithPath*/, _T_STR_SECT_NODE_* /*pFilter*/, _smb_share_** ppList) try {
    if (pszSmbConf == nullptr || ppList == nullptr) return -EINVAL;
    FilePtr file(std::fopen(pszSmbConf, "re"));
    if (!file) return -errno;

    ShareCollector collector;
    SambaLineFeed feed(file.get());
    // Samba is lenient with malformed lines, so a parse error on one line is no failure.
    int ret = ini_parse_stream(&SambaLineFeed::read, &feed, &ShareCollector::onEntry, &collector);
    if (ret == -2 || feed.failed() || collector.failed) return -ENOMEM;
    if (ret < 0) return -EIO;
    if (std::ferror(file.get())) return -EIO;

    _smb_share_* head = nullptr;
    _smb_share_** tail = &head;
    int count = 0;
    for (const Share& s : collector.shares) {
        std::string_view folder = usableFolder(s.path);
        if (folder.empty() || s.name.size() >= sizeof(head->szShareName) ||
            folder.size() >= sizeof(head->szPath))
            continue;
        auto* node = static_cast<_smb_share_*>(std::calloc(1, sizeof(_smb_share_)));
        if (node == nullptr) {
            Release_Share_List(head);
            return -ENOMEM;
        }
        std::memcpy(node->szShareName, s.name.c_str(), s.name.size());
        std::memcpy(node->szPath, folder.data(), folder.size());
        *tail = node;
        tail = &node->pNext;
        ++count;
    }
    if (head != nullptr) *ppList = head;
    return count;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

void Release_Share_List(_smb_share_* pList) {
    while (pList != nullptr) {
        _smb_share_* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}
