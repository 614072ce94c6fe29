// Share paths ("/Music/Albums") turned into the folders they stand for, never outside their share.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c_boundary.h"
#include "boxinfo.h"
#include "c_list.h"
#include "daap_paths.h"

namespace {

using ShareList = daap::CList<_smb_share_, Release_Share_List>;

// The non-empty components of an absolute share path; empty components (doubled or trailing
// slashes) are skipped. -EINVAL for a relative path, no component, or a "." or ".." anywhere:
// those could only serve to step out of the share.
int splitSharePath(const char* text, std::vector<std::string>& parts) {
    if (text[0] != '/') return -EINVAL;
    std::string part;
    for (const char* p = text + 1;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (part == "." || part == "..") return -EINVAL;
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return parts.empty() ? -EINVAL : 0;
}

// realpath() as a string; 0 or the negated errno.
int realPath(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) return -errno;
    out = buf;
    return 0;
}

bool isWithin(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

// Follows every symbolic link on the part of `path` that exists and checks that it stays inside
// the share's real folder. Components that do not exist cannot lead anywhere else; the
// share's own folder must exist.
int checkInsideShare(const std::string& folder, const std::vector<std::string>& rest) {
    std::string shareReal;
    if (int ret = realPath(folder, shareReal)) return ret;
    for (size_t keep = rest.size(); keep > 0; --keep) {
        std::string prefix = folder == "/" ? std::string() : folder;
        for (size_t i = 0; i < keep; ++i) prefix += "/" + rest[i];
        std::string real;
        int ret = realPath(prefix, real);
        if (ret == 0) return isWithin(real, shareReal) ? 0 : -EACCES;
        // Only a missing part is stepped over; anything that cannot be resolved otherwise
        // (a link loop, no permission) might lead anywhere, so it is refused. An entry that
        // is there but does not resolve is a dangling link: its target is unknown, refused too.
        if (ret != -ENOENT && ret != -ENOTDIR) return ret;
        struct stat st {};
        if (lstat(prefix.c_str(), &st) == 0) return -EACCES;
    }
    return 0;
}

}  // namespace

// The share is the first component, matched ignoring case as Samba matches share names. The
// result is the share's folder as the Samba configuration spells it, joined with the rest, so
// what gets stored keeps that spelling; containment is checked on the resolved path.
int Get_Phy_Path(const char* pszSharePath, char** ppszPhyPath) try {
    if (pszSharePath == nullptr || ppszPhyPath == nullptr) return -EINVAL;
    std::vector<std::string> parts;
    if (int ret = splitSharePath(pszSharePath, parts)) return ret;

    std::string smbConf = daap::resolve(daap::path::kSmbConf);
    if (smbConf.empty()) return -EINVAL;
    ShareList shares;
    int count = Get_Samba_Share_List(smbConf.c_str(), kShareListFlags, nullptr, -1, 1, nullptr, shares.out());
    if (count < 0) return count;

    const _smb_share_* share = shares.get();
    while (share != nullptr && strcasecmp(share->szShareName, parts[0].c_str()) != 0) share = share->pNext;
    if (share == nullptr) return -ENOENT;

    std::string folder = share->szPath;
    std::vector<std::string> rest(parts.begin() + 1, parts.end());
    if (int ret = checkInsideShare(folder, rest)) return ret;

    std::string phy = folder;
    for (const std::string& part : rest) phy += (phy == "/" ? "" : "/") + part;
    char* copy = strdup(phy.c_str());
    if (copy == nullptr) return -ENOMEM;
    *ppszPhyPath = copy;
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

int Is_Folder(const char* pszPath) {
    struct stat st {};
    if (pszPath == nullptr || stat(pszPath, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
