// The library's name and password, and whether the NAS supports media mode.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "c_owners.h"
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "boxinfo.h"
#include "daapctl.h"

namespace {

using daap::CText;

// A failed query reads as not supported.
bool supportsMedia() {
    int a = 0, b = 0, c = 0;
    return Check_Nas_Mode(&a, &b, &c) >= 0 && (a || b || c);
}

}  // namespace

void Get_iTunes_Server_Info() {
    bool media = supportsMedia();
    char* rawName = nullptr;
    char* rawPassword = nullptr;
    int ret = Get_iTunesServer_LibInfo(&rawName, &rawPassword);
    CText name(rawName), password(rawPassword);
    if (ret != 0) {
        answer::error(std::abs(ret) == ENOENT ? answer::err::kInfoNoFile : answer::err::kInfoUnreadable);
        return;
    }
    if (!name) {
        answer::error(answer::err::kInfoUnreadable);
        return;
    }
    // The password itself never leaves the NAS.
    answer::Line()
        .raw("{ \"success\": true, \"library\": \"")
        .str(name.get())
        .raw("\", \"password\": \"")
        .raw(password ? "******" : "")
        .raw("\", \"supportmedia\": ")
        .raw(media ? "true" : "false")
        .raw(" }")
        .send();
}

void Set_iTunes_Server_Info(O_APP_CGI_AGENT* pAgent) {
    const char* pszName = pAgent->Get_Param("libname");
    const char* pszPassword = pAgent->Get_Param("libpassword");
    // Nothing asked, nothing changed: no rewrite and no restart.
    if (pszName == nullptr && pszPassword == nullptr) {
        answer::success();
        return;
    }
    // Refused before anything is written: say which value cannot be stored. The library tells
    // a name too long to be announced from one it cannot store or the server would mangle; an
    // empty one is said apart, since the server would announce nothing under it.
    int nameCheck = pszName ? Check_iTunesServer_Lib_Name(pszName) : 0;
    if (nameCheck == -ENAMETOOLONG) {
        answer::error(answer::err::kLibnameTooLong);
        return;
    }
    if (nameCheck != 0) {
        if (*pszName == '\0') answer::error(answer::err::kLibnameInvalid, "cause", "empty");
        else answer::error(answer::err::kLibnameInvalid);
        return;
    }
    if (pszPassword && Check_iTunesServer_Conf_Value(pszPassword) != 0) {
        answer::error(answer::err::kLibpasswordInvalid);
        return;
    }
    int ret = Update_iTunesServer_Conf(pszName, pszPassword);
    if (ret == -ENOSPC || ret == -EDQUOT) {
        // A full disk is told in the system's words, as every writer tells it.
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
    if (ret != 0) {
        answer::error(answer::err::kApplySetting);
        return;
    }
    Restart_If_Running();
}

void Check_Media_Mode() {
    answer::Line()
        .raw(supportsMedia() ? "{ \"success\": true, \"supportmedia\": true }"
                             : "{ \"success\": true, \"supportmedia\": false }")
        .send();
}
