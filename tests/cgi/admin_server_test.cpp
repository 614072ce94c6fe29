// daapadmin run as CGI: the session gate, the act lookup, and the server start/stop actions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::readFile;
using testing_support::runAdmin;
using testing_support::TempRoot;

namespace {

const char kSuccess[] = "{ \"success\": true }\n";
const char kRefused[] = "{ \"success\": false, \"error_code\": 5000 }\n";
const char kNoAct[] = "{ \"success\": false, \"error_code\": 5301 }\n";
const char kNoSuchAct[] = "{ \"success\": false, \"error_code\": 3202 }\n";
const char kAlreadyRunning[] =
    "{ \"success\": false, \"error_code\": 5008, \"error_msg\": \"Process is already existed\" }\n";
const char kStopTimeout[] =
    "{ \"success\": false, \"error_code\": 5010, \"error_msg\": \"Over the time for waiting process stop\" }\n";

// Runs a request and checks what every answer shares: exit status 0 and a CGI header block.
std::string ask(const std::string& query) {
    CgiResult r = runAdmin(query);
    EXPECT_EQ(0, r.exitStatus) << query;
    EXPECT_NE(std::string::npos, r.header.find("Content-Type: application/json")) << query << "\n" << r.header;
    return r.body;
}

// A live process that is no server, ended with the object.
class Bystander {
public:
    Bystander() : m_pid(fork()) {
        if (m_pid == 0) {
            for (;;) pause();
        }
    }
    ~Bystander() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

// A root with the app, the server double and an administrator's session.
class AdminServer : public ::testing::Test {
protected:
    void SetUp() override {
        root.installApp();
        root.installServerDouble();
        sid = root.newSession();
    }
    std::string q(const std::string& act) const { return "act=" + act + "&sid=" + sid; }
    // The id in the pid file when it names a live process, else 0.
    int serverPid() const {
        int pid = std::atoi(root.read(daap::path::kPidFile).c_str());
        return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
    }

