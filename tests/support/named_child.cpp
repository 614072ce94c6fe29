// Child processes under a chosen name.
#include "named_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "test_root.h"

namespace testing_support {

char processState(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces or ')', so the last ')' is used; the state
    // letter follows it after one space, as in "7 (a) b) S 1".
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

void Child::reap() {
    if (m_reaped) return;
    m_reaped = true;
    // SIGKILL then waitpid, which also collects a zombie; m_reaped set first makes repeated calls,
    // and a moved-from object, do nothing.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

Child::Child(const std::string& comm, bool exitAtOnce, bool blockTerm) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    m_pid = fork();
    if (m_pid < 0) std::abort();
    if (m_pid == 0) {
        prctl(PR_SET_NAME, comm.c_str(), 0, 0, 0);
        if (exitAtOnce) _exit(0);
        if (blockTerm) {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
        }
        char c = 1;
        // Written after the name and signal mask are set, so the constructor returns only once
        // both hold.
        if (write(ready[1], &c, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    if (exitAtOnce) {
        // Wait for the exit without reaping, so the child stays a zombie.
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
    } else {
        char c;
        if (read(ready[0], &c, 1) != 1) std::abort();
    }
    close(ready[0]);
}

}  // namespace testing_support
