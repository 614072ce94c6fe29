// Following a symbolic link to the file it leads to, the one rule for every writer and reader.
#include "follow_link.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace daap {

std::string followLink(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) == nullptr ? path : std::string(resolved);
}

}  // namespace daap
