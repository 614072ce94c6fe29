// Log download: the endpoint run as CGI.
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
#include <vector>

#include "answer_errors.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::headerFields;
using testing_support::numberedLog;
using testing_support::readFile;
using testing_support::runCgi;
using testing_support::splitCgiOutput;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

// This is the whole CGI header block of a JSON answer, compared exactly, so a JSON answer may
// carry no other header line.
const std::string kJsonHeader = "Content-Type: application/json";
// 5000 is the answer for no usable session.
const std::string k5000 = "{ \"success\": false, \"error_code\": 5000 }\n";
// The short 5301 is for an act that is present but not get_log. The long form, with its message,
// is for no act at all (see MissingAct).
const std::string k5301Short = "{ \"success\": false, \"error_code\": 5301 }\n";
const std::string k5301Long =
    "{ \"success\": false, \"error_code\": 5301, \"error_msg\": \"Unexpected action request\" }\n";
// 5028 is the answer for a log that cannot be sent (see LogDownloadFailure).
const std::string k5028 =
    "{ \"success\": false, \"error_code\": 5028, \"error_msg\": \"Can't download the log file\" }\n";

// Bytes that a text-minded or header-minded copy would damage.
std::string awkwardLog() {
    // Embedded NULs, 0xff bytes, a CRLF blank line and a "Status:" line that would pass for a CGI
    // header, a JSON success line, and no final newline. sizeof binary - 1 keeps the inner NULs
    // and drops only the terminator.
    static const char binary[] = "\0\x01\xff\xfe binary\0tail";
    std::string s = "line one\r\n\r\nStatus: 500 Oops\r\n";
    s += std::string(binary, sizeof binary - 1);
    s += "{ \"success\": true }\n";
    s += "no final newline";
    return s;
}

// Either part may be empty and is then left out. For example, ("act=get_log", "abc") gives
// "act=get_log&sid=abc", ("", "abc") gives "sid=abc", and both empty give "".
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

// The content together with the nanosecond mtime catches any write to the log, even one that
// rewrites the same bytes. A failed stat is recorded as a failure, and the test goes on.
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

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class LogDownloadAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LogDownloadAnswer, AnswersOneJsonLineAndLeavesTheLogAlone) {
    const AnswerCase& c = GetParam();
    TempRoot root;
    const std::string log = root.write(daap::path::kAppLog, "[1] started\n[2] scanning\n");
    const FileStamp before = stamp(log);

    std::string sid;
    // Unknown is an id that was never issued. OtherApps grants itunes-server-x but not
    // itunes-server, so a near name does not count. ThisApp includes itunes-server among other
    // apps.
    switch (c.session) {
    case Session::None: break;
    case Session::Unknown: sid = "Z9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ9qZ"; break;
    case Session::Expired: sid = root.newSession("admin", "*", -60); break;
    case Session::OtherApps: sid = root.newSession("ann", "photo-station,itunes-server-x"); break;
    case Session::ThisApp: sid = root.newSession("ann", "photo-station,itunes-server"); break;
    case Session::Valid: sid = root.newSession(); break;
    }
    CgiResult r = runCgi("daaplogdl", "GET", query(c.act ? c.act : "", sid));

    // Every refusal still exits with 0; the refusal shows only in the body.
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kJsonHeader, r.header);
    EXPECT_EQ(c.expected, r.body);
    const FileStamp after = stamp(log);
    EXPECT_EQ(before.content, after.content);
    EXPECT_EQ(before.mtimeNs, after.mtimeNs);
}

// The session is judged before act, so a bad act without a session gives 5000. act must equal
// get_log exactly: case matters, and an added blank, letter or missing letter gets 5301. Only a
// missing act gets the long 5301.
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
    // A function, so that a multi-megabyte log is built only when its case runs.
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

    // For POST, the request goes in the body with an empty query string.
    CgiResult r = std::string(c.method) == "POST" ? runCgi("daaplogdl", "POST", "", q)
                                                  : runCgi("daaplogdl", "GET", q);

    EXPECT_EQ(0, r.exitStatus);
    auto fields = headerFields(r.header);
    EXPECT_EQ("200 OK", fields["Status"]);
    EXPECT_EQ("application/octet-stream", fields["Content-Type"]);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", fields["Content-Disposition"]);
    // For the empty log, this is "0" and the body is empty.
    EXPECT_EQ(std::to_string(content.size()), fields["Content-Length"]);
    // No answer line after the file: the body is exactly the log.
    EXPECT_EQ(content.size(), r.body.size());
    EXPECT_TRUE(content == r.body) << "downloaded bytes differ from the log";
    // The log is read back unchanged after the download.
    EXPECT_EQ(content, root.read(daap::path::kAppLog));
}

