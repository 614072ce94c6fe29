// Stand-in for the media server: daemonizes, writes its pid file after a delay, ends on SIGTERM.
// Options as the real server takes them: -c CONFIG -P PIDFILE. Behaviour from the environment:
//   FAKE_DAAPD_DELAY_MS   wait before writing the pid file (default 0)
//   FAKE_DAAPD_IGNORE_TERM=1   ignore SIGTERM (a server that will not stop)
//   FAKE_DAAPD_STOP_DELAY_MS   linger this long after SIGTERM before exiting
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
volatile sig_atomic_t g_term = 0;
void onTerm(int) { g_term = 1; }

long envMs(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}
}  // namespace

int main(int argc, char** argv) {
    std::string pidFile;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-P") == 0) pidFile = argv[i + 1];
    if (pidFile.empty()) {
        std::fprintf(stderr, "fake-daapd: -P PIDFILE is required\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) return 0;  // the parent returns at once, as a daemonizing server does
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    struct sigaction sa {};
    sa.sa_handler = std::getenv("FAKE_DAAPD_IGNORE_TERM") ? SIG_IGN : onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    long delay = envMs("FAKE_DAAPD_DELAY_MS");
    if (delay > 0) usleep(static_cast<useconds_t>(delay) * 1000);
    std::string tmp = pidFile + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    std::rename(tmp.c_str(), pidFile.c_str());

    while (!g_term) pause();
    long linger = envMs("FAKE_DAAPD_STOP_DELAY_MS");
    if (linger > 0) usleep(static_cast<useconds_t>(linger) * 1000);
    unlink(pidFile.c_str());
    return 0;
}
