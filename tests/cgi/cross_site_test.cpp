// Requests that a browser made for a page of another site are refused by both endpoints.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "lighttpd.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::curlFetch;
using testing_support::curlPath;
using testing_support::errorAnswer;
using testing_support::Fetched;
using testing_support::Lighttpd;
using testing_support::lighttpdPath;
using testing_support::runCgi;
using testing_support::TempRoot;

namespace {

// The configuration ignores one file type, .db, so an allowed get_ignore_type answers
// kTypesAnswer, which lists exactly that type. A refused request gets kCrossSite instead.
const std::string kConf = "library {\n\tfiletypes_ignore = { \".db\" }\n}\n";
const std::string kTypesAnswer = "{ \"success\": true, \"file_type\": [{\"type\": \".db\"}] }\n";
// This is what daaplogdl's body must be, byte for byte, when a case is allowed through.
const std::string kLog = "[1] scan done\n[2] 12 songs\n";
// Both endpoints refuse with this same body, so one expected string serves daapadmin and daaplogdl
// alike.
const std::string kCrossSite = errorAnswer(5001, "The request came from another site");
// An allowed request without a session gets code 5000. That is how the tests tell "passed the site
// check" apart from "refused as foreign".
const std::string kNoSession = "{ \"success\": false, \"error_code\": 5000 }\n";

// Headers as the browser sends them; null is a header not sent.
struct HeaderCase {
    const char* what;
    const char* fetchSite;
    const char* origin;
    const char* host;
    // When true, both endpoints must answer kCrossSite; when false, they must give their normal
    // answer.
    bool refused;
};

// From these cases: a non-empty Sec-Fetch-Site decides alone, and only the exact, case-sensitive
// values same-origin and none pass. When it is absent or empty, Origin decides. Origin passes only
// if its host and port equal Host exactly, under either http or https, and any path is ignored. A
// missing Host, the opaque "null", or any other host or port is refused. With neither header, the
// request passes.
const HeaderCase kHeaderCases[] = {
    {"neither header (a command-line client)", nullptr, nullptr, "nas:8080", false},
    {"same-origin", "same-origin", nullptr, "nas:8080", false},
    {"none (typed into the address bar)", "none", nullptr, "nas:8080", false},
    {"same-site is another origin", "same-site", nullptr, "nas:8080", true},
    {"cross-site", "cross-site", nullptr, "nas:8080", true},
    {"an unknown value", "SAME-ORIGIN", nullptr, "nas:8080", true},
    {"same-origin wins over a foreign Origin", "same-origin", "http://evil.example", "nas:8080", false},
    {"cross-site wins over a matching Origin", "cross-site", "http://nas:8080", "nas:8080", true},
    {"an empty Sec-Fetch-Site counts as none sent", "", "http://evil.example", "nas:8080", true},
    {"Origin matching Host", nullptr, "http://nas:8080", "nas:8080", false},
    {"Origin matching Host over https", nullptr, "https://nas:8080", "nas:8080", false},
    {"Origin of another port", nullptr, "http://nas:8081", "nas:8080", true},
    {"Origin without the port Host names", nullptr, "http://nas", "nas:8080", true},
    {"Origin of another host", nullptr, "http://evil.example:8080", "nas:8080", true},
    {"Origin whose host only starts like Host's", nullptr, "http://nas:8080.evil.example", "nas:8080", true},
    {"an opaque Origin", nullptr, "null", "nas:8080", true},
    {"Origin without Host", nullptr, "http://nas:8080", nullptr, true},
    {"Origin with a path still names its host", nullptr, "http://nas:8080/x", "nas:8080", false},
};

// Headers reach a CGI program as HTTP_-prefixed environment variables. A null field leaves the
// variable out, but an empty string still sets it, which is how the empty Sec-Fetch-Site case
// differs from an absent one.
std::map<std::string, std::string> headerEnv(const HeaderCase& c) {
    std::map<std::string, std::string> env;
    if (c.fetchSite) env["HTTP_SEC_FETCH_SITE"] = c.fetchSite;
    if (c.origin) env["HTTP_ORIGIN"] = c.origin;
    if (c.host) env["HTTP_HOST"] = c.host;
    return env;
}

// Each case gets a fresh root and session, so one case's outcome cannot carry into the next.
TEST(CrossSite, BothEndpointsDecideEachHeaderCaseAlike) {
    for (const HeaderCase& c : kHeaderCases) {
        TempRoot root;
        root.write(daap::path::kConf, kConf);
        root.write(daap::path::kAppLog, kLog);
        const std::string sid = root.newSession();
        const auto env = headerEnv(c);

        // daapadmin is asked by GET with the session in the query string. daaplogdl below is asked
        // by POST with it in the body, so both methods meet the check.
        CgiResult admin = runCgi("daapadmin", "GET", "act=get_ignore_type&sid=" + sid, "", env);
        EXPECT_EQ(c.refused ? kCrossSite : kTypesAnswer, admin.body) << c.what;

        CgiResult logdl = runCgi("daaplogdl", "POST", "", "act=get_log&sid=" + sid, env);
        EXPECT_EQ(c.refused ? kCrossSite : kLog, logdl.body) << c.what;
        // Content-Disposition appears only when the log is actually handed out as a download. A
        // refusal must carry none.
        EXPECT_EQ(c.refused, logdl.header.find("Content-Disposition") == std::string::npos) << c.what;
    }
}

// The refusal comes before the session is looked at: another site learns nothing of the id it
// holds, and a live id is no way past the check.
TEST(CrossSite, IsDecidedBeforeTheSession) {
    struct Case {
        const char* what;
        bool liveSession;
        const char* fetchSite;
        std::string answer;
    } cases[] = {
        {"foreign request, no session", false, "cross-site", kCrossSite},
        {"foreign request, live session", true, "cross-site", kCrossSite},
        {"own page, no session", false, "same-origin", kNoSession},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, kConf);
        root.write(daap::path::kAppLog, kLog);
        // Without a live session, the query carries no sid at all.
        const std::string sid = c.liveSession ? "&sid=" + root.newSession() : "";
        const std::map<std::string, std::string> env = {{"HTTP_SEC_FETCH_SITE", c.fetchSite}};
        // The third case shows that an allowed request then reaches the session check and gets
        // 5000. In the first two cases, 5001 appears whether or not the sid is live.
        EXPECT_EQ(c.answer, runCgi("daapadmin", "GET", "act=get_ignore_type" + sid, "", env).body) << c.what;
        EXPECT_EQ(c.answer, runCgi("daaplogdl", "GET", "act=get_log" + sid, "", env).body) << c.what;
    }
}

