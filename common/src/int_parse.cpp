// Saturating integer parse shared by the endpoints, the initializer and the platform stand-ins.
#include "int_parse.h"

#include <climits>
#include <cstdlib>

namespace daap {

int saturatingInt(const char* text) {
    if (text == nullptr) return 0;
    // long long is 64 bits on both targets, and strtoll itself stops at its own range.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace daap
