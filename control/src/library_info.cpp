// The library's name and password in the library section of the server's configuration.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "c_owners.h"
#include "conf_file.h"
#include "daapctl.h"

namespace {

constexpr char kSectionStart[] = "library {\n";
constexpr char kSectionEnd[] = "}\n";
constexpr char kNameKey[] = "name =";
constexpr char kPasswordKey[] = "password =";
constexpr char kDisabledPasswordKey[] = "#\tpassword =";

// Follows the library section: only an exact "library {\n" opens it and only an exact "}\n"
// closes it, so indented or decorated braces leave the section as it was.
class LibrarySection {
public:
    // True when the line lies inside the section (its start and end lines excluded).
    bool inside(const std::string& line) {
        if (!m_open) {
            m_open = daapctl::isWholeLine(line, kSectionStart);
            return false;
        }
        if (daapctl::isWholeLine(line, kSectionEnd)) {
            m_open = false;
            return false;
        }
        return true;
    }

private:
    bool m_open = false;
};

using daap::CText;

// The text between the first double quote after the key and the next one. A line without
// both quotes yields nothing, so a damaged line never makes up a value. -ENOMEM, 0 (no
// value) or 1 (value in `out`).
int quotedValue(const std::string& line, size_t keyPos, CText& out) {
    size_t open = line.find('"', keyPos);
    if (open == std::string::npos) return 0;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return 0;
    size_t len = close - open - 1;
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return -ENOMEM;
    std::memcpy(copy, line.data() + open + 1, len);
    copy[len] = '\0';
    out.reset(copy);
    return 1;
}

std::string quotedLine(const char* key, const char* value) {
    return std::string("\t") + key + " \"" + value + "\"\n";
}

}  // namespace

// Nothing throws through the C interface: an allocation failure is -ENOMEM.
extern "C" int Get_iTunesServer_LibInfo(char** ppszName, char** ppszPassword) try {
    CText name, password;
    LibrarySection section;
    int failure = 0;
    int ret = daapctl::readConf(
        [&](const std::string& line) {
            if (!section.inside(line)) return true;
            size_t key = daapctl::leadingWs(line);
            int got = 0;
            CText value;
            if (daapctl::startsAfterWs(line, kNameKey)) {
                if ((got = quotedValue(line, key, value)) > 0) name = std::move(value);
            } else if (daapctl::startsAfterWs(line, kPasswordKey)) {
                if ((got = quotedValue(line, key, value)) > 0) password = std::move(value);
            }
            if (got < 0) {
                failure = got;
                return false;
            }
            return true;
        },
        true);
    if (ret == 0) ret = failure;
    if (ret == -ENOENT || (ret != 0 && ret != -ENOMEM)) return ret;
    // Whatever was read before an allocation failure is still handed out.
    if (name && ppszName) *ppszName = name.release();
    if (password && ppszPassword) *ppszPassword = password.release();
    return ret;
} catch (...) {
    return -ENOMEM;
}

extern "C" int Update_iTunesServer_Conf(const char* pszName, const char* pszPassword) try {
    if (pszName == nullptr && pszPassword == nullptr) return 0;
    // A quote, a line break or a character the server's parser would change cannot be stored.
    if ((pszName && !daapctl::isStorableQuoted(pszName)) ||
        (pszPassword && !daapctl::isStorableQuoted(pszPassword)))
        return -EINVAL;

    LibrarySection section;
    return daapctl::rewriteConf([&](const std::string& line, std::string& out) {
        if (!section.inside(line)) return false;
        if (pszName && daapctl::startsAfterWs(line, kNameKey)) {
            out = quotedLine(kNameKey, pszName);
            return true;
        }
        if (pszPassword &&
            (daapctl::startsAfterWs(line, kPasswordKey) || daapctl::startsAfterWs(line, kDisabledPasswordKey))) {
            out = *pszPassword ? quotedLine(kPasswordKey, pszPassword)
                               : std::string(kDisabledPasswordKey) + " \"\"\n";
            return true;
        }
        return false;
    });
} catch (...) {
    return -ENOMEM;
}

extern "C" int Check_iTunesServer_Conf_Value(const char* pszValue) {
    return pszValue && daapctl::isStorableQuoted(pszValue) ? 0 : -EINVAL;
}
