// The server log window: lines I..I+N of the server's log, counted from its start or its end, and the log's line count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "c_boundary.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "grow_text.h"
#include "log_index.h"
#include "unique_fd.h"

namespace {

using daap::LogCounts;
using daap::ReadBlock;
using daap::UniqueFd;

// What a NUL byte of the log is shown as: U+2400 SYMBOL FOR NULL, so that the rest of its line
// survives every C string on its way and the reader sees where the NUL stood.
constexpr char kNulShown[] = "\xE2\x90\x80";

// Receives the window: its bytes in file order, in pieces (never a NUL), and each line's end.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual int piece(const char* p, size_t n) = 0;
    virtual int lineEnd() = 0;
};

// Hands on p[0..n) with every NUL replaced.
int pieceWithoutNul(WindowSink& sink, const char* p, size_t n) {
    while (n > 0) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', n));
        const size_t run = nul ? static_cast<size_t>(nul - p) : n;
        if (run > 0) {
            if (int ret = sink.piece(p, run)) return ret;
        }
        if (nul == nullptr) break;
        if (int ret = sink.piece(kNulShown, sizeof kNulShown - 1)) return ret;
        p += run + 1;
        n -= run + 1;
    }
    return 0;
}

// The window as the list of the C interface: one node per line, in file order.
class ListSink : public WindowSink {
public:
    ~ListSink() override {
        if (m_head) Release_iTunesServer_Log(m_head);
    }
    int piece(const char* p, size_t n) override { return m_text.append(p, n) ? 0 : -ENOMEM; }
    int lineEnd() override {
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
        return 0;
    }
    STR_PAIR_NODE* release() {
        STR_PAIR_NODE* head = m_head;
        m_head = m_tail = nullptr;
        return head;
    }

private:
    daap::GrowText m_text;
    STR_PAIR_NODE* m_head = nullptr;
    STR_PAIR_NODE* m_tail = nullptr;
};

// The window of the caller's callback: pieces passed straight through, no line held.
class CallbackSink : public WindowSink {
public:
    CallbackSink(int (*fn)(void*, const char*, size_t), void* ctx) : m_fn(fn), m_ctx(ctx) {}
    int piece(const char* p, size_t n) override { return m_fn(m_ctx, p, n); }
    int lineEnd() override { return 0; }

private:
    int (*m_fn)(void*, const char*, size_t);
    void* m_ctx;
};

// Line numbers are 64-bit so that I + N beyond the int range cannot wrap.
struct LineRange {
    int64_t first;
    int64_t last;
    bool empty() const { return first > last; }
};

// The asked window as line numbers from the start, cut to the log's lines. From the end, index
// 0 is the newest line, and the window keeps both ends as it does from the start.
LineRange windowOf(int64_t index, int64_t lines, bool fromEnd, int64_t total) {
    LineRange r{index, index + lines};
    if (fromEnd) r = {total - 1 - (index + lines), total - 1 - index};
    r.first = std::max<int64_t>(r.first, 0);
    r.last = std::min<int64_t>(r.last, total - 1);
    return r;
}

// The first read of a window takes a few pages only: a fresh process pays a fault for every page
// of the buffer it touches, and a window of a few dozen lines fits in them. Later reads double.
constexpr size_t kFirstRead = 8 * 1024;

// Where line `first` (0-based) of the bytes [0, end) begins, found by reading back from `end`
// when that takes at most `budget` bytes: `newlines` is how many newlines [0, end) holds. True
// with *start set; false when the budget ran out (or a read failed) first.
bool lineStartFromEnd(int fd, uint64_t end, uint64_t newlines, uint64_t first, uint64_t budget, ReadBlock& block,
                      uint64_t* start) {
    if (first == 0) {
        *start = 0;
        return true;
    }
    if (first > newlines) return false;
    // The line begins after the newline that has (newlines - first) more after it.
    const uint64_t wanted = newlines - first + 1;
    const uint64_t floor = end > budget ? end - budget : 0;
    uint64_t pos = end;
    uint64_t seen = 0;
    size_t reach = kFirstRead;
    while (pos > floor) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(reach, pos - floor));
        reach = std::min(reach * 2, block.size());
        if (daap::readAt(fd, block.get(), n, pos - n) != static_cast<ssize_t>(n)) return false;
        size_t len = n;
        while (const void* hit = ::memrchr(block.get(), '\n', len)) {
            len = static_cast<size_t>(static_cast<const char*>(hit) - block.get());
            if (++seen == wanted) {
                *start = pos - n + len + 1;
                return true;
            }
        }
        pos -= n;
    }
    return false;
}

