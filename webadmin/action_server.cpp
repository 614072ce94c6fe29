// Start, stop and restart of the media server, and the restart-if-running step.
#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "posix_io.h"

namespace {

// A start's error answer, with the server's own words for it after error_msg where it left some.
void sendStartError(const answer::Error& e) {
    char* raw = nullptr;
    daap::CText words(Get_iTunesServer_Start_Failure(&raw) == 0 ? raw : nullptr);
    if (!words) {
        answer::error(e);
        return;
    }
    answer::error(e, "reason", words.get());
}

// The answer of a start, or of the start that ends a restart.
void answerStart(int ret) {
    switch (std::abs(ret)) {
    case ETIME: sendStartError(answer::err::kStartTimeout); break;
    case EALREADY: answer::error(answer::err::kStartAlready); break;
    default: sendStartError(answer::err::kStartFailed); break;
    }
}

// A restart answers as the start operation does, from the JSON object it makes first.
void restart(int iOnlyIfRunning) {
    json_object* pObj = json_object_new_object();
    if (pObj == nullptr) {
        answer::error(answer::err::kStartJson);
        return;
    }
    int ret = Restart_iTunesServer(iOnlyIfRunning, kServerWaitMSec);
    if (ret == 0) {
        json_object_object_add(pObj, "success", json_object_new_boolean(1));
        answer::Line().raw(json_object_to_json_string(pObj)).send();
    } else {
        answerStart(ret);
    }
    json_object_put(pObj);
}

}  // namespace

void Start_iTunes_Server() {
    json_object* pObj = json_object_new_object();
    if (pObj == nullptr) {
        answer::error(answer::err::kStartJson);
        return;
    }
    int ret = Start_iTunesServer(kServerWaitMSec);
    if (ret == 0) {
        json_object_object_add(pObj, "success", json_object_new_boolean(1));
        answer::Line().raw(json_object_to_json_string(pObj)).send();
    } else {
        answerStart(ret);
    }
    json_object_put(pObj);
}

void Stop_iTunes_Server() {
    int ret = Stop_iTunesServer(kServerWaitMSec);
    if (ret == 0) {
        answer::success();
        return;
    }
    switch (std::abs(ret)) {
    case ESRCH:
    case ETIME: answer::error(answer::err::kStopTimeout); break;
    default: answer::error(answer::err::kStopFailed); break;
    }
}

void Restart_iTunes_Server() { restart(0); }

void Restart_If_Running() { restart(1); }

std::string Conf_Snapshot() {
    std::string text;
    // An unreadable file gives no snapshot, and an empty snapshot always restarts.
    return daap::readFile(daap::resolve(daap::path::kConf), text) == 0 ? text : std::string();
}

void Restart_If_Changed(const std::string& snapshot) {
    if (!snapshot.empty() && Conf_Snapshot() == snapshot) answer::success();
    else Restart_iTunes_Server();
}
