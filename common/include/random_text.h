// Random names and ids drawn evenly from an alphabet, from the kernel's random source.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace daap {

// Letters and digits: what names and ids of ours are made of.
inline constexpr std::string_view kAlnumAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Where random bytes come from: fills the buffer, false when none can be had.
using RandomSource = std::function<bool(void*, std::size_t)>;

// Sets *pOut to `length` characters of `alphabet` (1 to 256 characters), each equally likely:
// a byte is used only below the largest multiple of the alphabet's size that fits in a byte,
// others are drawn again (a plain modulo would favour the first characters). False, *pOut
// unspecified, when the source fails or the alphabet is empty or longer than 256.
[[nodiscard]] bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut);

// The same draw into a caller's buffer (exactly `length` characters, no NUL added), without the
// C++ runtime: source(buf, len, ctx) fills buf, false when it cannot; by default the kernel's.
[[nodiscard]] bool randomChars(std::string_view alphabet, char* out, std::size_t length) noexcept;
[[nodiscard]] bool randomChars(std::string_view alphabet, char* out, std::size_t length,
                               bool (*source)(void*, std::size_t, void*), void* ctx) noexcept;
[[nodiscard]] bool randomText(std::string_view alphabet, std::size_t length, std::string* pOut,
                              const RandomSource& source);

}  // namespace daap
