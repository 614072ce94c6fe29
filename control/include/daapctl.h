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

/* 0 when the text may be saved as the library name; -EINVAL for an empty one (the server cannot
 * announce it); -ENAMETOOLONG above 63 bytes (the longest
 * name the network announcement carries, counted on the text as saved); -EINVAL when it cannot
 * be stored (see Check_iTunesServer_Conf_Value) or holds a '%' other than the server's "%h"
 * (host name) and "%v" (version), which the server would mangle. */
int Check_iTunesServer_Lib_Name(const char* pszName);

/* Starts the server through the control script, holding the control lock for the whole start
 * and its wait, then checks every 50 ms for up to iTimeoutMSec (at least 500) until the server
 * serves: it holds a listening socket on the port the configuration names (library "port",
 * 3689 by default). 0 once it serves; -EALREADY, nothing run, when it already runs (also when a
 * start it waited for brought it up); -ESRCH when the server exited (or was never launched);
 * -ETIME when it does not serve in time; -ENOEXEC when the script cannot be run. After a
 * failure Get_iTunesServer_Start_Failure gives the server's own words. */
int Start_iTunesServer(int iTimeoutMSec);
/* Stops the server through the control script under the control lock and waits as Start does
 * until no process of the server lives. 0 once it is gone; -ESRCH, nothing run and a stale pid
 * file removed, when no server runs; -ETIME when it is still running at the limit; -ENOEXEC
 * when the script cannot be run. */
int Stop_iTunesServer(int iTimeoutMSec);
/* Makes the server run with every change saved before the call: call it after a change's
 * configuration is in place. Under the control lock (so after any start or stop in progress):
 * a running server that was launched after the change was saved is left as it is (changes
 * arriving together share one restart); another running server is stopped and started; a
 * server that is not running is started, except with iOnlyIfRunning, when a server that was
 * neither running nor starting at the call, or was stopped while the call waited, stays stopped
 * (it reads the change when it next starts). 0 when the server runs with the change (or, with
 * iOnlyIfRunning, stays stopped); -EALREADY when the stop ran out of time and the old server
 * still runs; otherwise the results of Start_iTunesServer. */
int Restart_iTunesServer(int iOnlyIfRunning, int iTimeoutMSec);
/* The server's own words (its last error lines in its log) for the last start or restart of
 * this process that failed. 0 with the text written (freed with free()); -ENOENT when that
 * start left no words or did not fail; -ENOMEM. */
int Get_iTunesServer_Start_Failure(char** ppszWords);
/* The server's state, read without starting any process. *piRunning: 1 when the pid file names
 * a live server process, else 0. *ppszState (freed with free()): "starting" or "stopping" while
 * a request of this library is doing so, else "running", "failed" (the last start failed and no
 * start succeeded nor stop ran since, or the server ended without a stop) or "stopped".
 * *ppszReason: the failure's words (freed with free()) or null. *piPort: the configured DAAP
 * port, written only for "running". 0, -EINVAL, -ENOMEM. */
int Get_iTunesServer_State(int* piRunning, char** ppszState, char** ppszReason, int* piPort);

/* The program and version of the server the control script would start, from its "-v" banner
 * (asked once per process, and kept in a small file while the binary stays the same file, so
 * no process is started when it is unchanged). 0 with both texts written (freed with free()); -ENOENT when no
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
 * -EEXIST when it is listed (also spelled otherwise: the same real path, or a path that differs
 * in doubled slashes, "." parts or a trailing slash); -ELOOP when it lies inside a listed folder;
 * -ENOTEMPTY when it holds one; -EINVAL for a path that cannot be stored. Entries already
 * listed are kept as they stand, whatever their form. */
int Add_Dir_to_iTunesServer(const char* pszPath);
/* Removes the folder shown as pszDir (Get_Shown_Dir_Path). -EINVAL when none matches; -EPERM,
 * nothing written, for the last folder (the server does not start without one). */
int Rm_Dir_in_iTunesServer(const char* pszDir);
/* Re-points the folder shown as pszDir to pszNewPath, in its place. -EEXIST when the new path is
 * listed already; -ELOOP / -ENOTEMPTY when it lies in / holds another listed folder (see
 * Add_Dir_to_iTunesServer); -EINVAL when nothing matches or the new path cannot be stored. */
int Edit_Dir_in_iTunesServer(const char* pszDir, const char* pszNewPath);
/* How the settings page shows pNode, one of pList: the text by which Rm_Dir_in_iTunesServer and
 * Edit_Dir_in_iTunesServer find it, and no other listed folder. The path below the root
 * without its first part (/volume1/Music -> /Music) where no other folder of the list would be
 * shown alike, else the whole path below the root. Points into pNode; null for a null list or
 * node. */
const char* Get_Shown_Dir_Path(const DIR_PATH_NODE* pList, const DIR_PATH_NODE* pNode);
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

