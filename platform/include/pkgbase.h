// libpkgbase: app package helpers: text copies and file downloads to the browser.
#pragma once

#include <cstdint>

// What Download_Files sends. 32 bytes on the NAS's 32-bit platform; wider here, same order.
typedef struct _FILE_DL_OP_ {
    int32_t iType;       // 1: send the listed files as an attachment
    int32_t iReserved1;
    int32_t iReserved2;
    char* pszFolder;     // folder of the files, with a trailing slash
    int32_t iFileCount;
    char** ppszFiles;    // iFileCount plain names inside pszFolder
    int32_t iReserved3;
    int32_t iReserved4;
} FILE_DL_OP;

// *ppszDst receives a heap copy of pszSrc. 0 or -ENOMEM.
int Copy_String(const char* pszSrc, char** ppszDst);

// Sends the one listed file to the browser as a complete CGI response (headers, then the
// file's bytes, streamed). 0 when it was sent; nonzero, with nothing written, when it cannot
// be (bad record, a name that is not a plain name, missing or unreadable file). Once a
// response has been sent, standard output is closed to further writes so that nothing the
// caller prints afterwards can join the downloaded file.
int Download_Files(const char* pszUser, _FILE_DL_OP_* pOp);
