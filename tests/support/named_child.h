// Child processes under a chosen name, for the process check and the server's stop to look at.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...); '\0' when there is no such process.
char processState(pid_t pid);

// A child process named `comm`, ended and reaped with the object.
class Child {
public:
    // Runs on, named `comm` (the kernel keeps 15 bytes of it), until destroyed. With
    // blockTerm a SIGTERM sent to it stays pending, where /proc/<pid>/status shows it at once.
    static Child live(const std::string& comm, bool blockTerm = false) { return Child(comm, false, blockTerm); }
    // Exits at once and is left unreaped: a zombie named `comm`.
    static Child zombie(const std::string& comm) { return Child(comm, true, false); }

    Child(Child&& o) noexcept : m_pid(o.m_pid), m_reaped(o.m_reaped) { o.m_reaped = true; }
    ~Child() { reap(); }
    pid_t pid() const { return m_pid; }
    // Ends and reaps it; the id then names no process of ours and is never signalled again.
    void reap();

private:
    Child(const std::string& comm, bool exitAtOnce, bool blockTerm);
    pid_t m_pid = -1;
    bool m_reaped = false;
};

}  // namespace testing_support
