// Integer parameters read from requests and files, the same on 32-bit and 64-bit platforms.
#pragma once

namespace daap {

// A decimal integer as strtoll reads it (leading blanks, an optional sign, digits up to the
// first other character); text that is no number reads as 0, and a value beyond the int range
// stops at its end instead of wrapping. No step depends on the width of long, so the NAS's
// 32-bit build reads every text as the 64-bit one does.
int saturatingInt(const char* text);

}  // namespace daap
