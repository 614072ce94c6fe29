// The library's status and rescan as the running server tells them, with its announcement on the NAS's mDNS.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "announcement.h"
#include "basekit.h"
#include "c_boundary.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "server_api.h"

namespace {


// Copies text into a fixed field, cut to fit; the field stays NUL-terminated.
template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
    size_t len = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), len);
    field[len] = '\0';
}

}  // namespace

extern "C" int Get_iTunesServer_Library(ITUNES_LIBRARY_STATUS* pStatus) try {
    using namespace daapctl;
    if (pStatus == nullptr) return -EINVAL;
    std::memset(pStatus, 0, sizeof *pStatus);
    if (!server_api::serverRuns()) return 0;
    pStatus->iRunning = 1;

    server_api::Endpoints at;
    int ret = server_api::readEndpoints(&at);
    if (ret < 0) return ret;
    server_api::Library lib;
    ret = server_api::readLibrary(at, &lib);
    if (ret < 0) return ret;
    auto put = [&](const std::optional<long long>& value, long long* field, unsigned bit) {
        if (!value) return;
        *field = *value;
        pStatus->uFields |= bit;
    };
    put(lib.songs, &pStatus->llSongs, LIB_HAS_SONGS);
    put(lib.albums, &pStatus->llAlbums, LIB_HAS_ALBUMS);
    put(lib.artists, &pStatus->llArtists, LIB_HAS_ARTISTS);
    put(lib.playtime, &pStatus->llPlaytime, LIB_HAS_PLAYTIME);
    if (lib.updating) {
        pStatus->iUpdating = *lib.updating ? 1 : 0;
        pStatus->uFields |= LIB_HAS_UPDATING;
    }
    if (lib.updated) {
        copyField(pStatus->szUpdated, *lib.updated);
        pStatus->uFields |= LIB_HAS_UPDATED;
    }

    // Not announced (or no browser to ask) is no failure: the fields say so.
    std::optional<Announcement> announced;
    if (browseOwnAnnouncement(at.port, &announced) == 0 && announced) {
        pStatus->iAnnounced = 1;
        copyField(pStatus->szAnnounced, announced->name);
        if (announced->passwordRequired) {
            pStatus->iPasswordRequired = *announced->passwordRequired ? 1 : 0;
            pStatus->uFields |= LIB_HAS_PASSWORD_FLAG;
        }
    }
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Rescan_iTunesServer_Library(int iFull) try {
    using namespace daapctl;
    if (!server_api::serverRuns()) return -ESRCH;
    server_api::Endpoints at;
    int ret = server_api::readEndpoints(&at);
    if (ret < 0) return ret;
    return server_api::rescan(at, iFull != 0);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
