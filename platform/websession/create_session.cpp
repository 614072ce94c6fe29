// Writing a new session into the local session store: exclusive create under a fresh random id.
#include "create_session.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "posix_io.h"
#include "random_text.h"
#include "session_store.h"

namespace session_store {

namespace {

bool isUnsafeMode(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Every character equally likely (daap::randomText rejection-samples).
bool newId(std::string& id) { return daap::randomText(daap::kAlnumAlphabet, kNewIdLength, &id); }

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
