// daapadmin's add_remote cut short at each of its system calls, by a kill and by the signals that
// end a request: no pairing file of ours outlives it, or the next pairing (or the boot) removes
// it; nothing else in the music folder is touched.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "named_child.h"
#include "test_root.h"

using testing_support::Child;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::runCgiUnder;
using testing_support::runProgram;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

const std::regex kOurName(R"(-tmp-file[A-Za-z0-9]{6}\.remote)");

// The files an owner may keep in the music folder, some named like a pairing file but not in
// our form: a sweep leaves each as it is.
const std::map<std::string, std::string> kOwnersFiles = {
    {"song.mp3", "not really a song"},
    {"Kitchen.remote", "the owner's own"},
    {"-tmp-fileAbC12.remote", "five, not six"},
    {"-tmp-fileAbC1234.remote", "seven, not six"},
    {"-tmp-fileAbC123.remote.bak", "a copy"},
};

std::string straceBinary() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

std::vector<std::string> ourFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::istringstream names(listDir(folder));
    for (std::string n; names >> n;)
        if (std::regex_match(n, kOurName)) out.push_back(n);
    return out;
}

// What the music folder holds besides our pairing files, by name.
std::map<std::string, std::string> othersIn(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::istringstream names(listDir(folder));
    for (std::string n; names >> n;)
        if (!std::regex_match(n, kOurName)) out[n] = readFile(folder + "/" + n);
    return out;
}

// The server's part of a pairing through the file: each pairing file written in the folder is
// read and the log says so, with the remote's answer, as the older servers log it.
class PairingFileReader {
public:
    PairingFileReader(const std::string& folder, const std::string& log) : m_log(log) {
        m_inotify = inotify_init1(IN_CLOEXEC);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_watching = m_inotify >= 0 && m_stop >= 0 && inotify_add_watch(m_inotify, folder.c_str(), IN_CLOSE_WRITE) >= 0;
        if (m_watching) m_thread = std::thread([this] { run(); });
    }
    ~PairingFileReader() {
        if (m_thread.joinable()) {
            uint64_t one = 1;
            ssize_t n = write(m_stop, &one, sizeof one);
            (void)n;
            m_thread.join();
        }
        if (m_inotify >= 0) close(m_inotify);
        if (m_stop >= 0) close(m_stop);
    }
    bool watching() const { return m_watching; }

private:
    void run() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            ssize_t len = read(m_inotify, buf, sizeof buf);
            for (ssize_t at = 0; at < len;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->len == 0 || !std::regex_match(std::string(ev->name), kOurName)) continue;
                std::ofstream(m_log, std::ios::app)
                    << "[2026-12-17 22:00:00] [  LOG]   remote: Read Remote pairing data (name 'Bob', pin '1234') from "
                    << ev->name << "\n"
                    << "[2026-12-17 22:00:00] [  LOG]   remote: Kickoff pairing with pin '1234'\n"
                    << "[2026-12-17 22:00:00] [  LOG]   remote: Pairing succeeded with Remote 'Bob' (id 1), GUID: 2\n";
            }
        }
    }

    std::string m_log;
    int m_inotify = -1;
    int m_stop = -1;
    bool m_watching = false;
    std::thread m_thread;
};

struct Syscall {
    std::string name;
    int nth;  // its count among the calls of that name so far, from 1
    std::string line;
};

// The calls of the traced process, in order, from strace's output (without -f).
std::vector<Syscall> readTrace(const std::string& path) {
    std::vector<Syscall> out;
    std::map<std::string, int> seen;
    std::istringstream in(readFile(path));
    static const std::regex kCall(R"(^([a-z_0-9]+)\()");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, kCall)) continue;
        out.push_back({m[1], ++seen[m[1]], line});
    }
    return out;
}

}  // namespace

