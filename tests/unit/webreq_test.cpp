// The request agent: parameter decoding for GET and POST, and session revival, run in process.
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "test_root.h"
#include "session_store.h"
#include "webreq.h"

using testing_support::TempRoot;

namespace {

// Every CGI variable the tests touch. Request saves, clears and restores each one, so one case's
// settings never reach the next.
const char* const kCgiVars[] = {"REQUEST_METHOD", "QUERY_STRING",      "CONTENT_LENGTH",
                                "CONTENT_TYPE",   "HTTP_X_SESSION_ID", "HTTP_COOKIE"};

// One CGI request in this process: the variables set as given (the others unset) and standard
// input reading from a file that holds the body. Everything is put back on destruction.
using Vars = std::map<std::string, std::string>;

// Sets the process environment and standard input for one request while it lives; agents built in
// its lifetime read that request.
class Request {
public:
    // Order matters: every listed variable is cleared before the given ones are set, so any
    // variable not in vars is surely unset. The body is then placed behind standard input.
    explicit Request(const std::map<std::string, std::string>& vars, const std::string& body = "") {
        for (const char* name : kCgiVars) {
            // Only variables present beforehand are saved, so the destructor restores exactly
            // those.
            if (const char* old = std::getenv(name)) m_saved[name] = old;
            unsetenv(name);
        }
        for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
        std::string tmpl = testing_support::tempTemplate("webreq-body.");
        // mkstemp fills in the template's trailing characters in place, hence the writable data().
        m_bodyFd = mkstemp(tmpl.data());
        if (m_bodyFd < 0) throw std::runtime_error("mkstemp");
        // Unlinked at once: the file lives on through the descriptor and leaves nothing on disk.
        unlink(tmpl.c_str());
        // An empty body writes nothing, so the agent reads end-of-file straight away.
        if (!body.empty() && write(m_bodyFd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
            throw std::runtime_error("write body");
        // Rewound so the agent reads from the body's first byte and bodyOffset counts from 0.
        lseek(m_bodyFd, 0, SEEK_SET);
        m_savedStdin = dup(STDIN_FILENO);
        // dup2 makes standard input share the body descriptor's file offset, which is how
        // bodyOffset sees how far the agent read.
        dup2(m_bodyFd, STDIN_FILENO);
    }
    // Standard input is put back before the body descriptor is closed; then every listed variable
    // is cleared and the saved ones are set again.
    ~Request() {
        dup2(m_savedStdin, STDIN_FILENO);
        close(m_savedStdin);
        close(m_bodyFd);
        for (const char* name : kCgiVars) unsetenv(name);
        for (const auto& [k, v] : m_saved) setenv(k.c_str(), v.c_str(), 1);
    }
    // How far the agent read into the body.
    off_t bodyOffset() const { return lseek(m_bodyFd, 0, SEEK_CUR); }

private:
    // The values the listed variables had before this request, by name.
    std::map<std::string, std::string> m_saved;
    int m_bodyFd = -1;
    // Copy of the original standard input, held until the destructor puts it back.
    int m_savedStdin = -1;
};

using Expect = std::vector<std::pair<const char*, std::optional<std::string>>>;

// nullopt means the name must read as absent (null); otherwise the text must match exactly.
void expectParams(O_CGI_AGENT& agent, const Expect& expected) {
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(std::string("parameter ") + name);
        const char* got = agent.Get_Param(name);
        if (!value) {
            EXPECT_EQ(got, nullptr) << "got \"" << (got ? got : "") << "\"";
        } else {
            // A null result ends this call, so later names in the same list go unchecked for that
            // case.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), *value);
        }
    }
}

// Short spelling for "no value" in Expect lists.
const std::nullopt_t kAbsent = std::nullopt;

// ---- GET ----

struct GetCase {
    std::string query;
    Expect expected;
};

TEST(AgentParams, DecodesTheQueryString) {
    // Names and values are both decoded, "+" as a space and %2B as a plus. A value runs to the
    // next "&", so "a=b=c" gives "b=c". The first occurrence of a name decides, even a bare name
    // without "=", which reads as absent. Empty pieces and an empty name are skipped, and names
    // match case-sensitively.
    const GetCase cases[] = {
        {"act=start_server", {{"act", "start_server"}, {"sid", kAbsent}}},
        {"libname=My%20Music%21&libpassword=p%26ss%3Dw", {{"libname", "My Music!"}, {"libpassword", "p&ss=w"}}},
        {"types=1+2%2B3", {{"types", "1 2+3"}}},
        {"na%6De+x=v", {{"name x", "v"}}},
        {"devname=%C3%A9t%C3%A9", {{"devname", "\xc3\xa9t\xc3\xa9"}}},
        {"dirpath=%2FMusic%2F..%2Fetc", {{"dirpath", "/Music/../etc"}}},
        {"index=%0A5", {{"index", "\n5"}}},
        {"a=b=c", {{"a", "b=c"}}},
        // The first occurrence of a name wins, also against a later one meant to override it.
        {"act=stop_server&act=start_server", {{"act", "stop_server"}}},
        // `a=` is an empty text; a bare `a` carries no value and reads as absent.
        {"a=&b", {{"a", ""}, {"b", kAbsent}}},
        {"a&a=x", {{"a", kAbsent}}},
        {"a=x&a", {{"a", "x"}}},
        {"&&=v&act=x&", {{"act", "x"}, {"", kAbsent}}},
        {"ACT=x", {{"act", kAbsent}, {"ACT", "x"}}},
        {"", {{"act", kAbsent}}},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE("query " + c.query);
        Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}});
        // The parameters are available as soon as the agent is constructed, with no other call.
        O_CGI_AGENT agent(1, 0);
        expectParams(agent, c.expected);
    }
}

