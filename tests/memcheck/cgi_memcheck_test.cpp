// Both CGI programs under valgrind memcheck, once per action and per way out: no error, no leak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alsa_fixture.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::TempRoot;
using testing_support::urlEncode;

namespace {

// The exit status valgrind is told to use when it finds an error or a counted leak. This lets the
// test tell a memcheck failure apart from the program's own non-zero exit.
constexpr int kMemcheckFailed = 99;

// One instantiated case: which CGI program runs, with which method and parameters. answerStart is
// the opening the answer must have, which proves the intended path was the one exercised.
struct Request {
    const char* name;
    const char* program;
    const char* method;
    std::string params;  // without the session
    // When true, the test appends a fresh session as "sid". When false, the program runs without
    // one, and the refusal cases expect exactly that.
    bool withSession;
    const char* answerStart;  // the way out taken
};

// Lets gtest show a case by its name rather than by the struct's raw bytes.
void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

// Looks only in these three directories, not along PATH. An empty result makes the test skip
// rather than fail.
std::string findValgrind() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/valgrind";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// A NAS with everything an action may touch: the app and the server double, a share with a
// folder listed, two sound cards, a log, and a remote seen on the network.
void layOut(const TempRoot& root) {
    root.installApp();
    root.installServerDouble();
    root.mkdirs("/vol/Music/Albums");
    root.mkdirs("/vol/Music/Singles");
    root.mkdirs("/vol/Music/Live");
    // The Music share points into the temporary root, so a folder shown as /Music/... resolves
    // below root.dir().
    root.write(daap::path::kSmbConf, "[Music]\n  path = " + root.dir() + "/vol/Music\n");
    std::string conf = root.read(daap::path::kConf);
    const std::string from = "{ \"/share/Music\" }";
    const std::string music = root.dir() + "/vol/Music";
    // Swaps the installed default folder list for Albums and Singles and leaves Live unlisted, so
    // add_dir and edit_dir have a folder that is not yet present. If the default entry were
    // absent, find would give npos and replace would throw out_of_range.
    conf.replace(conf.find(from), from.size(), "{ \"" + music + "/Albums\", \"" + music + "/Singles\" }");
    root.write(daap::path::kConf, conf);
    testing_support::writeTwoCardAlsaLists(root);
    // Both logs carry a non-ASCII byte, so the log readers' handling of such bytes also runs under
    // memcheck.
    root.write(daap::path::kAppLog, "line one\nline \xE9 two\n");
    root.write(daap::path::kBuiltinLog, "line one\nline \xE9 two\n");
    root.write(daap::path::kNasConf, "[Basic]\nModel = ZQ-531\n");
}

class CgiMemcheck : public ::testing::TestWithParam<Request> {};

}  // namespace

TEST_P(CgiMemcheck, NoErrorAndNoLeak) {
    const std::string valgrind = findValgrind();
    if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed (scripts/deps installs it)";
    const Request& r = GetParam();
    TempRoot root;
    layOut(root);
    std::string query = r.params;
    // The session goes after the other parameters, so for POST it travels in the body along with
    // them.
    if (r.withSession) query += "&sid=" + root.newSession();
    const std::string log = root.dir() + "/memcheck.log";
    // Definite, indirect and possible leaks all count as errors, and any error makes valgrind exit
    // with kMemcheckFailed. The report goes to the log file, which --quiet leaves empty when
    // nothing is found.
    const std::vector<std::string> memcheck = {
        valgrind, "--tool=memcheck", "--quiet", "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
        "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=" + std::to_string(kMemcheckFailed),
        "--log-file=" + log};
    // GET sends the query in the query string with an empty body; POST sends an empty query string
    // and the query as the body.
    const bool post = std::string(r.method) == "POST";
    testing_support::CgiResult out =
        testing_support::runCgiUnder(memcheck, r.program, r.method, post ? "" : query, post ? query : "");
    // Three separate checks. Memcheck flagged nothing, the program itself exited 0, and the log is
    // empty, which also catches reports that did not change the exit status.
    EXPECT_NE(kMemcheckFailed, out.exitStatus) << testing_support::readFile(log);
    EXPECT_EQ(0, out.exitStatus) << testing_support::readFile(log);
    EXPECT_EQ("", testing_support::readFile(log));
    // Compares only the leading bytes. substr clamps at the body's end, so a body shorter than the
    // prefix fails the comparison.
    EXPECT_EQ(r.answerStart, out.body.substr(0, std::string(r.answerStart).size()));
}

