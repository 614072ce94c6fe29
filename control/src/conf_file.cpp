// The configuration engine: line tests, the line reader, the lock and the one rewrite routine.
#include "c_owners.h"
#include "conf_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "basekit.h"
#include "daap_paths.h"
#include "follow_link.h"
#include "daapctl.h"
#include "char_class.h"
#include "posix_io.h"

namespace daapctl {

// ---------------------------------------------------------------- line tests

size_t leadingWs(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

bool isWholeLine(std::string_view line, std::string_view text) { return line == text; }

bool startsAfterWs(std::string_view line, std::string_view key) {
    return line.substr(leadingWs(line)).substr(0, key.size()) == key;
}

bool contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

Section::Where Section::at(std::string_view line) {
    if (!m_open) {
        m_open = startsAfterWs(line, m_start);
        return m_open ? Where::Start : Where::Outside;
    }
    if (startsAfterWs(line, "}")) {
        m_open = false;
        return Where::End;
    }
    return Where::Inside;
}

namespace {
// A tab between double quotes reads back as written; every other control character is refused.
bool isControlBesidesTab(unsigned char c) { return c != '\t' && daap::isControlChar(c); }
}  // namespace

bool LineKey::in(std::string_view line) const {
    return match == KeyMatch::AtStart ? startsAfterWs(line, text) : contains(line, text);
}

bool carriesLineKey(std::string_view value) {
    for (const LineKey& key : kLineKeys)
        if (key.match == KeyMatch::Anywhere && contains(value, key.text)) return true;
    return false;
}

bool isStorableQuoted(std::string_view value) {
    for (unsigned char c : value)
        if (c == '"' || c == '\\' || isControlBesidesTab(c)) return false;
    return value.find("${") == std::string_view::npos && !carriesLineKey(value);
}

namespace {
// Letters, digits and . _ - ~ ! $: the server reads each as it is inside an unquoted word
// ("{", which would turn "$" into an expansion, is no word character).
bool isPlainWordChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '~' || c == '!' || c == '$';
}

// One list item: a double-quoted text the server reads as it is, or a plain word.
bool isStorableItem(std::string_view item) {
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) return false;
    if (item.front() == '"')
        return item.size() >= 2 && item.back() == '"' && isStorableQuoted(item.substr(1, item.size() - 2));
    for (unsigned char c : item)
        if (!isPlainWordChar(c)) return false;
    return true;
}
}  // namespace

