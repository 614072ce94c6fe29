// The local session store that stands in for the NAS login: id rules, file lines, reading a session.
#pragma once

#include <cstddef>
#include <string_view>

namespace session_store {

inline constexpr std::size_t kMinIdLength = 32;
inline constexpr std::size_t kMaxIdLength = 128;
inline constexpr std::size_t kNewIdLength = 40;
// Longest user name the agent can hold (its m_szUser is 64 bytes).
inline constexpr std::size_t kMaxUserLength = 63;
// New sessions last from 1 second to about ten years.
inline constexpr long long kMaxTtlSeconds = 10LL * 366 * 24 * 3600;
// A session file is three short lines; anything much larger is not one of ours.
inline constexpr std::size_t kMaxFileSize = 4096;

// One session as its file states it: "user=NAME", "expires=UNIX_SECONDS", "apps=LIST" or "apps=*".
// The texts point into the session's own copy of its file, so a session is not copied.
struct Session {
    std::string_view user;
    long long expires = 0;
    bool hasApps = false;  // false when the file has no apps line
    std::string_view apps;
    char text[kMaxFileSize + 1];

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// 32 to 128 characters of [A-Za-z0-9]; anything else could reach outside the store.
bool isValidId(std::string_view id);
// Names the tool accepts for new sessions: 1 to 63 of [A-Za-z0-9._@-], not starting with '-'.
bool isValidNewUser(std::string_view user);
// "*" or comma-separated names of [A-Za-z0-9._-], none empty.
bool isValidAppList(std::string_view apps);

// Writes dir, and "/" + name unless name is empty, into out (`size` bytes), NUL-terminated; 0,
// or -ENAMETOOLONG with out untouched when it does not fit (as the kernel answers for a path
// that does not fit PATH_MAX).
[[nodiscard]] int joinPath(std::string_view dir, std::string_view name, char* out, std::size_t size);

// Reads the session `id` from the store folder `dir` and checks it is live at `now`; `out` is
// changed only on success. 0 or a negated errno value: -EINVAL bad id, -EPERM an unsafe folder
// or file (not a real folder or regular file, writable by group or others), the lstat or open
// error (-ENAMETOOLONG when the folder or the file's path reaches PATH_MAX), -EBADMSG malformed
// lines, -ETIME expired.
[[nodiscard]] int readSession(std::string_view dir, std::string_view id, long long now, Session& out);

// True when the session's apps are "*" or hold `app` as one whole item.
bool grantsApp(const Session& session, std::string_view app);

}  // namespace session_store
