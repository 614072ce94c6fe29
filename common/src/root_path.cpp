// Resolution of the fixed paths under $DAAP_ROOT into a caller's buffer.
#include "root_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "char_class.h"

namespace daap {

// An unset DAAP_ROOT passes, and resolveInto then returns the fixed path alone; a set one fails on
// the first character isRootChar rejects.
bool rootIsValid() noexcept {
    const char* root = std::getenv("DAAP_ROOT");
    if (root == nullptr) return true;
    for (const char* p = root; *p; ++p)
        if (!isRootChar(*p)) return false;
    return true;
}

int resolveInto(const char* fixed, char* out, std::size_t size) noexcept {
    if (!rootIsValid()) return -EINVAL;
    const char* root = std::getenv("DAAP_ROOT");
    std::size_t rootLen = root ? std::strlen(root) : 0;
    while (rootLen > 0 && root[rootLen - 1] == '/') --rootLen;
    const std::size_t fixedLen = std::strlen(fixed);
    // The >= keeps a byte for the terminator: rootLen 4 and fixedLen 5 need a size of at least 10.
    // The returned count excludes the terminator.
    if (rootLen + fixedLen >= size) return -ENAMETOOLONG;
    if (rootLen > 0) std::memcpy(out, root, rootLen);
    std::memcpy(out + rootLen, fixed, fixedLen + 1);
    return static_cast<int>(rootLen + fixedLen);
}

}  // namespace daap