TEST(AgentParams, MalformedOrOversizedQueryLeavesNoParameters) {
    // Each query has a good act before its flaw. A bad escape, an escaped NUL or a query this long
    // leaves no parameters at all, act included.
    const std::string queries[] = {
        "act=start_server&x=%zz",
        "act=start_server&x=%4",
        "act=start_server&x=%",
        "act=start_server&x=%4g",
        // An escaped NUL would cut the text short without anyone noticing.
        "act=start_server&dirpath=%2FMusic%00%2F..%2Fetc",
        "act=start_server&pad=" + std::string(64 * 1024, 'a'),
    };
    for (const std::string& q : queries) {
        SCOPED_TRACE("query " + q.substr(0, 60));
        Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", q}});
        O_CGI_AGENT agent(1, 0);
        EXPECT_EQ(agent.Get_Param("act"), nullptr);
    }
}

TEST(AgentParams, TextsStayValidUntilTheAgentEnds) {
    // Several lookups, one of a missing name, come before the first two texts are checked, so
    // earlier pointers must survive later calls.
    Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "act=get_dirs&dirpath=%2Fa&lines=10"}});
    O_APP_CGI_AGENT agent;
    const char* act = agent.Get_Param("act");
    const char* dir = agent.Get_Param("dirpath");
    agent.Get_Param("lines");
    agent.Get_Param("missing");
    ASSERT_NE(act, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(act, "get_dirs");
    EXPECT_STREQ(dir, "/a");
    // A null name is answered with null.
    EXPECT_EQ(agent.Get_Param(nullptr), nullptr);
}

// ---- POST ----

struct PostCase {
    const char* label;
    // The case's own variables; the loop adds the method, so the table holds only what differs.
    std::map<std::string, std::string> vars;  // REQUEST_METHOD=POST is added
    std::string body;
    Expect expected;
};

const char kForm[] = "application/x-www-form-urlencoded";

// Builds a body of exactly total bytes starting with act=big; total must be at least the 12 bytes
// of head. E.g. sized(65536) is head plus 65524 'p's.
std::string sized(size_t total) {
    const std::string head = "act=big&pad=";
    return head + std::string(total - head.size(), 'p');
}

