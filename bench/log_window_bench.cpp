// The log window's own work, without a process start: windows read in one process against `wc -l` counting the same file named many times in one process.
//
// Usage: DAAP_ROOT=<root> build/bin/log_window_bench SCENARIO ROUNDS PER_ROUND
//   SCENARIO: full (no index kept: a full count), unchanged, appended (one line added before
//   each window), newest (from the end, one line added before each).
// The log is the server's shipped log under the root. Each round times PER_ROUND windows of
// the last 50 lines (untimed: removing the index or appending a line), then `wc -l` with the
// log named PER_ROUND times and once (the difference is its counting alone); the order of the
// two sides alternates between rounds. Prints the median ratio with its range.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "daapctl.h"

extern char** environ;

namespace {

double nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Runs `wc -l` with the log named `copies` times; its wall time in nanoseconds.
double timeWc(const std::string& log, int copies) {
    std::vector<std::string> args{"wc", "-l"};
    for (int i = 0; i < copies; ++i) args.push_back(log);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    double t0 = nowNs();
    pid_t pid;
    if (posix_spawnp(&pid, "wc", &fa, nullptr, argv.data(), environ) != 0) {
        std::perror("wc");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double t1 = nowNs();
    posix_spawn_file_actions_destroy(&fa);
    return t1 - t0;
}

int discard(void*, const char*, size_t) { return 0; }

void appendLine(const std::string& log) {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    static const char kLine[] = "[2024-02-01 00:00:00] [  LOG] main: one more line\n";
    if (fd < 0 || ::write(fd, kLine, sizeof kLine - 1) != static_cast<ssize_t>(sizeof kLine - 1)) std::exit(1);
    ::close(fd);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: log_window_bench full|unchanged|appended|newest ROUNDS PER_ROUND\n");
        return 2;
    }
    const std::string scenario = argv[1];
    const int rounds = std::atoi(argv[2]);
    const int per = std::atoi(argv[3]);
    const std::string log = daap::serverLogPath();
    const std::string index = daap::resolve(daap::path::kLogIndex);
    const bool fromEnd = scenario == "newest";
    std::vector<double> ratios, ours, wcs;
    // Warm-up: the log in the page cache, the index as the scenario starts, and the total that
    // the first window of the last 50 lines is asked with.
    int lastTotal = 0;
    Read_iTunesServer_Log(0, 1, 1, &lastTotal, discard, nullptr);
    for (int r = 0; r < rounds; ++r) {
        double mine = 0, theirs = 0;
        auto runOurs = [&] {
            for (int i = 0; i < per; ++i) {
                if (scenario == "full") ::unlink(index.c_str());
                if (scenario == "appended" || scenario == "newest") appendLine(log);
                int total = 0;
                // The window of the last 50 lines: the index is learned from the total of the
                // previous call (as the page does), or counted back from the end.
                double t0 = nowNs();
                int ret = Read_iTunesServer_Log(fromEnd ? 0 : std::max(0, lastTotal - 50), 49, fromEnd ? 1 : 0, &total,
                                                discard, nullptr);
                mine += nowNs() - t0;
                if (ret < 0) {
                    std::fprintf(stderr, "Read_iTunesServer_Log: %d\n", ret);
                    std::exit(1);
                }
                lastTotal = total;
            }
        };
        auto runWc = [&] { theirs += timeWc(log, per + 1) - timeWc(log, 1); };
        if (r % 2 == 0) {
            runOurs();
            runWc();
        } else {
            runWc();
            runOurs();
        }
        mine /= per;
        theirs /= per;
        ours.push_back(mine);
        wcs.push_back(theirs);
        ratios.push_back(mine / theirs);
    }
    auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-10s window %9.1f us  wc -l count %9.1f us  ratio %.3f (range %.3f to %.3f)\n", scenario.c_str(),
                median(ours) / 1e3, median(wcs) / 1e3, median(ratios), *lo, *hi);
    return 0;
}