// What the attack did: a change by an image's GET or a form's POST from another site.
TEST(CrossSite, AForeignChangeChangesNothing) {
    struct Case {
        const char* what;
        const char* method;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"img GET", "GET", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}},
        {"form POST from an older browser", "POST", {{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_HOST", "nas"}}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // The app and server files are laid out so that an accepted edit_ignore_type would have
        // something to change and start. An untouched configuration and an absent pid file then
        // show that nothing ran.
        root.installApp();
        root.installServerDouble();
        root.write(daap::path::kConf, kConf);
        const std::string request = "act=edit_ignore_type&types=.x&sid=" + root.newSession();
        const bool get = std::string(c.method) == "GET";
        // A GET carries the request in the query string, and a POST carries it in the body with an
        // empty query.
        CgiResult r = runCgi("daapadmin", c.method, get ? request : "", get ? "" : request, c.env);
        EXPECT_EQ(kCrossSite, r.body) << c.what;
        // The configuration must read back byte for byte as written, so .x was not added.
        EXPECT_EQ(kConf, root.read(daap::path::kConf)) << c.what;
        EXPECT_FALSE(root.exists(daap::path::kPidFile)) << c.what << ": no server started";
    }
}

// The same header cases through a real web server, as curl sends them. lighttpd passes the
// request's own Host, so the matching Origin is the server's address.
TEST(CrossSite, ThroughLighttpd) {
    // Without either tool the test is skipped rather than failed.
    if (lighttpdPath().empty() || curlPath().empty())
        GTEST_SKIP() << "lighttpd or curl is not installed (scripts/deps installs both)";
    TempRoot root;
    root.write(daap::path::kConf, kConf);
    root.write(daap::path::kAppLog, kLog);
    const std::string work = root.dir() + "/httpd";
    auto server = std::make_unique<Lighttpd>(work, root.dir());
    ASSERT_TRUE(server->running()) << "lighttpd did not start:\n" << server->errorLog();
    const std::string self = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string sid = root.newSession();

    struct Case {
        const char* what;
        std::vector<std::string> headers;
        bool refused;
    } cases[] = {
        {"curl as it is", {}, false},
        {"same-origin", {"Sec-Fetch-Site: same-origin"}, false},
        {"none", {"Sec-Fetch-Site: none"}, false},
        {"same-site", {"Sec-Fetch-Site: same-site"}, true},
        {"cross-site", {"Sec-Fetch-Site: cross-site"}, true},
        {"own Origin", {"Origin: " + self}, false},
        {"foreign Origin", {"Origin: http://evil.example"}, true},
        {"Origin of another port", {"Origin: http://127.0.0.1:1"}, true},
        {"opaque Origin", {"Origin: null"}, true},
        {"Host changed to match a foreign Origin", {"Origin: http://evil.example", "Host: evil.example"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        // Each header becomes its own "-H" argument to curl. An empty list leaves curl's own
        // headers unchanged.
        for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
        Fetched admin = curlFetch(server->url("daapadmin", "act=get_ignore_type&sid=" + sid), args, work + "/answer");
        EXPECT_EQ(0, admin.curlStatus) << c.what;
        // A refusal is still status 200; the refusal is told only by the JSON body.
        EXPECT_EQ("200", admin.headers[":status"]) << c.what;
        EXPECT_EQ(c.refused ? kCrossSite : kTypesAnswer, admin.body) << c.what;

        // The GET's header arguments are copied and --data is added, which turns the request into
        // a form POST with the action and sid in its body.
        std::vector<std::string> post = args;
        post.insert(post.end(), {"--data", "act=get_log&sid=" + sid});
        Fetched logdl = curlFetch(server->url("daaplogdl"), post, work + "/download");
        EXPECT_EQ(0, logdl.curlStatus) << c.what;
        EXPECT_EQ(c.refused ? kCrossSite : kLog, logdl.body) << c.what;
        // The header map's keys are lowercase here; exactly one content-disposition appears only
        // on an allowed download.
        EXPECT_EQ(c.refused ? 0u : 1u, logdl.headers.count("content-disposition")) << c.what;
    }
    server.reset();  // before the root, which holds its folder
}

}  // namespace
