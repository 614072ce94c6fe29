// Even random text by rejection sampling over the kernel's random bytes.
#include "random_text.h"

#include "posix_io.h"

namespace daap {

bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut) {
    return randomText(alphabet, length, pOut, [](void* buf, std::size_t len) { return fillRandom(buf, len); });
}

bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut, const RandomSource& source) {
    const std::size_t size = alphabet.size();
    if (size == 0 || size > 256) return false;
    // Bytes at or above this limit would make the first (256 % size) characters likelier.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(size);
    pOut->clear();
    unsigned char buf[64];
    while (pOut->size() < length) {
        if (!source(buf, sizeof buf)) return false;
        for (unsigned char b : buf) {
            if (b >= limit) continue;
            *pOut += alphabet[b % size];
            if (pOut->size() == length) break;
        }
    }
    return true;
}

}  // namespace daap
