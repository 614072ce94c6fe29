// libpkgbase: heap text copies, and one file sent to the browser as a streamed CGI download.
#include "pkgbase.h"
#include "char_class.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_owners.h"
#include "posix_io.h"

namespace {

using daap::UniqueFd;
using daap::waitWritable;
using daap::writeAll;

// While a response is streamed, a browser that goes away must cost a write error, not the
// process: SIGPIPE is held back and a SIGPIPE raised by our own writes is taken off again, so
// the caller still answers and exits normally. A SIGPIPE pending from before is left alone.
class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigpipeHold() {
        if (!m_blocked) return;
        if (!m_wasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_blocked = false;
};

constexpr size_t kChunk = 64 * 1024;
// The header block without the file's name: its fixed lines and a 64-bit length.
constexpr size_t kHeaderRoom = 256;

// A name that stays inside its folder and can stand, quoted, in a header line.
bool isPlainName(const char* pszName) {
    if (pszName == nullptr || pszName[0] == '\0') return false;
    if (std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0) return false;
    for (const char* p = pszName; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '"' || c == '\\' || daap::isControlChar(c)) return false;
    }
    return true;
}

// What this library can send: one file, as an attachment, from a named folder.
bool isSendableRecord(const _FILE_DL_OP_* pOp) {
    return pOp != nullptr && pOp->iType == 1 && pOp->iFileCount == 1 && pOp->pszFolder != nullptr &&
           pOp->pszFolder[0] != '\0' && pOp->ppszFiles != nullptr && isPlainName(pOp->ppszFiles[0]);
}

// Copies bytes [offset, offset + remaining) of the file to fd 1 through a bounded buffer;
// used where the kernel cannot copy file to output itself.
int copyByChunks(int fileFd, off_t offset, off_t remaining) {
    daap::CText buffer(static_cast<char*>(std::malloc(kChunk)));
    if (!buffer) return -ENOMEM;
    while (remaining > 0) {
        size_t want = remaining < static_cast<off_t>(kChunk) ? static_cast<size_t>(remaining) : kChunk;
        ssize_t n = ::pread(fileFd, buffer.get(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) return -EIO;  // the file shrank: what is left cannot be sent
        int ret = writeAll(STDOUT_FILENO, buffer.get(), static_cast<size_t>(n));
        if (ret != 0) return ret;
        offset += n;
        remaining -= n;
    }
    return 0;
}

// Streams the first `size` bytes of the file to fd 1, the kernel copying where it can.
// 0 when all of them went out.
int streamFile(int fileFd, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        off_t left = size - offset;
        size_t want = left < static_cast<off_t>(1 << 30) ? static_cast<size_t>(left) : (1u << 30);
        ssize_t n = ::sendfile(STDOUT_FILENO, fileFd, &offset, want);
        if (n > 0) continue;
        if (n == 0) return -EIO;  // the file shrank
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            if (!waitWritable(STDOUT_FILENO)) return -EIO;
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return copyByChunks(fileFd, offset, size - offset);
        return -errno;
    }
    return 0;
}

// After a response went out, fd 1 must take nothing more from the caller: it points at
// /dev/null, or failing that at a read-only descriptor so that writes fail and fd 1 stays
// taken (a closed fd 1 could be reused by the next open and receive the caller's output).
void detachStdout(int fallbackReadOnlyFd) {
    std::fflush(stdout);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    } else {
        ::dup2(fallbackReadOnlyFd, STDOUT_FILENO);
    }
}

}  // namespace

int Copy_String(const char* pszSrc, char** ppszDst) {
    if (pszSrc == nullptr || ppszDst == nullptr) return -EINVAL;
    char* copy = ::strdup(pszSrc);
    if (copy == nullptr) return -ENOMEM;
    *ppszDst = copy;
    return 0;
}

// Contract: the record and its texts stay the caller's and are not kept. The user name is
// required (a download is always on behalf of a signed-in user) but is neither logged nor
// written anywhere: the system keeps no log of its own, and standard output is the response.
// Returns 0 once every byte of the file as it was at open went out; nonzero otherwise. Before
// the header block nothing is written; once it is, fd 1 is detached whatever the outcome.
int Download_Files(const char* pszUser, _FILE_DL_OP_* pOp) {
    // 1. Only what this library can send, on behalf of a named user.
    if (pszUser == nullptr || pszUser[0] == '\0') return -EINVAL;
    if (!isSendableRecord(pOp)) return -EINVAL;
    const char* pszName = pOp->ppszFiles[0];

    // 2. Open the file inside its folder: not through a link, hard or symbolic, not blocking on a FIFO.
    UniqueFd folder(::open(pOp->pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return -errno;
    UniqueFd file(::openat(folder.get(), pszName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return -errno;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    // A second name for the file means someone placed a hard link at this path: it may be any
    // file that user could link to (another's data), not the file that belongs here.
    if (st.st_nlink > 1) return -EMLINK;
    // Regular files ignore O_NONBLOCK, but a pipe-like file system might not; read plainly.
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    const off_t size = st.st_size;

    // 3. The header block. Anything the caller buffered would land ahead of it. Every name
    // openat took (shorter than PATH_MAX) fits beside the fixed lines.
    std::fflush(stdout);
    char header[kHeaderRoom + PATH_MAX];
    const int headerLen = std::snprintf(header, sizeof header,
                                        "Status: 200 OK\r\n"
                                        "Content-Type: application/octet-stream\r\n"
                                        "Content-Disposition: attachment; filename=\"%s\"\r\n"
                                        "Content-Length: %lld\r\n\r\n",
                                        pszName, static_cast<long long>(size));
    if (headerLen < 0 || static_cast<size_t>(headerLen) >= sizeof header) return -ENAMETOOLONG;

    SigpipeHold hold;
    int ret = writeAll(STDOUT_FILENO, header, static_cast<size_t>(headerLen));

    // 4. The bytes the file had at open; a log that grows meanwhile is cut at that length.
    if (ret == 0) ret = streamFile(file.get(), size);

    // 5. The response is over (or broken): nothing the caller writes may follow it.
    detachStdout(file.get());
    return ret;
}
