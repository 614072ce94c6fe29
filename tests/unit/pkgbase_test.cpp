// libpkgbase's download operation in process, with fd 1 pointed at something the test reads
// back; its text copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "pkgbase.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::headerFields;
using testing_support::numberedLog;
using testing_support::readFile;
using testing_support::splitCgiOutput;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

// Written outside the logs folder before each refusal case, so a request that escapes the folder
// would carry this text into the output and fail the empty-bytes check.
const std::string kSecret = "secret: not part of the log\n";

// Points fd 1 somewhere else for the life of the object, then puts it back.
class StdoutSwap {
public:
    // Flushes stdio first so text already buffered for the old fd 1 goes there and not into the
    // sink. Fd 1 then holds its own reference to `fd`, so the caller may close its copy right
    // after construction, as the pipe cases do.
    explicit StdoutSwap(int fd) {
        std::fflush(stdout);
        m_saved = dup(1);
        dup2(fd, 1);
    }
    // Flushes again so everything printed during the swap reaches the sink before fd 1 is put
    // back. When the caller has closed its write end of a pipe, restoring fd 1 drops the last
    // writer, and only then does the reader see end of file.
    ~StdoutSwap() {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    // Duplicate of the original fd 1, owned by this object and closed once it has been restored.
    int m_saved;
};

// A record as the endpoint fills it, owning its texts.
struct Record {
    std::string folder;
    std::vector<std::string> names;
    std::vector<char*> pointers;
    // Value-initialised, so any field the constructor does not set starts at zero.
    _FILE_DL_OP_ op{};

