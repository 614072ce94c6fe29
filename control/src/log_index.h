// The log index: line counts of the server's log by offset, kept in a small file so that a
// window of a log that only grew costs the new bytes, not the whole log.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace daap {

// One page-aligned read buffer, sized for the reading ahead. The kernel's copy out of the page
// cache runs several times slower into a buffer that starts just past a page boundary, which is
// where malloc puts a large one; aligned, the cost no longer depends on the allocator. Every page
// of a fresh buffer costs a fault in each request's new process, so a short reading gets a small
// buffer, and only a long count (where fewer reads pay) the large one.
class ReadBlock {
public:
    static constexpr size_t kSmall = 32 * 1024;
    static constexpr size_t kLarge = 256 * 1024;
    static constexpr uint64_t kLargeFrom = 4 * 1024 * 1024;  // bytes ahead that earn the large one
    explicit ReadBlock(uint64_t bytesAhead);
    ~ReadBlock();
    ReadBlock(const ReadBlock&) = delete;
    ReadBlock& operator=(const ReadBlock&) = delete;
    char* get() const { return m_data; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    char* m_data = nullptr;
    size_t m_size;
};

// Reads up to n bytes at off, resuming after interruptions; the bytes read, or -1 on an error.
ssize_t readAt(int fd, char* buf, size_t n, uint64_t off);

// What is known of the first `length` bytes of one log file.
struct LogCounts {
    static constexpr uint64_t kStep = 256 * 1024;  // one mark per step of the file

    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t length = 0;          // bytes counted, from the start of the file
    uint64_t lines = 0;           // newlines in [0, length)
    std::vector<uint64_t> marks;  // marks[k]: newlines in [0, (k + 1) * kStep), each full step

    // Newlines before the mark at or below `offset`; *at gets that mark's offset (0: the start).
    uint64_t linesBefore(uint64_t offset, uint64_t* at) const;
    // The greatest mark offset whose count lies below `line`, so that reading from there finds
    // the start of that line; 0 when none does.
    uint64_t startFor(uint64_t line, uint64_t* linesAt) const;
};

// Counts fd's bytes [counts.length, size) into counts, adding the marks it passes. 0, or the
// negated errno of a failed read (counts then stands at what was read).
int countUpTo(int fd, uint64_t size, LogCounts& counts, ReadBlock& block);

// The counts stored at indexPath, when they are whole (a file cut short or changed is refused)
// and still describe the log open at fd: the same file (device, inode), no shorter, with the
// same first and last 4 KiB of the counted part. False otherwise; `out` is then undefined.
bool loadLogCounts(const std::string& indexPath, int fd, const struct stat& st, LogCounts& out);

// Stores counts at indexPath through a fresh temporary file and a rename, so a reader sees the
// old or the new index whole. 0 or a negated errno; a caller may ignore it (the index is a cache).
int saveLogCounts(const std::string& indexPath, int fd, const LogCounts& counts);

}  // namespace daap
