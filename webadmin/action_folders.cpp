// The library folder actions: list, add, remove and re-point the folders the server scans.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// A share path that names nothing in a share: why, as the cause word of a 5302 answer; null
// where the path cannot be stored for another reason (too long, a character the server's
// parser would change), which the fixed message alone tells.
struct FolderLookup {
    CText phy;
    const char* cause = nullptr;
};

// The stored form of a share path that names an existing folder and can be written into the
// folder list as it is; otherwise no folder, and the cause where there is one.
FolderLookup folderForSharePath(const char* sharePath) {
    FolderLookup found;
    if (sharePath == nullptr) return found;
    char* raw = nullptr;
    int ret = Get_Phy_Path(sharePath, &raw);
    CText phy(raw);
    if (ret < 0 || !phy) {
        found.cause = Share_Path_Refusal_Cause(ret, sharePath);
        return found;
    }
    if (Is_Folder(phy.get()) != 1) {
        found.cause = "no_folder";
        return found;
    }
    std::string_view path(phy.get());
    if (path.size() >= sizeof(DIR_PATH_NODE::szPath) || Check_iTunesServer_Conf_Value(phy.get()) != 0) return found;
    found.phy = std::move(phy);
    return found;
}

void answerDirParam(const FolderLookup& lookup) {
    if (lookup.cause) answer::error(answer::err::kDirParam, "cause", lookup.cause);
    else answer::error(answer::err::kDirParam);
}

// How a new folder meets the listed ones, as the cause word of its 5008 answer.
const char* listedCause(int ret) {
    switch (ret) {
    case -EEXIST: return "listed";
    case -ELOOP: return "inside_listed";
    case -ENOTEMPTY: return "contains_listed";
    default: return nullptr;
    }
}

// A full disk is told in the system's words, as every writer tells it.
bool isDiskFull(int ret) { return ret == -ENOSPC || ret == -EDQUOT; }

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
        line.raw("{ \"path\": \"").str(Get_Shown_Dir_Path(list.get(), n)).raw("\" }");
    }
    line.raw("] }").send();
}

// The share mapping's refusals in the words of the contract. A path of slashes alone names the
// shares themselves, no share.
const char* Share_Path_Refusal_Cause(int ret, const char* pszSharePath) {
    if (ret == -ENOENT || (pszSharePath && pszSharePath[std::strspn(pszSharePath, "/")] == '\0')) return "no_share";
    if (ret == -EINVAL || ret == -EACCES || ret == -ELOOP) return "outside_shares";
    return nullptr;
}

void Add_Dir_to_iTunes_Server(O_APP_CGI_AGENT* pAgent) {
    FolderLookup folder = folderForSharePath(pAgent->Get_Param("dirpath"));
    if (!folder.phy) {
        answerDirParam(folder);
        return;
    }
    int ret = Add_Dir_to_iTunesServer(folder.phy.get());
    if (ret == 0) Restart_If_Running();
    else if (const char* cause = listedCause(ret)) answer::error(answer::err::kDirExists, "cause", cause);
    else if (isDiskFull(ret)) answer::error(answer::err::kApplyFailed, std::strerror(-ret));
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
    if (isDiskFull(ret)) {
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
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
    FolderLookup folder = dir ? folderForSharePath(newDir) : FolderLookup{};
    if (!folder.phy) {
        answerDirParam(folder);
        return;
    }
    int ret = Edit_Dir_in_iTunesServer(dir, folder.phy.get());
    if (const char* cause = listedCause(ret)) {
        answer::error(answer::err::kNewDirExists, "cause", cause);
        return;
    }
    if (isDiskFull(ret)) {
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
    switch (std::abs(ret)) {
    case 0: Restart_If_Running(); break;
    case EINVAL: answer::error(answer::err::kCurDirMissing); break;
    case ENOENT: answer::error(answer::err::kDirConfUnreadable); break;
    default: answer::error(answer::err::kDirEditFailed); break;
    }
}
