// libbasekit: the platform's general utilities (process check, sleep, paths, settings values).
#pragma once

// 0 and *piPid = the pid when the process named by the pid file is alive and is the server
// it claims to be; nonzero and *piPid < 0 otherwise (missing, unreadable or stale pid file).
// Rule: the file holds one positive decimal id; the process answers kill(pid, 0) (EPERM
// counts as alive), is no zombie, and its /proc/<pid>/comm equals the file's base name
// without ".pid", cut to 15 bytes as comm is ("owntone" also passes for forked-daapd.pid),
// so a dead server's id reused by an unrelated process does not count as running.
int Check_Process(const char* pszPidFile, int* piPid);

void Sleep_MSec(unsigned int uiMSec);

// With pszName null: *ppszPath receives a path directly inside pszFolder that no file has.
// With a name: the path of that name inside the folder (a plain name only).
// 0 or a negated errno value; *ppszPath is heap text the caller frees.
int Create_a_File_Path(const char* pszFolder, const char* pszName, char** ppszPath);

// 1 when the path exists, 0 when it does not.
int Check_File(const char* pszPath);

// Copies the value of pszKey in [pszSection] of an INI file into the buffer, NUL-terminated
// within the capacity. 0 on success, negative when file, section or key is missing.
int Get_Conf_File_String_Value(const char* pszFile, const char* pszSection, const char* pszKey,
                               char* pszValue, int* piSize);
int Get_Conf_File_String_Value(const char* pszFile, const char* pszSection, const char* pszKey,
                               int iSize, char* pszValue);

// *ppszCopy receives a heap copy of pszSrc, *piLen its length. 0 or -ENOMEM.
int Clone_String(const char* pszSrc, char** ppszCopy, int* piLen);