TEST(AgentParams, DecodesAUrlEncodedBody) {
    // CONTENT_LENGTH must be plain digits, in range and no more than the bytes sent, and the body
    // at most 64 KiB. A missing type passes, and the form type matches in any letter case, with
    // parameters after ";". Body parameters come before the query's, so act=b beats act=q while
    // sid still comes from the query. Any refusal, even a flaw in the query alone, leaves no
    // parameters from either source.
    const PostCase cases[] = {
        {"plain body", {{"CONTENT_LENGTH", "25"}, {"CONTENT_TYPE", kForm}}, "act=set_infor&libname=A+B", {{"act", "set_infor"}, {"libname", "A B"}}},
        {"body before query string",
         {{"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", kForm}, {"QUERY_STRING", "act=q&sid=s1"}},
         "act=b",
         {{"act", "b"}, {"sid", "s1"}}},
        {"type with charset", {{"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", "application/x-www-form-urlencoded; charset=UTF-8"}}, "act=b", {{"act", "b"}}},
        {"type in capitals", {{"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", "Application/X-WWW-Form-Urlencoded"}}, "act=b", {{"act", "b"}}},
        {"no type", {{"CONTENT_LENGTH", "5"}}, "act=b", {{"act", "b"}}},
        {"empty body, query string used", {{"CONTENT_LENGTH", "0"}, {"QUERY_STRING", "act=q"}}, "", {{"act", "q"}}},
        {"body of exactly 64 KiB", {{"CONTENT_LENGTH", "65536"}, {"CONTENT_TYPE", kForm}}, sized(65536), {{"act", "big"}}},
        // Refusals: the request then has no parameters at all, query string included.
        {"body over 64 KiB", {{"CONTENT_LENGTH", "65537"}, {"CONTENT_TYPE", kForm}, {"QUERY_STRING", "act=q"}}, sized(65537), {{"act", kAbsent}}},
        {"length beyond the body", {{"CONTENT_LENGTH", "40"}, {"QUERY_STRING", "sid=s1"}}, "act=start_server", {{"act", kAbsent}, {"sid", kAbsent}}},
        {"no length", {{"QUERY_STRING", "sid=s1"}}, "act=b", {{"act", kAbsent}, {"sid", kAbsent}}},
        {"empty length", {{"CONTENT_LENGTH", ""}}, "act=b", {{"act", kAbsent}}},
        {"negative length", {{"CONTENT_LENGTH", "-5"}}, "act=b", {{"act", kAbsent}}},
        {"signed length", {{"CONTENT_LENGTH", "+5"}}, "act=b", {{"act", kAbsent}}},
        {"length with text", {{"CONTENT_LENGTH", "5 "}}, "act=b", {{"act", kAbsent}}},
        {"huge length", {{"CONTENT_LENGTH", "99999999999999999999999"}}, "act=b", {{"act", kAbsent}}},
        {"not a form", {{"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", "text/plain"}}, "act=b", {{"act", kAbsent}}},
        {"malformed escape in body", {{"CONTENT_LENGTH", "13"}, {"QUERY_STRING", "sid=s1"}}, "act=b&x=%G1zz", {{"act", kAbsent}, {"sid", kAbsent}}},
        {"malformed query with good body", {{"CONTENT_LENGTH", "5"}, {"QUERY_STRING", "x=%"}}, "act=b", {{"act", kAbsent}}},
        // A raw NUL would cut the value short as an escaped one would.
        {"raw NUL in body", {{"CONTENT_LENGTH", "24"}, {"CONTENT_TYPE", kForm}}, std::string("act=start_server\0x&sid=1", 24), {{"act", kAbsent}, {"sid", kAbsent}}},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto vars = c.vars;
        // The case's variables are copied, so the method can be added without changing the
        // constant table.
        vars["REQUEST_METHOD"] = "POST";
        Request req(vars, c.body);
        O_CGI_AGENT agent(1, 0);
        expectParams(agent, c.expected);
    }
}

TEST(AgentParams, ReadsExactlyTheAnnouncedLength) {
    // A length shorter than what is sent: the rest is neither read nor taken as parameters.
    Request req(Vars{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}, {"CONTENT_TYPE", kForm}}, "act=abc&x=1");
    O_CGI_AGENT agent(1, 0);
    // Five bytes announced give "act=a"; the rest of the body is never seen.
    expectParams(agent, {{"act", "a"}, {"x", kAbsent}});
    // The shared offset shows exactly 5 bytes were consumed.
    EXPECT_EQ(req.bodyOffset(), 5);
}

TEST(AgentParams, GetIgnoresAnyBody) {
    // A GET with a length and a body: only the query string is parsed.
    Request req(Vars{{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "5"}, {"QUERY_STRING", "sid=s1"}}, "act=b");
    O_CGI_AGENT agent(1, 0);
    expectParams(agent, {{"act", kAbsent}, {"sid", "s1"}});
    // Offset 0: the body was not read at all.
    EXPECT_EQ(req.bodyOffset(), 0);
}

// ---- sessions ----

constexpr char kApp[] = "itunes-server";

// Full path of an id's file in the store under this root.
std::string sessionPath(const TempRoot& root, const std::string& id) {
    return root.path(std::string(daap::path::kSessionDir) + "/" + id);
}

// The mode defaults to 0600 (owner only), which the store accepts; cases pass other modes to test
// the permission rules.
void writeSession(const TempRoot& root, const std::string& id, const std::string& body, int mode = 0600) {
    root.write(std::string(daap::path::kSessionDir) + "/" + id, body, mode);
}

// A session one hour from expiring, with the three lines the store reads: user, expires and apps.
std::string liveBody(const std::string& user, const std::string& apps) {
    return "user=" + user + "\nexpires=" + std::to_string(time(nullptr) + 3600) + "\napps=" + apps + "\n";
}

// Where the id travels: the sid parameter, the X-Session-Id header, both carrying the same id, a
// cookie only, or nowhere.
enum class Via { Param, Header, Both, Cookie, None };

struct SessionCase {
    const char* label;
    // Lays out the store and answers the id to send.
    std::string (*setup)(const TempRoot&);
    Via via;
    // Null selects the one-argument revival, which does not look at apps, as the plain-form cases
    // show.
    const char* app;  // null: the plain form O_CGI_AGENT::Revive_Session
    int ret;
    const char* user;  // expected m_szUser when ret == 0
};

// 40 characters, inside the accepted id lengths of 32 to 128.
std::string id40(char fill = 'A') { return std::string(39, fill) + "z"; }

