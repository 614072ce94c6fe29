// The settings page's actions, one group per file, and the steps they share.
#pragma once

#include "webreq.h"

// How long an action waits for the server to start or stop.
constexpr int kServerWaitMSec = 30000;

// action_server.cpp
void Start_iTunes_Server();
void Stop_iTunes_Server();
void Restart_iTunes_Server();
// Run after a change the library reported as done: restart a running server, else answer success.
void Restart_If_Running();

// action_library.cpp
void Get_iTunes_Server_Info();
void Set_iTunes_Server_Info(O_APP_CGI_AGENT* pAgent);
void Check_Media_Mode();

// action_folders.cpp
void Get_iTunes_Server_Dirs();
void Add_Dir_to_iTunes_Server(O_APP_CGI_AGENT* pAgent);
void Remove_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent);
void Edit_Dir_in_iTunes_Server(O_APP_CGI_AGENT* pAgent);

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