// Each action appears with the way out that the laid-out NAS produces: success, or the error code
// of its refusal. The last argument turns each case's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Actions, CgiMemcheck,
    ::testing::Values(
        Request{"StartServer", "daapadmin", "GET", "act=start_server", true, "{ \"success\": true"},
        Request{"StopServerNotRunning", "daapadmin", "GET", "act=stop_server", true, "{ \"success\": false, \"error_code\": 5010"},
        Request{"GetInfor", "daapadmin", "GET", "act=get_infor", true, "{ \"success\": true"},
        Request{"SetInfor", "daapadmin", "POST", "act=set_infor&libname=Caf%C3%A9&libpassword=pw", true, "{ \"success\": true"},
        Request{"SetInforRefused", "daapadmin", "POST", "act=set_infor&libpassword=" + urlEncode("x card = 1"), true, "{ \"success\": false, \"error_code\": 5302"},
        // No server runs here: the pairing is refused with its cause.
        Request{"AddRemoteNotRunning", "daapadmin", "POST", "act=add_remote&devname=Phone&passcode=1234", true,
                "{ \"success\": false, \"error_code\": 5401"},
        Request{"GetLibraryStopped", "daapadmin", "GET", "act=get_library", true, "{ \"success\": true, \"running\": false"},
        Request{"RescanStopped", "daapadmin", "POST", "act=rescan_library&full=1", true, "{ \"success\": false, \"error_code\": 5120"},
        Request{"GetPairing", "daapadmin", "GET", "act=get_pairing", true, "{ \"success\": true, \"asking\": null"},
        Request{"GetLog", "daapadmin", "POST", "act=get_log&index=0&lines=10", true, "{ \"success\": true"},
        Request{"GetDirs", "daapadmin", "GET", "act=get_dirs", true, "{ \"success\": true"},
        Request{"AddDir", "daapadmin", "POST", "act=add_dir&dirpath=%2FMusic%2FLive", true, "{ \"success\": true"},
        Request{"RmDir", "daapadmin", "POST", "act=rm_dir&dirpath=%2FMusic%2FAlbums", true, "{ \"success\": true"},
        Request{"EditDir", "daapadmin", "POST", "act=edit_dir&dirpath=%2FMusic%2FAlbums&newdirpath=%2FMusic%2FLive",
                true, "{ \"success\": true"},
        Request{"GetDevList", "daapadmin", "GET", "act=get_dev_list", true, "{ \"success\": true"},
        Request{"GetCardList", "daapadmin", "GET", "act=get_card_list", true, "{ \"success\": true"},
        Request{"SetCard", "daapadmin", "POST", "act=set_card&cardid=0&devid=3", true, "{ \"success\": true"},
        Request{"GetCurrentCard", "daapadmin", "GET", "act=get_current_card_id", true, "{ \"success\": true"},
        Request{"CheckMedia", "daapadmin", "GET", "act=ck_media", true, "{ \"success\": true"},
        Request{"GetIgnoreTypes", "daapadmin", "GET", "act=get_ignore_type", true, "{ \"success\": true"},
        Request{"EditIgnoreTypes", "daapadmin", "POST", "act=edit_ignore_type&types=mp3%2C%22.ogg%22", true, "{ \"success\": true"},
        Request{"NoSession", "daapadmin", "GET", "act=get_infor", false, "{ \"success\": false, \"error_code\": 5000"},
        Request{"UnknownAct", "daapadmin", "GET", "act=bogus", true, "{ \"success\": false, \"error_code\": 3202"},
        Request{"LogDownload", "daaplogdl", "GET", "act=get_log", true, "line one\n"},
        Request{"LogDownloadRefused", "daaplogdl", "GET", "act=get_log", false, "{ \"success\": false, \"error_code\": 5000"}),
    [](const ::testing::TestParamInfo<Request>& info) { return std::string(info.param.name); });
