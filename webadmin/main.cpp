// daapadmin: the settings page's CGI entry and its action table.
#include <cstring>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "request_gate.h"

namespace {

struct Action {
    const char* name;
    void (*plain)();
    void (*withAgent)(O_APP_CGI_AGENT*);
};

// Looked up in this order, exactly and case-sensitively.
const Action kActions[] = {
    {"start_server", Start_iTunes_Server, nullptr},
    {"stop_server", Stop_iTunes_Server, nullptr},
    {"get_infor", Get_iTunes_Server_Info, nullptr},
    {"set_infor", nullptr, Set_iTunes_Server_Info},
    {"add_remote", nullptr, Add_Remote_to_iTunes_Server},
    {"get_log", nullptr, Get_iTunes_Server_Log},
    {"get_dirs", Get_iTunes_Server_Dirs, nullptr},
    {"add_dir", nullptr, Add_Dir_to_iTunes_Server},
    {"rm_dir", nullptr, Remove_Dir_in_iTunes_Server},
    {"edit_dir", nullptr, Edit_Dir_in_iTunes_Server},
    {"get_dev_list", Get_Remote_Device_List, nullptr},
    {"get_card_list", Get_Sound_Card_List, nullptr},
    {"set_card", nullptr, Set_Sound_Card},
    {"get_current_card_id", Get_Sound_Card, nullptr},
    {"ck_media", Check_Media_Mode, nullptr},
    {"get_ignore_type", Get_Ignore_File_Types, nullptr},
    {"edit_ignore_type", nullptr, Edit_Ignore_File_Types},
    // Not one of the platform's seventeen: the settings page asks it to show the server's state.
    {"get_status", Get_iTunes_Server_Status, nullptr},
    {"get_library", Get_iTunes_Library_Status, nullptr},
    {"rescan_library", nullptr, Rescan_iTunes_Library},
    {"get_pairing", Get_iTunes_Pairing_Status, nullptr},
    // Not one of the platform's seventeen: the folder picker lists the shares' folders.
    {"list_folders", nullptr, List_Share_Folders},
};

void dispatch(O_APP_CGI_AGENT& agent) {
    if (!gate::admit(agent)) return;
    const char* act = agent.Get_Param("act");
    if (act == nullptr) {
        answer::shortFailure(answer::err::kBadAction);
        return;
    }
    for (const Action& a : kActions) {
        if (std::strcmp(a.name, act) != 0) continue;
        if (a.plain) a.plain();
        else a.withAgent(&agent);
        return;
    }
    answer::shortFailure(answer::err::kNoSuchAction);
}

}  // namespace

int main() {
    O_APP_CGI_AGENT agent;
    dispatch(agent);
    return 0;
}
