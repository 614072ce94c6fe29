// Share paths ("/Music/Albums") turned into the folders they stand for, never outside their share.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "boxinfo.h"
#include "c_list.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "root_path.h"

namespace {

using ShareList = daap::CList<_smb_share_, Release_Share_List>;

// One non-empty component of a share path: [begin, begin + len).
struct Part {
    const char* begin;
    size_t len;
};

// Steps to the next non-empty component after `from`; false at the end of the text.
// Empty components (doubled or trailing slashes) are skipped.
bool nextPart(const char* from, Part* pPart) {
    while (*from == '/') ++from;
    if (*from == '\0') return false;
    const char* end = std::strchr(from, '/');
    pPart->begin = from;
    pPart->len = end != nullptr ? static_cast<size_t>(end - from) : std::strlen(from);
    return true;
}

bool isDotPart(const Part& part) {
    return (part.len == 1 && part.begin[0] == '.') ||
           (part.len == 2 && part.begin[0] == '.' && part.begin[1] == '.');
}

// An absolute share path with at least one component and no "." or ".." anywhere (those could
// only serve to step out of the share): 0 and its first component, else -EINVAL.
int checkSharePath(const char* text, Part* pShare) {
    if (text[0] != '/') return -EINVAL;
    Part part{text, 0};
    bool any = false;
    while (nextPart(part.begin + part.len, &part)) {
        if (isDotPart(part)) return -EINVAL;
        if (!any) *pShare = part;
        any = true;
    }
    return any ? 0 : -EINVAL;
}

bool isWithin(const char* real, const char* root) {
    if (std::strcmp(root, "/") == 0) return true;
    const size_t rootLen = std::strlen(root);
    return std::strncmp(real, root, rootLen) == 0 && (real[rootLen] == '\0' || real[rootLen] == '/');
}

// Follows every symbolic link on the part of `phy` that exists and checks that it stays inside
// the share's real folder. `phy` is the share's folder (its first `baseLen` bytes, none for "/")
// with `restCount` components after it, each behind one slash; it is cut in place for each try
// and restored. Components that do not exist cannot lead anywhere else; the share's own folder
// must exist.
int checkInsideShare(const char* folder, char* phy, size_t phyLen, size_t baseLen, size_t restCount) {
    char shareReal[PATH_MAX];
    if (realpath(folder, shareReal) == nullptr) return -errno;
    size_t end = phyLen;
    for (size_t keep = restCount; keep > 0; --keep) {
        const char saved = phy[end];
        phy[end] = '\0';
        char real[PATH_MAX];
        const bool resolved = realpath(phy, real) != nullptr;
        const int ret = resolved ? 0 : -errno;
        struct stat st {};
        const bool present = !resolved && lstat(phy, &st) == 0;
        phy[end] = saved;
        if (resolved) return isWithin(real, shareReal) ? 0 : -EACCES;
        // Only a missing part is stepped over; anything that cannot be resolved otherwise
        // (a link loop, no permission) might lead anywhere, so it is refused. An entry that
        // is there but does not resolve is a dangling link: its target is unknown, refused too.
        if (ret != -ENOENT && ret != -ENOTDIR) return ret;
        if (present) return -EACCES;
        while (end > baseLen && phy[end - 1] != '/') --end;
        --end;  // the slash before the dropped component
    }
    return 0;
}

}  // namespace

// The share is the first component, matched ignoring case as Samba matches share names. The
// result is the share's folder as the Samba configuration spells it, joined with the rest, so
// what gets stored keeps that spelling; containment is checked on the resolved path.
int Get_Phy_Path(const char* pszSharePath, char** ppszPhyPath) {
    if (pszSharePath == nullptr || ppszPhyPath == nullptr) return -EINVAL;
    Part shareName{};
    if (int ret = checkSharePath(pszSharePath, &shareName)) return ret;

    char szSmbConf[PATH_MAX];
    const int confLen = daap::resolveInto(daap::path::kSmbConf, szSmbConf, sizeof szSmbConf);
    if (confLen < 0) return confLen;
    ShareList shares;
    int count = Get_Samba_Share_List(szSmbConf, kShareListFlags, nullptr, -1, 1, nullptr, shares.out());
    if (count < 0) return count;

    const _smb_share_* share = shares.get();
    while (share != nullptr && !(strncasecmp(share->szShareName, shareName.begin, shareName.len) == 0 &&
                                 share->szShareName[shareName.len] == '\0'))
        share = share->pNext;
    if (share == nullptr) return -ENOENT;

    // The folder ("/" contributes no bytes of its own) and "/" + each further component.
    const char* folder = share->szPath;
    const size_t baseLen = std::strcmp(folder, "/") == 0 ? 0 : std::strlen(folder);
    size_t phyLen = baseLen;
    size_t restCount = 0;
    for (Part part = shareName; nextPart(part.begin + part.len, &part); ++restCount) phyLen += 1 + part.len;
    if (phyLen == 0) phyLen = 1;  // the root folder alone
    daap::CText phy(static_cast<char*>(std::malloc(phyLen + 1)));
    if (!phy) return -ENOMEM;
    char* out = phy.get();
    std::memcpy(out, folder, baseLen);
    out += baseLen;
    for (Part part = shareName; nextPart(part.begin + part.len, &part);) {
        *out++ = '/';
        std::memcpy(out, part.begin, part.len);
        out += part.len;
    }
    if (out == phy.get()) *out++ = '/';
    *out = '\0';

    if (int ret = checkInsideShare(folder, phy.get(), phyLen, baseLen, restCount)) return ret;
    *ppszPhyPath = phy.release();
    return 0;
}

int Is_Folder(const char* pszPath) {
    struct stat st {};
    if (pszPath == nullptr || stat(pszPath, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
