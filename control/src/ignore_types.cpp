// The ignored file types: read from the first enabled "filetypes_ignore =" line, written to every line naming it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "c_boundary.h"
#include "basekit.h"
#include "c_owners.h"
#include "conf_file.h"
#include "daapctl.h"

namespace {

constexpr const daapctl::LineKey& kKey = daapctl::key::kFiletypesIgnore;
constexpr size_t kMaxTypeLen = 254;

// Splits the value (braces already blanked) into nodes appended to the list. An allocation
// failure ends the list where it stands, with the types made so far.
void splitTypes(char* value, FILE_TYPE_NODE** ppHead) {
    FILE_TYPE_NODE* tail = nullptr;
    char* rest = value;
    while (*rest == ' ') ++rest;
    for (;;) {
        char* comma = std::strchr(rest, ',');
        size_t pieceLen = comma ? static_cast<size_t>(comma - rest) : std::strlen(rest);
        char* piece = rest;
        while (pieceLen > 0 && *piece == ' ') {
            ++piece;
            --pieceLen;
        }
        auto* node = static_cast<FILE_TYPE_NODE*>(std::calloc(1, sizeof(FILE_TYPE_NODE)));
        if (node == nullptr) return;
        size_t n = pieceLen < kMaxTypeLen ? pieceLen : kMaxTypeLen;
        std::memcpy(node->szType, piece, n);
        while (n > 0 && node->szType[n - 1] == ' ') node->szType[--n] = '\0';
        if (tail) tail->pNext = node;
        else *ppHead = node;
        tail = node;
        if (comma == nullptr) return;
        rest = comma + 1;
    }
}

// The server compares a file's extension, dot included, with each type, so "mp3" would never
// match anything: the user meant ".mp3". Puts a dot before every item that lacks one, inside
// its quotes when it has them; blanks, quotes and separators stay as they were sent. An empty
// quoted item stays empty.
std::string withLeadingDots(std::string_view types) {
    std::string out;
    out.reserve(types.size() + 8);
    bool itemStart = true;
    bool inQuotes = false;
    for (size_t i = 0; i < types.size(); ++i) {
        char c = types[i];
        if (itemStart && c != ' ') {
            if (c == '"') {
                out += c;
                inQuotes = true;
                if (i + 1 < types.size() && types[i + 1] != '.' && types[i + 1] != '"') out += '.';
                itemStart = false;
                continue;
            }
            if (c != '.' && c != ',') out += '.';
            itemStart = false;
        }
        if (c == '"') inQuotes = !inQuotes;
        if (c == ',' && !inQuotes) itemStart = true;
        out += c;
    }
    return out;
}

}  // namespace

// Contract: *ppList is written only when the line was found and at least one node was made;
// the list then belongs to the caller (Release_Ignore_FileTypes).
extern "C" int Get_Ignore_FileTypes(FILE_TYPE_NODE** ppList) try {
    // 1. Find the first enabled line; a disabled one starts with "#" and does not match.
    std::string value;
    bool found = false;
    int ret = daapctl::readConf(
        [&](const std::string& line) {
            // Only an enabled line is read; the writer below takes commented ones too.
            if (!daapctl::startsAfterWs(line, kKey.text)) return true;
            size_t at = daapctl::leadingWs(line) + kKey.text.size();
            while (at < line.size() && line[at] == ' ') ++at;
            value.assign(line, at, std::string::npos);
            found = true;
            return false;
        },
        false);
    if (ret < 0) return ret;
    if (!found) return 0;

    // 2. The value as a C text without its newline, so that it ends where the server's does.
    // Owned while it is cut into types.
    char* raw = nullptr;
    int len = 0;
    ret = Clone_String(value.c_str(), &raw, &len);
    daap::CText copy(raw);
    if (ret < 0 || !copy) return -ENOMEM;
    size_t n = std::strlen(copy.get());
    if (n > 0 && copy.get()[n - 1] == '\n') copy.get()[--n] = '\0';

    // 3. Blank the first opening and the last closing brace, then split at every comma.
    if (char* open = std::strchr(copy.get(), '{')) *open = ' ';
    if (char* close = std::strrchr(copy.get(), '}')) *close = ' ';
    FILE_TYPE_NODE* head = nullptr;
    splitTypes(copy.get(), &head);
    if (head) *ppList = head;
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" int Edit_Ignore_FileTypes(const char* pszTypes) try {
    // A brace would end the list early and a control character the line: refuse both rather
    // than write a line the server reads differently. Types without their dot get one.
    bool set = pszTypes != nullptr && *pszTypes != '\0';
    if (set && !daapctl::isStorableBraced(pszTypes)) return -EINVAL;

    std::string replacement = set ? "\t" + std::string(kKey.text) + " { " + withLeadingDots(pszTypes) + " }\n"
                                  : "#\t" + std::string(kKey.text) + " {  }\n";
    // Every line that names the key is replaced, disabled lines and comments included, so a
    // cleared setting can be set again.
    return daapctl::rewriteConf(
        [&](const std::string& line, std::string& out) {
            if (!kKey.in(line)) return false;
            out = replacement;
            return true;
        },
        daapctl::RewriteOrder::ConfFirst);
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

extern "C" void Release_Ignore_FileTypes(FILE_TYPE_NODE* pList) {
    while (pList != nullptr) {
        FILE_TYPE_NODE* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}