    TempRoot root;
    std::string sid;
};

}  // namespace

TEST_F(AdminServer, RefusedSessionIs5000WhateverTheAct) {
    const std::string forged(40, 'A');
    const std::string expired = root.newSession("admin", "*", -60);
    const std::string otherApp = root.newSession("alice", "photos,backup");
    const struct {
        const char* what;
        std::string sidPart;
    } sessions[] = {
        {"no session", ""},
        {"forged id", "&sid=" + forged},
        {"expired", "&sid=" + expired},
        {"app not granted", "&sid=" + otherApp},
        {"id with a path in it", "&sid=..%2F..%2Fetc%2Fpasswd"},
    };
    const char* acts[] = {"act=start_server", "act=stop_server", "act=bogus", "act=START_SERVER", "nothing=1"};
    for (const auto& s : sessions) {
        for (const char* act : acts) {
            SCOPED_TRACE(std::string(s.what) + " / " + act);
            EXPECT_EQ(kRefused, ask(act + s.sidPart));
        }
    }
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
}

TEST_F(AdminServer, MissingActIs5301) {
    for (const std::string& query : {"sid=" + sid, "action=start_server&sid=" + sid, "ACT=start_server&sid=" + sid}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(kNoAct, ask(query));
    }
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
}

TEST_F(AdminServer, UnknownOrWrongCaseActIs3202) {
    for (const char* act : {"bogus", "START_SERVER", "Start_server", "start_Server", "start_server%20",
                            "%20start_server", "start_serve", "start_server_"}) {
        SCOPED_TRACE(act);
        EXPECT_EQ(kNoSuchAct, ask(q(act)));
    }
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
}

// One server's life through the endpoint: every answer of start and stop, in both states.
TEST_F(AdminServer, StartAndStopAnswerForEachState) {
    EXPECT_EQ(kSuccess, ask(q("start_server")));
    int pid = serverPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ("forked-daapd\n", readFile("/proc/" + std::to_string(pid) + "/comm"));

    EXPECT_EQ(kAlreadyRunning, ask(q("start_server")));
    EXPECT_EQ(pid, serverPid());

    EXPECT_EQ(kSuccess, ask(q("stop_server")));
    EXPECT_EQ(0, serverPid());

    EXPECT_EQ(kStopTimeout, ask(q("stop_server")));
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
}

// get_status follows the server through its life, and agrees with what start and stop do.
TEST_F(AdminServer, StatusTellsWhetherTheServerRuns) {
    setenv("FAKE_DAAPD_VERSION", "", 1);  // a server whose version cannot be told: no members for it
    const char kRunning[] = "{ \"success\": true, \"running\": true, \"state\": \"running\", \"port\": 3689 }\n";
    const char kStopped[] = "{ \"success\": true, \"running\": false, \"state\": \"stopped\" }\n";
    EXPECT_EQ(kStopped, ask(q("get_status")));
    ASSERT_EQ(kSuccess, ask(q("start_server")));
    EXPECT_EQ(kRunning, ask(q("get_status")));
    ASSERT_EQ(kSuccess, ask(q("stop_server")));
    EXPECT_EQ(kStopped, ask(q("get_status")));
    // A pid file naming no live process is no running server: one that ended without a stop.
    root.write(daap::path::kPidFile, "999999999\n");
    EXPECT_EQ("{ \"success\": true, \"running\": false, \"state\": \"failed\", \"reason\": \"The server ended "
              "without being stopped\" }\n",
              ask(q("get_status")));
    unsetenv("FAKE_DAAPD_VERSION");
    EXPECT_EQ(kRefused, ask("act=get_status"));
}

// The program and version come from the banner of the server the script would start, escaped.
TEST_F(AdminServer, StatusNamesTheServer) {
    const struct {
        const char* banner;
        const char* members;  // after "state": "stopped"
    } cases[] = {
        {"owntone 29.3", ", \"program\": \"owntone\", \"version\": \"29.3\""},
        {"Forked Media Server: Version 24.2", ", \"program\": \"forked-daapd\", \"version\": \"24.2\""},
        {"owntone 29.3\"x", ", \"program\": \"owntone\", \"version\": \"29.3\\\"x\""},
        {"no version here", ""},
    };
    for (const auto& c : cases) {
        setenv("FAKE_DAAPD_VERSION", c.banner, 1);
        unlink(root.path(daap::path::kVersionCache).c_str());  // the same binary says something else now
        EXPECT_EQ(std::string("{ \"success\": true, \"running\": false, \"state\": \"stopped\"") + c.members + " }\n",
                  ask(q("get_status")))
            << c.banner;
    }
    unsetenv("FAKE_DAAPD_VERSION");
}

TEST_F(AdminServer, StaleIdInThePidFileIsNotARunningServer) {
    // A live process that is no server: start must start one, and stop must leave it alone.
    Bystander other;
    ASSERT_GT(other.pid(), 0);
    const std::string stale = std::to_string(other.pid()) + "\n";
    root.write(daap::path::kPidFile, stale);
    EXPECT_EQ(kStopTimeout, ask(q("stop_server")));
    EXPECT_FALSE(root.exists(daap::path::kPidFile));

    root.write(daap::path::kPidFile, stale);
    EXPECT_EQ(kSuccess, ask(q("start_server")));
    int pid = serverPid();
    EXPECT_GT(pid, 0);
    EXPECT_NE(other.pid(), pid);
    EXPECT_EQ(kSuccess, ask(q("stop_server")));
    EXPECT_EQ(0, kill(other.pid(), 0));
    unlink(root.path(daap::path::kPidFile).c_str());
}

// The endpoint's wait is fixed at 30 s, so this one test takes that long.
TEST_F(AdminServer, ServerIgnoringTermMakesStopAnswer5010) {
    setenv("FAKE_DAAPD_IGNORE_TERM", "1", 1);
    std::string started = ask(q("start_server"));
    std::string stopped = ask(q("stop_server"));
    unsetenv("FAKE_DAAPD_IGNORE_TERM");
    EXPECT_EQ(kSuccess, started);
    EXPECT_EQ(kStopTimeout, stopped);
    EXPECT_GT(serverPid(), 0);  // still running; the root's clean-up ends it
}
