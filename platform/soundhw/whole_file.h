// libsoundhw: a whole file under $DAAP_ROOT read into one malloc'd buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "grow_array.h"
#include "grow_text.h"

namespace soundhw {

// Reads the file at the fixed path under $DAAP_ROOT into `into` (daap::readText). 0, or a
// negated errno: -EINVAL for an invalid root, -ENAMETOOLONG, or readText's.
int readWholeFile(const char* fixed, std::size_t enough, daap::GrowText& into) noexcept;

inline std::string_view textOf(const GrowArray<char>& buf) noexcept {
    return std::string_view(buf.data(), buf.size());
}

inline std::string_view textOf(const daap::GrowText& buf) noexcept {
    return std::string_view(buf.data(), buf.size());
}

}  // namespace soundhw
