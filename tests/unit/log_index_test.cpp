// The log index: windows answered with it are those of a full count, whatever happens to the log or the index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
#include "log_index.h"
#include "test_root.h"

using testing_support::TempRoot;

namespace {

int collect(void* ctx, const char* p, size_t n) {
    static_cast<std::string*>(ctx)->append(p, n);
    return 0;
}

// The lines of a text as a full count sees them: each with its newline, a last one without.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// Lines whose lengths vary with their number, so that no two logs of the test look alike.
std::string logText(int from, int count, const char* tag) {
    std::string out;
    for (int i = from; i < from + count; ++i)
        out += std::string(tag) + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 31 % 173), '.') + "\n";
    return out;
}

// Asks a handful of windows, from the start and from the end, and compares each with the plain
// split of what the log holds.
void expectFullCountAnswers(const std::string& content, const std::string& step) {
    const std::vector<std::string> all = splitLines(content);
    const int total = static_cast<int>(all.size());
    struct Ask {
        int index, count;
        bool fromEnd;
    } asks[] = {{0, 3, false}, {total / 2, 4, false}, {total - 2, 10, false}, {0, 5, true},
                {total / 3, 2, true}, {total - 1, 3, true}};
    for (const Ask& a : asks) {
        std::string text;
        int gotTotal = -1;
        ASSERT_EQ(0, Read_iTunesServer_Log(a.index, a.count, a.fromEnd, &gotTotal, collect, &text)) << step;
        long long first = a.fromEnd ? static_cast<long long>(total) - 1 - a.index - a.count : a.index;
        long long last = first + a.count;
        std::string expected;
        for (long long n = std::max(0LL, first); n <= last && n < total; ++n) expected += all[static_cast<size_t>(n)];
        EXPECT_EQ(total, gotTotal) << step << ", window " << a.index << "+" << a.count << (a.fromEnd ? " from the end" : "");
        EXPECT_EQ(expected, text) << step << ", window " << a.index << "+" << a.count << (a.fromEnd ? " from the end" : "");
    }
    // The list form agrees as well.
    STR_PAIR_NODE* list = nullptr;
    int listTotal = -1;
    ASSERT_EQ(0, Get_iTunesServer_Log(total / 2, 2, &listTotal, &list)) << step;
    std::string listed;
    for (STR_PAIR_NODE* n = list; n; n = n->pNext) listed += n->pszFirst;
    if (list) Release_iTunesServer_Log(list);
    std::string expected;
    for (int n = total / 2; n <= total / 2 + 2 && n < total; ++n) expected += all[static_cast<size_t>(n)];
    EXPECT_EQ(total, listTotal) << step;
    EXPECT_EQ(expected, listed) << step;
}

void appendTo(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

// Rewrites the file in place: same inode, the new bytes.
void rewriteInPlace(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

std::string fileText(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    close(fd);
    return out;
}

}  // namespace

// A log that grows, shrinks, is cut and regrown under the same inode, replaced and rotated:
// after each change the windows are those of a full count.
TEST(LogIndex, AnswersStayThoseOfAFullCount) {
    TempRoot root;
    root.mkdirs("/var/run");
    const std::string log = root.path(daap::path::kAppLog);
    const std::string big = logText(0, 14000, "first");  // over 1 MiB: several marks
    ASSERT_GT(big.size(), 4 * daap::LogCounts::kStep);
    root.write(daap::path::kAppLog, big);

    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"first request", [] {}},
        {"unchanged", [] {}},
        {"one line appended", [&] { appendTo(log, "appended line\n"); }},
        {"a line begun", [&] { appendTo(log, "half a li"); }},
        {"the line finished", [&] { appendTo(log, "ne\n"); }},
        {"grown by more than a mark", [&] { appendTo(log, logText(20000, 5000, "more")); }},
        {"cut to half, same file", [&] { rewriteInPlace(log, fileText(log).substr(0, fileText(log).size() / 2)); }},
        {"emptied", [&] { rewriteInPlace(log, ""); }},
        {"regrown past the old length with other lines, same file",
         [&] { rewriteInPlace(log, logText(0, 16000, "other")); }},
        {"the same length, other bytes, same file",
         [&] { rewriteInPlace(log, logText(0, 16000, "OTHER")); }},
        {"replaced by a new file of the same size",
         [&] {
             const std::string text = logText(0, 16000, "third");
             root.write("/usr/local/Wharfstock/itunes-server/var/next.log", text);
             ASSERT_EQ(0, rename(root.path("/usr/local/Wharfstock/itunes-server/var/next.log").c_str(), log.c_str()));
         }},
        {"rotated: moved aside, a new log begun",
         [&] {
             ASSERT_EQ(0, rename(log.c_str(), (log + ".1").c_str()));
             root.write(daap::path::kAppLog, logText(0, 30, "rotated"));
         }},
        {"the new log grows", [&] { appendTo(log, logText(30, 9000, "rotated")); }},
    };
    for (const Step& s : steps) {
        s.change();
        expectFullCountAnswers(fileText(log), s.what);
    }
}

