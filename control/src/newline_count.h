// Counting newlines in a block of bytes, as wide as the processor allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daap {

// Newlines in p[0..n), with the widest counter this processor runs.
uint64_t countNewlines(const char* p, size_t n);

// Each counter on its own, so that every lane width can be checked on a machine that has it.
namespace newline_count {
uint64_t scalar(const char* p, size_t n);
#if defined(__x86_64__) || defined(__i386__)
uint64_t sse2(const char* p, size_t n);
uint64_t avx2(const char* p, size_t n);
#endif
// Whether this processor runs the counter of that name ("sse2", "avx2"; "scalar" always).
bool supported(const char* name);
}  // namespace newline_count

}  // namespace daap