TEST(AdminRemoteCrash, EveryCutLeavesNoPairingFileOfOurs) {
    const std::string strace = straceBinary();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    if (std::getenv("DAAP_EMULATED"))
        GTEST_SKIP() << "the programs run under an emulator: strace would count its system calls, not theirs";
    if (std::system((strace + " -o /dev/null /bin/true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";

    TempRoot root;
    const std::string folder = root.dir() + "/music";
    root.mkdirs("/music");
    root.write(daap::path::kConf, "library {\n\tname = \"lib\"\n\tdirectories = { \"" + folder + "\" }\n}\n");
    for (const auto& [name, content] : kOwnersFiles) writeFile(folder + "/" + name, content);
    root.write(daap::path::kAppLog, "");
    Child server = Child::live("forked-daapd");
    root.write(daap::path::kPidFile, std::to_string(server.pid()) + "\n");
    PairingFileReader reader(folder, root.path(daap::path::kAppLog));
    ASSERT_TRUE(reader.watching());

    const std::string query = "act=add_remote&devname=Bob&passcode=1234&sid=" + root.newSession();
    // A web server does not ignore SIGPIPE for its scripts (this test's runner does).
    std::vector<std::string> env = {"/usr/bin/env", "--default-signal=PIPE"};
    // LeakSanitizer cannot stop a traced program's threads to look for leaks, so a sanitized
    // build's traced runs leave leak checks to the rest of the suite.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    env.insert(env.end(), {strace, "-o"});
    auto pairUnder = [&](std::vector<std::string> traceArgs) {
        std::vector<std::string> wrapper = env;
        wrapper.insert(wrapper.end(), traceArgs.begin(), traceArgs.end());
        return runCgiUnder(wrapper, "daapadmin", "GET", query);
    };

    // The whole run, call by call: the file is written, read by the server, removed.
    const std::string tracePath = root.dir() + "/trace";
    testing_support::CgiResult whole = pairUnder({tracePath});
    ASSERT_EQ(0, whole.exitStatus) << whole.body;
    const std::vector<Syscall> calls = readTrace(tracePath);
    size_t created = calls.size(), removed = calls.size();
    static const std::regex kCreate(R"(^openat\(.*/-tmp-file[A-Za-z0-9]{6}\.remote".*O_CREAT)");
    static const std::regex kRemove(R"(^unlink(at)?\(.*/-tmp-file[A-Za-z0-9]{6}\.remote")");
    for (size_t i = 0; i < calls.size(); ++i) {
        if (created == calls.size() && std::regex_search(calls[i].line, kCreate)) created = i;
        if (created < i && removed == calls.size() && std::regex_search(calls[i].line, kRemove)) removed = i;
    }
    ASSERT_LT(created, calls.size()) << "the pairing file was never created:\n" << readFile(tracePath);
    ASSERT_LT(removed, calls.size()) << "the pairing file was never removed:\n" << readFile(tracePath);
    ASSERT_TRUE(ourFiles(folder).empty());
    ASSERT_EQ(kOwnersFiles, othersIn(folder));

    // A kill at every call; the signals a request can be ended by, over the file's life.
    struct Cut {
        int sig;
        size_t from, to;  // the first and last call cut
    } cuts[] = {{SIGKILL, 0, calls.size() - 1},
                {SIGTERM, created, removed + 1},
                {SIGHUP, created, removed + 1},
                {SIGPIPE, created, removed + 1}};
    int leftovers = 0, sweptByPairing = 0, sweptByBoot = 0;
    for (const Cut& cut : cuts) {
        int cutShort = 0;
        for (size_t i = cut.from; i <= cut.to && i < calls.size(); ++i) {
            const Syscall& call = calls[i];
            const std::string what = std::string(strsignal(cut.sig)) + " at call " + std::to_string(i + 1) + " of " +
                                     std::to_string(calls.size()) + ", " + call.name;
            testing_support::CgiResult run = pairUnder(
                {"/dev/null", "-e",
                 "inject=" + call.name + ":signal=" + std::to_string(cut.sig) + ":when=" + std::to_string(call.nth)});
            if (run.exitStatus == -1) ++cutShort;
            const std::vector<std::string> left = ourFiles(folder);
            EXPECT_EQ(kOwnersFiles, othersIn(folder)) << what;
            if (cut.sig != SIGKILL) {
                EXPECT_TRUE(left.empty()) << what << ": " << left.front() << " was left";
            }
            // The first point that fails is reported; the rest would only repeat it.
            if (HasFailure()) return;
            if (cut.sig != SIGKILL || left.empty()) continue;
            // A kill leaves it to the next pairing, or to the boot, whichever comes first.
            EXPECT_EQ(1u, left.size()) << what;
            if (leftovers++ % 2 == 0) {
                ++sweptByPairing;
                EXPECT_EQ(0, runCgiUnder({}, "daapadmin", "GET", query).exitStatus) << what;
            } else {
                ++sweptByBoot;
                (void)runProgram("daapboot", {"-init"}, true);
            }
            EXPECT_TRUE(ourFiles(folder).empty()) << what << ": not swept by the " << (leftovers % 2 ? "pairing" : "boot");
            EXPECT_EQ(kOwnersFiles, othersIn(folder)) << what;
            if (HasFailure()) return;
        }
        EXPECT_GT(cutShort, 0) << strsignal(cut.sig) << " never ended a run";
    }
    // A kill while the file waits for the server leaves it: both sweeps were put to the test.
    EXPECT_GT(sweptByPairing, 0);
    EXPECT_GT(sweptByBoot, 0);
}
