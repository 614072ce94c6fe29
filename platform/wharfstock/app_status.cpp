// libwharfstock: an app's status, read from the app store's status folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "c_owners.h"
#include "daap_paths.h"
#include "wharfstock.h"

// The status of app X is the file <status dir>/X holding "1" (enabled) or "0" (disabled).
int App_Status_Get(const char* pszAppID, int* piStatus) {
    if (pszAppID == nullptr || piStatus == nullptr || *pszAppID == '\0') return -EINVAL;
    for (const char* p = pszAppID; *p; ++p)
        if (*p == '/' || *p == '.') return -EINVAL;  // an app id, never a path
    std::string dir = daap::resolve(daap::path::kAppStatusDir);
    if (dir.empty()) return -EINVAL;
    std::string file = dir + "/" + pszAppID;
    daap::FilePtr f(std::fopen(file.c_str(), "re"));
    if (!f) return -errno;
    int iStatus = 0;
    int n = std::fscanf(f.get(), "%d", &iStatus);
    if (n != 1) return -EIO;
    *piStatus = iStatus;
    return 0;
}
