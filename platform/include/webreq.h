// libwebreq: the request agent of a CGI program (parameters and the caller's session).
#pragma once

class O_CGI_AGENT_Impl;

// One agent per request. Parameters come from the query string (GET) or a url-encoded body
// of at most 64 KiB (POST); the first occurrence of a name wins. Texts handed out belong to
// the agent and live until it is destroyed.
class O_CGI_AGENT {
public:
    // iMode and iFlags are accepted for the platform's signature; every mode parses the request.
    O_CGI_AGENT(int iMode = 1, int iFlags = 0);
    ~O_CGI_AGENT();
    O_CGI_AGENT(const O_CGI_AGENT&) = delete;
    O_CGI_AGENT& operator=(const O_CGI_AGENT&) = delete;

    // 0 when the request names a live session (parameter `sid` or header X-Session-Id);
    // nonzero otherwise. A cookie alone never counts.
    int Revive_Session(int iMode);
    // 0 when the session revived last grants the app (its apps are "*" or name it); nonzero
    // when it does not or no session was revived.
    int Check_App_Access(const char* pszApp);
    // The parameter's decoded text, or null when the request lacks it.
    const char* Get_Param(const char* pszName);

    // The revived session's user name; empty until a session was revived.
    char m_szUser[64];

protected:
    int Revive_Session_For(int iMode, const char* pszApp);

private:
    O_CGI_AGENT_Impl* m_pImpl;
};

// The app-scoped agent: its session must also grant the named app.
class O_APP_CGI_AGENT : public O_CGI_AGENT {
public:
    O_APP_CGI_AGENT();
    int Revive_Session(int iMode, const char* pszApp);
};