// A torn or damaged index, as a crash while it was written would leave it, is refused, and the
// answers are those of a full count; the index is then written whole again.
TEST(LogIndex, TornIndexIsIgnored) {
    TempRoot root;
    root.mkdirs("/var/run");
    const std::string log = root.write(daap::path::kAppLog, logText(0, 12000, "line"));
    const std::string index = root.path(daap::path::kLogIndex);
    expectFullCountAnswers(fileText(log), "index written");
    const std::string whole = fileText(index);
    ASSERT_FALSE(whole.empty());
    // Grown since, so that a damaged index which were believed would give other answers.
    appendTo(log, logText(12000, 50, "line"));
    const std::string content = fileText(log);

    struct Damage {
        const char* what;
        std::function<std::string()> make;
    } damages[] = {
        {"empty", [] { return std::string(); }},
        {"cut inside the header", [&] { return whole.substr(0, 20); }},
        {"cut inside the marks", [&] { return whole.substr(0, whole.size() / 2); }},
        {"last byte missing", [&] { return whole.substr(0, whole.size() - 1); }},
        {"a mark changed", [&] { std::string d = whole; d[d.size() - 12] ^= 0x01; return d; }},
        {"the line count changed", [&] { std::string d = whole; d[8 + 24] ^= 0x01; return d; }},
        {"zeros of the right size", [&] { return std::string(whole.size(), '\0'); }},
        {"trailing bytes", [&] { return whole + "xx"; }},
    };
    for (const Damage& d : damages) {
        const std::string damaged = d.make();
        root.write(daap::path::kLogIndex, damaged);
        // A crash also leaves the temporary file of the write that did not finish.
        root.write(std::string(daap::path::kLogIndex) + ".0badc0ffee00", damaged);
        expectFullCountAnswers(content, d.what);
        struct stat st {};
        int fd = open(log.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, fstat(fd, &st));
        daap::LogCounts counts;
        EXPECT_TRUE(daap::loadLogCounts(index, fd, st, counts)) << d.what << ": not written anew";
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), counts.length) << d.what;
        close(fd);
    }
}

// The index is what answers while it holds: a stored count for this very file is taken as it
// stands (so a log that only grew is not counted again), and one for another file is not.
TEST(LogIndex, TrustedOnlyForTheSameFile) {
    TempRoot root;
    root.mkdirs("/var/run");
    const std::string log = root.write(daap::path::kAppLog, logText(0, 5000, "line"));
    const std::string index = root.path(daap::path::kLogIndex);
    int fd = open(log.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(0, fstat(fd, &st));
    struct Case {
        const char* what;
        bool sameFile;
        int total;
    } cases[] = {
        {"this file: believed", true, 7777},
        {"another inode: counted", false, 5000},
    };
    for (const Case& c : cases) {
        daap::LogCounts counts;
        counts.dev = static_cast<uint64_t>(st.st_dev);
        counts.ino = static_cast<uint64_t>(st.st_ino) + (c.sameFile ? 0 : 1);
        counts.length = static_cast<uint64_t>(st.st_size);
        counts.lines = 7777;
        for (uint64_t k = 1; k * daap::LogCounts::kStep <= counts.length; ++k) counts.marks.push_back(k);
        ASSERT_EQ(0, daap::saveLogCounts(index, fd, counts)) << c.what;
        std::string text;
        int total = -1;
        ASSERT_EQ(0, Read_iTunesServer_Log(0, 1, 0, &total, collect, &text)) << c.what;
        EXPECT_EQ(c.total, total) << c.what;
    }
    close(fd);
}

// A window near the end is found by reading back from the end, when that is shorter than reading
// on from the last mark before it: every window start around the end and around a mark gives
// the lines of a full count, for logs of empty lines, NUL bytes, lines longer than any read, and
// a last line without its newline.
TEST(LogIndex, WindowsFoundFromTheEndAreThoseOfAFullCount) {
    const std::string nulLine = std::string("nul\0in\0line", 11) + "\n";
    const std::string longLine = std::string(300 * 1024, 'L') + "\n";  // longer than the large block
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"ordinary lines over several marks", logText(0, 14000, "line")},
        {"empty lines at the end", logText(0, 9000, "line") + "\n\n\n\n\n"},
        {"a last line without its newline", logText(0, 9000, "line") + "the end"},
        {"NUL bytes in the last lines", logText(0, 9000, "line") + nulLine + nulLine + "x\n"},
        {"a long line at the end", logText(0, 9000, "line") + longLine + "after\n"},
        {"a long line just past a mark", std::string(daap::LogCounts::kStep - 5, 'a') + "\n" + longLine + "tail\n"},
        {"a few lines only", "one\ntwo\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs("/var/run");
        root.write(daap::path::kAppLog, c.text);
        const std::vector<std::string> all = splitLines(c.text);
        const int total = static_cast<int>(all.size());
        // Window starts near the end, and near each mark (where the read-back budget ends).
        std::vector<int> starts;
        for (int i = std::max(0, total - 40); i < total; ++i) starts.push_back(i);
        long long offset = 0;
        for (int i = 0; i < total; ++i) {
            const long long next = offset + static_cast<long long>(all[static_cast<size_t>(i)].size());
            if (offset / static_cast<long long>(daap::LogCounts::kStep) !=
                next / static_cast<long long>(daap::LogCounts::kStep))
                for (int k = std::max(0, i - 2); k <= std::min(total - 1, i + 2); ++k) starts.push_back(k);
            offset = next;
        }
        for (int pass = 0; pass < 2; ++pass) {  // without the index, then with it
            for (int first : starts) {
                for (int count : {1, 2, 60}) {
                    std::string text;
                    int gotTotal = -1;
                    ASSERT_EQ(0, Read_iTunesServer_Log(first, count, 0, &gotTotal, collect, &text)) << c.what;
                    std::string expected;
                    for (int n = first; n <= first + count && n < total; ++n) expected += all[static_cast<size_t>(n)];
                    EXPECT_EQ(total, gotTotal) << c.what;
                    // A NUL of the log is shown as U+2400.
                    std::string shown;
                    for (char ch : expected) shown += ch == '\0' ? std::string("\xE2\x90\x80") : std::string(1, ch);
                    ASSERT_EQ(shown, text) << c.what << ": window " << first << "+" << count << ", pass " << pass;
                }
            }
        }
    }
}
