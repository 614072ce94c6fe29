// The request agent: a CGI request's url-encoded parameters and the caller's session.
#include "webreq.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "c_owners.h"
#include "char_class.h"
#include "daap_paths.h"
#include "root_path.h"
#include "session_store.h"

namespace {

// Bodies and query strings beyond this are refused whole, never cut.
constexpr std::size_t kMaxEncodedSize = 64 * 1024;

// A '%' must start a two-digit escape, and no byte, raw or escaped, may be NUL: uriparser would
// keep a broken escape as it stands and a NUL would silently cut the C text the callers see.
// Either way the request is not what its sender meant, so it is refused.
bool isWellEncoded(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return false;
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !daap::isHexDigit(text[i + 1]) || !daap::isHexDigit(text[i + 2])) return false;
        if (text[i + 1] == '0' && text[i + 2] == '0') return false;
        i += 2;
    }
    return true;
}

// The decoded pairs of one url-encoded text, in their order, as uriparser hands them out: a bare
// `name` (no '=') has a null value, `name=` an empty one. Null for an empty text.
struct Pairs {
    UriQueryListA* list = nullptr;

    Pairs() = default;
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;
    ~Pairs() { clear(); }

    void clear() {
        if (list != nullptr) uriFreeQueryListA(list);
        list = nullptr;
    }

    // Decodes `text` into the pairs; false, holding none, when it is malformed.
    bool parse(std::string_view text) {
        clear();
        if (text.size() > kMaxEncodedSize || !isWellEncoded(text)) return false;
        if (text.empty()) return true;
        int count = 0;
        if (uriDissectQueryMallocExA(&list, &count, text.data(), text.data() + text.size(), URI_TRUE,
                                     URI_BR_DONT_TOUCH) != URI_SUCCESS) {
            list = nullptr;
            return false;
        }
        return true;
    }

    // The first pair named `name`: true and its value (null for a bare name) when there is one.
    bool find(const char* name, const char*& value) const {
        for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
            if (item->key != nullptr && std::strcmp(item->key, name) == 0) {
                value = item->value;
                return true;
            }
        }
        return false;
    }
};

// CONTENT_LENGTH as a plain decimal number within the limit; false otherwise.
bool contentLength(std::size_t& out) {
    const char* text = std::getenv("CONTENT_LENGTH");
    if (text == nullptr || text[0] == '\0') return false;
    std::size_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::size_t>(*p - '0');
        if (value > kMaxEncodedSize) return false;
    }
    out = value;
    return true;
}

// Only url-encoded bodies are parameters; a missing type is taken as the form default.
bool isFormBody() {
    const char* type = std::getenv("CONTENT_TYPE");
    if (type == nullptr) return true;
    std::string_view media(type);
    const std::size_t semicolon = media.find(';');
    if (semicolon != std::string_view::npos) media = std::string_view(media.data(), semicolon);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    static constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    if (media.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < media.size(); ++i) {
        char c = media[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kForm[i]) return false;
    }
    return true;
}

