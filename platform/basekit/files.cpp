// File paths and file checks of libbasekit.
#include "basekit.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "c_owners.h"
#include "posix_io.h"

namespace {

// ".tmp-" and 16 hex digits.
constexpr char kHiddenPrefix[] = ".tmp-";
constexpr size_t kHiddenNameLen = sizeof kHiddenPrefix - 1 + 16;

// A hidden name that callers can tell from the files they keep; 64 random bits make clashes rare,
// and the caller's exclusive create settles the rest. `name` holds kHiddenNameLen + 1 bytes.
bool randomHiddenName(char* name) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char bytes[8];
    if (!daap::fillRandom(bytes, sizeof bytes)) return false;
    std::memcpy(name, kHiddenPrefix, sizeof kHiddenPrefix - 1);
    char* out = name + sizeof kHiddenPrefix - 1;
    for (unsigned char b : bytes) {
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0x0f];
    }
    *out = '\0';
    return true;
}

bool isPlainName(const char* name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// folder + "/" + name as malloc'd text (no second slash after one that ends the folder);
// nullptr when memory runs out.
char* joinPath(const char* folder, const char* name) {
    const size_t folderLen = std::strlen(folder);
    const size_t nameLen = std::strlen(name);
    const bool slash = folderLen == 0 || folder[folderLen - 1] != '/';
    char* path = static_cast<char*>(std::malloc(folderLen + slash + nameLen + 1));
    if (path == nullptr) return nullptr;
    std::memcpy(path, folder, folderLen);
    if (slash) path[folderLen] = '/';
    std::memcpy(path + folderLen + slash, name, nameLen + 1);
    return path;
}

}  // namespace

int Create_a_File_Path(const char* pszFolder, const char* pszName, char** ppszPath) {
    if (pszFolder == nullptr || pszFolder[0] == '\0' || ppszPath == nullptr) return -EINVAL;
    if (pszName != nullptr) {
        // A name that climbs out of the folder or into a subfolder is not a name in it.
        if (!isPlainName(pszName)) return -EINVAL;
        char* path = joinPath(pszFolder, pszName);
        if (path == nullptr) return -ENOMEM;
        *ppszPath = path;
        return 0;
    }

    // A new file must have a real folder to be new in.
    struct stat st {};
    if (stat(pszFolder, &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;

    for (int attempt = 0; attempt < daap::kFreshNameAttempts; ++attempt) {
        char name[kHiddenNameLen + 1];
        if (!randomHiddenName(name)) return -EIO;
        daap::CText path(joinPath(pszFolder, name));
        if (!path) return -ENOMEM;
        // lstat: a dangling symbolic link under that name is taken as well.
        if (lstat(path.get(), &st) == 0) continue;
        if (errno != ENOENT) return -errno;
        *ppszPath = path.release();
        return 0;
    }
    return -EEXIST;
}

// Follows symbolic links: callers open the file next, and a dangling link cannot be opened.
int Check_File(const char* pszPath) {
    if (pszPath == nullptr || pszPath[0] == '\0') return 0;
    struct stat st {};
    return stat(pszPath, &st) == 0 ? 1 : 0;
}
