// The log index file: its form, its checks, its atomic replacement.
#include "log_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "newline_count.h"
#include "posix_io.h"
#include "unique_fd.h"

namespace daap {

namespace {

// The form's version is the last character: an index of another form is refused and rebuilt.
constexpr char kMagic[8] = {'D', 'L', 'O', 'G', 'I', 'D', 'X', '2'};
constexpr size_t kProbe = 4096;  // bytes of the counted part compared at each end
// Header words after the magic: dev, ino, length, lines, step, head sum, tail sum, mark count.
constexpr size_t kHeaderWords = 8;
constexpr size_t kHeaderBytes = sizeof kMagic + kHeaderWords * 8;

// A checksum of n bytes, taken eight at a time (a byte-wise one cost a request more than the
// reads it guards): each word is mixed in by xor and an odd multiply, then the tail byte by byte.
uint64_t checksum(const unsigned char* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Checksums of the first and the last kProbe bytes of [0, length); false when they cannot be read.
bool probeSums(int fd, uint64_t length, uint64_t* head, uint64_t* tail) {
    unsigned char buf[kProbe];
    const size_t headLen = static_cast<size_t>(std::min<uint64_t>(length, kProbe));
    if (readAt(fd, reinterpret_cast<char*>(buf), headLen, 0) != static_cast<ssize_t>(headLen)) return false;
    *head = checksum(buf, headLen);
    const uint64_t tailAt = length - headLen;
    if (readAt(fd, reinterpret_cast<char*>(buf), headLen, tailAt) != static_cast<ssize_t>(headLen)) return false;
    *tail = checksum(buf, headLen);
    return true;
}

void putWord(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getWord(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

ReadBlock::ReadBlock(uint64_t bytesAhead) : m_size(bytesAhead >= kLargeFrom ? kLarge : kSmall) {
    void* p = nullptr;
    if (posix_memalign(&p, 4096, m_size) == 0) m_data = static_cast<char*>(p);
}

ReadBlock::~ReadBlock() { std::free(m_data); }

ssize_t readAt(int fd, char* buf, size_t n, uint64_t off) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(off + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

uint64_t LogCounts::linesBefore(uint64_t offset, uint64_t* at) const {
    uint64_t k = std::min<uint64_t>(offset / kStep, marks.size());
    *at = k * kStep;
    return k == 0 ? 0 : marks[k - 1];
}

uint64_t LogCounts::startFor(uint64_t line, uint64_t* linesAt) const {
    // marks grow with k: the last one below `line` (the line begins after it).
    size_t lo = 0, hi = marks.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (marks[mid] < line) lo = mid + 1;
        else hi = mid;
    }
    *linesAt = lo == 0 ? 0 : marks[lo - 1];
    return lo * kStep;
}

int countUpTo(int fd, uint64_t size, LogCounts& counts, ReadBlock& block) {
    while (counts.length < size) {
        // Reads end on step boundaries, where the marks are taken (a step is a whole number of blocks).
        const uint64_t stepEnd = (counts.length / LogCounts::kStep + 1) * LogCounts::kStep;
        const size_t want = static_cast<size_t>(std::min({stepEnd, size, counts.length + block.size()}) - counts.length);
        ssize_t got = readAt(fd, block.get(), want, counts.length);
        if (got < 0) return -errno;
        if (got == 0) return 0;  // the file shrank under us: count what there was
        counts.lines += countNewlines(block.get(), static_cast<size_t>(got));
        counts.length += static_cast<uint64_t>(got);
        if (counts.length % LogCounts::kStep == 0 && counts.length / LogCounts::kStep > counts.marks.size())
            counts.marks.push_back(counts.lines);
        if (static_cast<size_t>(got) < want) return 0;
    }
    return 0;
}

bool loadLogCounts(const std::string& indexPath, int fd, const struct stat& st, LogCounts& out) {
    UniqueFd in(::open(indexPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return false;
    struct stat ist {};
    if (fstat(in.get(), &ist) != 0 || !S_ISREG(ist.st_mode)) return false;
    // No more marks than the log could hold, so a planted size cannot make us allocate much.
    const uint64_t maxMarks = static_cast<uint64_t>(st.st_size) / LogCounts::kStep;
    const uint64_t size = static_cast<uint64_t>(ist.st_size);
    if (size < kHeaderBytes + 8 || size > kHeaderBytes + 8 * maxMarks + 8) return false;
    std::string data(static_cast<size_t>(size), '\0');
    if (readAt(in.get(), data.data(), data.size(), 0) != static_cast<ssize_t>(size)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());

    // A file cut short or written only in part fails its own checksum or its length.
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
    if (checksum(p, size - 8) != getWord(p + size - 8)) return false;
    const unsigned char* w = p + sizeof kMagic;
    out.dev = getWord(w);
    out.ino = getWord(w + 8);
    out.length = getWord(w + 16);
    out.lines = getWord(w + 24);
    const uint64_t step = getWord(w + 32);
    const uint64_t head = getWord(w + 40);
    const uint64_t tail = getWord(w + 48);
    const uint64_t count = getWord(w + 56);
    if (step != LogCounts::kStep || count != out.length / LogCounts::kStep || count > maxMarks) return false;
    if (size != kHeaderBytes + 8 * count + 8) return false;

    // Still the same file, and only grown since.
    if (out.dev != static_cast<uint64_t>(st.st_dev) || out.ino != static_cast<uint64_t>(st.st_ino)) return false;
    if (out.length > static_cast<uint64_t>(st.st_size)) return false;
    uint64_t nowHead = 0, nowTail = 0;
    if (!probeSums(fd, out.length, &nowHead, &nowTail) || nowHead != head || nowTail != tail) return false;

    out.marks.resize(static_cast<size_t>(count));
    uint64_t previous = 0;
    for (size_t k = 0; k < count; ++k) {
        out.marks[k] = getWord(p + kHeaderBytes + 8 * k);
        if (out.marks[k] < previous) return false;
        previous = out.marks[k];
    }
    return previous <= out.lines;
}

int saveLogCounts(const std::string& indexPath, int fd, const LogCounts& counts) {
    uint64_t head = 0, tail = 0;
    if (!probeSums(fd, counts.length, &head, &tail)) return -EIO;
    std::string data(kMagic, sizeof kMagic);
    for (uint64_t v : {counts.dev, counts.ino, counts.length, counts.lines, LogCounts::kStep, head, tail,
                       static_cast<uint64_t>(counts.marks.size())})
        putWord(data, v);
    for (uint64_t m : counts.marks) putWord(data, m);
    putWord(data, checksum(reinterpret_cast<const unsigned char*>(data.data()), data.size()));

    UniqueFd out;
    std::string tmp;
    int ret = createExclusive(
        [&](std::string& next) {
            unsigned char r[6];
            if (!fillRandom(r, sizeof r)) return -EIO;
            char name[16];
            std::snprintf(name, sizeof name, ".%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
            next = indexPath + name;
            return 0;
        },
        out, tmp);
    if (ret != 0) return ret;
    // No sync: after a crash the index is at worst cut short or empty, which its checks refuse.
    ret = writeAll(out.get(), data.data(), data.size());
    if (ret == 0) ret = out.close();
    if (ret == 0 && ::rename(tmp.c_str(), indexPath.c_str()) != 0) ret = -errno;
    if (ret != 0) ::unlink(tmp.c_str());
    return ret;
}

}  // namespace daap
