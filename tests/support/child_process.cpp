// ChildProcess: a test's helper program, owned and ended by pid.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testing_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2];
    // On empty argv or a failed pipe, m_pid and m_out stay -1. waitFor then returns false for any
    // non-empty text, and stop does nothing.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a crashed test
        // The pipe was made close-on-exec; the copies on 1 and 2 lose that flag, so only they
        // survive execvp.
        dup2(out[1], 1);
        dup2(out[1], 2);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    // A failed fork leaves m_pid negative, and the read end is closed as well.
    if (m_pid < 0) {
        close(out[0]);
        return;
    }
    m_out = out[0];
}

// Reads into m_output until text appears. A poll timeout just rechecks the deadline. End of file
// closes the pipe, so the next pass returns false unless the text has already arrived.
bool ChildProcess::waitFor(const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m_output.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0) return false;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) {
            close(m_out);
            m_out = -1;
            continue;
        }
        m_output.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void ChildProcess::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Up to 50 checks 100 ms apart give the child five seconds. A second call finds both
        // fields at -1 and does nothing.
        for (int i = 0; i < 50 && m_pid > 0; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;
            else usleep(100000);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_out >= 0) close(m_out);
    m_out = -1;
}

}  // namespace testing_support
