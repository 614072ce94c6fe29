// Resolution of the fixed paths under the operator's $DAAP_ROOT.
#include "daap_paths.h"
#include "char_class.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace daap {

bool rootIsValid() {
    const char* root = std::getenv("DAAP_ROOT");
    if (root == nullptr) return true;
    for (const char* p = root; *p; ++p)
        if (!isRootChar(*p)) return false;
    return true;
}

std::string resolve(const char* fixed) {
    if (!rootIsValid()) return std::string();
    const char* root = std::getenv("DAAP_ROOT");
    std::string out = root ? root : "";
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += fixed;
    return out;
}

std::string resolveServerLog() {
    std::string platformLog = resolve(path::kBuiltinLog);
    if (platformLog.empty()) return platformLog;
    struct stat st {};
    if (stat(platformLog.c_str(), &st) == 0) return platformLog;
    return resolve(path::kAppLog);
}

const char* belowRoot(const char* path) {
    if (path == nullptr || !rootIsValid()) return path;
    const char* root = std::getenv("DAAP_ROOT");
    if (root == nullptr) return path;
    size_t len = std::strlen(root);
    while (len > 0 && root[len - 1] == '/') --len;
    if (len == 0 || std::strncmp(path, root, len) != 0 || path[len] != '/') return path;
    return path + len;
}

}  // namespace daap