    // The record must stay in place while `op` is in use, because `op` points into `folder`,
    // `names` and `pointers`. Replacing `names` also needs `pointers` and `op.ppszFiles`
    // refreshed, as `name()` and the TwoFiles case do. Type 1 is the accepted request; the refusal
    // cases show that 0 and 2 are refused. An empty file list gives a null array.
    Record(std::string dir, std::vector<std::string> files) : folder(std::move(dir)), names(std::move(files)) {
        for (auto& n : names) pointers.push_back(n.data());
        op.iType = 1;
        op.pszFolder = folder.data();
        op.iFileCount = static_cast<int32_t>(names.size());
        op.ppszFiles = pointers.empty() ? nullptr : pointers.data();
    }
};

// File and Pipe take the kernel-copy path. AppendFile is a file with O_APPEND set, which forces
// the chunked fallback.
enum class Sink { File, AppendFile, Pipe };

struct Capture {
    int ret;
    std::string bytes;
};

// Runs Download_Files with fd 1 on the chosen sink and returns everything that reached it,
// including anything written to stdout after the call returned.
Capture download(const char* user, _FILE_DL_OP_* op, Sink sink, const char* afterwards = nullptr) {
    // With a pipe, the reader thread starts before the call, because the 2 MiB+ responses exceed
    // pipe capacity and the writer would block with nobody reading. Closing p[1] leaves fd 1 as
    // the only writer, so readToEnd ends when the swap scope closes; the join comes after that.
    Capture cap{};
    if (sink == Sink::Pipe) {
        int p[2];
        // -999 marks the test's own setup failure, distinct from anything the call returns.
        if (pipe(p) != 0) return {-999, ""};
        std::thread reader([&] { cap.bytes = testing_support::readToEnd(p[0]); });
        {
            StdoutSwap swap(p[1]);
            close(p[1]);
            cap.ret = Download_Files(user, op);
            if (afterwards) {
                std::fputs(afterwards, stdout);
                std::fflush(stdout);
            }
        }
        reader.join();
        close(p[0]);
        return cap;
    }
    // mkstemp rewrites the template in place, hence the mutable buffer.
    std::string path = testing_support::tempTemplate("dlcapture.");
    int fd = mkstemp(path.data());
    if (fd < 0) return {-999, ""};
    // The flag lives on the open file description, so fd 1, a duplicate of `fd`, appends too.
    if (sink == Sink::AppendFile) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    {
        StdoutSwap swap(fd);
        cap.ret = Download_Files(user, op);
        if (afterwards) {
            std::fputs(afterwards, stdout);
            std::fflush(stdout);
            // Text after the response goes out both through stdio and straight to fd 1. The test
            // passes only if neither reaches the captured bytes. The write's result is
            // deliberately discarded, which keeps a warn-unused-result build quiet.
            ssize_t ignored = write(1, afterwards, std::strlen(afterwards));
            (void)ignored;
        }
    }
    close(fd);
    cap.bytes = readFile(path);
    unlink(path.c_str());
    return cap;
}

// CRLF-separated CGI header. Content-Length is the body's byte count; for "abc" it is
// "Content-Length: 3", followed by a blank line and the bytes.
std::string expectedResponse(const std::string& name, const std::string& content) {
    return "Status: 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=\"" + name + "\"\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
}

struct SinkCase {
    const char* name;
    Sink sink;
    size_t size;
};

// Lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class DownloadFilesSink : public ::testing::TestWithParam<SinkCase> {};

// Kernel copy (file, pipe) and the chunked fallback (append-only output) give the same bytes,
// and what the caller prints after a sent response never joins it.
TEST_P(DownloadFilesSink, SendsHeadersAndExactBytesThenNothingMore) {
    const SinkCase& c = GetParam();
    TempRoot root;
    // Zero gives an empty log. (2u << 20) + 777 = 2097929 bytes, past 2 MiB and not a round block
    // count, so a final partial chunk is exercised.
    const std::string content = c.size == 0 ? std::string() : numberedLog(c.size);
    const std::string dir = root.dir() + "/logs/";
    writeFile(dir + "server.log", content);
    Record rec(dir, {"server.log"});

    Capture cap = download("admin", &rec.op, c.sink, "{ \"success\": true }\n");

    EXPECT_EQ(0, cap.ret);
    // Compared with == so that a mismatch prints only the size and the first 200 bytes, not two
    // copies of 2 MiB.
    EXPECT_TRUE(expectedResponse("server.log", content) == cap.bytes)
        << "got " << cap.bytes.size() << " bytes, head: " << cap.bytes.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Sinks, DownloadFilesSink,
                         ::testing::Values(SinkCase{"FileEmpty", Sink::File, 0},
                                           SinkCase{"FileLarge", Sink::File, (2u << 20) + 777},
                                           SinkCase{"AppendSmall", Sink::AppendFile, 100},
                                           SinkCase{"AppendLarge", Sink::AppendFile, (2u << 20) + 777},
                                           SinkCase{"PipeLarge", Sink::Pipe, (2u << 20) + 777}),
                         [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

TEST(DownloadFiles, FolderWithoutTrailingSlashStillNamesTheFolder) {
    TempRoot root;
    writeFile(root.dir() + "/logs/a.log", "abc");
    // The folder is given without its trailing slash, and the response must still be the same as
    // with one.
    Record rec(root.dir() + "/logs", {"a.log"});
    Capture cap = download("admin", &rec.op, Sink::File);
    EXPECT_EQ(0, cap.ret);
    EXPECT_EQ(expectedResponse("a.log", "abc"), cap.bytes);
}

// The header block is built in a fixed buffer: the longest name a file can have here is sent
// whole in it; one byte longer cannot be opened, and nothing is written.
TEST(DownloadFiles, LongestFileNameIsSentWhole) {
    TempRoot root;
    const std::string dir = root.dir() + "/logs/";
    // Names are sized from the limit on the temp root's filesystem. With a limit of 255, the first
    // case is 251 'n's plus ".log", and the second has 252 'n's.
    const long nameMax = pathconf(root.dir().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 0);
    const struct {
        size_t length;
        bool sent;
    } cases[] = {
        {static_cast<size_t>(nameMax), true},
        {static_cast<size_t>(nameMax) + 1, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.length - 4, 'n') + ".log";
        // Only the name that fits can exist on disk; the longer one is tried without a file behind
        // it.
        if (c.sent) writeFile(dir + name, "abc");
        Record rec(dir, {name});
        Capture cap = download("admin", &rec.op, Sink::File);
        if (c.sent) {
            EXPECT_EQ(0, cap.ret) << c.length;
            EXPECT_EQ(expectedResponse(name, "abc"), cap.bytes) << c.length;
        } else {
            EXPECT_EQ(-ENAMETOOLONG, cap.ret) << c.length;
            EXPECT_EQ("", cap.bytes) << c.length;
        }
    }
}

// Refusals: nonzero and not one byte written, even where the named thing exists.
struct RefusalCase {
    const char* name;
    // Given a folder holding "ok.log" (and the oddities below), returns the record to try.
    std::function<void(Record&)> spoil;
    const char* user;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DownloadFilesRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The folder holds one valid log plus oddities, and each case spoils the record towards one of
// them. Names with a quote, a line break or a backslash exist on disk, so they fail for their text
// and not for being missing.
TEST_P(DownloadFilesRefusal, WritesNothing) {
    const RefusalCase& c = GetParam();
    TempRoot root;
    const std::string dir = root.dir() + "/logs/";
    writeFile(dir + "ok.log", "fine\n");
    writeFile(root.dir() + "/secret.txt", kSecret);
    writeFile(dir + "sub/inner.log", "inner\n");
    writeFile(dir + "quo\"te.log", "q\n");
    writeFile(dir + "new\nline.log", "n\n");
    writeFile(dir + "back\\slash.log", "b\n");
    // link.log resolves to a regular file outside the folder; it must be refused even so.
    symlink((root.dir() + "/secret.txt").c_str(), (dir + "link.log").c_str());
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    mkfifo((dir + "pipe.log").c_str(), 0644);
    writeFile(root.dir() + "/plainfile", "not a folder\n");

    Record rec(dir, {"ok.log"});
    c.spoil(rec);
    Capture cap = download(c.user, &rec.op, Sink::File);

    EXPECT_NE(0, cap.ret);
    EXPECT_EQ("", cap.bytes);
}

// Swaps in one new name and re-points `pointers` and `ppszFiles`, because the old pointers aimed
// into the replaced strings. iFileCount stays at 1.
void name(Record& r, const char* n) {
    r.names = {n};
    r.pointers = {r.names[0].data()};
    r.op.ppszFiles = r.pointers.data();
}

// NullFolder and EmptyFolder differ: the second writes a NUL into the record's own buffer, so the
// pointer stays non-null. FolderIsFile turns ".../logs/" into ".../logs/../plainfile", which is a
// regular file.
INSTANTIATE_TEST_SUITE_P(
    Records, DownloadFilesRefusal,
    ::testing::Values(
        RefusalCase{"NoUser", [](Record&) {}, nullptr},
        RefusalCase{"EmptyUser", [](Record&) {}, ""},
        RefusalCase{"TypeZero", [](Record& r) { r.op.iType = 0; }, "admin"},
        RefusalCase{"TypeTwo", [](Record& r) { r.op.iType = 2; }, "admin"},
        RefusalCase{"NoFiles", [](Record& r) { r.op.iFileCount = 0; }, "admin"},
        RefusalCase{"TwoFiles",
                    [](Record& r) {
                        // The same valid name twice with count 2: the request is refused for its
                        // count alone.
                        r.names = {"ok.log", "ok.log"};
                        r.pointers = {r.names[0].data(), r.names[1].data()};
                        r.op.ppszFiles = r.pointers.data();
                        r.op.iFileCount = 2;
                    },
                    "admin"},
        RefusalCase{"NullFolder", [](Record& r) { r.op.pszFolder = nullptr; }, "admin"},
        RefusalCase{"EmptyFolder", [](Record& r) { r.op.pszFolder[0] = '\0'; }, "admin"},
        RefusalCase{"FolderIsFile", [](Record& r) { r.folder = r.folder + "../plainfile"; r.op.pszFolder = r.folder.data(); }, "admin"},
        RefusalCase{"NullArray", [](Record& r) { r.op.ppszFiles = nullptr; }, "admin"},
        RefusalCase{"NullName", [](Record& r) { r.pointers[0] = nullptr; }, "admin"},
        RefusalCase{"EmptyName", [](Record& r) { name(r, ""); }, "admin"},
        RefusalCase{"Dot", [](Record& r) { name(r, "."); }, "admin"},
        RefusalCase{"DotDot", [](Record& r) { name(r, ".."); }, "admin"},
        RefusalCase{"ParentPath", [](Record& r) { name(r, "../secret.txt"); }, "admin"},
        RefusalCase{"SubPath", [](Record& r) { name(r, "sub/inner.log"); }, "admin"},
        RefusalCase{"AbsolutePath", [](Record& r) { name(r, "/etc/hostname"); }, "admin"},
        RefusalCase{"Quote", [](Record& r) { name(r, "quo\"te.log"); }, "admin"},
        RefusalCase{"LineBreak", [](Record& r) { name(r, "new\nline.log"); }, "admin"},
        RefusalCase{"Backslash", [](Record& r) { name(r, "back\\slash.log"); }, "admin"},
        RefusalCase{"Symlink", [](Record& r) { name(r, "link.log"); }, "admin"},
        RefusalCase{"Fifo", [](Record& r) { name(r, "pipe.log"); }, "admin"},
        RefusalCase{"Folder", [](Record& r) { name(r, "sub"); }, "admin"},
        RefusalCase{"Missing", [](Record& r) { name(r, "gone.log"); }, "admin"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A log that changes while it is sent: the response holds at most the length announced at
// open, and a shrinking log ends the stream instead of stalling it. Stdout is a one-page pipe, so the sender is held mid-file
// until the test has changed the file.
struct ChangeCase {
    const char* name;
    bool shrink;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class DownloadFilesChangingLog : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(DownloadFilesChangingLog, SendsNoMoreThanAnnounced) {
    const bool shrink = GetParam().shrink;
    TempRoot root;
    const std::string dir = root.dir() + "/logs/";
    const std::string content = numberedLog(1u << 20);
    writeFile(dir + "live.log", content);
    Record rec(dir, {"live.log"});

    int p[2];
    ASSERT_EQ(0, pipe(p));
    // A one-page pipe lets the sender get only a few KiB into the 1 MiB log before it blocks, so
    // the file is changed while the body is still in flight. F_SETPIPE_SZ returns the size
    // actually set, which is positive on success.
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    int ret = -999;
    bool changed = false;
    std::string seen;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        // The sender runs on its own thread because this thread must keep reading the pipe.
        std::thread sender([&] { ret = Download_Files("admin", &rec.op); });
        char buf[4096];
        // Reads only up to the blank line after the header. By then the length has been announced
        // and the sender is stalled on the full pipe.
        while (seen.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        // Checked after stdout is back; the sender must be joined whatever happens.
        if (shrink) {
            // Truncate to 1000 bytes; the other case appends 200000 bytes.
            changed = truncate((dir + "live.log").c_str(), 1000) == 0;
        } else {
            int fd = open((dir + "live.log").c_str(), O_WRONLY | O_APPEND);
            std::string more(200000, 'x');
            changed = fd >= 0 && write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size());
            if (fd >= 0) close(fd);
        }
        // Drains the rest before joining, because the sender cannot finish while the pipe is full.
        seen += testing_support::readToEnd(p[0]);
        sender.join();
        close(p[0]);
    }

    ASSERT_TRUE(changed);
    CgiResult r = splitCgiOutput(seen);
    // Both cases must announce the size at open, 1048576 bytes, whatever the file became later.
    EXPECT_EQ(std::to_string(content.size()), headerFields(r.header)["Content-Length"]);
    if (shrink) {
        // What the file still holds arrives intact; bytes past its new end that were already
        // under way may read as the file reads now (the kernel shares the cached pages).
        EXPECT_NE(0, ret);
        EXPECT_LT(r.body.size(), content.size());
        ASSERT_GE(r.body.size(), 1000u);
        EXPECT_TRUE(content.compare(0, 1000, r.body, 0, 1000) == 0) << "the kept part of the log differs";
    } else {
        // Growth must not leak the appended 'x' bytes: the body is exactly the original megabyte.
        EXPECT_EQ(0, ret);
        EXPECT_TRUE(content == r.body) << "got " << r.body.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, DownloadFilesChangingLog,
                         ::testing::Values(ChangeCase{"Shrinks", true}, ChangeCase{"Grows", false}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A reader that hangs up: the call fails instead of the process dying of SIGPIPE, and the
// caller's signal state is as it was.
TEST(DownloadFiles, ReaderHangingUpIsAnErrorNotASignal) {
    TempRoot root;
    const std::string dir = root.dir() + "/logs/";
    // 4 MiB is far more than a pipe holds, so writes continue after the reader has closed its end.
    writeFile(dir + "big.log", numberedLog(4u << 20));
    Record rec(dir, {"big.log"});

    // SIGPIPE is set to its default so that a raised SIGPIPE would kill the test process. The old
    // action is restored below. SIG_BLOCK with an empty set only reads the current mask.
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &old));
    sigset_t none, maskBefore;
    sigemptyset(&none);
    pthread_sigmask(SIG_BLOCK, &none, &maskBefore);

    int p[2];
    ASSERT_EQ(0, pipe(p));
    // Reads just the header and hangs up, so later body writes hit a pipe with no reader.
    std::thread reader([&] {
        std::string seen;
        char buf[4096];
        while (seen.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        close(p[0]);
    });
    int ret;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        ret = Download_Files("admin", &rec.op);
    }
    reader.join();

    // SIGPIPE must not be left pending, which it would be if it were blocked while raised. The
    // mask must end as it began.
    sigset_t pending, maskAfter;
    sigemptyset(&pending);
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, &none, &maskAfter);
    sigaction(SIGPIPE, &old, nullptr);

    EXPECT_NE(0, ret);
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
    EXPECT_EQ(sigismember(&maskBefore, SIGPIPE), sigismember(&maskAfter, SIGPIPE));
}

// The copy is a distinct heap string the caller frees with free(). A null source fails and leaves
// the out pointer untouched; a null out pointer fails too.
TEST(CopyString, CopiesIntoFreshHeapText) {
    const char* src = "/usr/local/Wharfstock/itunes-server/var/";
    char* copy = nullptr;
    ASSERT_EQ(0, Copy_String(src, &copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(src, copy);
    EXPECT_STREQ(src, copy);
    std::free(copy);

    char* untouched = nullptr;
    EXPECT_NE(0, Copy_String(nullptr, &untouched));
    EXPECT_EQ(nullptr, untouched);
    EXPECT_NE(0, Copy_String(src, nullptr));
}

}  // namespace

// A log past 2 GiB (32-bit offsets would fail or wrap there) is announced with its whole
// length and sent to its last byte. The file is sparse; the reader keeps only the head and tail.
TEST(DownloadFiles, LogBeyondTwoGiBIsSentWhole) {
    TempRoot root;
    const std::string dir = root.dir() + "/logs/";
    writeFile(dir + "big.log", "first line\n");
    // 2^31 + 4096 = 2147487744. The 26-byte tail ends the file at 2147487770, beyond a signed
    // 32-bit offset. The gap stays sparse.
    const off_t tailAt = (off_t{1} << 31) + 4096;
    const std::string tail = "the last line, past 2 GiB\n";
    {
        int fd = open((dir + "big.log").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(tail.size()), pwrite(fd, tail.data(), tail.size(), tailAt));
        close(fd);
    }
    const long long size = static_cast<long long>(tailAt) + static_cast<long long>(tail.size());
    Record rec(dir, {"big.log"});

    int p[2];
    ASSERT_EQ(0, pipe(p));
    std::string head, last;
    long long total = 0;
    // `head` keeps the stream's start, `last` its final 256 bytes and `total` every byte, so the 2
    // GiB body is never held in memory.
    std::thread reader([&] {
        std::vector<char> buf(1 << 20);
        ssize_t n;
        while ((n = read(p[0], buf.data(), buf.size())) > 0) {
            if (head.size() < 512) head.append(buf.data(), std::min<size_t>(static_cast<size_t>(n), 512));
            last.append(buf.data(), static_cast<size_t>(n));
            if (last.size() > 256) last.erase(0, last.size() - 256);
            total += n;
        }
    });
    int ret;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        ret = Download_Files("admin", &rec.op);
    }
    reader.join();
    close(p[0]);

    EXPECT_EQ(0, ret);
    const std::string length = "Content-Length: " + std::to_string(size) + "\r\n";
    EXPECT_NE(std::string::npos, head.find(length)) << head.substr(0, 300);
    const size_t body = head.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body);
    EXPECT_EQ("first line\n", head.substr(body + 4, 11));
    // Every byte arrived: header length plus the file size.
    EXPECT_EQ(static_cast<long long>(body + 4) + size, total);
    ASSERT_GE(last.size(), tail.size());
    EXPECT_EQ(tail, last.substr(last.size() - tail.size()));
}