// Returns the id of the file written here (user admin, apps "*"), not the one from newSession.
std::string adminStar(const TempRoot& r) {
    r.newSession("admin", "*");
    const std::string id = id40('S');
    writeSession(r, id, liveBody("admin", "*"));
    return id;
}

// A live session of user bob whose apps line is exactly apps.
std::string withApps(const TempRoot& r, const std::string& apps) {
    const std::string id = id40('P');
    writeSession(r, id, liveBody("bob", apps));
    return id;
}

// A session file whose whole text is body, for malformed or expired contents.
std::string withBody(const TempRoot& r, const std::string& body) {
    const std::string id = id40('B');
    writeSession(r, id, body);
    return id;
}

// Ids of 32 to 128 characters are taken. Shorter, longer, with a dash or with "../" gives -EINVAL
// even when a file by that name exists; a missing file or store gives -ENOENT. A session is
// expired from its "expires" second on. Values of up to 18 digits count as future, and 19 digits
// are malformed. The apps list must hold the app as a whole element or be "*" alone.
const SessionCase kSessionCases[] = {
    {"admin by parameter", adminStar, Via::Param, kApp, 0, "admin"},
    {"admin by header", adminStar, Via::Header, kApp, 0, "admin"},
    {"same id both ways", adminStar, Via::Both, kApp, 0, "admin"},
    {"plain form", adminStar, Via::Param, nullptr, 0, "admin"},
    {"cookie only", adminStar, Via::Cookie, kApp, -ENOENT, nullptr},
    {"no id", adminStar, Via::None, kApp, -ENOENT, nullptr},
    {"id of 32", [](const TempRoot& r) { std::string id(32, 'q'); writeSession(r, id, liveBody("u32", "*")); return id; }, Via::Param, kApp, 0, "u32"},
    {"id of 128", [](const TempRoot& r) { std::string id(128, 'Q'); writeSession(r, id, liveBody("u128", "*")); return id; }, Via::Param, kApp, 0, "u128"},
    {"id of 31 with its file present", [](const TempRoot& r) { std::string id(31, 'q'); writeSession(r, id, liveBody("x", "*")); return id; }, Via::Param, kApp, -EINVAL, nullptr},
    {"id of 129 with its file present", [](const TempRoot& r) { std::string id(129, 'q'); writeSession(r, id, liveBody("x", "*")); return id; }, Via::Header, kApp, -EINVAL, nullptr},
    {"id with a dash, file present", [](const TempRoot& r) { std::string id = id40() + "-x"; writeSession(r, id, liveBody("x", "*")); return id; }, Via::Param, kApp, -EINVAL, nullptr},
    {"id climbing out of the store", [](const TempRoot& r) { r.write("/var/run/" + id40(), liveBody("x", "*"), 0600); r.mkdirs(daap::path::kSessionDir); return "../" + id40(); }, Via::Param, kApp, -EINVAL, nullptr},
    {"missing file", [](const TempRoot& r) { r.mkdirs(daap::path::kSessionDir); return id40(); }, Via::Param, kApp, -ENOENT, nullptr},
    {"no store at all", [](const TempRoot&) { return id40(); }, Via::Param, kApp, -ENOENT, nullptr},
    // A session's expiry second is already past it: written now with this second as its end,
    // it can only be read at or after that second.
    {"expires this very second", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=" + std::to_string(time(nullptr)) + "\napps=*\n"); }, Via::Param, kApp, -ETIME, nullptr},
    {"expired", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=" + std::to_string(time(nullptr) - 10) + "\napps=*\n"); }, Via::Param, kApp, -ETIME, nullptr},
    // time_t is 32 bits on the NAS: dates past 2038 stay in the future, never wrap into the past.
    {"expires past 2038", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=2147483658\napps=*\n"); }, Via::Param, kApp, 0, "admin"},
    {"expires at 2^32 + 1", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=4294967297\napps=*\n"); }, Via::Param, kApp, 0, "admin"},
    {"expires of 18 digits", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=999999999999999999\napps=*\n"); }, Via::Param, kApp, 0, "admin"},
    {"expires of 19 digits is refused", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=9223372036854775808\napps=*\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"expired, plain form", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=1\napps=*\n"); }, Via::Param, nullptr, -ETIME, nullptr},
    {"no expires", [](const TempRoot& r) { return withBody(r, "user=admin\napps=*\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"bad expires", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=99999999999x\napps=*\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"negative expires", [](const TempRoot& r) { return withBody(r, "user=admin\nexpires=-99999999999\napps=*\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"no user", [](const TempRoot& r) { return withBody(r, "expires=99999999999\napps=*\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"second user line", [](const TempRoot& r) { return withBody(r, liveBody("bob", "*") + "user=admin\n"); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"user of 63", [](const TempRoot& r) { return withBody(r, liveBody(std::string(63, 'u'), "*")); }, Via::Param, kApp, 0, "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
    {"user of 64", [](const TempRoot& r) { return withBody(r, liveBody(std::string(64, 'u'), "*")); }, Via::Param, kApp, -EBADMSG, nullptr},
    {"app listed alone", [](const TempRoot& r) { return withApps(r, "itunes-server"); }, Via::Param, kApp, 0, "bob"},
    {"app among others", [](const TempRoot& r) { return withApps(r, "photos,itunes-server,backup"); }, Via::Param, kApp, 0, "bob"},
    {"app last", [](const TempRoot& r) { return withApps(r, "photos,itunes-server"); }, Via::Param, kApp, 0, "bob"},
    {"app not listed", [](const TempRoot& r) { return withApps(r, "photos,backup"); }, Via::Param, kApp, -EPERM, nullptr},
    {"longer name holding the app", [](const TempRoot& r) { return withApps(r, "itunes-server-extra"); }, Via::Param, kApp, -EPERM, nullptr},
    {"prefix of the app", [](const TempRoot& r) { return withApps(r, "itunes,server"); }, Via::Param, kApp, -EPERM, nullptr},
    {"star inside a list", [](const TempRoot& r) { return withApps(r, "photos,*"); }, Via::Param, kApp, -EPERM, nullptr},
    {"empty apps", [](const TempRoot& r) { return withApps(r, ""); }, Via::Param, kApp, -EPERM, nullptr},
    {"no apps line", [](const TempRoot& r) { return withBody(r, "user=bob\nexpires=99999999999\n"); }, Via::Param, kApp, -EPERM, nullptr},
    {"no apps line, plain form", [](const TempRoot& r) { return withBody(r, "user=bob\nexpires=99999999999\n"); }, Via::Param, nullptr, 0, "bob"},
    {"wrong app, plain form", [](const TempRoot& r) { return withApps(r, "photos"); }, Via::Param, nullptr, 0, "bob"},
    {"file writable by group", [](const TempRoot& r) { const std::string id = id40(); writeSession(r, id, liveBody("admin", "*"), 0620); return id; }, Via::Param, kApp, -EPERM, nullptr},
    {"file writable by others", [](const TempRoot& r) { const std::string id = id40(); writeSession(r, id, liveBody("admin", "*"), 0602); return id; }, Via::Param, kApp, -EPERM, nullptr},
    {"file readable by others", [](const TempRoot& r) { const std::string id = id40(); writeSession(r, id, liveBody("admin", "*"), 0644); return id; }, Via::Param, kApp, 0, "admin"},
    {"store writable by others", [](const TempRoot& r) { const std::string id = adminStar(r); chmod(r.path(daap::path::kSessionDir).c_str(), 0777); return id; }, Via::Param, kApp, -EPERM, nullptr},
    {"link to a live session", [](const TempRoot& r) {
         // A valid admin session is laid out first, then reached through a link under another id.
         const std::string target = adminStar(r);
         const std::string id = id40('L');
         // The link points at a live session, yet revival gives -EPERM. So does a folder or fifo
         // under the id, or a file or store writable by others; a file that others can only read
         // is accepted.
         symlink(sessionPath(r, target).c_str(), sessionPath(r, id).c_str());
         return id; }, Via::Param, kApp, -EPERM, nullptr},
    {"folder named as the id", [](const TempRoot& r) { r.mkdirs(std::string(daap::path::kSessionDir) + "/" + id40()); return id40(); }, Via::Param, kApp, -EPERM, nullptr},
    {"fifo named as the id", [](const TempRoot& r) { r.mkdirs(daap::path::kSessionDir); mkfifo(sessionPath(r, id40()).c_str(), 0600); return id40(); }, Via::Param, kApp, -EPERM, nullptr},
};

// Each case gets its own root and request, and the agent is built only after both are in place.
TEST(AgentSession, RevivesOnlyALiveSessionThatGrantsTheApp) {
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.label);
        TempRoot root;
        const std::string id = c.setup(root);
        // The query always carries act=start_server, so an id is appended after "&".
        std::map<std::string, std::string> vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "act=start_server"}};
        switch (c.via) {
        case Via::Param: vars["QUERY_STRING"] += "&sid=" + id; break;
        case Via::Header: vars["HTTP_X_SESSION_ID"] = id; break;
        case Via::Both:
            vars["QUERY_STRING"] += "&sid=" + id;
            vars["HTTP_X_SESSION_ID"] = id;
            break;
        // The id is offered in a cookie under both names, yet the result is -ENOENT, as with no
        // id.
        case Via::Cookie: vars["HTTP_COOKIE"] = "sid=" + id + "; X-Session-Id=" + id; break;
        case Via::None: break;
        }
        Request req(vars);
        int ret;
        std::string user;
        // With an app, the app agent's two-argument revival checks the grant; without one, the
        // plain agent's form is used.
        if (c.app != nullptr) {
            O_APP_CGI_AGENT agent;
            ret = agent.Revive_Session(0, c.app);
            user = agent.m_szUser;
        } else {
            O_CGI_AGENT agent(1, 0);
            ret = agent.Revive_Session(0);
            user = agent.m_szUser;
        }
        EXPECT_EQ(ret, c.ret);
        // m_szUser stays empty unless the revival succeeded.
        EXPECT_EQ(user, c.ret == 0 ? c.user : "") << "the user is held only for a revived session";
    }
}

TEST(AgentSession, ParameterAndHeaderMustAgree) {
    TempRoot root;
    const std::string admin = root.newSession("admin", "*");
    const std::string guest = root.newSession("guest", "photos");
    // Both ids are valid sessions; sent as parameter and header they differ, and either order is
    // refused with -EINVAL and no user.
    for (const auto& [param, header] : {std::pair{guest, admin}, std::pair{admin, guest}}) {
        Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "sid=" + param}, {"HTTP_X_SESSION_ID", header}});
        O_APP_CGI_AGENT agent;
        EXPECT_EQ(agent.Revive_Session(0, kApp), -EINVAL);
        EXPECT_STREQ(agent.m_szUser, "");
    }
}

TEST(AgentSession, SessionIdMayComeInAPostBody) {
    TempRoot root;
    const std::string id = root.newSession("carol", "itunes-server");
    // The sid travels in the POST body alongside act.
    const std::string body = "act=set_infor&sid=" + id;
    Request req(Vars{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}, {"CONTENT_TYPE", kForm}},
                body);
    O_APP_CGI_AGENT agent;
    EXPECT_EQ(agent.Revive_Session(0, kApp), 0);
    EXPECT_STREQ(agent.m_szUser, "carol");
    // The same session asked for an app it lacks is refused, and the user from the first revival
    // is cleared.
    EXPECT_NE(agent.Revive_Session(0, "photos"), 0);
    EXPECT_STREQ(agent.m_szUser, "") << "a refused revival forgets the earlier user";
}

// A revival that fails after one that succeeded leaves the agent with no session at all: no
// user, and no app access on the strength of the earlier one.
TEST(AgentSession, ARefusedRevivalWithdrawsTheEarlierSession) {
    // Each case first revives successfully, then fails a second revival: an ungranted app gives
    // -EPERM, an empty app name -EINVAL, and a removed file -ENOENT.
    struct Case {
        const char* label;
        const char* app;
        bool removeFile;
        int ret;
    } cases[] = {
        {"app not granted", "photos", false, -EPERM},
        {"empty app name", "", false, -EINVAL},
        {"session ended in between", kApp, true, -ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempRoot root;
        const std::string id = root.newSession("carol", "itunes-server");
        Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "sid=" + id}});
        O_APP_CGI_AGENT agent;
        ASSERT_EQ(agent.Revive_Session(0, kApp), 0);
        // Access is confirmed before the second revival, so the final check shows it was
        // withdrawn.
        ASSERT_EQ(agent.Check_App_Access(kApp), 0);
        if (c.removeFile) {
            // Removing the file ends the session between the two revivals.
            ASSERT_EQ(unlink(sessionPath(root, id).c_str()), 0);
        }
        EXPECT_EQ(agent.Revive_Session(0, c.app), c.ret);
        EXPECT_STREQ(agent.m_szUser, "");
        // After the refusal the app is no longer granted, though the first revival granted it.
        EXPECT_NE(agent.Check_App_Access(kApp), 0);
    }
}

TEST(AgentSession, AnInvalidRootRevivesNothing) {
    TempRoot root;
    const std::string id = root.newSession("admin", "*");
    // The root in use, kept so it can be put back.
    const std::string good = std::getenv("DAAP_ROOT");
    // A space and a letter appended make a root the agent refuses, giving -EINVAL.
    setenv("DAAP_ROOT", (good + " x").c_str(), 1);
    Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "sid=" + id}});
    O_APP_CGI_AGENT agent;
    const int ret = agent.Revive_Session(0, kApp);
    // Restored before the check, so nothing after the call sees the altered root.
    setenv("DAAP_ROOT", good.c_str(), 1);
    EXPECT_EQ(ret, -EINVAL);
}

}  // namespace

