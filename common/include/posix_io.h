// Small POSIX helpers every part needs: a full write, random bytes, an exclusive create under a fresh name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "grow_text.h"
#include "unique_fd.h"

namespace daap {

// How many fresh names a create tries before giving up with -EEXIST: with random names a clash
// is already rare, so running out means something is planting names on purpose.
constexpr int kFreshNameAttempts = 16;

// Waits until a non-blocking descriptor can take more bytes; false when it never will.
[[nodiscard]] bool waitWritable(int fd) noexcept;

// Writes all `size` bytes, resuming after interruptions and waiting while a non-blocking
// descriptor is full; 0 or the negated errno of the failing write (-EIO for a write of nothing).
[[nodiscard]] int writeAll(int fd, const void* data, std::size_t size) noexcept;

// Reads the whole of a regular file into out (replacing what it held); 0 or the negated errno of
// the failing step. Plain reads keep the C++ stream and locale runtime out of the programs, which
// every request would otherwise pay for at its start.
[[nodiscard]] int readFile(const std::string& path, std::string& out);

// Appends the file at `path` to `into`, stopping at its end or once at least `enough` bytes are
// in, without the C++ runtime (the stand-ins read their files with it). 0, or the open's negated
// errno, -EIO for a read error, -ENOMEM; what was read by then stays in `into`.
[[nodiscard]] int readText(const char* path, std::size_t enough, GrowText& into) noexcept;

// Fills buf with bytes from the kernel's random source (getrandom, else /dev/urandom);
// false when none can be had.
[[nodiscard]] bool fillRandom(void* buf, std::size_t len) noexcept;

// Creates a new file with mode 0600 (before the umask) exclusively and without following a
// link at its place, under the path `nextPath` gives; a path that already exists is replaced by
// the next one, up to kFreshNameAttempts. nextPath sets its argument and returns 0, or returns a
// negated errno that ends the attempt. On 0, fdOut owns the open file and pathOut is its path.
[[nodiscard]] int createExclusive(const std::function<int(std::string&)>& nextPath, UniqueFd& fdOut,
                                  std::string& pathOut);

}  // namespace daap
