/* libdaapctl: control of the media server (process, configuration, pairing, log). Plain C. */
#ifndef DAAPCTL_H
#define DAAPCTL_H

/* The library is built with hidden visibility: what this header declares is its whole interface. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results are 0 or a negated errno value; callers compare by absolute value. A missing
 * configuration is -ENOENT, memory running out -ENOMEM, any other internal fault -EIO; no
 * exception leaves the library. Texts passed in stay the caller's. Lists handed out belong to
 * the caller and are freed with their release operation; an out-parameter is written only where its comment says so, and is
 * otherwise left as the caller set it. */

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
 * or a control character other than the tab. Every writer refuses such texts; callers use this to tell which
 * parameter was at fault before asking for a change. */
int Check_iTunesServer_Conf_Value(const char* pszValue);

/* 0 when the text may be saved as the library name; -ENAMETOOLONG above 63 bytes (the longest
 * name the network announcement carries, counted on the text as saved); -EINVAL when it cannot
 * be stored (see Check_iTunesServer_Conf_Value) or holds a '%' other than the server's "%h"
 * (host name) and "%v" (version), which the server would mangle. */
int Check_iTunesServer_Lib_Name(const char* pszName);

/* Starts the server through the control script, then checks its pid file every 500 ms for up
 * to iTimeoutMSec (at least once). 0 once it runs; -EALREADY, nothing run, when it already
 * does; -ETIME when it is not up in time; -ENOEXEC when the script cannot be run. */
int Start_iTunesServer(int iTimeoutMSec);
/* Stops the server through the control script and waits as Start does. 0 once it is gone;
 * -ESRCH, nothing run and a stale pid file removed, when no server runs; -ETIME when it is
 * still running at the limit; -ENOEXEC when the script cannot be run. */
int Stop_iTunesServer(int iTimeoutMSec);

/* The program and version of the server the control script would start, from its "-v" banner
 * (asked once per process). 0 with both texts written (freed with free()); -ENOENT when no
 * server is found or its version cannot be read; -ENOMEM. */
int Get_iTunesServer_Version(char** ppszProgram, char** ppszVersion);

/* The library section's name and password. Each out-parameter that is not null is written
 * only when its line holds a value, with a copy freed by the caller with free() (also on
 * -ENOMEM, with what was read before). */
int Get_iTunesServer_LibInfo(char** ppszName, char** ppszPassword);
/* Saves the name and the password in one rewrite; a null one stays as it is, an empty password
 * disables the password. -EINVAL or -ENAMETOOLONG, nothing written, for a text that
 * Check_iTunesServer_Lib_Name or Check_iTunesServer_Conf_Value refuses. */
int Update_iTunesServer_Conf(const char* pszName, const char* pszPassword);

/* The library folders in file order. *ppList is written only when at least one folder was read
 * (also on -ENOMEM, with the folders read so far); free it with Release_DIR_Path. */
int Get_Dirs_in_iTunesServer(DIR_PATH_NODE** ppList);
/* Puts the whole list, which stays the caller's, on every folder-list line. -EINVAL, nothing
 * written, for a path the server would not read back as given or not ended within its node. */
int Write_Dirs_into_iTunesServer(DIR_PATH_NODE* pList);
/* Frees a folder list handed out by this library; null is allowed. */
void Release_DIR_Path(DIR_PATH_NODE* pList);
/* Appends a folder by its full path, under the configuration lock from read to rename.
 * -EEXIST when it is listed; -EINVAL for a path that cannot be stored. */
int Add_Dir_to_iTunesServer(const char* pszPath);
/* Removes the first folder whose shown form is pszDir. -EINVAL when none matches; -EPERM,
 * nothing written, for the last folder (the server does not start without one). */
int Rm_Dir_in_iTunesServer(const char* pszDir);
/* Re-points the first folder shown as pszDir to pszNewPath, in its place. -EEXIST when the new
 * path is listed already; -EINVAL when nothing matches or the new path cannot be stored. */
int Edit_Dir_in_iTunesServer(const char* pszDir, const char* pszNewPath);
/* Before the first scan, re-points the /Music folder to the NAS's music share where that share
 * is spelled in another case. Reports nothing; a failure leaves the file as it was. */
void iTunesServer_Is_Music_Share_Created(void);

/* Writes the audio section's card ("card[,device]") and its mixer device; null or empty selects
 * the system's default output. -EINVAL, nothing written, for a text that cannot be stored. */
int Set_Sound_Card_in_iTunesServer(const char* pszCard);
/* Copies the last audio section's card value (at most 254 characters, NUL-terminated) into the
 * caller's zero-filled 255-byte buffer; the buffer is left alone when there is no card line or
 * on error. -EINVAL for a null buffer. */
int Get_Sound_Card_ID_in_iTunesServer(char* pszCard);
/* 1 when the NAS model's series (g_pszNAS) feeds the audio jack from HDMI, else 0 (also when
 * the model cannot be read). */
int Does_HDMI_Support_Audio_Jack(void);

/* The ignored types, one node each. *ppList is written only when the line was found and at
 * least one node was made; free it with Release_Ignore_FileTypes. */
int Get_Ignore_FileTypes(FILE_TYPE_NODE** ppList);
/* Replaces every line naming the setting with the comma-separated pszTypes (a dot added where
 * one is missing); null or empty clears it. -EINVAL, nothing written, for a brace or a
 * control character. */
int Edit_Ignore_FileTypes(const char* pszTypes);
/* Frees a type list handed out by this library; null is allowed. */
void Release_Ignore_FileTypes(FILE_TYPE_NODE* pList);

/* Pairs a remote: writes the pairing file into the first library folder in the form the
 * installed server reads, then refreshes the discovery. 0 says only that both were done.
 * -EINVAL for a pass code other than four digits or a name with a control character;
 * -ENOENT without a library folder. */
int Add_iTunesServer_Remote_User(const char* pszName, const char* pszPassCode);
/* Refreshes and reads the remotes waiting to pair: name and pairing id per node. *ppList is
 * written only when at least one was found (also on -ENOMEM, with the part built); free it with
 * Release_iTunesServer_Log. */
int Fetch_Remote_Dev_List(STR_PAIR_NODE** ppList);

/* Log window: lines iIndex..iIndex+iLines, both ends included, of the log the server writes.
 * -EINVAL, nothing written, for iLines <= 0; otherwise *piTotal gets the number of lines on
 * every path. *ppList is written only when at least one line was kept (also on -ENOMEM);
 * free it with Release_iTunesServer_Log. */
int Get_iTunesServer_Log(int iIndex, int iLines, int* piTotal, STR_PAIR_NODE** ppList);
/* The same window handed to pfnPiece as it is read, so that no line need be held: its bytes in
 * file order, in pieces that hold no NUL (a NUL of the log comes as U+2400, as it does in the
 * list above) and may end inside a line or a character; the newline of each line is included.
 * With iFromEnd nonzero, lines are counted back from the newest (iIndex 0 is the newest line)
 * and handed out oldest first. Results and *piTotal as above; *piTotal is stored before the
 * first piece. A nonzero result of pfnPiece ends the reading and is returned. */
int Read_iTunesServer_Log(int iIndex, int iLines, int iFromEnd, int* piTotal,
                          int (*pfnPiece)(void* pCtx, const char* pBytes, size_t iLen), void* pCtx);
/* Frees a log window or remote list handed out by this library; null is allowed. */
void Release_iTunesServer_Log(STR_PAIR_NODE* pList);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* DAAPCTL_H */