// The store's rule at the boundary, with the clock given: a session lives up to the second
// before its "expires" and is refused from that second on.
TEST(SessionStore, LivesUntilTheSecondBeforeItsExpiry) {
    // A fixed expiry, with the current second handed in directly instead of read from the clock.
    const long long expires = 1900000000;
    // now is the second of the read: a day before and the second before give 0, while at and after
    // expiry give -ETIME.
    struct Case {
        long long now;
        int ret;
    } cases[] = {{expires - 86400, 0}, {expires - 1, 0}, {expires, -ETIME}, {expires + 1, -ETIME}};
    for (const Case& c : cases) {
        TempRoot root;
        writeSession(root, id40(), "user=admin\nexpires=" + std::to_string(expires) + "\napps=*\n");
        session_store::Session session;
        // readSession takes the store folder, the id, the current second and the session to fill.
        EXPECT_EQ(c.ret, session_store::readSession(root.path(daap::path::kSessionDir), id40(), c.now, session))
            << "read at expires" << std::showpos << (c.now - expires);
        // On refusal the session's user stays empty.
        EXPECT_EQ(c.ret == 0 ? "admin" : "", session.user) << "read at expires" << std::showpos << (c.now - expires);
    }
}

namespace {

// `base` followed by folders of at most 200 characters, exactly `length` characters in all
// (base must leave room for a first "/x"). Each folder, base included, is made when `make` is set.
std::string folderOfLength(const std::string& base, std::size_t length, bool make) {
    std::string dir = base;
    // base is made first when make is set; its parent must already exist.
    if (make) mkdir(dir.c_str(), 0755);
    while (dir.size() < length) {
        const std::size_t left = length - dir.size();
        // Never leave a single character over: it could not hold a "/" and a name.
        std::size_t part = left > 201 ? 200 : left - 1;
        // With 202 left, 200 would leave 1; 198 instead leaves 3 (after "/" plus 198), which the
        // next pass fills with "/dd".
        if (left > 201 && left - 201 < 2) part = 198;
        dir += "/" + std::string(part, 'd');
        if (make) mkdir(dir.c_str(), 0755);
    }
    return dir;
}

// Paths of the store folder and its file at and just beyond PATH_MAX (the last byte is the NUL):
// the file is read up to the limit and refused past it, with the session left untouched.
TEST(SessionStore, PathsUpToPathMax) {
    // A 40-character id, within the accepted range.
    const std::string id = id40();
    // Expires far beyond the 1900000000 used as now below.
    const std::string body = "user=deep\nexpires=99999999999\napps=*\n";
    // A dirLength of PATH_MAX - 1 - 1 - id.size() makes folder, "/" and id exactly PATH_MAX - 1,
    // which fits with its NUL. One character more is refused even with the file present. A folder
    // of PATH_MAX - 1 alone leaves no room for "/" and the id.
    struct Case {
        const char* label;
        std::size_t dirLength;
        bool withFile;
        int ret;
    } cases[] = {
        {"file path of PATH_MAX - 1", PATH_MAX - 1 - 1 - id.size(), true, 0},
        {"file path of PATH_MAX, the file present", PATH_MAX - 1 - id.size(), true, -ENAMETOOLONG},
        {"folder of PATH_MAX - 1", PATH_MAX - 1, false, -ENAMETOOLONG},
        {"folder of PATH_MAX", PATH_MAX, false, -ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempRoot root;
        // Folders are made only below PATH_MAX; the PATH_MAX folder is never created and is still
        // refused on length.
        const std::string dir = folderOfLength(root.dir() + "/deep", c.dirLength, c.dirLength < PATH_MAX);
        ASSERT_EQ(dir.size(), c.dirLength);
        int dirFd = -1;
        if (c.withFile) {
            // Written beside the folder's descriptor: its full path may be too long for open.
            dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dirFd, 0);
            // O_EXCL: the file must be new in this fresh folder.
            const int fd = openat(dirFd, id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
            close(fd);
        }
        session_store::Session session;
        // now is fixed below the file's expiry.
        EXPECT_EQ(c.ret, session_store::readSession(dir, id, 1900000000, session));
        EXPECT_EQ(c.ret == 0 ? "deep" : "", session.user);
        // hasApps is set only by a successful read.
        EXPECT_EQ(c.ret == 0, session.hasApps);
        if (dirFd >= 0) {
            // The root's removal goes by full paths, which cannot reach this file.
            unlinkat(dirFd, id.c_str(), 0);
            close(dirFd);
        }
    }
}

// The store's paths are joined into fixed buffers: a path that fills the buffer but for its NUL
// fits; one byte more is refused, with nothing written to the buffer or beyond it.
TEST(SessionStore, JoinedPathFitsItsBufferOrIsRefusedWhole) {
    // kSize is the size joinPath is told; buf has 4 spare bytes beyond it, all preset to '#'.
    constexpr std::size_t kSize = 16;
    // "/store/abcdefgh" is 15 characters plus its NUL, 16 in all, and fits; an empty name adds no
    // slash. "/store" plus "/" plus "abcdefgh" is 15 too. One character more either way is
    // refused.
    struct Case {
        const char* dir;
        const char* name;
        int ret;
        const char* joined;
    } cases[] = {
        {"/store/abcdefgh", "", 0, "/store/abcdefgh"},
        {"/store/abcdefghi", "", -ENAMETOOLONG, nullptr},
        {"/store", "abcdefgh", 0, "/store/abcdefgh"},
        {"/store", "abcdefghi", -ENAMETOOLONG, nullptr},
        {"/store/abcdefgh", "x", -ENAMETOOLONG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        char buf[kSize + 4];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(c.ret, session_store::joinPath(c.dir, c.name, buf, kSize));
        if (c.joined != nullptr) {
            EXPECT_STREQ(c.joined, buf);
        }
        // Everything after the joined string's NUL, or the whole buffer on refusal, must still be
        // '#': a refusal writes nothing, not even a NUL.
        const std::size_t untouched = c.joined != nullptr ? std::strlen(c.joined) + 1 : 0;
        EXPECT_EQ(std::string(sizeof buf - untouched, '#'), std::string(buf + untouched, sizeof buf - untouched));
    }
}

// A session's texts are its own: reading another one afterwards (same lengths, same places in
// the file, different letters) leaves the first one's user and apps as they were.
TEST(SessionStore, ASessionKeepsItsTextsWhenAnotherIsRead) {
    TempRoot root;
    const std::string first = id40('F'), second = id40('G');
    writeSession(root, first, "user=alice\nexpires=99999999999\napps=photos\n");
    // Same line lengths and offsets as the first file, so the two reads differ only in letters.
    writeSession(root, second, "user=bobby\nexpires=99999999999\napps=musics\n");
    const std::string dir = root.path(daap::path::kSessionDir);
    session_store::Session one, two;
    ASSERT_EQ(0, session_store::readSession(dir, first, 1900000000, one));
    ASSERT_EQ(0, session_store::readSession(dir, second, 1900000000, two));
    EXPECT_EQ("alice", one.user);
    // The grant goes by the session's own apps line: photos for the first, not the second's
    // musics.
    EXPECT_TRUE(session_store::grantsApp(one, "photos"));
    EXPECT_FALSE(session_store::grantsApp(one, "musics"));
    EXPECT_EQ("bobby", two.user);
    EXPECT_TRUE(session_store::grantsApp(two, "musics"));
}

// A session file is read whole up to 4096 bytes; one byte more is not a session of ours.
TEST(SessionStore, FileUpToItsSizeLimit) {
    // A valid session followed by a pad line that fills the file to the chosen size.
    const std::string lines = "user=admin\nexpires=99999999999\napps=*\npad=";
    for (const auto& [size, ret] : {std::pair{session_store::kMaxFileSize, 0},
                                    std::pair{session_store::kMaxFileSize + 1, -EBADMSG}}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        TempRoot root;
        // lines, then (size - lines.size() - 1) 'p's, then "\n" is exactly size bytes.
        // kMaxFileSize passes; one byte more gives -EBADMSG.
        writeSession(root, id40(), lines + std::string(size - lines.size() - 1, 'p') + "\n");
        session_store::Session session;
        EXPECT_EQ(ret, session_store::readSession(root.path(daap::path::kSessionDir), id40(), 1900000000, session));
        EXPECT_EQ(ret == 0 ? "admin" : "", session.user);
    }
}

// A root that puts the store folder at or past PATH_MAX: refused as any file call would refuse
// it, and a malformed id is still named as such.
TEST(AgentSession, StoreFolderUpToPathMax) {
    // The store's path below the root, whose length is subtracted to size the root.
    const std::string store = daap::path::kSessionDir;
    // At PATH_MAX - 1 the store path fits and the absent store gives -ENOENT; at PATH_MAX it gives
    // -ENAMETOOLONG. A 31-character id is reported as -EINVAL even at PATH_MAX.
    struct Case {
        const char* label;
        std::size_t storeLength;
        std::string id;
        int ret;
    } cases[] = {
        {"store of PATH_MAX - 1, nothing there", PATH_MAX - 1, id40(), -ENOENT},
        {"store of PATH_MAX", PATH_MAX, id40(), -ENAMETOOLONG},
        {"store of PATH_MAX, malformed id", PATH_MAX, std::string(31, 'q'), -EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempRoot root;
        const std::string good = std::getenv("DAAP_ROOT");
        // The root's length is storeLength minus the store suffix, so root plus store is exactly
        // storeLength; nothing is created.
        const std::string longRoot = folderOfLength(root.dir() + "/nowhere", c.storeLength - store.size(), false);
        setenv("DAAP_ROOT", longRoot.c_str(), 1);
        Request req(Vars{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "sid=" + c.id}});
        O_APP_CGI_AGENT agent;
        const int ret = agent.Revive_Session(0, kApp);
        // Restored right after the call, before the checks.
        setenv("DAAP_ROOT", good.c_str(), 1);
        EXPECT_EQ(ret, c.ret);
        EXPECT_STREQ(agent.m_szUser, "");
    }
}

}  // namespace
