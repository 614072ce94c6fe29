// libboxinfo: the NAS's mode flags, read from the platform's mode file.
#include <ini.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "boxinfo.h"
#include "daap_paths.h"
#include "int_parse.h"
#include "root_path.h"

namespace {
struct Modes {
    int flags[3] = {0, 0, 0};
};

// The mode file is INI: section [Mode] with keys media, multimedia and hdmi, each 0 or 1.
int onValue(void* user, const char* section, const char* name, const char* value) {
    static const char* const kKeys[3] = {"media", "multimedia", "hdmi"};
    if (std::strcmp(section, "Mode") != 0) return 1;
    auto* modes = static_cast<Modes*>(user);
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(name, kKeys[i]) == 0) modes->flags[i] = daap::saturatingInt(value) != 0;
    return 1;
}
}  // namespace

int Check_Nas_Mode(int* piMode1, int* piMode2, int* piMode3) {
    if (piMode1 == nullptr || piMode2 == nullptr || piMode3 == nullptr) return -EINVAL;
    char szPath[PATH_MAX];
    const int len = daap::resolveInto(daap::path::kNasMode, szPath, sizeof szPath);
    if (len == -EINVAL) return -EINVAL;
    if (len < 0) return -ENOENT;  // a path too long to open: no mode file to read
    Modes modes;
    int ret = ini_parse(szPath, onValue, &modes);
    if (ret < 0) return -ENOENT;  // no mode file: the query failed
    if (ret > 0) return -EINVAL;  // a malformed line: don't trust any flag
    *piMode1 = modes.flags[0];
    *piMode2 = modes.flags[1];
    *piMode3 = modes.flags[2];
    return 0;
}
