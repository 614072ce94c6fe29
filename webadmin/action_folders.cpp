// Actions not built yet; they answer as an unknown action until they are.
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"

void Get_iTunes_Server_Dirs() { answer::shortFailure(answer::err::kNoSuchAction); }
void Add_Dir_to_iTunes_Server(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
void Remove_Dir_in_iTunes_Server(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
void Edit_Dir_in_iTunes_Server(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
