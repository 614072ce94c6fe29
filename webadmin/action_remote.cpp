// The settings page's remotes, log window and ignored file types.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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
    answer::Line()
        .raw("{ \"success\": false, \"error_code\": ")
        .num(answer::err::kRemoteFailed.code)
        .raw(", \"error_msg\": \"")
        .str(answer::err::kRemoteFailed.msg)
        .raw("\", \"cause\": \"")
        .raw(cause)
        .raw("\" }")
        .send();
}

// Log lines hold file names from the users' shares: quotes, backslashes and control
// characters are escaped inside "msg"; each line's newline is the two characters \n.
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
    LogList list;
    int total = 0;
    if (Get_iTunesServer_Log(daap::saturatingInt(index), daap::saturatingInt(lines), &total, list.out()) != 0) {
        answer::error(answer::err::kLogFailed);
        return;
    }
    // A wide window is written as it is walked, never held a second time as one answer.
    answer::Stream out;
    out.raw("{ \"success\": true, \"total\": ").num(total).raw(", \"msg\": \"");
    for (const STR_PAIR_NODE* n = list.get(); n; n = n->pNext) {
        if (n->pszFirst == nullptr) continue;
        // A newline ends the line's output: it is always the line's last byte.
        const char* nl = std::strchr(n->pszFirst, '\n');
        size_t len = nl ? static_cast<size_t>(nl - n->pszFirst) : std::strlen(n->pszFirst);
        out.str(std::string_view(n->pszFirst, len));
        if (nl) out.raw("\\n");
    }
    out.raw("\" }").end();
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
    int ret = Edit_Ignore_FileTypes(types);
    if (ret == -EINVAL) {
        answer::error(answer::err::kTypesParam);
        return;
    }
    if (ret < 0) {
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
    Restart_iTunes_Server();
}
