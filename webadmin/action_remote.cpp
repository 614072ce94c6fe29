// The settings page's remotes, log window and ignored file types.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "c_list.h"
#include "daapctl.h"
#include "int_parse.h"
#include "char_class.h"

namespace {


// The server pairs with a PIN of exactly four digits; anything else is refused before writing.
bool isPin(const char* code) {
    for (int i = 0; i < 4; ++i)
        if (!daap::isDigit(code[i])) return false;
    return code[4] == '\0';
}

using LogList = daap::CList<STR_PAIR_NODE, Release_iTunesServer_Log>;
using DevList = daap::CList<REMOTE_DEV_NODE, Release_Remote_Devices>;

// The log window's answer, written while the log is read: only one piece is held at a time.
struct LogAnswer {
    int total = 0;
    bool started = false;
    std::string carry;  // a character cut at the end of the last piece, finished by the next
    answer::Stream out;

    void start() {
        if (started) return;
        started = true;
        out.raw("{ \"success\": true, \"total\": ").num(total).raw(", \"msg\": \"");
    }
    // Pieces may end inside a UTF-8 character; it is held back until the next piece completes
    // it, so each character is judged whole, as the list of lines was. A cut is only made
    // before a lead byte, where no ill-formed run can straddle it either.
    static int take(void* ctx, const char* p, size_t n) {
        auto* self = static_cast<LogAnswer*>(ctx);
        self->start();
        std::string joined;
        std::string_view text(p, n);
        if (!self->carry.empty()) {
            joined = self->carry;
            joined.append(p, n);
            text = joined;
            self->carry.clear();
        }
        size_t cut = text.size();
        for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
            const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
            if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
            if (c >= 0xC0) cut = text.size() - back;
            break;
        }
        self->carry.assign(text.substr(cut));
        if (cut > 0) self->out.str(text.substr(0, cut));
        return 0;
    }
    void finish() {
        start();
        if (!carry.empty()) out.str(carry);
        out.raw("\" }").end();
    }
};
using TypeList = daap::CList<FILE_TYPE_NODE, Release_Ignore_FileTypes>;

}  // namespace

namespace {

// The last four hex digits of a pairing id: enough to tell two remotes of one name apart.
// Empty when the id is shorter or not hex.
std::string_view idTail(const char* pairId) {
    if (pairId == nullptr) return {};
    std::string_view id(pairId);
    if (id.size() < 4) return {};
    id = id.substr(id.size() - 4);
    for (char c : id)
        if (!daap::isHexDigit(c)) return {};
    return id;
}

}  // namespace

// Remote names come from anyone on the local network: every one is escaped into the answer.
// Each remote carries what tells it apart from a look-alike: its address and its id's tail.
void Get_Remote_Device_List() {
    DevList list;
    int ret = Fetch_Remote_Devices(list.out());
    if (ret < 0 && ret != -ENOENT) {
        answer::error(answer::err::kDevListFailed);
        return;
    }
    answer::Line line;
    line.raw("{ \"success\": true, \"init\": ").num(0).raw(", \"dev\":[ ");
    for (const REMOTE_DEV_NODE* n = list.get(); n; n = n->pNext) {
        if (n != list.get()) line.raw(", ");
        line.raw("{ \"name\": \"").str(n->pszName ? n->pszName : "").raw("\"");
        if (n->pszAddress) line.raw(", \"address\": \"").str(n->pszAddress).raw("\"");
        std::string_view tail = idTail(n->pszPairId);
        if (!tail.empty()) line.raw(", \"id_tail\": \"").str(tail).raw("\"");
        line.raw(" }");
    }
    line.raw(" ] }").send();
}

namespace {

// Why a pairing was refused, for the one code that covers them all.
const char* pairingCause(int ret) {
    switch (ret) {
    case -ESRCH: return "not_running";
    case -ETIMEDOUT: return "not_taken";
    case -ECANCELED: return "pairing_failed";
    default: return nullptr;
    }
}

}  // namespace

void Add_Remote_to_iTunes_Server(O_APP_CGI_AGENT* pAgent) {
    const char* name = pAgent->Get_Param("devname");
    if (name == nullptr) {
        answer::error(answer::err::kDevNameParam);
        return;
    }
    const char* code = pAgent->Get_Param("passcode");
    if (code == nullptr || !isPin(code)) {
        answer::error(answer::err::kPassCodeParam);
        return;
    }
    int ret = Add_iTunesServer_Remote_User(name, code);
    if (ret == 0) {
        answer::success();
        return;
    }
    // The library refuses a name that would not stay one line of the pairing file.
    if (ret == -EINVAL && daap::hasControlChar(name)) {
        answer::error(answer::err::kDevNameParam);
        return;
    }
    const char* cause = pairingCause(ret);
    if (cause == nullptr) {
        answer::error(answer::err::kRemoteFailed);
        return;
    }
    answer::error(answer::err::kRemoteFailed, "cause", cause);
}

// Log lines hold file names from the users' shares: quotes, backslashes and control
// characters are escaped inside "msg"; each line's newline is the two characters \n. With
// from_end=1 the index counts back from the newest line, so the newest window takes one request.
void Get_iTunes_Server_Log(O_APP_CGI_AGENT* pAgent) {
    const char* index = pAgent->Get_Param("index");
    if (index == nullptr) {
        answer::error(answer::err::kLogIndexParam);
        return;
    }
    const char* lines = pAgent->Get_Param("lines");
    if (lines == nullptr) {
        answer::error(answer::err::kLogLinesParam);
        return;
    }
    const char* fromEnd = pAgent->Get_Param("from_end");
    LogAnswer out;
    int ret = Read_iTunesServer_Log(daap::saturatingInt(index), daap::saturatingInt(lines),
                                    fromEnd != nullptr && std::strcmp(fromEnd, "1") == 0, &out.total,
                                    LogAnswer::take, &out);
    // A failure comes before any piece (the library reads nothing after its first one that can fail).
    if (ret != 0 && !out.started) {
        answer::error(answer::err::kLogFailed);
        return;
    }
    out.finish();
}

// Types are stored with their own quotes and shown as they are; a type that is not a JSON
// string by itself (stored without quotes, or with a raw backslash) is shown as an escaped
// string instead, so the answer stays valid JSON.
void Get_Ignore_File_Types() {
    TypeList list;
    int ret = Get_Ignore_FileTypes(list.out());
    if (ret < 0) {
        answer::error(answer::err::kReadFailed, std::strerror(-ret));
        return;
    }
    answer::Line line;
    line.raw("{ \"success\": true, \"file_type\": [");
    for (const FILE_TYPE_NODE* n = list.get(); n; n = n->pNext) {
        line.raw(n == list.get() ? "{\"type\": " : ", {\"type\": ");
        if (answer::isJsonString(n->szType)) line.raw(n->szType);
        else line.raw("\"").str(n->szType).raw("\"");
        line.raw("}");
    }
    line.raw("] }").send();
}

void Edit_Ignore_File_Types(O_APP_CGI_AGENT* pAgent) {
    // A missing parameter clears the list.
    const char* types = pAgent->Get_Param("types");
    const std::string before = Conf_Snapshot();
    int ret = Edit_Ignore_FileTypes(types);
    if (ret == -EINVAL) {
        answer::error(answer::err::kTypesParam);
        return;
    }
    if (ret < 0) {
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
    Restart_If_Changed(before);
}