// Exactly `length` bytes of standard input into body (length + 1 bytes); false when fewer
// arrive. Read with read(2) so nothing beyond the body is taken from the descriptor.
bool readBody(char* body, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = read(STDIN_FILENO, body + got, length - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

}  // namespace

class O_CGI_AGENT_Impl {
public:
    Pairs body;   // a POST's body, searched first
    Pairs query;  // the query string
    bool revived = false;
    session_store::Session session;  // the revived session, when `revived`

    // The request's parameters: for POST the body's first, then the query string's, so the
    // first occurrence of a name wins across both. Any refused part leaves the request without
    // parameters.
    void parseRequest() {
        if (!parseParts()) {
            body.clear();
            query.clear();
        }
    }

    // The first pair of that name; a bare name answers null.
    const char* find(const char* name) const {
        const char* value = nullptr;
        if (body.find(name, value) || query.find(name, value)) return value;
        return nullptr;
    }

private:
    bool parseParts() {
        const char* method = std::getenv("REQUEST_METHOD");
        if (method != nullptr && std::strcmp(method, "POST") == 0) {
            std::size_t length = 0;
            if (!contentLength(length) || !isFormBody()) return false;
            daap::CText text(static_cast<char*>(std::malloc(length + 1)));
            if (text == nullptr || !readBody(text.get(), length) || !body.parse(std::string_view(text.get(), length)))
                return false;
        }
        const char* queryString = std::getenv("QUERY_STRING");
        return queryString == nullptr || query.parse(queryString);
    }
};

// The agent's state lives in malloc'd memory: the library carries no C++ runtime to call on.
O_CGI_AGENT::O_CGI_AGENT(int iMode, int iFlags) : m_szUser{}, m_pImpl(nullptr) {
    void* memory = std::malloc(sizeof(O_CGI_AGENT_Impl));
    if (memory == nullptr) return;
    m_pImpl = new (memory) O_CGI_AGENT_Impl;
    m_pImpl->parseRequest();
}

O_CGI_AGENT::~O_CGI_AGENT() {
    if (m_pImpl == nullptr) return;
    m_pImpl->~O_CGI_AGENT_Impl();
    std::free(m_pImpl);
}

const char* O_CGI_AGENT::Get_Param(const char* pszName) {
    if (m_pImpl == nullptr || pszName == nullptr || pszName[0] == '\0') return nullptr;
    return m_pImpl->find(pszName);
}

int O_CGI_AGENT::Revive_Session(int iMode) { return Revive_Session_For(iMode, nullptr); }

// 0 when the session is live (and, with pszApp, grants that app); a negated errno otherwise.
// The id comes from parameter `sid` or header X-Session-Id; when both are sent they must agree,
// so neither can quietly override the other. Cookies are never read.
int O_CGI_AGENT::Revive_Session_For(int iMode, const char* pszApp) {
    std::memset(m_szUser, 0, sizeof m_szUser);
    if (m_pImpl == nullptr) return -ENOMEM;
    m_pImpl->revived = false;
    if (pszApp != nullptr && pszApp[0] == '\0') return -EINVAL;
    const char* fromParam = Get_Param("sid");
    const char* fromHeader = std::getenv("HTTP_X_SESSION_ID");
    if (fromParam != nullptr && fromHeader != nullptr && std::strcmp(fromParam, fromHeader) != 0) return -EINVAL;
    const char* id = fromParam != nullptr ? fromParam : fromHeader;
    if (id == nullptr) return -ENOENT;

    char dir[PATH_MAX];
    int ret = daap::resolveInto(daap::path::kSessionDir, dir, sizeof dir);
    // A store path too long for any file call: a bad id is still named first, as reading would.
    if (ret == -ENAMETOOLONG) return session_store::isValidId(id) ? -ENAMETOOLONG : -EINVAL;
    if (ret < 0) return -EINVAL;
    session_store::Session& session = m_pImpl->session;
    ret = session_store::readSession(std::string_view(dir, static_cast<std::size_t>(ret)), id,
                                     static_cast<long long>(std::time(nullptr)), session);
    if (ret != 0) return ret;
    if (pszApp != nullptr && !session_store::grantsApp(session, pszApp)) return -EPERM;
    if (session.user.size() >= sizeof m_szUser) return -EBADMSG;
    std::memcpy(m_szUser, session.user.data(), session.user.size());
    m_pImpl->revived = true;
    return 0;
}

int O_CGI_AGENT::Check_App_Access(const char* pszApp) {
    if (m_pImpl == nullptr || !m_pImpl->revived || pszApp == nullptr || pszApp[0] == '\0') return -EPERM;
    return session_store::grantsApp(m_pImpl->session, pszApp) ? 0 : -EPERM;
}

O_APP_CGI_AGENT::O_APP_CGI_AGENT() : O_CGI_AGENT(1, 0) {}

int O_APP_CGI_AGENT::Revive_Session(int iMode, const char* pszApp) {
    if (pszApp == nullptr) return -EINVAL;
    return Revive_Session_For(iMode, pszApp);
}
