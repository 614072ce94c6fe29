// A program started for a test, its output collected through a pipe, ended by its pid with the owner.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
    // Starts argv[0] (looked up on PATH) with `env` added to the test's environment; standard
    // output and error both go to the pipe. The child is killed if the test process dies.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to `seconds` for `text` in the output (a readiness guard, not a measurement).
    bool waitFor(const std::string& text, int seconds);
    const std::string& output() const { return m_output; }
    // SIGTERM, then SIGKILL after five seconds; reaps it.
    void stop();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

}  // namespace testing_support
