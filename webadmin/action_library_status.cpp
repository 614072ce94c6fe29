// The page's library section and pairing outcome: what the running server itself reports.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "c_owners.h"
#include "daapctl.h"

namespace {


// Why the server's own interface gave no answer, in one word.
const char* noAnswerCause(int ret) {
    switch (ret) {
    case -ECONNREFUSED: return "not_listening";
    case -ETIMEDOUT: return "timeout";
    case -EACCES: return "refused";
    default: return "error";
    }
}

}  // namespace

// Names announced on the network and the server's own time text are escaped into the answer.
void Get_iTunes_Library_Status() {
    ITUNES_LIBRARY_STATUS st;
    int ret = Get_iTunesServer_Library(&st);
    if (ret < 0) {
        answer::error(answer::err::kLibNoAnswer, "cause", noAnswerCause(ret));
        return;
    }
    answer::Line line;
    line.raw("{ \"success\": true, \"running\": ").raw(st.iRunning ? "true" : "false");
    if (st.iRunning) {
        if (st.uFields & LIB_HAS_SONGS) line.raw(", \"songs\": ").num(st.llSongs);
        if (st.uFields & LIB_HAS_ALBUMS) line.raw(", \"albums\": ").num(st.llAlbums);
        if (st.uFields & LIB_HAS_ARTISTS) line.raw(", \"artists\": ").num(st.llArtists);
        if (st.uFields & LIB_HAS_PLAYTIME) line.raw(", \"playtime\": ").num(st.llPlaytime);
        if (st.uFields & LIB_HAS_UPDATING) line.raw(", \"updating\": ").raw(st.iUpdating ? "true" : "false");
        if (st.uFields & LIB_HAS_UPDATED) line.raw(", \"updated\": \"").str(st.szUpdated).raw("\"");
    }
    if (st.iAnnounced) line.raw(", \"announced\": \"").str(st.szAnnounced).raw("\"");
    else line.raw(", \"announced\": null");
    if (st.uFields & LIB_HAS_PASSWORD_FLAG)
        line.raw(", \"password_required\": ").raw(st.iPasswordRequired ? "true" : "false");
    line.raw(" }").send();
}

// full=1 rereads every file where the server offers it; anything else is the usual scan.
void Rescan_iTunes_Library(O_APP_CGI_AGENT* pAgent) {
    const char* full = pAgent->Get_Param("full");
    int ret = Rescan_iTunesServer_Library(full != nullptr && std::strcmp(full, "1") == 0);
    if (ret == 0) answer::success();
    else if (ret == -ERESTART) Restart_iTunes_Server();  // the server scans at start; answers as a restart does
    else if (ret == -ESRCH) answer::error(answer::err::kLibNotRunning);
    else if (ret == -EOPNOTSUPP) answer::error(answer::err::kLibNoRescan, "cause", "no_full");
    else answer::error(answer::err::kLibNoAnswer, "cause", noAnswerCause(ret));
}

void Get_iTunes_Pairing_Status() {
    static const char* const kOutcomes[] = {"none", "waiting", "paired", "failed"};
    char* rawAsking = nullptr;
    char* rawRemote = nullptr;
    char* rawReason = nullptr;
    int outcome = 0;
    int ret = Get_iTunesServer_Pairing(&rawAsking, &outcome, &rawRemote, &rawReason);
    daap::CText asking(rawAsking), remote(rawRemote), reason(rawReason);
    if (ret < 0 || outcome < 0 || outcome > 3) {
        answer::error(answer::err::kPairingUnknown);
        return;
    }
    answer::Line line;
    line.raw("{ \"success\": true, \"asking\": ");
    if (asking) line.raw("\"").str(asking.get()).raw("\"");
    else line.raw("null");
    line.raw(", \"outcome\": \"").raw(kOutcomes[outcome]).raw("\"");
    if (remote) line.raw(", \"remote\": \"").str(remote.get()).raw("\"");
    if (reason) line.raw(", \"reason\": \"").str(reason.get()).raw("\"");
    line.raw(" }").send();
}
