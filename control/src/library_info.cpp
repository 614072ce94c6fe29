// The library's name and password in the library section of the server's configuration.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "c_boundary.h"
#include "c_owners.h"
#include "conf_file.h"
#include "daapctl.h"
#include "generation_lines.h"
#include "server_generation.h"

namespace {

constexpr char kSectionStart[] = "library {\n";
constexpr char kSectionEnd[] = "}\n";
constexpr const daapctl::LineKey& kNameKey = daapctl::key::kName;
constexpr const daapctl::LineKey& kPasswordKey = daapctl::key::kPassword;
constexpr const daapctl::LineKey& kDisabledPasswordKey = daapctl::key::kDisabledPassword;

// DNS-SD carries a service name of at most 63 bytes; a longer library is never announced.
constexpr size_t kMaxLibName = 63;

// Every '%' starts "%h" or "%v": the server expands those two and mangles any other (a lone
// '%' at the end makes it read past the name).
bool hasOnlyKnownExpansions(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        if (i + 1 >= name.size() || (name[i + 1] != 'h' && name[i + 1] != 'v')) return false;
        ++i;
    }
    return true;
}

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
[[nodiscard]] int quotedValue(const std::string& line, size_t keyPos, CText& out) {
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

std::string quotedLine(const daapctl::LineKey& key, const char* value) {
    return "\t" + std::string(key.text) + " \"" + value + "\"\n";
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
            if (kNameKey.in(line)) {
                if ((got = quotedValue(line, key, value)) > 0) name = std::move(value);
            } else if (kPasswordKey.in(line)) {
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
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Contract: both texts belong to the caller; a null one leaves its setting as it is. A given
// password also brings the generation's lines in line with it (who is trusted without it, the
// MPD port), in the same rewrite: all change together or none does.
extern "C" int Update_iTunesServer_Conf(const char* pszName, const char* pszPassword) try {
    if (pszName == nullptr && pszPassword == nullptr) return 0;
    // 1. Refuse what cannot be stored: a quote, a line break or a character the server's parser
    //    would change; a name the server would mangle or could not announce.
    if (pszName) {
        if (int ret = Check_iTunesServer_Lib_Name(pszName)) return ret;
    }
    if (pszPassword && !daapctl::isStorableQuoted(pszPassword)) return -EINVAL;

    // 2. The lines that follow the password for the generation about to start (see
    //    GenerationRule), only when the password changes. The generation is asked before the
    //    lock is taken; whether an mpd section exists is read under it.
    const daapctl::ServerGeneration* generation = pszPassword ? &daapctl::serverGeneration() : nullptr;
    daapctl::ConfLock lock;
    if (lock.status() != 0) return lock.status();
    bool hasMpd = false;
    if (generation) {
        int ret = daapctl::readConf(
            [&](const std::string& line) {
                hasMpd = hasMpd || daapctl::key::kMpd.in(line);
                return true;
            },
            true);
        if (ret != 0) return ret;
    }

    // 3. One rewrite: name and password in the library section, the generation's lines where
    //    they stand, so all change together or none does.
    LibrarySection section;
    std::unique_ptr<daapctl::GenerationRule> generationRule;
    if (generation) generationRule = std::make_unique<daapctl::GenerationRule>(*generation, *pszPassword != '\0', hasMpd);
    return daapctl::rewriteConf(lock, [&](const std::string& line, std::string& out) {
        const bool inside = section.inside(line);
        if (generationRule && generationRule->apply(line, out)) return true;
        if (!inside) return false;
        if (pszName && kNameKey.in(line)) {
            out = quotedLine(kNameKey, pszName);
            return true;
        }
        if (pszPassword && (kPasswordKey.in(line) || kDisabledPasswordKey.in(line))) {
            out = *pszPassword ? quotedLine(kPasswordKey, pszPassword)
                               : std::string(kDisabledPasswordKey.text) + " \"\"\n";
            return true;
        }
        return false;
    });
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Check_iTunesServer_Lib_Name(const char* pszName) {
    if (pszName == nullptr) return -EINVAL;
    std::string_view name(pszName);
    // The server announces no service under an empty name (mDNS: "Invalid service name").
    if (name.empty()) return -EINVAL;
    if (name.size() > kMaxLibName) return -ENAMETOOLONG;
    if (!daapctl::isStorableQuoted(name) || !hasOnlyKnownExpansions(name)) return -EINVAL;
    return 0;
}

