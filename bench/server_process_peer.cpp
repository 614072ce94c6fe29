// Answer times of start, stop and a change's restart against the real server launched by hand (time until its port accepts, or until it is gone), and bursts of 20 admins changing settings at once against one restart.
//
// Usage: build/bin/server_process_peer [rounds]   (as root, after scripts/peer owntone)
// Runs OwnTone in the peer tests' private namespaces. Rounds alternate ours and the peer's; each
// figure is the median with its range, and the ratio of medians is printed beside its goal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "peer_harness.h"
#include "test_root.h"

namespace {

const std::string kOk = "{ \"success\": true }\n";

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

bool alive(pid_t pid) {
    std::string stat = testing_support::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::string processorModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

struct Figure {
    std::vector<double> samples;
    double median() const {
        std::vector<double> s = samples;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
    double low() const { return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end()); }
    double high() const { return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()); }
};

void print(const char* what, const Figure& f) {
    std::printf("  %-44s %8.1f ms  (range %.1f .. %.1f, %zu runs)\n", what, f.median(), f.low(), f.high(),
                f.samples.size());
}

// The peer: the same server binary, configuration and pid file, launched by hand.
class HandLaunch {
public:
    explicit HandLaunch(peer::Nas& nas) : m_nas(nas) {}
    // Launches and waits until port 3689 accepts; ms, or -1 when it never did.
    double start() {
        const std::string bin = m_nas.root().path(daap::path::kAppDir) + "/bin/" + m_nas.server().program;
        const std::string conf = m_nas.root().path(daap::path::kConf);
        const std::string pidFile = m_nas.root().path(daap::path::kPidFile);
        double t0 = nowMs();
        pid_t launcher = fork();
        if (launcher == 0) {
            // As the control script launches it: no terminal output in the way.
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(bin.c_str(), bin.c_str(), "-c", conf.c_str(), "-P", pidFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        waitpid(launcher, nullptr, 0);
        while (!accepts(3689)) {
            if (nowMs() - t0 > 60000) return -1;
            usleep(1000);
        }
        return nowMs() - t0;
    }
    // SIGTERM to the server its pid file names, and the wait until it is gone; ms.
    double stop() {
        pid_t pid = m_nas.serverPid();
        if (pid <= 0) return -1;
        double t0 = nowMs();
        kill(pid, SIGTERM);
        while (alive(pid)) usleep(1000);
        return nowMs() - t0;
    }

private:
    peer::Nas& m_nas;
};

double timed(peer::Nas& nas, const std::string& query, bool* ok) {
    double t0 = nowMs();
    std::string answer = nas.admin(query);
    double t = nowMs() - t0;
    if (answer != kOk) {
        std::fprintf(stderr, "%s answered %s", query.c_str(), answer.c_str());
        *ok = false;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    peer::Nas nas(peer::kOwnTone);
    if (!nas.unavailable().empty()) {
        std::printf("server_process_peer: skipped: %s\n", nas.unavailable().c_str());
        return 0;
    }
    const std::string music = nas.addShare("Music");
    for (int i = 0; i < 3; ++i) nas.makeSong(music + "/song" + std::to_string(i) + ".mp3");
    if (nas.admin("act=edit_dir&dirpath=%2FMusic&newdirpath=%2FMusic") != kOk) return 1;

    HandLaunch hand(nas);
    Figure oursStart, peerStart, oursStop, peerStop, oursRestart, peerRestart;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        // Ours and the peer's in turn, so drift in the machine's load touches both alike.
        oursStart.samples.push_back(timed(nas, "act=start_server", &ok));
        const char* types = r % 2 ? "act=edit_ignore_type&types=.db,.ini" : "act=edit_ignore_type&types=.db,.pdf";
        oursRestart.samples.push_back(timed(nas, types, &ok));
        oursStop.samples.push_back(timed(nas, "act=stop_server", &ok));

        double s1 = hand.start();
        double t1 = hand.stop();
        double s2 = hand.start();
        double t2 = hand.stop();
        if (s1 < 0 || t1 < 0 || s2 < 0 || t2 < 0) {
            std::fprintf(stderr, "the hand-launched server did not come up or go\n");
            return 1;
        }
        peerStart.samples.push_back(s1);
        peerStop.samples.push_back(t1);
        peerRestart.samples.push_back(t2 + s2);
    }
    if (!ok) return 1;

    // Twenty admins, each saving another folder at once, while the server runs: one burst per
    // round, each burst's p99 kept. The folders lie in a share of their own: one inside the
    // listed /Music would be refused as nested.
    constexpr int kAdmins = 20;
    if (nas.admin("act=start_server") != kOk) return 1;
    const std::string other = nas.addShare("Other");
    Figure bursts;
    for (int r = 0; r < rounds; ++r) {
        const std::string prefix = "b" + std::to_string(r) + "f";
        for (int i = 0; i < kAdmins; ++i) ::mkdir((other + "/" + prefix + std::to_string(i)).c_str(), 0755);
        const std::string out = nas.root().dir() + "/writes";
        std::vector<pid_t> admins;
        for (int i = 0; i < kAdmins; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                bool good = true;
                double t = timed(nas, "act=add_dir&dirpath=%2FOther%2F" + prefix + std::to_string(i), &good);
                FILE* f = std::fopen((out + std::to_string(i)).c_str(), "w");
                if (f) std::fprintf(f, "%f %d\n", t, good ? 1 : 0);
                if (f) std::fclose(f);
                _exit(0);
            }
            admins.push_back(pid);
        }
        for (pid_t pid : admins) waitpid(pid, nullptr, 0);
        std::vector<double> writes;
        for (int i = 0; i < kAdmins; ++i) {
            double t = 0;
            int good = 0;
            FILE* f = std::fopen((out + std::to_string(i)).c_str(), "r");
            if (f == nullptr || std::fscanf(f, "%lf %d", &t, &good) != 2 || !good) {
                std::fprintf(stderr, "admin %d did not succeed\n", i);
                return 1;
            }
            std::fclose(f);
            writes.push_back(t);
        }
        std::sort(writes.begin(), writes.end());
        bursts.samples.push_back(writes[static_cast<size_t>(0.99 * (writes.size() - 1))]);
    }
    nas.admin("act=stop_server");

    std::printf("processor: %s\n", processorModel().c_str());
    std::printf("server: OwnTone (%s), %d alternating rounds\n", nas.server().version, rounds);
    print("start_server answer", oursStart);
    print("peer: launch until port 3689 accepts", peerStart);
    print("stop_server answer", oursStop);
    print("peer: SIGTERM until the process is gone", peerStop);
    print("restart of a change (edit_ignore_type) answer", oursRestart);
    print("peer: stop + launch until the port accepts", peerRestart);
    auto ratio = [](const char* what, double ours, double peer) {
        std::printf("  %-12s %.2fx the peer, goal <= 1.2x + 50 ms: %s\n", what, peer > 0 ? ours / peer : 0,
                    ours <= 1.2 * peer + 50 ? "met" : "NOT met");
    };
    ratio("start:", oursStart.median(), peerStart.median());
    ratio("stop:", oursStop.median(), peerStop.median());
    ratio("restart:", oursRestart.median(), peerRestart.median());
    const double p99 = bursts.median();
    std::printf("  20 admins at once, %zu bursts: p99 of a write %.1f ms (range %.1f .. %.1f) = %.2fx one restart "
                "(range %.2f .. %.2f), goal <= 2x: %s\n",
                bursts.samples.size(), p99, bursts.low(), bursts.high(), p99 / oursRestart.median(),
                bursts.low() / oursRestart.median(), bursts.high() / oursRestart.median(),
                p99 <= 2 * oursRestart.median() ? "met" : "NOT met");
    return 0;
}
