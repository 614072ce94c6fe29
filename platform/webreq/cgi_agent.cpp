// The request agent: a CGI request's url-encoded parameters and the caller's session.
#include "c_boundary.h"
#include "webreq.h"

#include <errno.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daap_paths.h"
#include "session_store.h"
#include "char_class.h"

namespace {

// Bodies and query strings beyond this are refused whole, never cut.
constexpr std::size_t kMaxEncodedSize = 64 * 1024;

// One decoded parameter. A bare `name` (no '=') has no value; `name=` has an empty one.
struct Param {
    std::string name;
    std::optional<std::string> value;
};
using Params = std::vector<Param>;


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

struct QueryListFree {
    void operator()(UriQueryListA* list) const { uriFreeQueryListA(list); }
};

// Appends the pairs of one url-encoded text in their order; false when the text is malformed.
bool appendPairs(std::string_view text, Params& out) {
    if (text.size() > kMaxEncodedSize || !isWellEncoded(text)) return false;
    if (text.empty()) return true;
    UriQueryListA* raw = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&raw, &count, text.data(), text.data() + text.size(), URI_TRUE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS)
        return false;
    std::unique_ptr<UriQueryListA, QueryListFree> list(raw);
    for (const UriQueryListA* item = list.get(); item != nullptr; item = item->next) {
        Param p;
        p.name = item->key != nullptr ? item->key : "";
        if (item->value != nullptr) p.value = std::string(item->value);
        out.push_back(std::move(p));
    }
    return true;
}

// CONTENT_LENGTH as a plain decimal number within the limit; nullopt otherwise.
std::optional<std::size_t> contentLength() {
    const char* text = std::getenv("CONTENT_LENGTH");
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    std::size_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(*p - '0');
        if (value > kMaxEncodedSize) return std::nullopt;
    }
    return value;
}

// Only url-encoded bodies are parameters; a missing type is taken as the form default.
bool isFormBody() {
    const char* type = std::getenv("CONTENT_TYPE");
    if (type == nullptr) return true;
    std::string_view media(type);
    media = media.substr(0, media.find(';'));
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

// Exactly CONTENT_LENGTH bytes of standard input; nullopt when fewer arrive. Read with read(2)
// so nothing beyond the body is taken from the descriptor.
std::optional<std::string> readBody(std::size_t length) {
    std::string body(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = read(STDIN_FILENO, &body[got], length - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return std::nullopt;
    }
    return body;
}

// The request's parameters: for POST the body's first, then the query string's, so the first
// occurrence of a name wins across both. Any refused part leaves the request without parameters.
Params parseRequest() {
    Params params;
    const char* method = std::getenv("REQUEST_METHOD");
    if (method != nullptr && std::strcmp(method, "POST") == 0) {
        const std::optional<std::size_t> length = contentLength();
        if (!length || !isFormBody()) return Params();
        const std::optional<std::string> body = readBody(*length);
        if (!body || !appendPairs(*body, params)) return Params();
    }
    const char* query = std::getenv("QUERY_STRING");
    if (query != nullptr && !appendPairs(query, params)) return Params();
    return params;
}

}  // namespace

class O_CGI_AGENT_Impl {
public:
    Params params;
    std::optional<session_store::Session> session;  // the revived session

    // The first pair of that name; a bare name answers null.
    const char* find(const char* name) const {
        for (const Param& p : params)
            if (p.name == name) return p.value ? p.value->c_str() : nullptr;
        return nullptr;
    }
};

O_CGI_AGENT::O_CGI_AGENT(int iMode, int iFlags) : m_szUser{}, m_pImpl(new (std::nothrow) O_CGI_AGENT_Impl) {
    if (m_pImpl == nullptr) return;
    try {
        m_pImpl->params = parseRequest();
    } catch (...) {
        m_pImpl->params.clear();
    }
}

O_CGI_AGENT::~O_CGI_AGENT() { delete m_pImpl; }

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
    m_pImpl->session.reset();
    if (pszApp != nullptr && pszApp[0] == '\0') return -EINVAL;
    try {
        const char* fromParam = Get_Param("sid");
        const char* fromHeader = std::getenv("HTTP_X_SESSION_ID");
        if (fromParam != nullptr && fromHeader != nullptr && std::strcmp(fromParam, fromHeader) != 0)
            return -EINVAL;
        const char* id = fromParam != nullptr ? fromParam : fromHeader;
        if (id == nullptr) return -ENOENT;

        const std::string dir = daap::resolve(daap::path::kSessionDir);
        if (dir.empty()) return -EINVAL;
        session_store::Session session;
        const int ret = session_store::readSession(dir, id, static_cast<long long>(std::time(nullptr)), session);
        if (ret != 0) return ret;
        if (pszApp != nullptr && !session_store::grantsApp(session, pszApp)) return -EPERM;
        if (session.user.size() >= sizeof m_szUser) return -EBADMSG;
        std::memcpy(m_szUser, session.user.c_str(), session.user.size() + 1);
        m_pImpl->session = std::move(session);
        return 0;
    } catch (...) {
        return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
    }
}

int O_CGI_AGENT::Check_App_Access(const char* pszApp) {
    if (m_pImpl == nullptr || !m_pImpl->session || pszApp == nullptr || pszApp[0] == '\0') return -EPERM;
    return session_store::grantsApp(*m_pImpl->session, pszApp) ? 0 : -EPERM;
}

O_APP_CGI_AGENT::O_APP_CGI_AGENT() : O_CGI_AGENT(1, 0) {}

int O_APP_CGI_AGENT::Revive_Session(int iMode, const char* pszApp) {
    if (pszApp == nullptr) return -EINVAL;
    return Revive_Session_For(iMode, pszApp);
}
