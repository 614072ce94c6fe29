// The one gate of both endpoints: the cross-site check, the session and the app's access.
#pragma once

#include <string_view>

class O_CGI_AGENT;

namespace gate {

// The app whose sessions may use both endpoints.
inline constexpr char kApp[] = "itunes-server";

// True when a browser says the request was made by another site, by the rule current web
// frameworks use: Sec-Fetch-Site "same-origin" or "none" passes and any other value is refused;
// without it, an Origin whose host[:port] is not the Host header is refused; a request with
// neither header (a command-line client) passes. A null pointer is a header not sent.
bool isCrossSite(const char* secFetchSite, const char* origin, const char* host);

// The same, for the CGI request of this process (HTTP_SEC_FETCH_SITE, HTTP_ORIGIN, HTTP_HOST).
bool isCrossSiteRequest();

// Decides whether the request may go on: not cross-site, a live session that grants the app.
// When it may not, the refusal answer (5001, or the short 5000) is written and false returned.
bool admit(O_CGI_AGENT& agent);

}  // namespace gate
