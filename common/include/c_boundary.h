// What an exception stopped at a C interface becomes: a negated errno value, as every C caller expects.
#pragma once

#include <cerrno>
#include <new>

namespace daap {

// Call only inside a catch handler. A failed allocation is -ENOMEM; anything else (a broken
// invariant of the C++ library, say) is -EIO, so it is never mistaken for a full memory.
inline int currentExceptionAsErrno() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

}  // namespace daap
