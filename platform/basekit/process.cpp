// Process check by pid file, and sleeping, on an ordinary Linux host.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "basekit.h"
#include "grow_text.h"
#include "posix_io.h"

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

// The whole of a small file as text cut at its first NUL (as far as a text goes), with its
// length in *pLen; false when it cannot be read whole.
bool readSmallFile(const char* path, daap::GrowText* pText, size_t* pLen) {
    pText->clear();
    // An empty file is an empty text, which append makes even when nothing was read.
    if (daap::readText(path, SIZE_MAX, *pText) != 0 || !pText->append("", 0)) return false;
    *pLen = strnlen(pText->data(), pText->size());
    return true;
}

// The name a process named by this pid file must carry: the file's base name without
// ".pid", cut as the kernel cuts comm. `comm` holds kCommLen + 1 bytes.
void expectedComm(const char* pidFile, char* comm) {
    const char* slash = std::strrchr(pidFile, '/');
    const char* base = slash != nullptr ? slash + 1 : pidFile;
    size_t len = std::strlen(base);
    constexpr char kExt[] = ".pid";
    constexpr size_t kExtLen = sizeof kExt - 1;
    if (len > kExtLen && std::memcmp(base + len - kExtLen, kExt, kExtLen) == 0) len -= kExtLen;
    if (len > kCommLen) len = kCommLen;
    std::memcpy(comm, base, len);
    comm[len] = '\0';
}

// Alive, not a zombie, and named as the pid file says. Where the kernel offers no process
// information at all (no /proc), the signal test alone decides.
bool isNamedLiveProcess(pid_t pid, const char* wantComm) {
    if (kill(pid, 0) != 0 && errno != EPERM) return false;  // EPERM: alive, someone else's
    if (access("/proc/self/stat", R_OK) != 0) return true;

    char path[64];
    daap::GrowText text;
    size_t len = 0;
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    if (!readSmallFile(path, &text, &len)) return false;
    // The state letter follows the command name, which may itself hold ')' and spaces.
    const char* stat = text.data();
    size_t close = len;
    while (close > 0 && stat[close - 1] != ')') --close;
    if (close == 0) return false;
    --close;
    if (close + 2 >= len) return false;
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return false;

    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    if (!readSmallFile(path, &text, &len)) return false;
    char* comm = text.data();
    while (len > 0 && comm[len - 1] == '\n') comm[--len] = '\0';
    if (std::strcmp(comm, wantComm) == 0) return true;
    // The media server has been renamed upstream; either name is the same server.
    return std::strcmp(wantComm, "forked-daapd") == 0 && std::strcmp(comm, "owntone") == 0;
}

}  // namespace

int Check_Process(const char* pszPidFile, int* piPid) {
    pid_t pid = 0;
    bool alive = false;
    if (pszPidFile != nullptr && readPidFile(pszPidFile, &pid)) {
        char comm[kCommLen + 1];
        expectedComm(pszPidFile, comm);
        alive = isNamedLiveProcess(pid, comm);
    }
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
