// libwharfstock: an app's status, read from the app store's status folder.
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "c_owners.h"
#include "daap_paths.h"
#include "root_path.h"
#include "wharfstock.h"

// The status of app X is the file <status dir>/X holding "1" (enabled) or "0" (disabled).
// A path the system could not open (PATH_MAX with its NUL) is -ENAMETOOLONG, as open says.
int App_Status_Get(const char* pszAppID, int* piStatus) {
    if (pszAppID == nullptr || piStatus == nullptr || *pszAppID == '\0') return -EINVAL;
    for (const char* p = pszAppID; *p; ++p)
        if (*p == '/' || *p == '.') return -EINVAL;  // an app id, never a path
    char szFile[PATH_MAX];
    const int dirLen = daap::resolveInto(daap::path::kAppStatusDir, szFile, sizeof szFile);
    if (dirLen < 0) return dirLen;
    const size_t idLen = std::strlen(pszAppID);
    if (static_cast<size_t>(dirLen) + 1 + idLen >= sizeof szFile) return -ENAMETOOLONG;
    szFile[dirLen] = '/';
    std::memcpy(szFile + dirLen + 1, pszAppID, idLen + 1);
    daap::FilePtr f(std::fopen(szFile, "re"));
    if (!f) return -errno;
    int iStatus = 0;
    int n = std::fscanf(f.get(), "%d", &iStatus);
    if (n != 1) return -EIO;
    *piStatus = iStatus;
    return 0;
}
