// The folder picker's read-only listing: the shares, then their folders level by level, paged.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "boxinfo.h"
#include "c_list.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "int_parse.h"

namespace {

using daap::CText;
using ShareList = daap::CList<_smb_share_, Release_Share_List>;

constexpr int kDefaultLimit = 200;
constexpr int kMaxLimit = 1000;

struct Folder {
    std::string name;
    std::string path;  // the share path the folder actions take
};

// A count parameter: absent gives the default; otherwise only digits, at most `max`. False when
// the text is anything else.
bool readCount(const char* text, int fallback, int max, int& out) {
    if (text == nullptr) {
        out = fallback;
        return true;
    }
    size_t len = std::strlen(text);
    if (len == 0 || len > 9 || std::strspn(text, "0123456789") != len) return false;
    out = daap::saturatingInt(text);
    return out <= max;
}

// The share path as the answer names it: doubled and trailing slashes dropped ("." and ".."
// parts stay, for the share mapping to refuse).
std::string tidySharePath(const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
        size_t len = std::strcspn(p, "/");
        if (len > 0) out += "/" + std::string(p, len);
        p += len;
        if (*p == '/') ++p;
    }
    return out.empty() ? "/" : out;
}

// Hidden folders (a leading dot) are not offered, like the NAS's own file browser.
bool isHidden(const char* name) { return name[0] == '.'; }

// Sorted by name as people read it (case aside), then byte order for a stable page.
void sortByName(std::vector<Folder>& folders) {
    std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
        int ret = strcasecmp(a.name.c_str(), b.name.c_str());
        return ret != 0 ? ret < 0 : a.name < b.name;
    });
}

// The shares whose folder exists. 0, or the negated errno of the share list.
int listShares(std::vector<Folder>& out) {
    std::string smbConf = daap::resolve(daap::path::kSmbConf);
    if (smbConf.empty()) return -EINVAL;
    ShareList shares;
    int count = Get_Samba_Share_List(smbConf.c_str(), kShareListFlags, nullptr, -1, 1, nullptr, shares.out());
    if (count < 0) return count;
    for (const _smb_share_* s = shares.get(); s; s = s->pNext)
        if (!isHidden(s->szShareName) && Is_Folder(s->szPath) == 1)
            out.push_back({s->szShareName, std::string("/") + s->szShareName});
    return 0;
}

// The folders directly inside a folder of a share. A symbolic link is offered only when it
// leads to a folder inside the same share: the share mapping (Get_Phy_Path) judges it, the
// same rule as for the folder actions. 0, or the negated errno of opening the folder.
int listFolders(const std::string& phy, const std::string& sharePath, std::vector<Folder>& out) {
    DIR* d = opendir(phy.c_str());
    if (d == nullptr) return -errno;
    while (const struct dirent* e = readdir(d)) {
        if (isHidden(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string path = (sharePath == "/" ? "" : sharePath) + "/" + e->d_name;
        if (S_ISLNK(st.st_mode)) {
            char* raw = nullptr;
            int ret = Get_Phy_Path(path.c_str(), &raw);
            CText target(raw);
            if (ret != 0 || !target || Is_Folder(target.get()) != 1) continue;
        } else if (!S_ISDIR(st.st_mode)) {
            continue;
        }
        out.push_back({e->d_name, path});
    }
    closedir(d);
    return 0;
}

}  // namespace

void List_Share_Folders(O_APP_CGI_AGENT* pAgent) {
    int offset = 0, limit = 0;
    if (!readCount(pAgent->Get_Param("offset"), 0, 0x7fffffff, offset)) {
        answer::error(answer::err::kBrowseOffset);
        return;
    }
    if (!readCount(pAgent->Get_Param("limit"), kDefaultLimit, kMaxLimit, limit)) {
        answer::error(answer::err::kBrowseLimit);
        return;
    }
    const char* param = pAgent->Get_Param("path");
    if (param && param[0] != '/') {
        answer::error(answer::err::kBrowsePath, "cause", "outside_shares");
        return;
    }
    const std::string sharePath = tidySharePath(param ? param : "/");

    std::vector<Folder> folders;
    if (sharePath == "/") {
        if (listShares(folders) != 0) {
            answer::error(answer::err::kBrowseUnreadable);
            return;
        }
    } else {
        char* raw = nullptr;
        int ret = Get_Phy_Path(sharePath.c_str(), &raw);
        CText phy(raw);
        if (ret != 0 || !phy) {
            if (const char* cause = Share_Path_Refusal_Cause(ret, sharePath.c_str()))
                answer::error(answer::err::kBrowsePath, "cause", cause);
            else answer::error(answer::err::kBrowseUnreadable);
            return;
        }
        if (Is_Folder(phy.get()) != 1) {
            answer::error(answer::err::kBrowsePath, "cause", "no_folder");
            return;
        }
        if (listFolders(phy.get(), sharePath, folders) != 0) {
            answer::error(answer::err::kBrowseUnreadable);
            return;
        }
    }
    sortByName(folders);

    answer::Line line;
    line.raw("{ \"success\": true, \"path\": \"").str(sharePath).raw("\", \"folders\": [ ");
    const size_t first = std::min(folders.size(), static_cast<size_t>(offset));
    const size_t end = std::min(folders.size(), first + static_cast<size_t>(limit));
    for (size_t i = first; i < end; ++i) {
        if (i != first) line.raw(", ");
        line.raw("{ \"name\": \"").str(folders[i].name).raw("\", \"path\": \"").str(folders[i].path).raw("\" }");
    }
    line.raw("], \"total\": ").num(static_cast<long long>(folders.size())).raw(" }").send();
}