bool isStorableBraced(std::string_view value) {
    // Plain words cannot spell a key (no blank, no "="), but a quoted item can.
    if (carriesLineKey(value)) return false;
    for (;;) {
        size_t comma = value.find(',');
        if (!isStorableItem(value.substr(0, comma))) return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// ---------------------------------------------------------------- owners

namespace {

using daap::CText;
using daap::FilePtr;

// Reads whole lines of any length, bytes as they are (NULs included).
class LineReader {
public:
    explicit LineReader(FILE* f) : m_file(f) {}
    ~LineReader() { std::free(m_buf); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // 1: a line in `line`; 0: end of file; negative: the read failed.
    int next(std::string& line) {
        errno = 0;
        ssize_t n = getdelim(&m_buf, &m_cap, '\n', m_file);
        if (n < 0) {
            if (std::ferror(m_file)) return errno ? -errno : -EIO;
            if (errno == ENOMEM) return -ENOMEM;
            return 0;
        }
        line.assign(m_buf, static_cast<size_t>(n));
        return 1;
    }

private:
    FILE* m_file;
    char* m_buf = nullptr;
    size_t m_cap = 0;
};

// The temporary file of a rewrite: removed on every way out unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string dir) : m_dir(std::move(dir)) {}
    ~TempFile() {
        if (m_file) std::fclose(m_file);
        if (m_created && !m_committed) unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Obtains a fresh name beside the configuration from the platform.
    int reserve() {
        char* raw = nullptr;
        int ret = Create_a_File_Path(m_dir.c_str(), nullptr, &raw);
        CText path(raw);
        if (ret < 0) return ret;
        if (!path) return -ENOMEM;
        m_path = path.get();
        return 0;
    }

    // Creates the reserved file exclusively (a fresh name if another process took it), with the
    // mode and owner of `like`, so the rename keeps the configuration's permissions.
    int create(const struct stat& like) {
        bool reserved = true;  // the first name is the one reserved beforehand
        daap::UniqueFd fd;
        std::string path;
        int ret = daap::createExclusive(
            [&](std::string& next) {
                if (!reserved) {
                    if (int got = reserve()) return got;
                }
                reserved = false;
                next = m_path;
                return 0;
            },
            fd, path);
        if (ret != 0) return ret;
        m_created = true;
        if (fchmod(fd.get(), like.st_mode & 07777) != 0 ||
            (fchown(fd.get(), like.st_uid, like.st_gid) != 0 && !(errno == EPERM && geteuid() != 0)))
            return -errno;
        m_file = fdopen(fd.get(), "w");
        if (m_file == nullptr) return -errno;
        fd.release();  // the stream closes it now
        return 0;
    }

    int write(const std::string& bytes) {
        if (bytes.empty()) return 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) return errno ? -errno : -EIO;
        return 0;
    }

    // Flushes, syncs and closes; the data is on disk before the rename can publish it.
    int finish() {
        FILE* f = m_file;
        m_file = nullptr;
        int ret = 0;
        if (std::fflush(f) != 0) ret = -errno;
        if (ret == 0 && fsync(fileno(f)) != 0) ret = -errno;
        if (std::fclose(f) != 0 && ret == 0) ret = -errno;
        return ret;
    }

    int renameOver(const std::string& target) {
        if (std::rename(m_path.c_str(), target.c_str()) != 0) return -errno;
        m_committed = true;
        return 0;
    }

private:
    std::string m_dir;
    FILE* m_file = nullptr;
    std::string m_path;
    bool m_created = false;
    bool m_committed = false;
};

// Makes the rename in `dir` durable. 0 or a negated errno: until the folder is synced a crash
// can bring the old file back, so a save whose folder sync failed has not been made.
[[nodiscard]] int syncDir(const std::string& dir) {
    daap::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    if (fsync(fd.get()) != 0) return -errno;
    return 0;
}

// The name Create_a_File_Path gives a fresh file: ".tmp-" and sixteen lowercase hex digits.
bool isTempName(const char* name) {
    if (std::strncmp(name, ".tmp-", 5) != 0) return false;
    size_t digits = 0;
    for (const char* p = name + 5; *p; ++p, ++digits)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
    return digits == 16;
}

// Removes the temporary files of rewrites that were killed before their rename. Every rewrite
// creates its temporary file only while it holds the configuration lock, so once the caller
// holds it, any such file in the folder belongs to a writer that is gone. Best effort: a file
// that cannot be removed now is tried again by the next rewrite.
void removeOrphanedTemps(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const struct dirent* e = readdir(d)) {
        if (!isTempName(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// Where a rewrite must put the new text: the configuration itself, or, when it is a symbolic
// link, the file the link leads to, so the link stays a link. Falls back to the path as
// given when it cannot be resolved; opening it then reports why.
std::string writeTarget(const std::string& path) { return daap::followLink(path); }

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[nodiscard]] int openConf(const std::string& path, FilePtr& out) {
    out.reset(std::fopen(path.c_str(), "re"));
    return out ? 0 : -errno;
}

}  // namespace

// ---------------------------------------------------------------- reading

// An allocation failure (a huge line, a rule's replacement) ends the read as -ENOMEM rather
// than escaping through the C interface; what the visitor gathered so far stays with it.
int readConf(const LineVisitor& visit, bool checkExists) try {
    std::string path = daap::resolve(daap::path::kConf);
    if (path.empty()) return -EINVAL;
    if (checkExists && Check_File(path.c_str()) < 1) return -ENOENT;
    FilePtr file;
    if (int ret = openConf(path, file)) return ret;
    LineReader reader(file.get());
    std::string line;
    for (;;) {
        int got = reader.next(line);
        if (got < 0) return got;
        if (got == 0 || !visit(line)) return 0;
    }
} catch (const std::bad_alloc&) {
    return -ENOMEM;
}

// ---------------------------------------------------------------- the lock

ConfLock::ConfLock() {
    std::string path = daap::resolve(daap::path::kConfLock);
    if (path.empty()) {
        m_status = -EINVAL;
        return;
    }
    // Read-only and world-readable: flock needs no more, and any user the endpoints run as can take it.
    daap::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        m_status = -errno;
        std::string conf = daap::resolve(daap::path::kConf);
        if (!conf.empty() && Check_File(conf.c_str()) < 1) m_status = -ENOENT;
        return;
    }
    if (int ret = fd.lock()) {
        m_status = ret;
        return;
    }
    m_fd = std::move(fd);  // closing it releases the lock
}

ConfLock::~ConfLock() = default;

// ---------------------------------------------------------------- rewriting

// Rewrites the configuration in these steps:
//  1. check the caller's lock (held until the rename is done) and remove what killed rewrites left;
//  2. open the configuration and obtain a temporary path beside it (beside the link's target
//     when the configuration is a symbolic link), in the caller's order;
//  3. create the temporary file exclusively with the configuration's mode and owner;
//  4. copy every line through the rule;
//  5. flush, sync and close the temporary file;
//  6. rename it over the configuration and sync the directory; a failed sync fails the
//     rewrite, though the new text is in place by then.
// Ownership: the temporary file belongs to TempFile and is unlinked on any failure, an
// allocation failure included (caught here, after the temporary file is gone).
int rewriteConf(const ConfLock& held, const LineRule& rule, RewriteOrder order) try {
    if (held.status() != 0) return held.status();

    std::string linkPath = daap::resolve(daap::path::kConf);
    std::string confDir = daap::resolve(daap::path::kConfDir);
    if (linkPath.empty() || confDir.empty()) return -EINVAL;
    removeOrphanedTemps(confDir);
    const std::string confPath = writeTarget(linkPath);
    const std::string dir = confPath == linkPath ? confDir : folderOf(confPath);

    FilePtr conf;
    TempFile temp(dir);
    struct stat st {};
    if (order == RewriteOrder::TempFirst) {
        if (int ret = temp.reserve()) return ret;
    }
    if (int ret = openConf(confPath, conf)) return ret;
    if (fstat(fileno(conf.get()), &st) != 0) return -errno;
    if (order == RewriteOrder::ConfFirst) {
        if (int ret = temp.reserve()) return ret;
    }
    if (int ret = temp.create(st)) return ret;

    LineReader reader(conf.get());
    std::string line;
    std::string replacement;
    for (;;) {
        int got = reader.next(line);
        if (got < 0) return got;
        if (got == 0) break;
        replacement.clear();
        int ret = rule(line, replacement) ? temp.write(replacement) : temp.write(line);
        if (ret) return ret;
    }
    if (int ret = temp.finish()) return ret;
    conf.reset();
    if (int ret = temp.renameOver(confPath)) return ret;
    return syncDir(dir);
} catch (const std::bad_alloc&) {
    return -ENOMEM;
}

int rewriteConf(const LineRule& rule, RewriteOrder order) try {
    ConfLock lock;
    return rewriteConf(lock, rule, order);
} catch (const std::bad_alloc&) {
    return -ENOMEM;
}

}  // namespace daapctl

// The engine's own test for quoted values, exported for the pages that take free text.
extern "C" int Check_iTunesServer_Conf_Value(const char* pszValue) {
    return pszValue && daapctl::isStorableQuoted(pszValue) ? 0 : -EINVAL;
}
