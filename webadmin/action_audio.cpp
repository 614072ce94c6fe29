// Actions not built yet; they answer as an unknown action until they are.
#include "actions.h"
#include "answer.h"
#include "answer_errors.h"

void Get_Sound_Card_List() { answer::shortFailure(answer::err::kNoSuchAction); }
void Get_Sound_Card() { answer::shortFailure(answer::err::kNoSuchAction); }
void Set_Sound_Card(O_APP_CGI_AGENT*) { answer::shortFailure(answer::err::kNoSuchAction); }
