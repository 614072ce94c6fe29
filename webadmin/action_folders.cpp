// The library folder actions: list, add, remove and re-point the folders the server scans.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "c_list.h"
#include "c_owners.h"
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "boxinfo.h"
#include "daap_paths.h"
#include "daapctl.h"

namespace {

using daap::CText;

using DirListPtr = daap::CList<DIR_PATH_NODE, Release_DIR_Path>;

// What the page shows for a stored path: its part below the root, from its second '/' on
// (/volume1/Music -> /Music). A path with fewer than two '/' has no such part and is shown
// whole, so the entry is still visible rather than blank.
std::string_view shownPath(const char* stored) {
    stored = daap::belowRoot(stored);
    const char* first = std::strchr(stored, '/');
    const char* second = first ? std::strchr(first + 1, '/') : nullptr;
    return second ? std::string_view(second) : std::string_view(stored);
}

// The stored form of a share path that names an existing folder and can be written into the
// folder list as it is; null otherwise.
CText folderForSharePath(const char* sharePath) {
    if (sharePath == nullptr) return nullptr;
    char* raw = nullptr;
    int ret = Get_Phy_Path(sharePath, &raw);
    CText phy(raw);
    if (ret < 0 || !phy || Is_Folder(phy.get()) != 1) return nullptr;
    std::string_view path(phy.get());
    if (path.size() >= sizeof(DIR_PATH_NODE::szPath) || Check_iTunesServer_Conf_Value(phy.get()) != 0) return nullptr;
    return phy;
}

}  // namespace

void Get_iTunes_Server_Dirs() {
    DIR_PATH_NODE* raw = nullptr;
    int ret = Get_Dirs_in_iTunesServer(&raw);
    DirListPtr list(raw);
    if (ret != 0) {
        answer::error(answer::err::kDirsUnreadable);
        return;
    }
    answer::Line line;
    line.raw("{ \"success\": true, \"dirs\": [ ");
    for (const DIR_PATH_NODE* n = list.get(); n; n = n->pNext) {
        if (n != list.get()) line.raw(", ");
        line.raw("{ \"path\": \"").str(shownPath(n->szPath)).raw("\" }");
    }
    line.raw("] }").send();
}

void Add_Dir_to_iTunes_Server(O_APP_CGI_AGENT* pAgent) {
    CText phy = folderForSharePath(pAgent->Get_Param("dirpath"));
    if (!phy) {
        answer::error(answer::err::kDirParam);
        return;
    }
    int ret = Add_Dir_to_iTunesServer(phy.get());
    if (ret == 0) Restart_If_Running();
    else if (std::abs(ret) == EEXIST) answer::error(answer::err::kDirExists);
    else answer::error(answer::err::kDirAddFailed);
}

void Remove_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent) {
    const char* dir = pAgent->Get_Param("dirpath");
    if (dir == nullptr) {
        answer::error(answer::err::kDirParam);
        return;
    }
    // Not looked up on disk: a folder that has gone away can still be taken off the list.
    int ret = Rm_Dir_in_iTunesServer(dir);
    switch (std::abs(ret)) {
    case 0: Restart_If_Running(); break;
    case ENOENT: answer::error(answer::err::kDirConfUnreadable); break;
    case EINVAL: answer::error(answer::err::kDirMissing); break;
    case EPERM: answer::error(answer::err::kDirLastFolder); break;
    default: answer::error(answer::err::kDirRmFailed); break;
    }
}

void Edit_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent) {
    const char* dir = pAgent->Get_Param("dirpath");
    const char* newDir = pAgent->Get_Param("newdirpath");
    // The new folder is checked here, so the library's -EINVAL can only mean that the current
    // folder is not listed.
    CText phy = dir ? folderForSharePath(newDir) : nullptr;
    if (!phy) {
        answer::error(answer::err::kDirParam);
        return;
    }
    int ret = Edit_Dir_in_iTunesServer(dir, phy.get());
    switch (std::abs(ret)) {
    case 0: Restart_If_Running(); break;
    case EEXIST: answer::error(answer::err::kNewDirExists); break;
    case EINVAL: answer::error(answer::err::kCurDirMissing); break;
    case ENOENT: answer::error(answer::err::kDirConfUnreadable); break;
    default: answer::error(answer::err::kDirEditFailed); break;
    }
}
