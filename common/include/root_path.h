// The operator's $DAAP_ROOT and the fixed paths under it, without the C++ runtime: the platform
// stand-ins are built without it, since every copy of that runtime costs each request its load.
#pragma once

#include <cstddef>

namespace daap {

// True when $DAAP_ROOT is unset or made only of [A-Za-z0-9._/-]; some resolved paths
// reach the shell, so any other root is refused rather than passed on.
bool rootIsValid() noexcept;

// Writes $DAAP_ROOT (without its trailing slashes) + fixed into out, NUL-terminated. The length
// written, or -EINVAL for an invalid root, or -ENAMETOOLONG when it does not fit in `size`.
int resolveInto(const char* fixed, char* out, std::size_t size) noexcept;

}  // namespace daap
