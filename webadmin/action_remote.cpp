// Actions not built yet; they answer as an unknown action until they are.
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"

void Get_Remote_Device_List() { answer::shortFailure(answer::err::kNoSuchAction); }
void Get_Ignore_File_Types() { answer::shortFailure(answer::err::kNoSuchAction); }
void Add_Remote_to_iTunes_Server(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
void Get_iTunes_Server_Log(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
void Edit_Ignore_File_Types(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
