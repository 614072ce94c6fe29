// The control lock, the server's processes, the state record and the change sequence, kept in small files under var/run.
#include "server_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "conf_file.h"
#include "daap_paths.h"
#include "int_parse.h"
#include "posix_io.h"

namespace daapctl {

namespace {

constexpr int kDefaultPort = 3689;
constexpr std::size_t kSmallFileMax = 4096;
constexpr std::size_t kReasonMax = 1024;

// Makes the folders above a file of ours (var/run under a fresh root); existing ones are what we want.
void makeParentDir(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

std::string readSmallFile(const std::string& path) {
    daap::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::string();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    char buf[kSmallFileMax];
    ssize_t got;
    do {
        got = ::read(fd.get(), buf, sizeof buf);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : std::string();
}

void replaceSmallFile(const std::string& path, const std::string& content) {
    makeParentDir(path);
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    daap::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return;
    bool ok = daap::writeAll(fd.get(), content.data(), content.size()) == 0;
    ok = fd.close() == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

namespace {

bool processLives(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// False when the control lock is free, which no start or stop in progress leaves it (each holds
// it throughout): a writer's id taken over by another process then vouches for nothing. True
// when it is held, or when that cannot be told.
bool controlLockHeld() {
    const std::string path = daap::resolve(daap::path::kControlLock);
    if (path.empty()) return true;
    daap::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return errno != ENOENT;
    return fd.lock(LOCK_SH | LOCK_NB) != 0;  // a shared hold of our own ends with the descriptor
}

// The process state letter from /proc/<pid>/stat, '\0' when it cannot be read.
char processStateOf(const std::string& procDir) {
    std::string stat = readSmallFile(procDir + "/stat");
    std::string::size_type paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
}

bool isServerName(std::string_view comm) {
    while (!comm.empty() && comm.back() == '\n') comm.remove_suffix(1);
    return comm == "forked-daapd" || comm == "owntone";
}

constexpr std::string_view kPhaseWords[] = {"none", "starting", "stopping", "failed"};

}  // namespace

ControlLock::ControlLock() {
    const std::string path = daap::resolve(daap::path::kControlLock);
    if (path.empty()) {
        m_status = -EINVAL;
        return;
    }
    makeParentDir(path);
    m_fd.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!m_fd.valid()) {
        m_status = -errno;
        return;
    }
    m_status = m_fd.lock(LOCK_EX);
}

std::vector<pid_t> serverProcesses(const std::string& pidFile) {
    std::vector<pid_t> found;
    const std::string marker = std::string("-P") + '\0' + pidFile + '\0';
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return found;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9') continue;
        const std::string proc = std::string("/proc/") + name;
        if (!isServerName(readSmallFile(proc + "/comm"))) continue;
        std::string cmdline = readSmallFile(proc + "/cmdline");
        if (!cmdline.empty() && cmdline.back() != '\0') cmdline += '\0';
        if (cmdline.find(marker) == std::string::npos) continue;
        char state = processStateOf(proc);
        if (state == 'Z' || state == 'X' || state == '\0') continue;
        found.push_back(static_cast<pid_t>(std::atol(name)));
    }
    ::closedir(dir);
    return found;
}

bool processEnded(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return true;
    const char state = processStateOf("/proc/" + std::to_string(pid));
    return state == 'Z' || state == 'X' || state == '\0';
}

void writeState(Phase phase, const std::string& reason) {
    const std::string path = daap::resolve(daap::path::kServerState);
    if (path.empty()) return;
    if (phase == Phase::None) {
        ::unlink(path.c_str());
        return;
    }
    std::string record = std::string(kPhaseWords[static_cast<int>(phase)]) + " " + std::to_string(::getpid()) + "\n";
    // The reason is all that follows the first line, bounded: it is shown, never parsed.
    record += reason.substr(0, kReasonMax);
    replaceSmallFile(path, record);
}

StateRecord readState() {
    StateRecord out;
    const std::string path = daap::resolve(daap::path::kServerState);
    if (path.empty()) return out;
    const std::string text = readSmallFile(path);
    std::string::size_type space = text.find(' ');
    std::string::size_type eol = text.find('\n');
    if (space == std::string::npos || eol == std::string::npos || space > eol) return out;
    const std::string_view word(text.data(), space);
    Phase phase = Phase::None;
    for (int i = 1; i < 4; ++i)
        if (word == kPhaseWords[i]) phase = static_cast<Phase>(i);
    const pid_t writer = static_cast<pid_t>(daap::saturatingInt(text.substr(space + 1, eol - space - 1).c_str()));
    // A start or stop whose request is gone (killed, say) is no longer in progress, even where
    // another process has come to bear its id.
    if ((phase == Phase::Starting || phase == Phase::Stopping) && (!processLives(writer) || !controlLockHeld()))
        return out;
    out.phase = phase;
    out.writer = writer;
    if (phase == Phase::Failed) out.reason = text.substr(eol + 1);
    return out;
}

long long takeChangeNumber() {
    const std::string path = daap::resolve(daap::path::kChangeSeq);
    if (path.empty()) return -1;
    makeParentDir(path);
    daap::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid() || fd.lock(LOCK_EX) != 0) return -1;
    char buf[32] = {0};
    ssize_t got = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    long long number = got > 0 ? std::atoll(buf) : 0;
    if (number < 0) number = 0;
    ++number;
    const std::string text = std::to_string(number) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return -1;  // a number not stored is no number: the caller restarts on its own
    return number;
}

long long newestChangeNumber() {
    const std::string path = daap::resolve(daap::path::kChangeSeq);
    if (path.empty()) return 0;
    daap::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return 0;
    // Shared, so a number is never read while it is being rewritten.
    if (fd.lock(LOCK_SH) != 0) return 0;
    char buf[32] = {0};
    ssize_t got = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    return got > 0 ? std::atoll(buf) : 0;
}

void recordApplied(pid_t server, long long number) {
    const std::string path = daap::resolve(daap::path::kAppliedSeq);
    if (path.empty()) return;
    replaceSmallFile(path, std::to_string(server) + " " + std::to_string(number) + "\n");
}

long long appliedNumber(pid_t server) {
    const std::string path = daap::resolve(daap::path::kAppliedSeq);
    if (path.empty() || server <= 0) return -1;
    const std::string text = readSmallFile(path);
    std::string::size_type space = text.find(' ');
    if (space == std::string::npos) return -1;
    if (std::atol(text.substr(0, space).c_str()) != static_cast<long>(server)) return -1;
    return std::atoll(text.c_str() + space + 1);
}

int configuredPort() {
    int port = kDefaultPort;
    Section library("library");
    int ret = readConf(
        [&](const std::string& line) {
            if (library.at(line) != Section::Where::Inside || !startsAfterWs(line, "port")) return true;
            std::string_view rest = std::string_view(line).substr(leadingWs(line) + 4);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            if (rest.empty() || rest.front() != '=') return true;
            int value = daap::saturatingInt(std::string(rest.substr(1)).c_str());
            if (value > 0 && value < 65536) port = value;
            return true;
        },
        false);
    (void)ret;  // an unreadable configuration leaves the server's own default
    return port;
}

}  // namespace daapctl
