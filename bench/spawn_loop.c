/* Starts a program N times, one after the other, as a web server starts a CGI program, and
 * prints the mean wall time and the mean CPU time (user + system, the kernel's exec and the
 * loader included) of one run in nanoseconds. CPU time stays meaningful on a busy machine.
 * Usage: spawn_loop N PROGRAM   (the environment is passed on; standard output goes to /dev/null) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long nsOf(struct timeval tv) { return (long long)tv.tv_sec * 1000000000LL + tv.tv_usec * 1000LL; }

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: spawn_loop N PROGRAM\n");
        return 2;
    }
    long n = strtol(argv[1], NULL, 10);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* child[] = {argv[2], NULL};
    long long cpu = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < n; ++i) {
        pid_t pid;
        if (posix_spawn(&pid, argv[2], &fa, NULL, child, environ) != 0) {
            perror("posix_spawn");
            return 1;
        }
        int status;
        struct rusage ru;
        if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        cpu += nsOf(ru.ru_utime) + nsOf(ru.ru_stime);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long wall = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    printf("%lld %lld\n", wall / n, cpu / n);
    return 0;
}
