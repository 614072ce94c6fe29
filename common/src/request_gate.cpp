// The one gate of both endpoints: the cross-site check, the session and the app's access.
#include "request_gate.h"

#include <cstdlib>
#include <cstring>

#include "answer.h"
#include "answer_errors.h"
#include "webreq.h"

namespace gate {

namespace {

// The host[:port] of an Origin header ("scheme://host[:port]"), as a URL parser reads the
// authority: up to the first '/', '?' or '#', after any user part. Empty when it has none,
// as for the opaque origin "null".
std::string_view originAuthority(std::string_view origin) {
    const std::size_t scheme = origin.find("://");
    if (scheme == std::string_view::npos) return std::string_view();
    std::string_view rest = origin.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = rest.rfind('@');
    return at == std::string_view::npos ? rest : rest.substr(at + 1);
}

}  // namespace

bool isCrossSite(const char* secFetchSite, const char* origin, const char* host) {
    if (secFetchSite != nullptr && secFetchSite[0] != '\0') {
        const std::string_view site(secFetchSite);
        return site != "same-origin" && site != "none";
    }
    if (origin == nullptr || origin[0] == '\0') return false;
    const std::string_view authority = originAuthority(origin);
    return authority.empty() || host == nullptr || authority != std::string_view(host);
}

bool isCrossSiteRequest() {
    return isCrossSite(std::getenv("HTTP_SEC_FETCH_SITE"), std::getenv("HTTP_ORIGIN"), std::getenv("HTTP_HOST"));
}

bool admit(O_CGI_AGENT& agent) {
    // Checked before the session: a page of another site must not learn whether the id it
    // carries is live.
    if (isCrossSiteRequest()) {
        answer::error(answer::err::kCrossSite);
        return false;
    }
    if (agent.Revive_Session(0) != 0 || agent.Check_App_Access(kApp) != 0) {
        answer::shortFailure(answer::err::kSessionRefused);
        return false;
    }
    return true;
}

}  // namespace gate
