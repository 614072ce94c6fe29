// The local session store: the id, user and app rules, and reading and checking a session file.
#include "session_store.h"
#include "char_class.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "unique_fd.h"

namespace session_store {

namespace {

// ASCII ranges only, so the locale never matters and bytes above 127 are never letters.
bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isAppChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; }

// Only the group and others write bits count: 0755 passes, 0775 or 0757 does not.
bool isUnsafeMode(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Unsigned decimal digits only, at most 18, so the largest value stays below LLONG_MAX and value *
// 10 + digit cannot overflow; out is written only on success.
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

// Any byte but a control character, 1 to kMaxUserLength of them; looser than isValidNewUser.
bool isStoredUser(std::string_view user) {
    if (user.empty() || user.size() > kMaxUserLength) return false;
    for (char c : user) {
        if (daap::isControlChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// What parseSession finds: views into the text it was given.
struct Lines {
    std::string_view user;
    long long expires = 0;
    // Tells "no apps line" from "apps=" with an empty value, and also catches a second apps line,
    // so out must start fresh.
    bool hasApps = false;
    std::string_view apps;
};

// Splits the file into its known lines. Unknown keys are skipped; a known key twice, a line
// without '=' or a value that does not fit makes the whole file malformed.
bool parseSession(std::string_view text, Lines& out) {
    bool haveUser = false, haveExpires = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t lineLength = end == std::string_view::npos ? text.size() : end;
        const std::string_view line(text.data(), lineLength);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        // Split at the first '=': "apps=a=b" gives the key "apps" and the value "a=b". Keys match
        // exactly, so "User" or " user" is unknown and skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key(line.data(), eq);
        const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
        if (key == "user") {
            if (haveUser || !isStoredUser(value)) return false;
            out.user = value;
            haveUser = true;
        } else if (key == "expires") {
            if (haveExpires || !parseExpires(value, out.expires)) return false;
            haveExpires = true;
        } else if (key == "apps") {
            if (out.hasApps) return false;
            out.apps = value;
            out.hasApps = true;
        }
    }
    // User and expires are required and apps is optional; on failure out may be left partly
    // filled.
    return haveUser && haveExpires;
}

// Re-points a view into `from` at the same place in `to`.
std::string_view moved(std::string_view view, const char* from, const char* to) {
    // A view at from + 5 of length 3 becomes to + 5 of length 3; a view with null data, as for an
    // absent apps line, stays null.
    return view.data() == nullptr ? std::string_view() : std::string_view(to + (view.data() - from), view.size());
}

}  // namespace

bool isValidId(std::string_view id) {
    // Letters and digits only, so no '/' or '.' can take the id outside the store folder.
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
    // Length of the current item; a comma or the end with a zero count means an empty item, so
    // "a,,b" and "a,b," fail, and "a,*" fails on the '*'.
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

int joinPath(std::string_view dir, std::string_view name, char* out, std::size_t size) {
    // The NUL is not counted in length, hence >=: "/s" and "ab" make "/s/ab", length 5, which
    // needs size 6.
    const std::size_t length = dir.size() + (name.empty() ? 0 : 1 + name.size());
    if (length >= size) return -ENAMETOOLONG;
    std::memcpy(out, dir.data(), dir.size());
    if (!name.empty()) {
        out[dir.size()] = '/';
        std::memcpy(out + dir.size() + 1, name.data(), name.size());
    }
    out[length] = '\0';
    return 0;
}

int readSession(std::string_view dir, std::string_view id, long long now, Session& out) {
    if (!isValidId(id) || dir.empty()) return -EINVAL;
    char path[PATH_MAX];
    // With an empty name this only copies dir with a NUL, for lstat.
    int ret = joinPath(dir, std::string_view(), path, sizeof path);
    if (ret != 0) return ret;
    // A store that others can write to could hold sessions nobody granted.
    struct stat st {};
    // lstat does not follow a final symlink, so a store folder that is a link is refused as not a
    // folder.
    if (lstat(path, &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode) || isUnsafeMode(st.st_mode)) return -EPERM;

    // O_NOFOLLOW and fstat on the opened file: what is checked is what is read.
    ret = joinPath(dir, id, path, sizeof path);
    if (ret != 0) return ret;
    // O_NONBLOCK keeps open from waiting on a FIFO, which S_ISREG then refuses; a symlinked file
    // fails with ELOOP, reported as -EPERM.
    daap::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ELOOP ? -EPERM : -errno;
    if (fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode) || isUnsafeMode(st.st_mode)) return -EPERM;
    if (st.st_size > static_cast<off_t>(kMaxFileSize)) return -EBADMSG;

    // One byte more than a session may hold, so a file that grew since fstat shows as too long.
    char text[kMaxFileSize + 1];
    std::size_t got = 0;
    for (;;) {
        // A file that grew past 4096 bytes fills the spare byte and is refused; EINTR retries, and
        // 0 is end of file.
        const ssize_t n = read(fd.get(), text + got, sizeof text - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got > kMaxFileSize) return -EBADMSG;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0) {
            return -errno;
        } else {
            break;
        }
    }

    Lines lines;
    if (!parseSession(std::string_view(text, got), lines)) return -EBADMSG;
    // An expires equal to now already counts as expired.
    if (lines.expires <= now) return -ETIME;
    std::memcpy(out.text, text, got);
    out.text[got] = '\0';
    // The parsed views point into the local buffer, which is gone after return; re-pointed into
    // out.text they live as long as out.
    out.user = moved(lines.user, text, out.text);
    out.expires = lines.expires;
    out.hasApps = lines.hasApps;
    out.apps = moved(lines.apps, text, out.text);
    return 0;
}

bool grantsApp(const Session& session, std::string_view app) {
    if (!session.hasApps || app.empty()) return false;
    std::string_view list = session.apps;
    if (list == "*") return true;
    // Compares whole items: with "ab,cd", app "c" fails and "cd" matches on the second round.
    while (true) {
        const std::size_t comma = list.find(',');
        if (std::string_view(list.data(), comma == std::string_view::npos ? list.size() : comma) == app) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace session_store
