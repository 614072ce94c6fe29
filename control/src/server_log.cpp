// The server log window: the lines I..I+N of the server's log and the log's line count.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "c_boundary.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "unique_fd.h"

namespace {

// Read in blocks big enough that the calls cost nothing next to the copying, small enough to
// stay in the cache while counted. (Mapping the log instead measured slower on freshly written
// logs, which is what a server's log is, and a log cut short under a map raises SIGBUS.)
constexpr size_t kBlockSize = 256 * 1024;

using daap::UniqueFd;

// A malloc'd growable text that can hand its block over to a list node.
class LineText {
public:
    ~LineText() { std::free(m_data); }
    LineText() = default;
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    bool append(const char* p, size_t n) {
        if (m_len + n + 1 > m_cap) {
            // A line whole in one piece takes exactly its size; one split across pieces grows.
            size_t cap = m_cap ? m_cap * 2 : n + 1;
            if (cap < m_len + n + 1) cap = m_len + n + 1;
            char* grown = static_cast<char*>(std::realloc(m_data, cap));
            if (grown == nullptr) return false;
            m_data = grown;
            m_cap = cap;
        }
        std::memcpy(m_data + m_len, p, n);
        m_len += n;
        m_data[m_len] = '\0';
        return true;
    }
    // The text, NUL-terminated; the caller owns it. Null when nothing was appended and the
    // empty text cannot be allocated.
    char* release() {
        if (m_data && m_cap > m_len + 1) {
            if (char* fit = static_cast<char*>(std::realloc(m_data, m_len + 1))) m_data = fit;
        }
        char* out = m_data ? m_data : static_cast<char*>(std::calloc(1, 1));
        m_data = nullptr;
        m_len = m_cap = 0;
        return out;
    }

private:
    char* m_data = nullptr;
    size_t m_len = 0;
    size_t m_cap = 0;
};

// Newlines in a piece. The log is counted whole on every request, so this is the hot loop:
// byte compares as wide as the processor allows (chosen at run time: the NAS may have only
// SSE2), summed in byte lanes that are folded before they can wrap.
uint64_t countScalar(const char* p, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) count += p[i] == '\n';
    return count;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse2"))) uint64_t countSse2(const char* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        size_t blocks = std::min<size_t>((n - i) / 16, 255);
        __m128i lanes = zero;
        for (size_t b = 0; b < blocks; ++b, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), nl));
        __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return count + countScalar(p + i, n - i);
}

__attribute__((target("avx2"))) uint64_t countAvx2(const char* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    while (n - i >= 64) {
        size_t blocks = std::min<size_t>((n - i) / 64, 255);
        __m256i a = zero, b = zero;
        for (size_t k = 0; k < blocks; ++k, i += 64) {
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), nl));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), nl));
        }
        alignas(32) uint64_t sums[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                           _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
        count += sums[0] + sums[1] + sums[2] + sums[3];
    }
    return count + countSse2(p + i, n - i);
}
#endif

using Counter = uint64_t (*)(const char*, size_t);

Counter pickCounter() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return countAvx2;
    if (__builtin_cpu_supports("sse2")) return countSse2;
#endif
    return countScalar;
}

uint64_t countNewlines(const char* p, size_t n) {
    static const Counter counter = pickCounter();
    return counter(p, n);
}

// Builds the window's list while the file streams past. Line numbers are 64-bit so that a
// window end of I + N beyond the int range cannot wrap.
class Window {
public:
    Window(int64_t first, int64_t last) : m_first(first), m_last(last) {}
    ~Window() {
        if (m_head) Release_iTunesServer_Log(m_head);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // One block of the file. 0, or -ENOMEM when a window line could not be kept.
    int feed(const char* p, size_t n) {
        if (n == 0) return 0;
        uint64_t newlines = countNewlines(p, n);
        // The block holds the rest of line m_line and the lines up to m_line + newlines.
        bool touches = m_line <= m_last && m_line + static_cast<int64_t>(newlines) >= m_first;
        const char* end = p + n;
        m_partial = end[-1] != '\n';
        if (!touches) {
            m_line += static_cast<int64_t>(newlines);
            return 0;
        }
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = nl ? nl + 1 : end;
            if (inWindow() && !m_text.append(p, static_cast<size_t>(stop - p))) return -ENOMEM;
            if (nl && endLine() != 0) return -ENOMEM;
            p = stop;
        }
        return 0;
    }

