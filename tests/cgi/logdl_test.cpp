// Log download: the endpoint run as CGI, and the platform download operation in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "answer_errors.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "pkgbase.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::readFile;
using testing_support::runCgi;
using testing_support::splitCgiOutput;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

const std::string kJsonHeader = "Content-Type: application/json";
const std::string k5000 = "{ \"success\": false, \"error_code\": 5000 }\n";
const std::string k5301Short = "{ \"success\": false, \"error_code\": 5301 }\n";
const std::string k5301Long =
    "{ \"success\": false, \"error_code\": 5301, \"error_msg\": \"Unexpected action request\" }\n";
const std::string k5028 =
    "{ \"success\": false, \"error_code\": 5028, \"error_msg\": \"Can't download the log file\" }\n";

// Header lines of a CGI header block, by name.
std::map<std::string, std::string> headerFields(const std::string& block) {
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(pos, end - pos);
        auto colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        pos = end + 2;
    }
    return fields;
}

// Log content in which each line differs, so a lost, doubled or reordered stretch shows.
std::string numberedLog(size_t bytes) {
    std::string out;
    out.reserve(bytes + 80);
    for (size_t n = 0; out.size() < bytes; ++n)
        out += "[" + std::to_string(n) + "] mdns: scanning /share/Music/album " + std::to_string(n * 7) + "\n";
    out.resize(bytes);
    return out;
}

// Bytes that a text-minded or header-minded copy would damage.
std::string awkwardLog() {
    static const char binary[] = "\0\x01\xff\xfe binary\0tail";
    std::string s = "line one\r\n\r\nStatus: 500 Oops\r\n";
    s += std::string(binary, sizeof binary - 1);
    s += "{ \"success\": true }\n";
    s += "no final newline";
    return s;
}

std::string query(const std::string& act, const std::string& sid) {
    std::string q;
    if (!act.empty()) q = act;
    if (!sid.empty()) q += (q.empty() ? "" : "&") + std::string("sid=") + sid;
    return q;
}

struct FileStamp {
    std::string content;
    long long mtimeNs;
};

FileStamp stamp(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st));
    return {readFile(path), static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// ---------------------------------------------------------------------------------------
// The endpoint as CGI: answers that are not a download.

enum class Session { None, Unknown, Expired, OtherApps, ThisApp, Valid };

struct AnswerCase {
    const char* name;
    Session session;
    const char* act;  // query part for `act`, already encoded; null for none
    std::string expected;
};

class LogDownloadAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LogDownloadAnswer, AnswersOneJsonLineAndLeavesTheLogAlone) {
    const AnswerCase& c = GetParam();
    TempRoot root;
    const std::string log = root.write(daap::path::kAppLog, "[1] started\n[2] scanning\n");
    const FileStamp before = stamp(log);

