// libsoundhw: a whole file under $DAAP_ROOT read into one malloc'd buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "grow_array.h"

namespace soundhw {

// Reads the file at the fixed path under $DAAP_ROOT into `into`. Reading stops at the end of
// the file or once at least `enough` bytes are in. 0, or a negated errno: -EINVAL for an invalid
// root, -ENAMETOOLONG, the open's error, -EIO for a read error, -ENOMEM; what was read by then
// stays in `into`.
int readWholeFile(const char* fixed, std::size_t enough, GrowArray<char>& into) noexcept;

inline std::string_view textOf(const GrowArray<char>& buf) noexcept {
    return std::string_view(buf.data(), buf.size());
}

}  // namespace soundhw
