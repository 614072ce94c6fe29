// Full writes, whole texts and random bytes, without the C++ runtime (the platform stand-ins use them too).
#include "posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace daap {

namespace {

// Reads until len bytes came or the source fails; how many came.
template <typename Read>
std::size_t readFully(unsigned char* buf, std::size_t len, Read readSome) noexcept {
    std::size_t got = 0;
    while (got < len) {
        // Zero bytes, or any failure other than EINTR, ends the loop with a short count, which the
        // callers compare against len.
        ssize_t n = readSome(buf + got, len - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return got;
}

}  // namespace

// This appends to `into` and never clears it. Already holding `enough` bytes means the file is
// opened but not read.
int readText(const char* path, std::size_t enough, GrowText& into) noexcept {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return -errno;
    char chunk[4096];
    // The check comes before each read, so up to one chunk past `enough` can be stored. Enough 10
    // with a 4096-byte file stores all 4096.
    while (into.size() < enough) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Every read error other than an interruption becomes -EIO.
        if (got < 0) return -EIO;
        if (got == 0) break;
        if (!into.append(chunk, static_cast<std::size_t>(got))) return -ENOMEM;
    }
    return 0;
}

bool waitWritable(int fd) noexcept {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        // The wait has no timeout, and interrupted polls are retried.
        int n = ::poll(&p, 1, -1);
        if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            // EINTR restarts the write of the same remaining bytes.
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd)) return -EIO;
        } else {
            // A write that returns 0 takes the -EIO branch, so the loop cannot spin.
            return n < 0 ? -errno : -EIO;
        }
    }
    return 0;
}

bool fillRandom(void* buf, std::size_t len) noexcept {
    auto* bytes = static_cast<unsigned char*>(buf);
    // If getrandom falls short, for example on a kernel without it, the device read refills the
    // buffer from its start.
    if (readFully(bytes, len, [](unsigned char* p, std::size_t n) { return ::getrandom(p, n, 0); }) == len)
        return true;
    // Kernels without getrandom() still have the device.
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    return readFully(bytes, len, [&fd](unsigned char* p, std::size_t n) { return ::read(fd.get(), p, n); }) == len;
}

}  // namespace daap
