// The settings page's actions, one group per file, and the steps they share.
#pragma once

#include <string>

#include "webreq.h"

// How long an action waits for the server to start or stop.
constexpr int kServerWaitMSec = 30000;

// action_server.cpp
void Start_iTunes_Server();
void Stop_iTunes_Server();
// Run after a change the library reported as done (its configuration in place), and only then:
// a change with nothing to change answers success itself and calls neither. Both wait for any
// start or stop in progress, and share one restart with changes that arrive together (a server
// launched after this change was saved is not restarted again); the answer says whether the
// server runs with the change: { "success": true }, or the start's error with its "reason".
// Restart_iTunes_Server makes the server run with the change, starting a stopped one.
void Restart_iTunes_Server();
// Restart_If_Running restarts only a server that is running or starting at the call; a stopped
// one stays stopped (answer success) and reads the change when it next starts.
void Restart_If_Running();
// The configuration's bytes now (empty when it cannot be read), taken before a change whose
// setting always restarts the server (the output, the ignored types).
std::string Conf_Snapshot();
// Restart_iTunes_Server after such a change, unless the save left every byte as the snapshot
// had it: a change with nothing to change answers success and leaves the server as it is.
void Restart_If_Changed(const std::string& snapshot);

// action_library.cpp
void Get_iTunes_Server_Info();
void Set_iTunes_Server_Info(O_APP_CGI_AGENT* pAgent);
void Check_Media_Mode();

// action_folders.cpp
void Get_iTunes_Server_Dirs();
void Add_Dir_to_iTunes_Server(O_APP_CGI_AGENT* pAgent);
void Remove_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent);
void Edit_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent);
// Why the share mapping (Get_Phy_Path) refused a share path: "no_share" or "outside_shares";
// null for a failure that is no refusal (memory, an unreadable share list).
const char* Share_Path_Refusal_Cause(int ret, const char* pszSharePath);

// action_browse.cpp: an addition to the seventeen actions, the folder picker's listing.
void List_Share_Folders(O_APP_CGI_AGENT* pAgent);

// action_audio.cpp
void Get_Sound_Card_List();
void Set_Sound_Card(O_APP_CGI_AGENT* pAgent);
void Get_Sound_Card();

// action_remote.cpp
void Add_Remote_to_iTunes_Server(O_APP_CGI_AGENT* pAgent);
void Get_iTunes_Server_Log(O_APP_CGI_AGENT* pAgent);
void Get_Remote_Device_List();
void Get_Ignore_File_Types();
void Edit_Ignore_File_Types(O_APP_CGI_AGENT* pAgent);

// action_status.cpp: an addition to the seventeen actions, for the page alone.
void Get_iTunes_Server_Status();

// action_library_status.cpp: the library and pairing as the running server reports them.
void Get_iTunes_Library_Status();
void Rescan_iTunes_Library(O_APP_CGI_AGENT* pAgent);
void Get_iTunes_Pairing_Status();
