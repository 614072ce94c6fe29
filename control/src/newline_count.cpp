// The newline counters: byte compares summed in byte lanes, folded before a lane can wrap.
#include "newline_count.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace daap {
namespace newline_count {

// Looks at each byte on its own; the wider counters pass it whatever tail is shorter than their
// block, so short inputs end up here.
uint64_t scalar(const char* p, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) count += p[i] == '\n';
    return count;
}

#if defined(__x86_64__) || defined(__i386__)
// A byte lane takes one per compare; 255 compares at most before it is folded, or a block of
// nothing but newlines would wrap it to 0.
constexpr size_t kLaneLimit = 255;

__attribute__((target("sse2"))) uint64_t sse2(const char* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    // Each pass adds up at most 255 blocks of 16 bytes. A match compares to 0xFF, which is -1, so
    // subtracting it adds one to the lane. Example: n = 40 takes two blocks here and leaves 8
    // bytes to scalar.
    while (n - i >= 16) {
        size_t blocks = std::min<size_t>((n - i) / 16, kLaneLimit);
        __m128i lanes = zero;
        for (size_t b = 0; b < blocks; ++b, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
        // The sum of absolute differences from zero adds the eight lanes of each half into that
        // half's low 64 bits. That is at most 8 × 255 = 2040 per half, so the low 32 bits read
        // below hold it.
        __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return count + scalar(p + i, n - i);
}

__attribute__((target("avx2"))) uint64_t avx2(const char* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    // Two accumulators cover 64 bytes a step. Example: n = 100 runs one step here, then sse2 takes
    // two 16-byte blocks of the 36 bytes left, and scalar takes the last 4.
    while (n - i >= 64) {
        size_t blocks = std::min<size_t>((n - i) / 64, kLaneLimit);
        __m256i a = zero, b = zero;
        for (size_t k = 0; k < blocks; ++k, i += 64) {
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), nl));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), nl));
        }
        // The aligned store needs a 32-byte aligned target.
        alignas(32) uint64_t sums[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                           _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
        count += sums[0] + sums[1] + sums[2] + sums[3];
    }
    return count + sse2(p + i, n - i);
}
#endif

// Unknown names give false, and so does any name but scalar on a build that is not x86.
bool supported(const char* name) {
    if (std::strcmp(name, "scalar") == 0) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (std::strcmp(name, "sse2") == 0) return __builtin_cpu_supports("sse2");
    if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2");
#endif
    return false;
}

}  // namespace newline_count

namespace {
using Counter = uint64_t (*)(const char*, size_t);

// Chosen at run time: the NAS may have only SSE2.
Counter pickCounter() {
#if defined(__x86_64__) || defined(__i386__)
    if (newline_count::supported("avx2")) return newline_count::avx2;
    if (newline_count::supported("sse2")) return newline_count::sse2;
#endif
    return newline_count::scalar;
}
}  // namespace

uint64_t countNewlines(const char* p, size_t n) {
    // A static local is set once, on the first call, so the processor is probed once per process.
    static const Counter counter = pickCounter();
    return counter(p, n);
}

}  // namespace daap
