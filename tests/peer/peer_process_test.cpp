// Starting, stopping and changing the real server: answers that say what the server does, its state, and changes during a start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "peer_harness.h"

using peer::DaapClient;
using peer::Nas;
using peer::Server;
using testing_support::urlEncode;

namespace {

const std::string kOk = "{ \"success\": true }\n";

// The share [Music] as the library's only folder, the server stopped.
void musicLibrary(Nas& nas) {
    nas.addShare("Music");
    EXPECT_EQ(kOk, nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic"));
}

bool alive(pid_t pid) {
    std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A plain listener on the DAAP port inside the NAS's namespace: another program holding it.
int holdPort(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A request of the page's in a child process while the test goes on.
class Pending {
public:
    Pending(Nas& nas, const std::string& query) : m_file(nas.root().dir() + "/pending.answer") {
        m_pid = fork();
        if (m_pid == 0) {
            testing_support::writeFile(m_file, nas.admin(query));
            _exit(0);
        }
    }
    std::string answer() {
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return testing_support::readFile(m_file);
    }

private:
    std::string m_file;
    pid_t m_pid;
};

}  // namespace

// Port 3689 held by another program: the real server exits, and start answers so, in the
// server's own words; the state says failed with them until a start succeeds.
TEST(OwnToneProcess, PortTakenStartAnswersTheServersWords) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas);
    int other = holdPort(3689);
    ASSERT_GE(other, 0);
    const std::string answer = nas.admin("act=start_server");
    const std::string head =
        "{ \"success\": false, \"error_code\": 5018, \"error_msg\": \"Can't start iTunes server\", \"reason\": \"";
    EXPECT_EQ(head, answer.substr(0, head.size())) << answer << nas.log();
    EXPECT_NE(std::string::npos, answer.find("Could not create HTTP server on port 3689")) << answer;
    EXPECT_EQ(-1, nas.serverPid());
    const std::string status = nas.admin("act=get_status");
    EXPECT_NE(std::string::npos, status.find("\"running\": false, \"state\": \"failed\", \"reason\": \"")) << status;
    EXPECT_NE(std::string::npos, status.find("Could not create HTTP server on port 3689")) << status;

    close(other);
    EXPECT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    EXPECT_NE(std::string::npos, nas.admin("act=get_status").find("\"state\": \"running\""));
}

// Start answers once the server serves and stop once it is gone: no waiting after either answer.
TEST(OwnToneProcess, AnswersComeWhenTheServerServesOrIsGone) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas);
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    EXPECT_EQ(200, DaapClient("127.0.0.1", 3689).serverInfo().status);
    const std::string running = nas.admin("act=get_status");
    EXPECT_NE(std::string::npos, running.find("\"running\": true, \"state\": \"running\"")) << running;
    EXPECT_NE(std::string::npos, running.find("\"port\": 3689")) << running;
    const pid_t pid = nas.serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kOk, nas.admin("act=stop_server"));
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(0, DaapClient("127.0.0.1", 3689).serverInfo().status);
}

// A killed server is told by the very next get_status.
TEST(OwnToneProcess, KilledServerIsToldAtOnce) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas);
    ASSERT_EQ(kOk, nas.admin("act=start_server")) << nas.log();
    const pid_t pid = nas.serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    for (int i = 0; i < 500 && alive(pid); ++i) usleep(10 * 1000);
    const std::string status = nas.admin("act=get_status");
    EXPECT_NE(std::string::npos, status.find("\"running\": false, \"state\": \"failed\"")) << status;
}

// A change saved during a start waits for it and the server then serves the change: both
// answer success, and one server runs.
TEST(OwnToneProcess, ChangeDuringAStart) {
    MAKE_NAS(nas, peer::kOwnTone);
    musicLibrary(nas);
    Pending starting(nas, "act=start_server");
    std::string status;
    for (int i = 0; i < 400; ++i) {
        status = nas.admin("act=get_status");
        if (status.find("\"state\": \"stopped\"") == std::string::npos) break;
        usleep(20 * 1000);
    }
    const std::string name = "Changed while starting";
    const std::string changed = nas.admin("act=set_infor&libname=" + urlEncode(name));
    EXPECT_EQ(kOk, starting.answer()) << nas.log();
    EXPECT_EQ(kOk, changed) << nas.log();
    ASSERT_GT(nas.serverPid(), 0);
    EXPECT_EQ(name, DaapClient("127.0.0.1", 3689).libraryName());
    EXPECT_NE(std::string::npos, nas.admin("act=get_status").find("\"state\": \"running\""));
}
