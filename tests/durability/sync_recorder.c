/* A preload shim that records how files under one folder reach the disk, and can fail their syncs.
 *
 * SYNC_RECORDER_WATCH  the folder watched (its files and itself);
 * SYNC_RECORDER_LOG    the file each event is appended to, one line each:
 *                        create PATH   open with O_CREAT of a file in the folder
 *                        opendir PATH  open of the folder itself
 *                        fsync PATH    fsync or fdatasync of a descriptor of either
 *                        rename FROM TO
 *                        failed-fsync PATH
 * SYNC_RECORDER_FAIL   "file": every sync of a file in the folder fails with EIO;
 *                      "dir": every sync of the folder itself fails with EIO.
 * Descriptors are remembered by number from open to close; everything else passes through. */
/* Both the plain and the 64-bit names are defined here, so neither may be renamed to the other. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_FDS 1024

static char *g_paths[MAX_FDS];

static const char *watched(void) { return getenv("SYNC_RECORDER_WATCH"); }

static int isInWatched(const char *path) {
    const char *dir = watched();
    if (dir == NULL || path == NULL) return 0;
    size_t n = strlen(dir);
    if (strncmp(path, dir, n) != 0) return 0;
    return path[n] == '\0' || (path[n] == '/' && strchr(path + n + 1, '/') == NULL);
}

static int isWatchedDir(const char *path) {
    const char *dir = watched();
    return dir != NULL && path != NULL && strcmp(path, dir) == 0;
}

static void record(const char *what, const char *a, const char *b) {
    const char *log = getenv("SYNC_RECORDER_LOG");
    if (log == NULL) return;
    char line[2 * PATH_MAX + 64];
    int len = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
    if (len <= 0) return;
    if ((size_t)len >= sizeof line) len = (int)sizeof line - 1;
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)len);
    (void)ignored;
    close(fd);
}

/* Relative paths are taken from the working folder; the library always passes full ones. */
static void remember(int fd, const char *path, int flags) {
    if (fd < 0 || fd >= MAX_FDS || path == NULL) return;
    free(g_paths[fd]);
    g_paths[fd] = NULL;
    if (isWatchedDir(path)) {
        g_paths[fd] = strdup(path);
        record("opendir", path, NULL);
    } else if (isInWatched(path)) {
        g_paths[fd] = strdup(path);
        if (flags & O_CREAT) record("create", path, NULL);
    }
}

/* hasDir: the call takes a folder descriptor first (the openat family). */
static int openWith(const char *name, int hasDir, int dirfd, const char *path, int flags, mode_t mode) {
    int fd;
    if (!hasDir) {
        int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, name);
        fd = real(path, flags, mode);
    } else {
        int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, name);
        fd = real(dirfd, path, flags, mode);
    }
    if (fd >= 0) {
        int saved = errno;
        remember(fd, path, flags);
        errno = saved;
    }
    return fd;
}

static mode_t modeArg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openWith("open", 0, -1, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openWith("open64", 0, -1, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openWith("openat", 1, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openWith("openat64", 1, dirfd, path, flags, mode);
}

int close(int fd) {
    if (fd >= 0 && fd < MAX_FDS) {
        free(g_paths[fd]);
        g_paths[fd] = NULL;
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    return real(fd);
}

static int syncWith(const char *name, int fd) {
    const char *path = (fd >= 0 && fd < MAX_FDS) ? g_paths[fd] : NULL;
    if (path != NULL) {
        const char *fail = getenv("SYNC_RECORDER_FAIL");
        const int isDir = isWatchedDir(path);
        if (fail != NULL && ((isDir && strcmp(fail, "dir") == 0) || (!isDir && strcmp(fail, "file") == 0))) {
            record("failed-fsync", path, NULL);
            errno = EIO;
            return -1;
        }
    }
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
    int ret = real(fd);
    if (ret == 0 && path != NULL) {
        int saved = errno;
        record("fsync", path, NULL);
        errno = saved;
    }
    return ret;
}

int fsync(int fd) { return syncWith("fsync", fd); }
int fdatasync(int fd) { return syncWith("fdatasync", fd); }

int rename(const char *from, const char *to) {
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    int ret = real(from, to);
    if (ret == 0 && (isInWatched(from) || isInWatched(to))) {
        int saved = errno;
        record("rename", from, to);
        errno = saved;
    }
    return ret;
}

int renameat(int olddirfd, const char *from, int newdirfd, const char *to) {
    int (*real)(int, const char *, int, const char *) =
        (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    int ret = real(olddirfd, from, newdirfd, to);
    if (ret == 0 && (isInWatched(from) || isInWatched(to))) {
        int saved = errno;
        record("rename", from, to);
        errno = saved;
    }
    return ret;
}
