// The local session store: reading and checking a session file, creating a new one.
#include "session_store.h"
#include "char_class.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "posix_io.h"
#include "random_text.h"

namespace session_store {

namespace {

// A session file is three short lines; anything much larger is not one of ours.
constexpr std::size_t kMaxFileSize = 4096;

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isAppChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; }

bool isUnsafeMode(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Every character equally likely (daap::randomText rejection-samples).
bool newId(std::string& id) { return daap::randomText(daap::kAlnumAlphabet, kNewIdLength, &id); }

bool parseExpires(std::string_view text, long long& out) {
    if (text.empty() || text.size() > 18) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool isStoredUser(std::string_view user) {
    if (user.empty() || user.size() > kMaxUserLength) return false;
    for (char c : user) {
        if (daap::isControlChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Splits the file into its known lines. Unknown keys are skipped; a known key twice, a line
// without '=' or a value that does not fit makes the whole file malformed.
bool parseSession(std::string_view text, Session& out) {
    bool haveUser = false, haveExpires = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "user") {
            if (haveUser || !isStoredUser(value)) return false;
            out.user = std::string(value);
            haveUser = true;
        } else if (key == "expires") {
            if (haveExpires || !parseExpires(value, out.expires)) return false;
            haveExpires = true;
        } else if (key == "apps") {
            if (out.apps) return false;
            out.apps = std::string(value);
        }
    }
    return haveUser && haveExpires;
}

int ensureFolder(const std::string& dir) {
    // Parents as a system folder would be; the store itself private.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        const std::string parent = dir.substr(0, pos);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode) || isUnsafeMode(st.st_mode)) return -EPERM;
    return 0;
}

}  // namespace

bool isValidId(std::string_view id) {
    if (id.size() < kMinIdLength || id.size() > kMaxIdLength) return false;
    for (char c : id)
        if (!isAlnum(c)) return false;
    return true;
}

bool isValidNewUser(std::string_view user) {
    if (user.empty() || user.size() > kMaxUserLength || user[0] == '-') return false;
    for (char c : user)
        if (!isAppChar(c) && c != '@') return false;
    return true;
}

bool isValidAppList(std::string_view apps) {
    if (apps == "*") return true;
    if (apps.empty()) return false;
    std::size_t itemLength = 0;
    for (char c : apps) {
        if (c == ',') {
            if (itemLength == 0) return false;
            itemLength = 0;
        } else if (isAppChar(c)) {
            ++itemLength;
        } else {
            return false;
        }
    }
    return itemLength > 0;
}

int readSession(const std::string& dir, std::string_view id, long long now, Session& out) {
    if (!isValidId(id) || dir.empty()) return -EINVAL;
    // A store that others can write to could hold sessions nobody granted.
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode) || isUnsafeMode(st.st_mode)) return -EPERM;

    // O_NOFOLLOW and fstat on the opened file: what is checked is what is read.
    const std::string path = dir + "/" + std::string(id);
    daap::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ELOOP ? -EPERM : -errno;
    if (fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode) || isUnsafeMode(st.st_mode)) return -EPERM;
    if (st.st_size > static_cast<off_t>(kMaxFileSize)) return -EBADMSG;

    std::string text;
    char buf[kMaxFileSize + 1];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            if (text.size() > kMaxFileSize) return -EBADMSG;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0) {
            return -errno;
        } else {
            break;
        }
    }

    Session session;
    if (!parseSession(text, session)) return -EBADMSG;
    if (session.expires <= now) return -ETIME;
    out = std::move(session);
    return 0;
}

bool grantsApp(const Session& session, std::string_view app) {
    if (!session.apps || app.empty()) return false;
    std::string_view list = *session.apps;
    if (list == "*") return true;
    while (true) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == app) return true;
        if (comma == std::string_view::npos) return false;
        list = list.substr(comma + 1);
    }
}

int createSession(const std::string& dir, std::string_view user, std::string_view apps, long long ttlSeconds,
                  std::string& idOut) {
    // Checked so no value can carry a line of its own into the file.
    if (dir.empty() || !isValidNewUser(user) || !isValidAppList(apps) || ttlSeconds < 1 ||
        ttlSeconds > kMaxTtlSeconds)
        return -EINVAL;
    int ret = ensureFolder(dir);
    if (ret != 0) return ret;

    const long long expires = static_cast<long long>(std::time(nullptr)) + ttlSeconds;
    const std::string text = "user=" + std::string(user) + "\nexpires=" + std::to_string(expires) +
                             "\napps=" + std::string(apps) + "\n";
    std::string id, path;
    daap::UniqueFd fd;
    ret = daap::createExclusive(
        [&](std::string& next) {
            if (!newId(id)) return -EIO;
            next = dir + "/" + id;
            return 0;
        },
        fd, path);
    if (ret != 0) return ret;
    // The umask may have taken bits away; the mode is part of the store's rules.
    ret = fchmod(fd.get(), 0600) != 0 ? -errno : daap::writeAll(fd.get(), text.data(), text.size());
    if (ret == 0 && fsync(fd.get()) != 0) ret = -errno;
    if (ret != 0) {
        unlink(path.c_str());
        return ret;
    }
    idOut = id;
    return 0;
}

}  // namespace session_store
