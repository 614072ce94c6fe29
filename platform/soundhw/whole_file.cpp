// libsoundhw: reading a whole file under $DAAP_ROOT without the C++ runtime.
#include "whole_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "c_owners.h"
#include "root_path.h"

namespace soundhw {

int readWholeFile(const char* fixed, std::size_t enough, GrowArray<char>& into) noexcept {
    char path[PATH_MAX];
    int ret = daap::resolveInto(fixed, path, sizeof path);
    if (ret < 0) return ret;
    daap::FilePtr f(std::fopen(path, "re"));
    if (!f) return -errno;
    constexpr std::size_t kChunk = 4096;
    while (into.size() < enough) {
        if (!into.reserve(kChunk)) return -ENOMEM;
        std::size_t got = std::fread(into.end(), 1, kChunk, f.get());
        if (got == 0) break;
        into.grew(got);
    }
    if (std::ferror(f.get())) return -EIO;
    return 0;
}

}  // namespace soundhw