    std::string sid;
    switch (c.session) {
    case Session::None: break;
    case Session::Unknown: sid = "Z9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ"; break;
    case Session::Expired: sid = root.newSession("admin", "*", -60); break;
    case Session::OtherApps: sid = root.newSession("ann", "photo-station,itunes-server-x"); break;
    case Session::ThisApp: sid = root.newSession("ann", "photo-station,itunes-server"); break;
    case Session::Valid: sid = root.newSession(); break;
    }
    CgiResult r = runCgi("daaplogdl", "GET", query(c.act ? c.act : "", sid));

    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kJsonHeader, r.header);
    EXPECT_EQ(c.expected, r.body);
    const FileStamp after = stamp(log);
    EXPECT_EQ(before.content, after.content);
    EXPECT_EQ(before.mtimeNs, after.mtimeNs);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LogDownloadAnswer,
    ::testing::Values(
        AnswerCase{"NoSession", Session::None, "act=get_log", k5000},
        AnswerCase{"UnknownSession", Session::Unknown, "act=get_log", k5000},
        AnswerCase{"ExpiredSession", Session::Expired, "act=get_log", k5000},
        AnswerCase{"NoSessionNoAct", Session::None, nullptr, k5000},
        AnswerCase{"NoSessionWrongAct", Session::None, "act=GET_LOG", k5000},
        AnswerCase{"SessionWithoutThisApp", Session::OtherApps, "act=get_log", k5000},
        AnswerCase{"SessionWithThisApp", Session::ThisApp, "act=GET_LOG", k5301Short},
        AnswerCase{"MissingAct", Session::Valid, nullptr, k5301Long},
        AnswerCase{"UpperCase", Session::Valid, "act=GET_LOG", k5301Short},
        AnswerCase{"OneCapital", Session::Valid, "act=Get_log", k5301Short},
        AnswerCase{"TrailingBlank", Session::Valid, "act=get_log%20", k5301Short},
        AnswerCase{"OneMoreLetter", Session::Valid, "act=get_logs", k5301Short},
        AnswerCase{"OneLetterLess", Session::Valid, "act=get_lo", k5301Short},
        AnswerCase{"EmptyAct", Session::Valid, "act=", k5301Short}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The endpoint as CGI: successful downloads are the log and nothing else.

struct DownloadCase {
    const char* name;
    std::function<std::string()> content;
    const char* method;
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class LogDownloadSuccess : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(LogDownloadSuccess, BodyIsTheLogByteForByte) {
    const DownloadCase& c = GetParam();
    TempRoot root;
    const std::string content = c.content();
    root.write(daap::path::kAppLog, content);
    const std::string q = "act=get_log&sid=" + root.newSession();

    CgiResult r = std::string(c.method) == "POST" ? runCgi("daaplogdl", "POST", "", q)
                                                  : runCgi("daaplogdl", "GET", q);

    EXPECT_EQ(0, r.exitStatus);
    auto fields = headerFields(r.header);
    EXPECT_EQ("200 OK", fields["Status"]);
    EXPECT_EQ("application/octet-stream", fields["Content-Type"]);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", fields["Content-Disposition"]);
    EXPECT_EQ(std::to_string(content.size()), fields["Content-Length"]);
    // No answer line after the file: the body is exactly the log.
    EXPECT_EQ(content.size(), r.body.size());
    EXPECT_TRUE(content == r.body) << "downloaded bytes differ from the log";
    EXPECT_EQ(content, root.read(daap::path::kAppLog));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogDownloadSuccess,
    ::testing::Values(DownloadCase{"EmptyLog", [] { return std::string(); }, "GET"},
                      DownloadCase{"AwkwardBytes", awkwardLog, "GET"},
                      DownloadCase{"ManyChunks", [] { return numberedLog((3u << 20) + 12345); }, "GET"},
                      DownloadCase{"Posted", [] { return numberedLog(70000); }, "POST"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// The download is the log the server really writes, the one the log window shows: the
// platform's log where it exists, else the app's.
TEST(LogDownloadEndpoint, HandsOutTheLogTheWindowShows) {
    struct Case {
        const char* what;
        const char* platformLog;  // nullptr: none
        const char* expected;
    } cases[] = {
        {"no platform log: the app's", nullptr, "app line\n"},
        {"the platform's log where it exists", "nas line\n", "nas line\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kAppLog, "app line\n");
        if (c.platformLog) root.write(daap::path::kBuiltinLog, c.platformLog);
        CgiResult r = runCgi("daaplogdl", "GET", "act=get_log&sid=" + root.newSession());
        EXPECT_EQ(0, r.exitStatus) << c.what;
        EXPECT_EQ(c.expected, r.body) << c.what;
    }
}

// A symbolic link at the log's place is followed, directly or through a second link, and the
// file at its end is what is handed out.
TEST(LogDownloadEndpoint, FollowsALinkAtTheLogsPlace) {
    for (bool chained : {false, true}) {
        TempRoot root;
        std::string target = root.write("/var/elsewhere/forked-daapd.log", "linked line\n");
        if (chained) {
            std::string hop = root.path("/var/elsewhere/hop.log");
            ASSERT_EQ(0, symlink(target.c_str(), hop.c_str()));
            target = hop;
        }
        root.mkdirs(daap::path::kAppVarDir);
        ASSERT_EQ(0, symlink(target.c_str(), root.path(daap::path::kAppLog).c_str()));
        CgiResult r = runCgi("daaplogdl", "GET", "act=get_log&sid=" + root.newSession());
        EXPECT_EQ(0, r.exitStatus) << chained;
        EXPECT_EQ("linked line\n", r.body) << chained;
    }
}

// ---------------------------------------------------------------------------------------
// The endpoint as CGI: a log that cannot be sent gets 5028 as a JSON response.

struct FailureCase {
    const char* name;
    // Lays out the log's place under the root; returns false when the case cannot hold here.
    std::function<bool(const TempRoot&)> arrange;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LogDownloadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LogDownloadFailure, AnswersJson5028) {
    const FailureCase& c = GetParam();
    TempRoot root;
    if (!c.arrange(root)) GTEST_SKIP() << "case needs an unprivileged user";
    CgiResult r = runCgi("daaplogdl", "GET", "act=get_log&sid=" + root.newSession());

    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kJsonHeader, r.header);
    EXPECT_EQ(k5028, r.body);
}

const std::string kSecret = "secret: not part of the log\n";

INSTANTIATE_TEST_SUITE_P(
    Logs, LogDownloadFailure,
    ::testing::Values(
        FailureCase{"MissingLog",
                    [](const TempRoot& r) {
                        r.mkdirs(daap::path::kAppVarDir);
                        return true;
                    }},
        FailureCase{"MissingFolder", [](const TempRoot&) { return true; }},
        FailureCase{"LogIsFolder",
                    [](const TempRoot& r) {
                        r.mkdirs(daap::path::kAppLog);
                        return true;
                    }},
        FailureCase{"LogIsLinkToFolder",
                    [](const TempRoot& r) {
                        r.mkdirs("/var/elsewhere/");
                        r.mkdirs(daap::path::kAppVarDir);
                        return symlink(r.path("/var/elsewhere").c_str(), r.path(daap::path::kAppLog).c_str()) == 0;
                    }},
        FailureCase{"LogIsLinkToFifo",
                    [](const TempRoot& r) {
                        r.mkdirs("/var/elsewhere/");
                        r.mkdirs(daap::path::kAppVarDir);
                        return mkfifo(r.path("/var/elsewhere/pipe").c_str(), 0644) == 0 &&
                               symlink(r.path("/var/elsewhere/pipe").c_str(), r.path(daap::path::kAppLog).c_str()) == 0;
                    }},
        FailureCase{"LogIsDanglingLink",
                    [](const TempRoot& r) {
                        r.mkdirs(daap::path::kAppVarDir);
                        return symlink(r.path("/var/nowhere.log").c_str(), r.path(daap::path::kAppLog).c_str()) == 0;
                    }},
        FailureCase{"LogIsHardLinkToOtherFile",
                    [](const TempRoot& r) {
                        std::string target = r.write("/var/other/shadow-like", kSecret);
                        r.mkdirs(daap::path::kAppVarDir);
                        return link(target.c_str(), r.path(daap::path::kAppLog).c_str()) == 0;
                    }},
        FailureCase{"LogWithASecondHardLink",
                    [](const TempRoot& r) {
                        std::string log = r.write(daap::path::kAppLog, kSecret);
                        return link(log.c_str(), r.path(std::string(daap::path::kAppVarDir) + "rotated.log").c_str()) == 0;
                    }},
        FailureCase{"LogIsFifo",
                    [](const TempRoot& r) {
                        r.mkdirs(daap::path::kAppVarDir);
                        return mkfifo(r.path(daap::path::kAppLog).c_str(), 0644) == 0;
                    }},
        FailureCase{"LogUnreadable",
                    [](const TempRoot& r) {
                        r.write(daap::path::kAppLog, kSecret, 0000);
                        return geteuid() != 0;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A browser that goes away mid-download costs the endpoint nothing: it still exits with 0.
TEST(LogDownloadEndpoint, ClientGoneMidDownloadStillExitsZero) {
    TempRoot root;
    root.write(daap::path::kAppLog, numberedLog(8u << 20));
    const std::string sid = root.newSession();

    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A web server's child starts with SIGPIPE at its default: fatal.
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", ("act=get_log&sid=" + sid).c_str(), 1);
        std::string exe = std::string(DAAP_BIN_DIR) + "/daaplogdl";
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buf[4096];
    while (seen.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_NE(std::string::npos, seen.find("Content-Disposition: attachment"));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// ---------------------------------------------------------------------------------------
// Download_Files in process, with fd 1 pointed at something the test reads back.

// Points fd 1 somewhere else for the life of the object, then puts it back.
class StdoutSwap {
public:
    explicit StdoutSwap(int fd) {
        std::fflush(stdout);
        m_saved = dup(1);
        dup2(fd, 1);
    }
    ~StdoutSwap() {
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

// A record as the endpoint fills it, owning its texts.
struct Record {
    std::string folder;
    std::vector<std::string> names;
    std::vector<char*> pointers;
    _FILE_DL_OP_ op{};

    Record(std::string dir, std::vector<std::string> files) : folder(std::move(dir)), names(std::move(files)) {
        for (auto& n : names) pointers.push_back(n.data());
        op.iType = 1;
        op.pszFolder = folder.data();
        op.iFileCount = static_cast<int32_t>(names.size());
        op.ppszFiles = pointers.empty() ? nullptr : pointers.data();
    }
};

enum class Sink { File, AppendFile, Pipe };

struct Capture {
    int rc;
    std::string bytes;
};

// Runs Download_Files with fd 1 on the chosen sink and returns everything that reached it,
// including anything written to stdout after the call returned.
Capture download(const char* user, _FILE_DL_OP_* op, Sink sink, const char* afterwards = nullptr) {
    Capture cap{};
    if (sink == Sink::Pipe) {
        int p[2];
        if (pipe(p) != 0) return {-999, ""};
        std::thread reader([&] {
            char buf[65536];
            ssize_t n;
            while ((n = read(p[0], buf, sizeof buf)) > 0) cap.bytes.append(buf, static_cast<size_t>(n));
        });
        {
            StdoutSwap swap(p[1]);
            close(p[1]);
            cap.rc = Download_Files(user, op);
            if (afterwards) {
                std::fputs(afterwards, stdout);
                std::fflush(stdout);
            }
        }
        reader.join();
        close(p[0]);
        return cap;
    }
    char path[] = "/tmp/dlcapture.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {-999, ""};
    if (sink == Sink::AppendFile) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    {
        StdoutSwap swap(fd);
        cap.rc = Download_Files(user, op);
        if (afterwards) {
            std::fputs(afterwards, stdout);
            std::fflush(stdout);
            ssize_t ignored = write(1, afterwards, std::strlen(afterwards));
            (void)ignored;
        }
    }
    close(fd);
    cap.bytes = readFile(path);
    unlink(path);
    return cap;
}

std::string expectedResponse(const std::string& name, const std::string& content) {
    return "Status: 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           "filename=\"" + name + "\"\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
}

struct SinkCase {
    const char* name;
    Sink sink;
    size_t size;
};

class DownloadFilesSink : public ::testing::TestWithParam<SinkCase> {};

// Kernel copy (file, pipe) and the chunked fallback (append-only output) give the same bytes,
// and what the caller prints after a sent response never joins it.
TEST_P(DownloadFilesSink, SendsHeadersAndExactBytesThenNothingMore) {
    const SinkCase& c = GetParam();
    TempRoot root;
    const std::string content = c.size == 0 ? std::string() : numberedLog(c.size);
    const std::string dir = root.dir() + "/logs/";
    writeFile(dir + "server.log", content);
    Record rec(dir, {"server.log"});

    Capture cap = download("admin", &rec.op, c.sink, "{ \"success\": true }\n");

    EXPECT_EQ(0, cap.rc);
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
    Record rec(root.dir() + "/logs", {"a.log"});
    Capture cap = download("admin", &rec.op, Sink::File);
    EXPECT_EQ(0, cap.rc);
    EXPECT_EQ(expectedResponse("a.log", "abc"), cap.bytes);
}

// Refusals: nonzero and not one byte written, even where the named thing exists.
struct RefusalCase {
    const char* name;
    // Given a folder holding "ok.log" (and the oddities below), returns the record to try.
    std::function<void(Record&)> spoil;
    const char* user;
};

class DownloadFilesRefusal : public ::testing::TestWithParam<RefusalCase> {};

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
    symlink((root.dir() + "/secret.txt").c_str(), (dir + "link.log").c_str());
    mkfifo((dir + "pipe.log").c_str(), 0644);
    writeFile(root.dir() + "/plainfile", "not a folder\n");

    Record rec(dir, {"ok.log"});
    c.spoil(rec);
    Capture cap = download(c.user, &rec.op, Sink::File);

    EXPECT_NE(0, cap.rc);
    EXPECT_EQ("", cap.bytes);
}

void name(Record& r, const char* n) {
    r.names = {n};
    r.pointers = {r.names[0].data()};
    r.op.ppszFiles = r.pointers.data();
}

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
    ASSERT_GT(fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
    int rc = -999;
    bool changed = false;
    std::string seen;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        std::thread sender([&] { rc = Download_Files("admin", &rec.op); });
        char buf[4096];
        while (seen.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        // Checked after stdout is back; the sender must be joined whatever happens.
        if (shrink) {
            changed = truncate((dir + "live.log").c_str(), 1000) == 0;
        } else {
            int fd = open((dir + "live.log").c_str(), O_WRONLY | O_APPEND);
            std::string more(200000, 'x');
            changed = fd >= 0 && write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size());
            if (fd >= 0) close(fd);
        }
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
        sender.join();
        close(p[0]);
    }

    ASSERT_TRUE(changed);
    CgiResult r = splitCgiOutput(seen);
    EXPECT_EQ(std::to_string(content.size()), headerFields(r.header)["Content-Length"]);
    if (shrink) {
        // What the file still holds arrives intact; bytes past its new end that were already
        // under way may read as the file reads now (the kernel shares the cached pages).
        EXPECT_NE(0, rc);
        EXPECT_LT(r.body.size(), content.size());
        ASSERT_GE(r.body.size(), 1000u);
        EXPECT_TRUE(content.compare(0, 1000, r.body, 0, 1000) == 0) << "the kept part of the log differs";
    } else {
        EXPECT_EQ(0, rc);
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
    writeFile(dir + "big.log", numberedLog(4u << 20));
    Record rec(dir, {"big.log"});

    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &old));
    sigset_t none, maskBefore;
    sigemptyset(&none);
    pthread_sigmask(SIG_BLOCK, &none, &maskBefore);

    int p[2];
    ASSERT_EQ(0, pipe(p));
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
    int rc;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        rc = Download_Files("admin", &rec.op);
    }
    reader.join();

    sigset_t pending, maskAfter;
    sigemptyset(&pending);
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, &none, &maskAfter);
    sigaction(SIGPIPE, &old, nullptr);

    EXPECT_NE(0, rc);
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
    EXPECT_EQ(sigismember(&maskBefore, SIGPIPE), sigismember(&maskAfter, SIGPIPE));
}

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
    int rc;
    {
        StdoutSwap swap(p[1]);
        close(p[1]);
        rc = Download_Files("admin", &rec.op);
    }
    reader.join();
    close(p[0]);

    EXPECT_EQ(0, rc);
    const std::string length = "Content-Length: " + std::to_string(size) + "\r\n";
    EXPECT_NE(std::string::npos, head.find(length)) << head.substr(0, 300);
    const size_t body = head.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, body);
    EXPECT_EQ("first line\n", head.substr(body + 4, 11));
    EXPECT_EQ(static_cast<long long>(body + 4) + size, total);
    ASSERT_GE(last.size(), tail.size());
    EXPECT_EQ(tail, last.substr(last.size() - tail.size()));
}
