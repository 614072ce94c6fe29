// Actions not built yet; they answer as an unknown action until they are.
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"

void Get_iTunes_Server_Info() { answer::shortFailure(answer::err::kNoSuchAction); }
void Check_Media_Mode() { answer::shortFailure(answer::err::kNoSuchAction); }
void Set_iTunes_Server_Info(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
