// daaplogdl: the CGI program that hands the app's server log to the browser as a download.
#include <cstdlib>
#include <cstring>
#include <string>

#include "answer.h"
#include "answer_errors.h"
#include "daap_paths.h"
#include "follow_link.h"
#include "pkgbase.h"
#include "request_gate.h"
#include "webreq.h"

namespace {

constexpr char kLogName[] = "forked-daapd.log";

// Frees what Download_iTunes_Log put into the record, entry by entry, and clears the fields.
void releaseRecord(_FILE_DL_OP_& op) {
    if (op.ppszFiles != nullptr) {
        for (int i = 0; i < op.iFileCount; ++i) {
            std::free(op.ppszFiles[i]);
            op.ppszFiles[i] = nullptr;
        }
        std::free(op.ppszFiles);
        op.ppszFiles = nullptr;
    }
    std::free(op.pszFolder);
    op.pszFolder = nullptr;
}

}  // namespace

// The "get_log" action. On success the download is the whole response: Download_Files has
// already sent it and detached standard output, so the success line below goes nowhere and
// cannot become part of the downloaded file. On failure nothing was sent and the error
// answer is the response.
void Download_iTunes_Log(O_CGI_AGENT* pAgent) {
    _FILE_DL_OP_ op;
    std::memset(&op, 0, sizeof op);
    op.iType = 1;

    // The server's one log (the file its configuration names, the one the log window shows), as its folder with the
    // trailing slash and its name. An invalid root resolves to nothing; the copy then fails to
    // be a folder and the download is refused like a missing log.
    // A symbolic link at the log's place is followed (the initializer's size cap judges the link);
    // what lies at its end must still be a regular file, which Download_Files checks.
    const std::string log = daap::followLink(daap::serverLogPath());
    const size_t slash = log.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : log.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? std::string(kLogName) : log.substr(slash + 1);
    Copy_String(folder.c_str(), &op.pszFolder);

    op.iFileCount = 1;
    op.ppszFiles = static_cast<char**>(std::calloc(1, sizeof(char*)));
    if (op.ppszFiles != nullptr) {
        op.ppszFiles[0] = nullptr;
        Copy_String(name.c_str(), &op.ppszFiles[0]);
    }

    // A copy or the array that could not be allocated: the download cannot be described,
    // which is a failed download.
    const bool described = op.pszFolder != nullptr && !folder.empty() && op.ppszFiles != nullptr &&
                           op.ppszFiles[0] != nullptr;
    if (described && Download_Files(pAgent->m_szUser, &op) == 0) {
        answer::success();
    } else {
        answer::error(answer::err::kDownloadFailed);
    }

    releaseRecord(op);
}

int main() {
    O_CGI_AGENT agent(1, 0);

    // The log lists users' file names: only a session that may use this app may take it,
    // and only from the app's own page. Parameters may come by GET or as a url-encoded POST
    // body, so the page need not put the session id in an address.
    if (!gate::admit(agent)) return 0;

    const char* pszAct = agent.Get_Param("act");
    if (pszAct == nullptr) {
        answer::error(answer::err::kDownloadAction);
        return 0;
    }

    if (std::strcmp(pszAct, "get_log") == 0) {
        Download_iTunes_Log(&agent);
    } else {
        answer::shortFailure(answer::err::kBadAction);
    }
    return 0;
}