    // The end of the file: a last line without a newline is a line of its own.
    int finish() {
        if (!m_partial) return 0;
        m_partial = false;
        return endLine();
    }

    int64_t lines() const { return m_line; }
    STR_PAIR_NODE* release() {
        STR_PAIR_NODE* head = m_head;
        m_head = m_tail = nullptr;
        return head;
    }

private:
    bool inWindow() const { return m_line >= m_first && m_line <= m_last; }

    // Closes line m_line; a window line becomes a node. On failure the line is not counted.
    int endLine() {
        if (inWindow()) {
            auto* node = static_cast<STR_PAIR_NODE*>(std::calloc(1, sizeof(STR_PAIR_NODE)));
            if (node == nullptr) return -ENOMEM;
            node->pszFirst = m_text.release();
            if (node->pszFirst == nullptr) {
                std::free(node);
                return -ENOMEM;
            }
            if (m_tail) m_tail->pNext = node;
            else m_head = node;
            m_tail = node;
        }
        ++m_line;
        return 0;
    }

    const int64_t m_first;
    const int64_t m_last;
    int64_t m_line = 0;      // number of the line being read, = lines completed so far
    bool m_partial = false;  // bytes of line m_line have been seen
    LineText m_text;         // the bytes of line m_line, kept only inside the window
    STR_PAIR_NODE* m_head = nullptr;
    STR_PAIR_NODE* m_tail = nullptr;
};

int toTotal(int64_t lines) { return lines > INT_MAX ? INT_MAX : static_cast<int>(lines); }

// Feeds the whole file to the window, read in blocks.
[[nodiscard]] int scanRead(int fd, Window& window) {
    daap::CText block(static_cast<char*>(std::malloc(kBlockSize)));
    if (!block) return -ENOMEM;
    int ret = 0;
    for (;;) {
        ssize_t got = ::read(fd, block.get(), kBlockSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the file like its end does
        ret = window.feed(block.get(), static_cast<size_t>(got));
        if (ret != 0) break;
    }
    return ret;
}

}  // namespace

// Contract: *ppList is written only when at least one line was kept, and then belongs to the
// caller (Release_iTunesServer_Log); *piTotal is written on every path but the refusal of N.
extern "C" int Get_iTunesServer_Log(int iIndex, int iLines, int* piTotal, STR_PAIR_NODE** ppList) try {
    // 1. A window of no lines is refused before anything is touched.
    if (iLines <= 0) return -EINVAL;

    // 2. Open the log.
    // The server's one log: the file its configuration names.
    std::string path = daap::serverLogPath();
    if (path.empty()) {
        *piTotal = 0;
        return -EINVAL;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        *piTotal = 0;
        return -errno;
    }

    // 3. Read the whole file in blocks, counting every line and keeping the window's.
    Window window(iIndex, static_cast<int64_t>(iIndex) + iLines);
    int ret = scanRead(fd.get(), window);
    if (ret == 0) ret = window.finish();

    // 4. Hand out what was built, also after a failed allocation.
    *piTotal = toTotal(window.lines());
    if (STR_PAIR_NODE* head = window.release()) *ppList = head;
    return ret;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" void Release_iTunesServer_Log(STR_PAIR_NODE* pList) {
    while (pList != nullptr) {
        STR_PAIR_NODE* next = pList->pNext;
        std::free(pList->pszFirst);
        std::free(pList->pszSecond);
        std::free(pList);
        pList = next;
    }
}
