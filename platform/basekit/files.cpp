// File paths and file checks of libbasekit.
#include "c_boundary.h"
#include "basekit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "posix_io.h"

namespace {

// A hidden name that callers can tell from the files they keep; 64 random bits make clashes rare,
// and the caller's exclusive create settles the rest.
bool randomHiddenName(std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char bytes[8];
    if (!daap::fillRandom(bytes, sizeof bytes)) return false;
    name = ".tmp-";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 0x0f];
    }
    return true;
}

bool isPlainName(const char* name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Hands the text to the caller as malloc'd memory.
int handOut(const std::string& text, char** ppszPath) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return -ENOMEM;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *ppszPath = copy;
    return 0;
}

}  // namespace

int Create_a_File_Path(const char* pszFolder, const char* pszName, char** ppszPath) {
    if (pszFolder == nullptr || pszFolder[0] == '\0' || ppszPath == nullptr) return -EINVAL;
    try {
        const std::string folder = pszFolder;
        if (pszName != nullptr) {
            // A name that climbs out of the folder or into a subfolder is not a name in it.
            if (!isPlainName(pszName)) return -EINVAL;
            return handOut(joinPath(folder, pszName), ppszPath);
        }

        // A new file must have a real folder to be new in.
        struct stat st {};
        if (stat(pszFolder, &st) != 0) return -errno;
        if (!S_ISDIR(st.st_mode)) return -ENOTDIR;

        for (int attempt = 0; attempt < daap::kFreshNameAttempts; ++attempt) {
            std::string name;
            if (!randomHiddenName(name)) return -EIO;
            const std::string path = joinPath(folder, name);
            // lstat: a dangling symbolic link under that name is taken as well.
            if (lstat(path.c_str(), &st) == 0) continue;
            if (errno != ENOENT) return -errno;
            return handOut(path, ppszPath);
        }
        return -EEXIST;
    } catch (...) {
        return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
    }
}

// Follows symbolic links: callers open the file next, and a dangling link cannot be opened.
int Check_File(const char* pszPath) {
    if (pszPath == nullptr || pszPath[0] == '\0') return 0;
    struct stat st {};
    return stat(pszPath, &st) == 0 ? 1 : 0;
}
