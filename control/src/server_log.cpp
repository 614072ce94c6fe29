// The server log window: the lines I..I+N of the server's log and the log's line count.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "daap_paths.h"
#include "daapctl.h"

namespace {

// Big enough that the read calls cost nothing next to the copying, small enough to stay in
// the cache while it is counted.
constexpr size_t kBlockSize = 256 * 1024;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A malloc'd growable text that can hand its block over to a list node.
class LineText {
public:
    ~LineText() { std::free(m_data); }
    LineText() = default;
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    bool append(const char* p, size_t n) {
        if (m_len + n + 1 > m_cap) {
            size_t cap = m_cap ? m_cap : 128;
            while (cap < m_len + n + 1) cap *= 2;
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

// Newlines in a block. The log is counted whole on every request, so this is the hot loop:
// byte compares sixteen at a time, summed in byte lanes that are folded before they can wrap.
uint64_t countNewlines(const char* p, size_t n) {
    uint64_t count = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        size_t blocks = (n - i) / 16;
        if (blocks > 255) blocks = 255;
        __m128i lanes = zero;
        for (size_t b = 0; b < blocks; ++b, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, nl));
        }
        __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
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

}  // namespace

// Contract: *ppList is written only when at least one line was kept, and then belongs to the
// caller (Release_iTunesServer_Log); *piTotal is written on every path but the refusal of N.
extern "C" int Get_iTunesServer_Log(int iIndex, int iLines, int* piTotal, STR_PAIR_NODE** ppList) try {
    // 1. A window of no lines is refused before anything is touched.
    if (iLines <= 0) return -EINVAL;

    // 2. Open the log.
    // The log the server really writes: the platform's path where it exists, else the app's.
    std::string path = daap::resolveServerLog();
    if (path.empty()) {
        *piTotal = 0;
        return -EINVAL;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        *piTotal = 0;
        return -errno;
    }

    // 3. Stream the whole file in blocks, counting every line and keeping the window's.
    Window window(iIndex, static_cast<int64_t>(iIndex) + iLines);
    char* block = static_cast<char*>(std::malloc(kBlockSize));
    if (block == nullptr) {
        *piTotal = 0;
        return -ENOMEM;
    }
    int result = 0;
    for (;;) {
        ssize_t got = ::read(fd.get(), block, kBlockSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the file like its end does
        result = window.feed(block, static_cast<size_t>(got));
        if (result != 0) break;
    }
    std::free(block);
    if (result == 0) result = window.finish();

    // 4. Hand out what was built, also after a failed allocation.
    *piTotal = toTotal(window.lines());
    if (STR_PAIR_NODE* head = window.release()) *ppList = head;
    return result;
} catch (...) {
    return -ENOMEM;  // nothing may escape through the C interface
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
