// Settings values of libbasekit: one key of one section of an INI file.
#include "c_owners.h"
#include "basekit.h"

#include <errno.h>
#include <ini.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Lookup {
    const char* section;
    const char* key;
    char* value;
    size_t capacity;
    bool found;
};

// The first occurrence of the key in the section counts; later ones (and continuation lines)
// are ignored so a value can't be replaced by text appended further down.
int onEntry(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (lookup->found || std::strcmp(section, lookup->section) != 0 || std::strcmp(name, lookup->key) != 0)
        return 1;
    const size_t len = std::strlen(value);
    const size_t copied = len < lookup->capacity - 1 ? len : lookup->capacity - 1;
    std::memcpy(lookup->value, value, copied);
    lookup->value[copied] = '\0';
    lookup->found = true;
    return 1;
}


// 0 when the key was found and copied (cut to capacity - 1 characters); -EINVAL for bad arguments,
// the open error of the file, or -ENOENT when the section or key is absent. A malformed line
// elsewhere in the file does not hide a key that was read.
int readValue(const char* pszFile, const char* pszSection, const char* pszKey, char* pszValue, int iSize) {
    if (pszFile == nullptr || pszSection == nullptr || pszKey == nullptr || pszValue == nullptr || iSize < 1)
        return -EINVAL;
    daap::FilePtr file(std::fopen(pszFile, "re"));
    if (!file) return errno != 0 ? -errno : -ENOENT;
    Lookup lookup{pszSection, pszKey, pszValue, static_cast<size_t>(iSize), false};
    const int ret = ini_parse_file(file.get(), onEntry, &lookup);
    if (lookup.found) return 0;
    if (ret < 0) return -ENOMEM;
    return -ENOENT;
}

}  // namespace

// The capacity is read, never written back.
int Get_Conf_File_String_Value(const char* pszFile, const char* pszSection, const char* pszKey,
                               char* pszValue, int* piSize) {
    if (piSize == nullptr) return -EINVAL;
    return readValue(pszFile, pszSection, pszKey, pszValue, *piSize);
}

int Get_Conf_File_String_Value(const char* pszFile, const char* pszSection, const char* pszKey,
                               int iSize, char* pszValue) {
    return readValue(pszFile, pszSection, pszKey, pszValue, iSize);
}
