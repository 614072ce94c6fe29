// The log window: both ends included, the whole file counted, no wrap past the int range, lines of any length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
#include "newline_count.h"
#include "test_root.h"

using testing_support::TempRoot;

namespace {

constexpr int kUntouched = -7777;

struct Window {
    int ret = 0;
    int total = kUntouched;
    bool gotList = false;
    std::vector<std::string> lines;
};

Window readWindow(int index, int count) {
    Window w;
    STR_PAIR_NODE* list = nullptr;
    w.ret = Get_iTunesServer_Log(index, count, &w.total, &list);
    w.gotList = list != nullptr;
    for (STR_PAIR_NODE* n = list; n; n = n->pNext) {
        EXPECT_EQ(nullptr, n->pszSecond);
        EXPECT_EQ(0, n->iReserved);
        w.lines.emplace_back(n->pszFirst);
    }
    if (list) Release_iTunesServer_Log(list);
    return w;
}

std::string numberedLog(int lines) {
    std::string log;
    for (int i = 0; i < lines; ++i) log += "line " + std::to_string(i) + "\n";
    return log;
}

std::vector<std::string> numberedLines(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back("line " + std::to_string(i) + "\n");
    return out;
}

// The file's lines as the window hands them out: each with its newline, a last one without.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace

TEST(ServerLog, WindowOverHundredLines) {
    struct Case {
        int index, count;
        int first, last;  // expected line numbers; first > last: no list
    } cases[] = {
        {0, 10, 0, 10},                  // both ends included: 11 lines
        {95, 10, 95, 99},                // cut at the end of the file
        {99, 1, 99, 99},
        {100, 5, 1, 0},                  // beyond the end: no list, still the total
        {-5, 10, 0, 5},                  // a negative start is not refused
        {INT_MIN, INT_MAX, 1, 0},        // ends at -1
        {90, INT_MAX, 90, 99},           // the end passes the int range: no wrap
        {INT_MAX, INT_MAX, 1, 0},
        {-1, INT_MAX, 0, 99},
    };
    TempRoot root;
    root.write(daap::path::kAppLog, numberedLog(100));
    for (const Case& c : cases) {
        Window w = readWindow(c.index, c.count);
        std::string what = std::to_string(c.index) + "+" + std::to_string(c.count);
        EXPECT_EQ(0, w.ret) << what;
        EXPECT_EQ(100, w.total) << what;
        EXPECT_EQ(c.first <= c.last, w.gotList) << what;
        EXPECT_EQ(numberedLines(c.first, c.last), w.lines) << what;
    }
}

TEST(ServerLog, RefusalsAndMissingLog) {
    struct Case {
        const char* what;
        bool logExists;
        int count;
        int ret;
        int total;
    } cases[] = {
        {"zero lines refused although the log exists", true, 0, -EINVAL, kUntouched},
        {"negative count refused", true, -3, -EINVAL, kUntouched},
        {"INT_MIN count refused", true, INT_MIN, -EINVAL, kUntouched},
        {"no log: total 0", false, 10, -ENOENT, 0},
    };
    for (const Case& c : cases) {
        TempRoot root;
        if (c.logExists) root.write(daap::path::kAppLog, numberedLog(3));
        Window w = readWindow(0, c.count);
        EXPECT_EQ(c.ret, w.ret) << c.what;
        EXPECT_EQ(c.total, w.total) << c.what;
        EXPECT_FALSE(w.gotList) << c.what;
    }
}

TEST(ServerLog, ShapesOfLines) {
    const std::string longA(600000, 'a');  // longer than any read block
    const std::string longB(300000, 'b');
    struct Case {
        const char* what;
        std::string log;
        int index, count;
        int total;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty log", "", 0, 10, 0, {}},
        {"last line without newline counts", "a\nb", 0, 5, 2, {"a\n", "b"}},
        {"only a newline", "\n", 0, 1, 1, {"\n"}},
        {"empty lines count", "\n\n\nx\n", 2, 1, 4, {"\n", "x\n"}},
        {"quotes, backslashes and CR kept as they are", "say \"hi\" \\ there\r\n", 0, 1, 1,
         {"say \"hi\" \\ there\r\n"}},
        {"long lines whole", longA + "\nshort\n" + longB, 0, 10, 3, {longA + "\n", "short\n", longB}},
        {"a window inside long lines", longA + "\nshort\n" + longB, 1, 1, 3, {"short\n", longB}},
        {"a long line before the window is only counted", longA + "\nshort\n" + longB, 2, 3, 3, {longB}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kAppLog, c.log);
        Window w = readWindow(c.index, c.count);
        EXPECT_EQ(0, w.ret) << c.what;
        EXPECT_EQ(c.total, w.total) << c.what;
        EXPECT_EQ(!c.lines.empty(), w.gotList) << c.what;
        EXPECT_EQ(c.lines, w.lines) << c.what;
    }
}

// Windows placed across the reader's block boundaries, against a plain split of the file.
TEST(ServerLog, WindowsAcrossBlocksMatchAPlainSplit) {
    std::string log;
    for (int i = 0; log.size() < 3 * 1024 * 1024; ++i) log += std::string(static_cast<size_t>(i * 37 % 301), 'x') + "|\n";
    log += "tail without newline";
    const std::vector<std::string> all = splitLines(log);
    const int total = static_cast<int>(all.size());

    TempRoot root;
    root.write(daap::path::kAppLog, log);
    // Line numbers whose lines hold a multiple of the usual block sizes.
    std::vector<int> starts = {0, total - 1, total - 50};
    size_t offset = 0;
    for (int n = 0; n < total; ++n) {
        size_t next = offset + all[static_cast<size_t>(n)].size();
        for (size_t block : {size_t(64) << 10, size_t(256) << 10, size_t(1) << 20})
            if (offset / block != next / block && starts.size() < 40) starts.push_back(n > 0 ? n - 1 : n);
        offset = next;
    }
    for (int start : starts) {
        Window w = readWindow(start, 3);
        std::vector<std::string> expected(all.begin() + start, all.begin() + std::min(start + 4, total));
        EXPECT_EQ(0, w.ret) << start;
        EXPECT_EQ(total, w.total) << start;
        EXPECT_EQ(expected, w.lines) << start;
    }
}

// The window shows the server's one log: the file its configuration names in `logfile`, else
// the shipped path; the platform's own log is never shown, present or not.
TEST(ServerLog, ShowsTheLogTheConfigurationNames) {
    struct Case {
        const char* what;
        const char* conf;  // nullptr: no configuration
        const char* logAt;  // where the server's log lies, below the root
        int ret;
        std::vector<std::string> lines;
    } cases[] = {
        {"no configuration: the shipped path", nullptr, "/usr/local/Wharfstock/itunes-server/var/forked-daapd.log", 0,
         {"server 1\n", "server 2\n"}},
        {"logfile named", "general {\n\tlogfile = \"/var/log/media.log\"\n}\n", "/var/log/media.log", 0,
         {"server 1\n", "server 2\n"}},
        {"a bare value", "general {\n  logfile=/var/log/bare.log # set by hand\n}\n", "/var/log/bare.log", 0,
         {"server 1\n", "server 2\n"}},
        {"the last logfile line wins, as the server reads it",
         "general {\n\tlogfile = \"/var/log/a.log\"\n\tlogfile = \"/var/log/b.log\"\n}\n", "/var/log/b.log", 0,
         {"server 1\n", "server 2\n"}},
        {"a commented logfile is no setting", "general {\n#\tlogfile = \"/var/log/a.log\"\n}\n",
         "/usr/local/Wharfstock/itunes-server/var/forked-daapd.log", 0, {"server 1\n", "server 2\n"}},
        {"a relative path is not taken", "general {\n\tlogfile = \"var/a.log\"\n}\n",
         "/usr/local/Wharfstock/itunes-server/var/forked-daapd.log", 0, {"server 1\n", "server 2\n"}},
        {"a named log that is missing is missing", "general {\n\tlogfile = \"/var/log/gone.log\"\n}\n",
         "/var/log/other.log", -ENOENT, {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        if (c.conf) root.write(daap::path::kConf, c.conf);
        // A platform log beside it must never be what the window shows.
        root.write(daap::path::kBuiltinLog, "platform banner\n");
        root.write(c.logAt, "server 1\nserver 2\n");
        Window w = readWindow(0, 10);
        EXPECT_EQ(c.ret, w.ret) << c.what;
        EXPECT_EQ(c.lines, w.lines) << c.what;
        EXPECT_EQ("platform banner\n", root.read(daap::path::kBuiltinLog)) << c.what;
    }
}

// A configured path already under the root (the demo writes its own root into the file) is used
// as it stands; one outside it is the NAS's path, found under the root.
TEST(ServerLog, ConfiguredPathAndTheRoot) {
    TempRoot root;
    const std::string inside = root.path("/logs/inside.log");
    root.write("/logs/inside.log", "inside\n");
    root.write("/logs/nas.log", "nas\n");
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {inside, inside},
        {"/logs/nas.log", root.path("/logs/nas.log")},
    };
    for (const Case& c : cases) {
        root.write(daap::path::kConf, "general {\n\tlogfile = \"" + c.value + "\"\n}\n");
        EXPECT_EQ(c.expected, daap::serverLogPath()) << c.value;
    }
}

// Line numbers and offsets past 2 GiB: the lines after the hole are found and counted. The file
// is sparse (a line of 2 GiB of zero bytes in the middle, never in the window).
TEST(ServerLog, LogBeyondTwoGiB) {
    TempRoot root;
    const std::string path = root.write(daap::path::kAppLog, "first\n");
    const std::string tail = "\nlast 1\nlast 2\n";
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(tail.size()), pwrite(fd, tail.data(), tail.size(), (off_t{1} << 31) + 100));
    close(fd);

    Window w = readWindow(2, 1);
    EXPECT_EQ(0, w.ret);
    EXPECT_EQ(4, w.total);
    EXPECT_EQ((std::vector<std::string>{"last 1\n", "last 2\n"}), w.lines);
}

namespace {

// The window through the streaming form: pieces joined, then cut into lines at each newline.
struct Streamed {
    int ret = 0;
    int total = kUntouched;
    std::string text;
    bool sawNul = false;
};

int collect(void* ctx, const char* p, size_t n) {
    auto* s = static_cast<Streamed*>(ctx);
    if (std::memchr(p, '\0', n) != nullptr) s->sawNul = true;
    s->text.append(p, n);
    return 0;
}

Streamed readStreamed(int index, int count, bool fromEnd) {
    Streamed s;
    s.ret = Read_iTunesServer_Log(index, count, fromEnd ? 1 : 0, &s.total, collect, &s);
    return s;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

}  // namespace

// A NUL no longer ends its line: it is shown as U+2400 and the rest of the line is kept, in
// the list and in the streamed window alike.
TEST(ServerLog, NulBytesKeepTheRestOfTheLine) {
    const std::string kNul = "\xE2\x90\x80";
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> lines;
    } cases[] = {
        {"inside a line", std::string("a\0b\nnext\n", 9), {"a" + kNul + "b\n", "next\n"}},
        {"at a line's start and end", std::string("\0x\0\n", 4), {kNul + "x" + kNul + "\n"}},
        {"two in a row, last line open", std::string("y\0\0z", 4), {"y" + kNul + kNul + "z"}},
        {"a line of only a NUL", std::string("\0\n\0", 3), {kNul + "\n", kNul}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kAppLog, c.log);
        Window w = readWindow(0, 10);
        EXPECT_EQ(0, w.ret) << c.what;
        EXPECT_EQ(c.lines, w.lines) << c.what;
        Streamed s = readStreamed(0, 10, false);
        EXPECT_EQ(0, s.ret) << c.what;
        EXPECT_FALSE(s.sawNul) << c.what;
        EXPECT_EQ(joined(c.lines), s.text) << c.what;
    }
}

// Counted from the end, index 0 is the newest line; both ends are kept as from the start.
TEST(ServerLog, WindowFromTheEnd) {
    struct Case {
        int index, count;
        int first, last;  // expected line numbers from the start; first > last: none
    } cases[] = {
        {0, 9, 90, 99},     // the newest ten
        {0, 1, 98, 99},
        {10, 9, 80, 89},    // the page before
        {95, 10, 0, 4},     // cut at the start of the file
        {99, 5, 0, 0},
        {100, 5, 1, 0},     // before the first line: none, still the total
        {-3, 5, 97, 99},    // a negative index reaches past the newest: cut there
        {0, INT_MAX, 0, 99},
        {INT_MAX, INT_MAX, 1, 0},
    };
    TempRoot root;
    root.write(daap::path::kAppLog, numberedLog(100));
    for (const Case& c : cases) {
        Streamed s = readStreamed(c.index, c.count, true);
        std::string what = std::to_string(c.index) + "+" + std::to_string(c.count);
        EXPECT_EQ(0, s.ret) << what;
        EXPECT_EQ(100, s.total) << what;
        EXPECT_EQ(joined(numberedLines(c.first, c.last)), s.text) << what;
    }
    // Refusals as from the start.
    EXPECT_EQ(-EINVAL, readStreamed(0, 0, true).ret);
    EXPECT_EQ(kUntouched, readStreamed(0, 0, true).total);
}

// Every counter the processor runs, against a plain count, on layouts that put each newline
// in the same byte lane (lines of 64, 32, 16 bytes) many more than 255 times.
TEST(NewlineCount, EveryCounterCountsEveryLane) {
    struct Case {
        const char* what;
        size_t lineBytes;  // newline included
        size_t lines;
        size_t skew;       // bytes before the first line
    } cases[] = {
        {"20,000 lines of 63 characters", 64, 20000, 0},
        {"lines of 32 bytes", 32, 20000, 0},
        {"lines of 16 bytes", 16, 20000, 0},
        {"lines of 64 bytes, shifted", 64, 9000, 7},
        {"only newlines", 1, 70000, 0},
        {"lines of 2 bytes", 2, 70000, 3},
        {"lines of 1000 bytes", 1000, 300, 1},
    };
    for (const char* counter : {"scalar", "sse2", "avx2"}) {
        if (!daap::newline_count::supported(counter)) continue;
        for (const Case& c : cases) {
            std::string text(c.skew, 'q');
            for (size_t i = 0; i < c.lines; ++i) text += std::string(c.lineBytes - 1, 'x') + "\n";
            text += "tail";
            const uint64_t expected = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
            uint64_t got = 0;
            if (std::strcmp(counter, "scalar") == 0) got = daap::newline_count::scalar(text.data(), text.size());
#if defined(__x86_64__) || defined(__i386__)
            if (std::strcmp(counter, "sse2") == 0) got = daap::newline_count::sse2(text.data(), text.size());
            if (std::strcmp(counter, "avx2") == 0) got = daap::newline_count::avx2(text.data(), text.size());
#endif
            EXPECT_EQ(expected, got) << counter << ": " << c.what;
            EXPECT_EQ(expected, daap::countNewlines(text.data(), text.size())) << c.what;
        }
    }
}
