// libpkgbase: app package helpers: text copies and file downloads to the browser.
#pragma once

#include <cstddef>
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

// The NAS's layout: pointers are 4 bytes there, 8 here, and each sits on its own size.
static_assert(sizeof(void*) != 4 || sizeof(_FILE_DL_OP_) == 32, "record layout");
static_assert(offsetof(_FILE_DL_OP_, pszFolder) == (sizeof(void*) == 4 ? 12 : 16), "record layout");
static_assert(offsetof(_FILE_DL_OP_, iFileCount) == (sizeof(void*) == 4 ? 16 : 24), "record layout");
static_assert(offsetof(_FILE_DL_OP_, ppszFiles) == (sizeof(void*) == 4 ? 20 : 32), "record layout");
static_assert(offsetof(_FILE_DL_OP_, iReserved4) == (sizeof(void*) == 4 ? 28 : 44), "record layout");

// *ppszDst receives a heap copy of pszSrc. 0 or -ENOMEM.
int Copy_String(const char* pszSrc, char** ppszDst);

// Sends the one listed file to the browser as a complete CGI response (headers, then the
// file's bytes, streamed). 0 when it was sent; nonzero, with nothing written, when it cannot
// be (bad record, a name that is not a plain name, missing or unreadable file). Once a
// response has been sent, standard output is closed to further writes so that nothing the
// caller prints afterwards can join the downloaded file.
int Download_Files(const char* pszUser, _FILE_DL_OP_* pOp);
