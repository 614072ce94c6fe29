// The log window: both ends included, the whole file counted, no wrap past the int range, lines of any length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"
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
    root.write(daap::path::kBuiltinLog, numberedLog(100));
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
        if (c.logExists) root.write(daap::path::kBuiltinLog, numberedLog(3));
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
        root.write(daap::path::kBuiltinLog, c.log);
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
    root.write(daap::path::kBuiltinLog, log);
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

// The window shows the log the server really writes: the platform's log where the NAS keeps
// one, else the app's log, where the shipped configuration points the server.
TEST(ServerLog, ShowsTheLogTheServerWrites) {
    struct Case {
        const char* what;
        const char* platformLog;  // nullptr: none
        const char* appLog;       // nullptr: none
        int ret;
        std::vector<std::string> lines;
    } cases[] = {
        {"only the app's log", nullptr, "app 1\napp 2\n", 0, {"app 1\n", "app 2\n"}},
        {"the platform's log where it exists", "nas 1\n", "app 1\napp 2\n", 0, {"nas 1\n"}},
        {"only the platform's log", "nas 1\n", nullptr, 0, {"nas 1\n"}},
        {"an empty platform log still is the log", "", "app 1\n", 0, {}},
        {"neither", nullptr, nullptr, -ENOENT, {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kAppVarDir);
        if (c.platformLog) root.write(daap::path::kBuiltinLog, c.platformLog);
        if (c.appLog) root.write(daap::path::kAppLog, c.appLog);
        Window w = readWindow(0, 10);
        EXPECT_EQ(c.ret, w.ret) << c.what;
        EXPECT_EQ(c.lines, w.lines) << c.what;
    }
}

// Line numbers and offsets past 2 GiB: the lines after the hole are found and counted. The file
// is sparse (a line of 2 GiB of zero bytes in the middle, never in the window).
TEST(ServerLog, LogBeyondTwoGiB) {
    TempRoot root;
    const std::string path = root.write(daap::path::kBuiltinLog, "first\n");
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
