// The one owner of a file descriptor: move-only, closed on every way out, with a checked close and flock.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace daap {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }

    // Hands the descriptor over (to fdopen, to a caller); this owner no longer closes it.
    int release() noexcept {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes what is held, ignoring the result: for ways out where an error is already reported.
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

    // Closes what is held; 0 or the negated errno, which for written files can be the first
    // report of a failed write. The descriptor is gone either way (retrying close is unsafe).
    [[nodiscard]] int close() noexcept {
        int fd = release();
        if (fd < 0) return 0;
        return ::close(fd) == 0 ? 0 : -errno;
    }

    // flock(2) with interrupted waits resumed; 0 or the negated errno.
    [[nodiscard]] int lock(int operation = LOCK_EX) const noexcept {
        while (::flock(m_fd, operation) != 0) {
            if (errno != EINTR) return -errno;
        }
        return 0;
    }
    [[nodiscard]] int unlock() const noexcept { return lock(LOCK_UN); }

private:
    int m_fd;
};

}  // namespace daap
