// Process check by pid file, and sleeping, on an ordinary Linux host.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "basekit.h"

namespace {

// The comm field of the kernel is the executable's name cut to this many bytes.
constexpr std::size_t kCommLen = 15;
// A pid file holds one decimal number; anything larger is not one.
constexpr std::size_t kMaxPidFileBytes = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A positive decimal id, surrounded by nothing but white space.
// Only a regular file counts: a FIFO planted there would otherwise block the check forever.
bool readPidFile(const char* path, pid_t* pPid) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char buf[kMaxPidFileBytes + 1] = {};
    ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, buf, sizeof buf) : -1;
    close(fd);
    if (got < 0) return false;
    std::size_t n = static_cast<std::size_t>(got);
    if (n > kMaxPidFileBytes) return false;

    std::size_t i = 0;
    while (i < n && isSpace(buf[i])) ++i;
    long long value = 0;
    std::size_t digits = 0;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (buf[i] - '0');
        if (value > INT_MAX) return false;
    }
    while (i < n && isSpace(buf[i])) ++i;
    if (digits == 0 || i != n || value <= 0) return false;
    *pPid = static_cast<pid_t>(value);
    return true;
}

// Through stdio rather than a stream: a stream pulls the C++ locale machinery into the library,
// set up anew in every request that loads it.
bool readSmallFile(const std::string& path, std::string* out) {
    FILE* in = std::fopen(path.c_str(), "re");
    if (in == nullptr) return false;
    out->clear();
    char buf[512];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) out->append(buf, got);
    std::fclose(in);
    out->resize(strnlen(out->data(), out->size()));  // up to a NUL, as far as a text goes
    return true;
}

// The name a process named by this pid file must carry: the file's base name without
// ".pid", cut as the kernel cuts comm.
std::string expectedComm(const char* pidFile) {
    std::string base = pidFile;
    auto slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const std::string ext = ".pid";
    if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.erase(base.size() - ext.size());
    return base.substr(0, kCommLen);
}

// Alive, not a zombie, and named as the pid file says. Where the kernel offers no process
// information at all (no /proc), the signal test alone decides.
bool isNamedLiveProcess(pid_t pid, const std::string& wantComm) {
    if (kill(pid, 0) != 0 && errno != EPERM) return false;  // EPERM: alive, someone else's
    if (access("/proc/self/stat", R_OK) != 0) return true;

    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat;
    if (!readSmallFile(dir + "/stat", &stat)) return false;
    // The state letter follows the command name, which may itself hold ')' and spaces.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return false;

    std::string comm;
    if (!readSmallFile(dir + "/comm", &comm)) return false;
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == wantComm) return true;
    // The media server has been renamed upstream; either name is the same server.
    return wantComm == "forked-daapd" && comm == "owntone";
}

}  // namespace

int Check_Process(const char* pszPidFile, int* piPid) {
    pid_t pid = 0;
    bool alive = pszPidFile != nullptr && readPidFile(pszPidFile, &pid) &&
                 isNamedLiveProcess(pid, expectedComm(pszPidFile));
    if (piPid != nullptr) *piPid = alive ? static_cast<int>(pid) : -1;
    return alive ? 0 : 1;
}

void Sleep_MSec(unsigned int uiMSec) {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(uiMSec / 1000);
    left.tv_nsec = static_cast<long>(uiMSec % 1000) * 1000000L;
    // A signal cuts the sleep short; sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
