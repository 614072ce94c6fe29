// Even random characters by rejection sampling over random bytes, without the C++ runtime.
#include "posix_io.h"
#include "random_text.h"

namespace daap {

bool randomChars(std::string_view alphabet, char* out, std::size_t length, bool (*source)(void*, std::size_t, void*),
                 void* ctx) noexcept {
    const std::size_t size = alphabet.size();
    if (size == 0 || size > 256) return false;
    // Bytes at or above this limit would make the first (256 % size) characters likelier.
    const unsigned limit = 256 - 256 % static_cast<unsigned>(size);
    std::size_t filled = 0;
    unsigned char buf[64];
    while (filled < length) {
        if (!source(buf, sizeof buf, ctx)) return false;
        for (unsigned char b : buf) {
            if (b >= limit) continue;
            out[filled++] = alphabet[b % size];
            if (filled == length) break;
        }
    }
    return true;
}

bool randomChars(std::string_view alphabet, char* out, std::size_t length) noexcept {
    return randomChars(alphabet, out, length, [](void* buf, std::size_t len, void*) { return fillRandom(buf, len); },
                       nullptr);
}

}  // namespace daap
