// Start, stop and restart of the media server, and the restart-if-running step.
#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "basekit.h"
#include "daap_paths.h"
#include "daapctl.h"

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
        switch (std::abs(ret)) {
        case ETIME: answer::error(answer::err::kStartTimeout); break;
        case EALREADY: answer::error(answer::err::kStartAlready); break;
        default: answer::error(answer::err::kStartFailed); break;
        }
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

void Restart_iTunes_Server() {
    Stop_iTunesServer(kServerWaitMSec);
    Start_iTunes_Server();
}

void Restart_If_Running() {
    int iPid = 0;
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    if (!pidFile.empty() && Check_Process(pidFile.c_str(), &iPid) == 0) Restart_iTunes_Server();
    else answer::success();
}