/* Pairs a remote: hands the code to the running server (its JSON API where it has one, else the
 * pairing file in the first library folder, kept until the server's log shows it was read),
 * then refreshes the discovery. 0 when the server took the code (paired, or still pairing);
 * -EINVAL for a pass code other than four digits or a name with a control character;
 * -ENOENT without a library folder; -ESRCH when no server runs; -ETIMEDOUT when the server did
 * not take the code in time; -ECANCELED when the server reported the pairing failed. */
int Add_iTunesServer_Remote_User(const char* pszName, const char* pszPassCode);
/* Refreshes and reads the remotes waiting to pair: name and pairing id per node. *ppList is
 * written only when at least one was found (also on -ENOMEM, with the part built); free it with
 * Release_iTunesServer_Log. */
int Fetch_Remote_Dev_List(STR_PAIR_NODE** ppList);

/* A remote on the network with what tells it apart from another of the same name: its pairing id
 * and the address its announcement came from (each null when unknown). */
typedef struct _REMOTE_DEV_NODE {
    char* pszName;
    char* pszPairId;
    char* pszAddress;
    struct _REMOTE_DEV_NODE* pNext;
} REMOTE_DEV_NODE;
/* As Fetch_Remote_Dev_List, without the pause after the refresh (the refresh has ended when it
 * returns), and with each remote's address. Free the list with Release_Remote_Devices. */
int Fetch_Remote_Devices(REMOTE_DEV_NODE** ppList);
/* Frees a list handed out by Fetch_Remote_Devices; null is allowed. */
void Release_Remote_Devices(REMOTE_DEV_NODE* pList);
/* Removes the pairing files an interrupted pairing left in the library folders (only names of
 * the form pairing writes). The number removed, or a negated errno value. */
int Sweep_iTunesServer_Pairing_Files(void);
/* What became of the last pairing: *piOutcome 0 none, 1 waiting, 2 paired, 3 failed. Each text
 * pointer that is not null is written only when there is such a text (freed with free()): the
 * remote asking to pair now (where the server tells it), the remote of the last pairing, the
 * server's reason for a failure. -EINVAL for a null piOutcome. */
int Get_iTunesServer_Pairing(char** ppszAsking, int* piOutcome, char** ppszRemote, char** ppszReason);

/* The library as the running server reports it through its own interfaces (never its database
 * file), and its announcement on the NAS's own mDNS. uFields says which values the server told. */
#define LIB_HAS_SONGS 0x01u
#define LIB_HAS_ALBUMS 0x02u
#define LIB_HAS_ARTISTS 0x04u
#define LIB_HAS_PLAYTIME 0x08u
#define LIB_HAS_UPDATING 0x10u
#define LIB_HAS_UPDATED 0x20u
#define LIB_HAS_PASSWORD_FLAG 0x40u
typedef struct _ITUNES_LIBRARY_STATUS {
    int iRunning;
    unsigned uFields;
    long long llSongs;
    long long llAlbums;
    long long llArtists;
    long long llPlaytime; /* seconds */
    int iUpdating;
    char szUpdated[64];   /* the server's own time text */
    int iAnnounced;       /* 1 when the server's DAAP service is found on the NAS's mDNS now */
    char szAnnounced[256];
    int iPasswordRequired; /* the announcement's Password flag (LIB_HAS_PASSWORD_FLAG) */
} ITUNES_LIBRARY_STATUS;
/* Fills *pStatus (zeroed first). A stopped server: 0 with iRunning 0 and nothing else.
 * -ECONNREFUSED while the server does not answer yet, -ETIMEDOUT when it did not answer in time,
 * -EACCES when it refused us; -EINVAL for a null pointer. */
int Get_iTunesServer_Library(ITUNES_LIBRARY_STATUS* pStatus);
/* Asks the running server to scan its library for new and changed files, or (iFull) to reread
 * every file. -ESRCH when no server runs; -ERESTART for a server whose only safe rescan is the
 * one it makes at start (no JSON API: the caller restarts it); -EOPNOTSUPP for a full rescan it
 * does not offer; connection errors as Get_iTunesServer_Library. */
int Rescan_iTunesServer_Library(int iFull);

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

/* Brings the lines that depend on the server generation in line with the server the control
 * script would start and the stored password, under the configuration lock: with a password,
 * trusted_networks = { "localhost" } for a server of 26.0 on, and the MPD port closed for one
 * whose MPD does not ask for the password; without one, their disabled defaults; an enabled
 * trusted_networks line disabled for an older server, which refuses the option. Rewrites only
 * when a line changes. 0 when aligned, also without a configuration or a known generation;
 * else the negated errno of the read or rewrite. */
int Align_iTunesServer_Generation_Lines(void);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* DAAPCTL_H */
