// libboxinfo: what the NAS is (its modes), its shares and their folders.
#pragma once

#include <cstddef>

// Stores the NAS's three mode flags; negative when the query failed. On this host they come
// from the INI file /etc/nas_mode.conf under $DAAP_ROOT: section [Mode], keys media, multimedia
// and hdmi (a nonzero number sets the flag, a missing key leaves it 0). No file, or a malformed
// line, is a failed query.
int Check_Nas_Mode(int* piMode1, int* piMode2, int* piMode3);

// Maps a share path ("/Music/Albums") to the physical folder. 0, or negative when the share
// is unknown or the path would leave its share. *ppszPhyPath is heap text the caller frees.
int Get_Phy_Path(const char* pszSharePath, char** ppszPhyPath);

// 1 when the path names an existing folder, else 0.
int Is_Folder(const char* pszPath);

typedef struct _T_STR_SECT_NODE_ {
    char* pszName;
    struct _T_STR_SECT_NODE_* pNext;
} T_STR_SECT_NODE;

typedef struct _smb_share_ {
    char szShareName[256];
    char szPath[4096];
    struct _smb_share_* pNext;
} SMB_SHARE;

static_assert(offsetof(_smb_share_, szPath) == 256, "record layout");
static_assert(offsetof(_smb_share_, pNext) == 4352, "record layout");
static_assert(sizeof(_smb_share_) == 4352 + sizeof(void*), "record layout");
static_assert(offsetof(_T_STR_SECT_NODE_, pNext) == sizeof(void*), "record layout");

// The flags the app's callers pass to Get_Samba_Share_List.
constexpr int kShareListFlags = 0x30305;

// Reads the shares of a Samba configuration (every section but global, homes and printers)
// into *ppList in file order. The number of shares, 0 when none, negative on failure.
// iFlags, pszName, iIndex, iWithPath and pFilter are accepted for the platform's signature.
int Get_Samba_Share_List(const char* pszSmbConf, int iFlags, const char* pszName, int iIndex,
                         int iWithPath, _T_STR_SECT_NODE_* pFilter, _smb_share_** ppList);
void Release_Share_List(_smb_share_* pList);
