// Text copies of libbasekit.
#include "basekit.h"

#include <errno.h>
#include <limits.h>

#include <cstdlib>
#include <cstring>

int Clone_String(const char* pszSrc, char** ppszCopy, int* piLen) {
    if (pszSrc == nullptr || ppszCopy == nullptr) return -EINVAL;
    const size_t len = std::strlen(pszSrc);
    // The length goes out as an int; a longer text would report a wrong one.
    if (len > static_cast<size_t>(INT_MAX)) return -EOVERFLOW;
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return -ENOMEM;
    std::memcpy(copy, pszSrc, len + 1);
    *ppszCopy = copy;
    if (piLen != nullptr) *piLen = static_cast<int>(len);
    return 0;
}
