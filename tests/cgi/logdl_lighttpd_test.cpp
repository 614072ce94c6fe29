// Log download end to end: the endpoint behind a real lighttpd on 127.0.0.1, fetched with curl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "daap_paths.h"
#include "lighttpd.h"
#include "test_root.h"

using testing_support::curlFetch;
using testing_support::curlPath;
using testing_support::Fetched;
using testing_support::Lighttpd;
using testing_support::lighttpdPath;
using testing_support::TempRoot;

namespace {

// Runs a shell command and returns what it printed.
std::string capture(const std::string& command) {
    // An empty string comes back when popen fails. The command's exit status is not looked at.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string sha256(const std::string& path) {
    std::string out = capture("sha256sum '" + path + "'");
    // sha256sum prints the hash, a space, then the name, so everything before the first space is
    // the hash. A failed command gives an empty string, which is why the caller asserts 64
    // characters.
    return out.substr(0, out.find(' '));
}

// A log written in 1 MiB blocks, each block's lines carrying the block number, so a block lost,
// doubled or swapped changes the hash.
void writeLargeLog(const std::string& path, size_t mebibytes) {
    // The six # characters are placeholders that each block overwrites with its own number.
    std::string line = "2024-03-01 10:00:00 [block ######] laudio: alsa: started playback on device 0\n";
    std::string block;
    while (block.size() + line.size() <= (1u << 20)) block += line;
    block.resize(1u << 20, '\n');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    for (size_t b = 0; b < mebibytes; ++b) {
        char tag[8];
        // Six digits plus the terminator fill 7 of the 8 bytes. For example, block 42 becomes
        // "000042", and the modulo keeps the tag at six digits.
        std::snprintf(tag, sizeof tag, "%06zu", b % 1000000);
        // The same block buffer is reused, and each tag overwrites the previous one in place at
        // "[block " plus 7. Because the length never changes, neither does the block size.
        for (size_t at = block.find("[block "); at != std::string::npos; at = block.find("[block ", at + 1))
            block.replace(at + 7, 6, tag);
        ASSERT_EQ(block.size(), std::fwrite(block.data(), 1, block.size(), f));
    }
    ASSERT_EQ(0, std::fclose(f));
}

class LogDownloadThroughLighttpd : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the body, but TearDown still runs. Resetting the still-empty
        // pointers there does nothing.
        if (lighttpdPath().empty() || curlPath().empty())
            GTEST_SKIP() << "lighttpd or curl is not installed (scripts/deps installs both)";
        m_root = std::make_unique<TempRoot>();
        m_work = m_root->dir() + "/httpd";
        m_server = std::make_unique<Lighttpd>(m_work, m_root->dir());
        ASSERT_TRUE(m_server->running()) << "lighttpd did not start:\n" << m_server->errorLog();
    }
    void TearDown() override {
        // The work folder lives under m_root->dir(), so the root must outlive the server.
        m_server.reset();  // before the root, which holds its folder
        m_root.reset();
    }

    std::unique_ptr<TempRoot> m_root;
    std::string m_work;
    std::unique_ptr<Lighttpd> m_server;
};

TEST_F(LogDownloadThroughLighttpd, ValidSessionDownloadsTheLog) {
    std::string log;
    // 5000 CRLF-ended lines, followed by a 14-byte tail holding a NUL and 0xff. The explicit
    // length is needed because the literal holds a NUL, which would otherwise end the string
    // early.
    for (int i = 0; i < 5000; ++i) log += "[" + std::to_string(i) + "] db: scan of '/share/Music' took " + std::to_string(i % 97) + " s\r\n";
    log += std::string("\0\xff binary tail", 14);
    m_root->write(daap::path::kAppLog, log);

    Fetched f = curlFetch(m_server->url("daaplogdl", "act=get_log&sid=" + m_root->newSession()), {}, m_work + "/download");

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("200", f.headers[":status"]);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", f.headers["content-disposition"]);
    // Content-Length must be the exact byte count of the log.
    EXPECT_EQ(std::to_string(log.size()), f.headers["content-length"]);
    EXPECT_EQ(log.size(), f.body.size());
    // Compared with == so that a mismatch does not print megabytes of binary in the failure
    // message.
    EXPECT_TRUE(log == f.body) << "downloaded bytes differ from the log";
}

TEST_F(LogDownloadThroughLighttpd, LogOfSeveralHundredMegabytesArrivesIdentical) {
    // 300 << 20 is 314572800 bytes, which is checked against both Content-Length and the
    // downloaded file's size.
    const size_t mebibytes = 300;
    const std::string logPath = m_root->path(daap::path::kAppLog);
    // writeLargeLog opens the file with fopen, which creates no folders, so the log's folder is
    // made first.
    m_root->mkdirs(daap::path::kAppVarDir);
    writeLargeLog(logPath, mebibytes);
    const std::string download = m_work + "/download";

    Fetched f = curlFetch(m_server->url("daaplogdl", "act=get_log&sid=" + m_root->newSession()), {}, download, false);

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("attachment; filename=\"forked-daapd.log\"", f.headers["content-disposition"]);
    EXPECT_EQ(std::to_string(mebibytes << 20), f.headers["content-length"]);
    // The size is read from the file on disk, and the hashes below compare the content without
    // holding 300 MiB in a string.
    struct stat st {};
    ASSERT_EQ(0, stat(download.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(mebibytes << 20), st.st_size);
    const std::string expected = sha256(logPath);
    ASSERT_EQ(64u, expected.size());
    EXPECT_EQ(expected, sha256(download));
    // Removing the 300 MiB download at once frees the space before the next test.
    unlink(download.c_str());
}

// session says whether a live sid is appended to act. logPresent says whether the log is written
// or only its folder is made. expected is the exact JSON body.
struct RefusedCase {
    const char* name;
    bool session;
    bool logPresent;
    const char* act;
    const char* expected;
};

// PrintTo makes gtest show the case's name instead of a raw dump of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LogDownloadRefusedThroughLighttpd : public LogDownloadThroughLighttpd,
                                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(LogDownloadRefusedThroughLighttpd, AnswersJson) {
    const RefusedCase& c = GetParam();
    if (c.logPresent) m_root->write(daap::path::kAppLog, "[1] secret-ish log line\n");
    else m_root->mkdirs(daap::path::kAppVarDir);
    std::string q = c.act;
    if (c.session) q += "&sid=" + m_root->newSession();

    Fetched f = curlFetch(m_server->url("daaplogdl", q), {}, m_work + "/answer");

    EXPECT_EQ(0, f.curlStatus);
    EXPECT_EQ("200", f.headers[":status"]);
    EXPECT_EQ("application/json", f.headers["content-type"]);
    // No refusal may carry content-disposition, whatever its cause.
    EXPECT_EQ(0u, f.headers.count("content-disposition"));
    EXPECT_EQ(c.expected, f.body);
}

// NoSession shows the session is judged before the log's presence. MissingLog gives 5028 only once
// a session passes. WrongAct gets the short 5301 even though the log exists.
INSTANTIATE_TEST_SUITE_P(
    Requests, LogDownloadRefusedThroughLighttpd,
    ::testing::Values(
        RefusedCase{"NoSession", false, true, "act=get_log", "{ \"success\": false, \"error_code\": 5000 }\n"},
        RefusedCase{"MissingLog", true, false, "act=get_log",
                    "{ \"success\": false, \"error_code\": 5028, \"error_msg\": \"Can't download the log file\" }\n"},
        RefusedCase{"WrongAct", true, true, "act=get_logs", "{ \"success\": false, \"error_code\": 5301 }\n"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
