// Whole-file reads and exclusive creates under fresh names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix_io.h"

namespace daap {

int readFile(const std::string& path, std::string& out) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return -errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    // The size is a hint only: the file may grow or shrink while it is read.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd.get(), &out[got], out.size() - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n == 0) break;
        else if (errno != EINTR) return -errno;
    }
    out.resize(got);
    return 0;
}

int createExclusive(const std::function<int(std::string&)>& nextPath, UniqueFd& fdOut, std::string& pathOut) {
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        std::string path;
        if (int ret = nextPath(path)) return ret;
        // O_EXCL: a name someone planted, link or file, is never opened, followed or truncated.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return -errno;
        }
        fdOut = std::move(fd);
        pathOut = std::move(path);
        return 0;
    }
    return -EEXIST;
}

}  // namespace daap