// EmptyLog covers zero bytes, AwkwardBytes covers bytes a text copy would damage, ManyChunks
// covers a multi-megabyte log, and Posted covers the request arriving as a POST body.
INSTANTIATE_TEST_SUITE_P(
    Logs, LogDownloadSuccess,
    ::testing::Values(DownloadCase{"EmptyLog", [] { return std::string(); }, "GET"},
                      DownloadCase{"AwkwardBytes", awkwardLog, "GET"},
                      DownloadCase{"ManyChunks", [] { return numberedLog((3u << 20) + 12345); }, "GET"},
                      DownloadCase{"Posted", [] { return numberedLog(70000); }, "POST"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// The download is the server's one log, the one the log window shows: the file its
// configuration names, else the shipped path; never the platform's own log.
TEST(LogDownloadEndpoint, HandsOutTheLogTheWindowShows) {
    struct Case {
        const char* what;
        const char* conf;  // nullptr: none
        const char* platformLog;  // nullptr: none
        const char* expected;
    } cases[] = {
        {"no configuration: the shipped path", nullptr, nullptr, "app line\n"},
        {"a platform log beside it is not handed out", nullptr, "nas line\n", "app line\n"},
        {"the configured log", "general {\n\tlogfile = \"/var/log/media.log\"\n}\n", "nas line\n",
         "configured line\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kAppLog, "app line\n");
        // Both candidate logs always exist, so only the configuration decides which one is sent.
        // The configured absolute path is looked up under the root.
        root.write("/var/log/media.log", "configured line\n");
        if (c.conf) root.write(daap::path::kConf, c.conf);
        // The platform log is written only for the cases that name it, and it must never be the
        // body.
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
        // The link at kAppLog points to either the file itself or the hop link in front of it.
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
    // Only LogUnreadable can report false, which it does when run as root.
    if (!c.arrange(root)) GTEST_SKIP() << "case needs an unprivileged user";
    CgiResult r = runCgi("daaplogdl", "GET", "act=get_log&sid=" + root.newSession());

    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kJsonHeader, r.header);
    EXPECT_EQ(k5028, r.body);
}

const std::string kSecret = "secret: not part of the log\n";

// Every one of these must end in 5028. Missing log or folder, a folder, a fifo, a dangling link, a
// link to a folder or fifo, a log that is a hard link to another file, and even the real log once
// a second hard link names it.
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
                        // The link's target is a directory, so following the link leads to no
                        // regular file.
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
                        // The log itself holds kSecret, and the second name in the same folder
                        // gives its inode a link count of two.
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
                        // Root reads a mode-0000 file anyway, so under euid 0 the case cannot hold
                        // and is skipped.
                        return geteuid() != 0;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A browser that goes away mid-download costs the endpoint nothing: it still exits with 0.
TEST(LogDownloadEndpoint, ClientGoneMidDownloadStillExitsZero) {
    TempRoot root;
    // The log is large enough that the child is still writing when the parent stops reading.
    root.write(daap::path::kAppLog, numberedLog(8u << 20));
    const std::string sid = root.newSession();

    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A web server's child starts with SIGPIPE at its default: fatal.
        signal(SIGPIPE, SIG_DFL);
        // The endpoint's stdout becomes the pipe's write end. Both original ends are then closed
        // in the child, so the parent holds the only read end.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // These set up the minimum of a CGI environment: the gateway, the method, and a query with
        // a live session.
        setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
        setenv("REQUEST_METHOD", "GET", 1);
        setenv("QUERY_STRING", ("act=get_log&sid=" + sid).c_str(), 1);
        std::string exe = std::string(DAAP_BIN_DIR) + "/daaplogdl";
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        // _exit is used if exec fails, so that the forked copy of the test process runs no exit
        // handlers.
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buf[4096];
    // The parent reads only until the blank line ending the headers. Closing the read end then
    // makes every further write of the log fail on a pipe with no reader.
    while (seen.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The headers had already announced the download before the reader went away.
    EXPECT_NE(std::string::npos, seen.find("Content-Disposition: attachment"));
    // This passes only if the endpoint keeps SIGPIPE at its default from ending it and exits
    // normally with 0.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