// Hands the lines of `range` to the sink, reading from `offset` (where line `line` is under
// way and lies before the range) up to `size`.
int feedWindow(int fd, uint64_t offset, int64_t line, uint64_t size, const LineRange& range, ReadBlock& block,
               WindowSink& sink) {
    bool open = false;  // bytes of the current window line were handed on without its end
    size_t reach = kFirstRead;
    while (offset < size && line <= range.last) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(reach, size - offset));
        reach = std::min(reach * 2, block.size());
        const ssize_t got = daap::readAt(fd, block.get(), want, offset);
        if (got <= 0) break;  // a read error ends the log like its end does
        offset += static_cast<uint64_t>(got);
        const char* p = block.get();
        const char* end = p + got;
        while (p < end && line <= range.last) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = nl ? nl + 1 : end;
            if (line >= range.first) {
                if (int ret = pieceWithoutNul(sink, p, static_cast<size_t>(stop - p))) return ret;
                open = nl == nullptr;
                if (nl) {
                    if (int ret = sink.lineEnd()) return ret;
                }
            }
            if (nl) ++line;
            p = stop;
        }
    }
    // A last line without a newline is a line of its own.
    return open ? sink.lineEnd() : 0;
}

int toTotal(int64_t lines) { return lines > INT_MAX ? INT_MAX : static_cast<int>(lines); }

// Reads one window of the server's log into the sink. *total is stored before the sink hears
// of the window, on every path but the refusal of the count.
int readLogWindow(int64_t index, int lines, bool fromEnd, int* total, WindowSink& sink) {
    // 1. A window of no lines is refused before anything is touched.
    if (lines <= 0) return -EINVAL;

    // 2. Open the log, and take its size now: the window and the total are of these bytes,
    //    whatever the server appends meanwhile.
    const std::string path = daap::serverLogPath();
    if (path.empty()) {
        *total = 0;
        return -EINVAL;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        *total = 0;
        return -errno;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        *total = 0;
        return -errno;
    }
    // Only a regular file has bytes to count; anything else reads as an empty log.
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;

    // 3. The line count: what the index holds, when it still describes this file, and the
    //    bytes added since; else the whole file, and the index written anew.
    const std::string indexPath = daap::resolve(daap::path::kLogIndex);
    LogCounts counts;
    const bool trusted = size > 0 && !indexPath.empty() && daap::loadLogCounts(indexPath, fd.get(), st, counts);
    const uint64_t known = trusted ? counts.length : 0;
    if (!trusted) {
        counts = LogCounts();
        counts.dev = static_cast<uint64_t>(st.st_dev);
        counts.ino = static_cast<uint64_t>(st.st_ino);
    }
    ReadBlock block(size - known);
    if (!block) {
        *total = 0;
        return -ENOMEM;
    }
    int ret = daap::countUpTo(fd.get(), size, counts, block);
    if (ret != 0) {
        *total = 0;
        return ret;
    }
    if (!indexPath.empty() && counts.length > 0 && (!trusted || counts.length - known >= LogCounts::kStep))
        (void)daap::saveLogCounts(indexPath, fd.get(), counts);  // a cache: the answer stands without it
    char lastByte = '\n';
    if (counts.length > 0 && daap::readAt(fd.get(), &lastByte, 1, counts.length - 1) != 1) lastByte = '\n';
    const int64_t allLines = static_cast<int64_t>(counts.lines) + (lastByte != '\n' ? 1 : 0);
    *total = toTotal(allLines);

    // 4. The window, read from where its first line begins when reading back from the end finds
    //    that in fewer bytes than lie between the last mark before it and the end (a window near
    //    the end, as the page asks for); else from that mark.
    const LineRange range = windowOf(index, lines, fromEnd, allLines);
    if (range.empty()) return 0;
    uint64_t linesAt = 0;
    const uint64_t mark = counts.startFor(static_cast<uint64_t>(range.first), &linesAt);
    uint64_t start = 0;
    if (lineStartFromEnd(fd.get(), counts.length, counts.lines, static_cast<uint64_t>(range.first),
                         counts.length - mark, block, &start))
        return feedWindow(fd.get(), start, range.first, counts.length, range, block, sink);
    return feedWindow(fd.get(), mark, static_cast<int64_t>(linesAt), counts.length, range, block, sink);
}

}  // namespace

// Contract: *ppList is written only when at least one line was kept, and then belongs to the
// caller (Release_iTunesServer_Log); *piTotal is written on every path but the refusal of N.
extern "C" int Get_iTunesServer_Log(int iIndex, int iLines, int* piTotal, STR_PAIR_NODE** ppList) try {
    ListSink list;
    int ret = readLogWindow(iIndex, iLines, false, piTotal, list);
    // Hand out what was built, also after a failed allocation.
    if (STR_PAIR_NODE* head = list.release()) *ppList = head;
    return ret;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Read_iTunesServer_Log(int iIndex, int iLines, int iFromEnd, int* piTotal,
                                     int (*pfnPiece)(void* pCtx, const char* pBytes, size_t iLen), void* pCtx) try {
    if (pfnPiece == nullptr) return -EINVAL;
    CallbackSink sink(pfnPiece, pCtx);
    return readLogWindow(iIndex, iLines, iFromEnd != 0, piTotal, sink);
} catch (...) {
    return daap::currentExceptionAsErrno();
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
