/* libdaapctl: control of the media server (process, configuration, pairing, log). Plain C. */
#ifndef DAAPCTL_H
#define DAAPCTL_H

/* The library is built with hidden visibility: what this header declares is its whole interface. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results are 0 or a negated errno value; callers compare by absolute value. Lists handed
 * out belong to the caller and are freed with their release operation. */

/* One library folder: its full physical path (at most 4095 characters). */
typedef struct _DIR_PATH_NODE {
    char szPath[4096];
    struct _DIR_PATH_NODE* pNext;
} DIR_PATH_NODE;

/* Two owned texts: a log line (second null), or a remote's name and pairing id. */
typedef struct _STR_PAIR_NODE {
    char* pszFirst;
    char* pszSecond;
    struct _STR_PAIR_NODE* pNext;
    int iReserved;
} STR_PAIR_NODE;

/* One ignored file type, at most 254 characters. */
typedef struct _FILE_TYPE_NODE {
    char szType[256];
    struct _FILE_TYPE_NODE* pNext;
} FILE_TYPE_NODE;

/* Model-series prefixes whose HDMI output also feeds the audio jack. */
extern const char* g_pszNAS[2];

/* 0 when the text can be stored between double quotes in the server's configuration and be
 * read back by the server as it is; -EINVAL when it holds a double quote, a backslash, "${"
 * or a control character. Every writer refuses such texts; callers use this to tell which
 * parameter was at fault before asking for a change. */
int Check_iTunesServer_Conf_Value(const char* pszValue);

/* 0 when the text may be saved as the library name; -ENAMETOOLONG above 63 bytes (the longest
 * name the network announcement carries, counted on the text as saved); -EINVAL when it cannot
 * be stored (see Check_iTunesServer_Conf_Value) or holds a '%' other than the server's "%h"
 * (host name) and "%v" (version), which the server would mangle. */
int Check_iTunesServer_Lib_Name(const char* pszName);

/* Server process. */
int Start_iTunesServer(int iTimeoutMSec);
int Stop_iTunesServer(int iTimeoutMSec);

/* The program and version of the server the control script would start, from its "-v" banner
 * (asked once per process). 0 with both texts written (freed with free()); -ENOENT when no
 * server is found or its version cannot be read; -ENOMEM. */
int Get_iTunesServer_Version(char** ppszProgram, char** ppszVersion);

/* Library name and password. */
int Get_iTunesServer_LibInfo(char** ppszName, char** ppszPassword);
int Update_iTunesServer_Conf(const char* pszName, const char* pszPassword);

/* Library folders. */
int Get_Dirs_in_iTunesServer(DIR_PATH_NODE** ppList);
int Write_Dirs_into_iTunesServer(DIR_PATH_NODE* pList);
void Release_DIR_Path(DIR_PATH_NODE* pList);
int Add_Dir_to_iTunesServer(const char* pszPath);
int Rm_Dir_in_iTunesServer(const char* pszDir);
int Edit_Dir_in_iTunesServer(const char* pszDir, const char* pszNewPath);
void iTunesServer_Is_Music_Share_Created(void);

/* Audio output. pszCard of Get_... is a caller's zero-filled 255-byte buffer. */
int Set_Sound_Card_in_iTunesServer(const char* pszCard);
int Get_Sound_Card_ID_in_iTunesServer(char* pszCard);
int Does_HDMI_Support_Audio_Jack(void);

/* Ignored file types. */
int Get_Ignore_FileTypes(FILE_TYPE_NODE** ppList);
int Edit_Ignore_FileTypes(const char* pszTypes);
void Release_Ignore_FileTypes(FILE_TYPE_NODE* pList);

/* Remotes. */
int Add_iTunesServer_Remote_User(const char* pszName, const char* pszPassCode);
int Fetch_Remote_Dev_List(STR_PAIR_NODE** ppList);

/* Log window: lines iIndex..iIndex+iLines, both ends included. */
int Get_iTunesServer_Log(int iIndex, int iLines, int* piTotal, STR_PAIR_NODE** ppList);
void Release_iTunesServer_Log(STR_PAIR_NODE* pList);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* DAAPCTL_H */
