// libsoundhw: reading a whole file under $DAAP_ROOT without the C++ runtime.
#include "whole_file.h"

#include <climits>

#include "posix_io.h"
#include "root_path.h"

namespace soundhw {

int readWholeFile(const char* fixed, std::size_t enough, daap::GrowText& into) noexcept {
    char path[PATH_MAX];
    int ret = daap::resolveInto(fixed, path, sizeof path);
    if (ret < 0) return ret;
    return daap::readText(path, enough, into);
}

}  // namespace soundhw
