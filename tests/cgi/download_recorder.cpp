// A stand-in for the platform's Download_Files, preloaded into daaplogdl: it writes down the
// record it is handed (to $DOWNLOAD_RECORDER_LOG) and sends nothing.
#include <cstdio>
#include <cstdlib>

#include "pkgbase.h"

int Download_Files(const char* pszUser, _FILE_DL_OP_* pOp) {
    const char* log = std::getenv("DOWNLOAD_RECORDER_LOG");
    if (log == nullptr || pOp == nullptr) return -1;
    FILE* f = std::fopen(log, "w");
    if (f == nullptr) return -1;
    std::fprintf(f, "user=%s\ntype=%d\nreserved=%d,%d,%d,%d\nfolder=%s\ncount=%d\n", pszUser ? pszUser : "(null)",
                 pOp->iType, pOp->iReserved1, pOp->iReserved2, pOp->iReserved3, pOp->iReserved4,
                 pOp->pszFolder ? pOp->pszFolder : "(null)", pOp->iFileCount);
    for (int i = 0; pOp->ppszFiles != nullptr && i < pOp->iFileCount; ++i)
        std::fprintf(f, "file=%s\n", pOp->ppszFiles[i] ? pOp->ppszFiles[i] : "(null)");
    std::fclose(f);
    return 0;
}
