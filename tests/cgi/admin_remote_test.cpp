// daapadmin's remote, log and file-type actions run as CGI, and the device list refresh script.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::fixturePath;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::runAdmin;
using testing_support::runCgi;
using testing_support::TempRoot;
using testing_support::urlEncode;
using testing_support::writeFile;
using testing_support::admin;
using testing_support::errorAnswer;

namespace {

const std::string kOk = "{ \"success\": true }\n";
// The body for both a missing and an empty device list: init 0 and a dev array holding only two
// spaces.
const std::string kNoDevices = "{ \"success\": true, \"init\": 0, \"dev\":[  ] }\n";
// A name with non-ASCII bytes, which the answer must carry through as they are.
const char kBobName[] = "Bob\xE2\x80\x99s iPhone";

// The answer as strict JSON; null when it is not.
struct Json {
    // Owns the parsed object's one reference. It is null when the text is not strict JSON, so
    // tests assert on it before reading any field.
    json_object* obj = nullptr;
    explicit Json(const std::string& text) {
        json_tokener* tok = json_tokener_new();
        // The strict flag makes a body that only the lenient parser would accept count as a
        // failure.
        json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
        obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
        // On any parse error the partial result is released and obj is left null, so the
        // destructor and get never see a half-built object.
        if (json_tokener_get_error(tok) != json_tokener_success) {
            json_object_put(obj);
            obj = nullptr;
        }
        json_tokener_free(tok);
    }
    ~Json() { json_object_put(obj); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    // Returns a pointer owned by obj, valid only while this Json lives; it is null when parsing
    // failed or the key is absent.
    json_object* get(const char* key) const {
        json_object* v = nullptr;
        return obj && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
    }
};

// Uses the stored length, so a value holding a NUL keeps its full text; a missing value prints as
// (none) in failure messages.
std::string str(json_object* v) { return v ? std::string(json_object_get_string(v), json_object_get_string_len(v)) : "(none)"; }

// Collects one key from each element, in order. An absent or non-array value gives an empty list,
// which is what the no-device cases expect, and an element without the key adds (none).
std::vector<std::string> listOf(json_object* array, const char* key) {
    std::vector<std::string> out;
    if (array == nullptr || !json_object_is_type(array, json_type_array)) return out;
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
        json_object* v = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(array, i), key, &v);
        out.push_back(str(v));
    }
    return out;
}

void configureFolder(const TempRoot& root, const std::string& folder) {
    root.write(daap::path::kConf, "library {\n\tname = \"lib\"\n\tdirectories = { \"" + folder + "\" }\n}\n");
}

// A stand-in for avahi-browse that answers only the resolving one-shot browse of remotes.
std::string installBrowseStub(const TempRoot& root, const std::string& body) {
    std::string dir = root.dir() + "/stubbin";
    // The script exits 2 for any argument list except the one resolving browse, so a call with
    // other options fails instead of printing the body. The file is made executable with mode
    // 0755.
    writeFile(dir + "/avahi-browse",
              "#!/bin/sh\n[ \"$*\" = \"-r -t _touch-remote._tcp\" ] || exit 2\n" + body, 0755);
    return dir;
}

// Puts dir ahead of the inherited PATH so its avahi-browse is found first; when the environment
// has no PATH, /usr/bin:/bin follows it.
std::map<std::string, std::string> withPathFirst(const std::string& dir) {
    const char* path = std::getenv("PATH");
    return {{"PATH", dir + ":" + (path ? path : "/usr/bin:/bin")}};
}

}  // namespace

// ----------------------------------------------------------------------- get_dev_list

TEST(AdminRemote, DeviceList) {
    const std::string fixture = readFile(fixturePath("avahi-browse-r-touch-remote.txt"));
    // In the fourth case the id tail is the last four characters of the Pair value, so
    // 00000000000000A1 gives 00A1, while a value with an X or one of two digits gives no tail. A
    // txt line with no record of its own is reported with the last address seen, here the escaped
    // one. In the fifth case, \009 arrives as a tab and is escaped as \t.
    struct Case {
        const char* what;
        const char* devlist;  // nullptr: none
        std::string answer;
        // The decoded names the strict parse of the answer must yield, in order, proving the
        // escaping gives back the announced text.
        std::vector<std::string> names;
    } cases[] = {
        {"no device list yet", nullptr, kNoDevices, {}},
        {"empty device list", "", kNoDevices, {}},
        {"real avahi-browse output, names escaped into the answer, each with its address and id tail",
         fixture.c_str(),
         std::string("{ \"success\": true, \"init\": 0, \"dev\":[ { \"name\": \"") + kBobName +
             "\", \"address\": \"127.0.0.1\", \"id_tail\": \"C05E\" }, { \"name\": \"Say \\\"Hi\\\" \\\\ back\", "
             "\"address\": \"127.0.0.1\", \"id_tail\": \"0001\" } ] }\n",
         {kBobName, "Say \"Hi\" \\ back"}},
        {"two remotes of one name told apart; an id that is not hex or too short has no tail",
         "=  eth0 IPv4 K\n   address = [192.168.1.20]\n   txt = [\"DvNm=Kitchen\" \"Pair=00000000000000A1\"]\n"
         "=  eth0 IPv4 K\n   address = [192.168.1.66\\\"]\n   txt = [\"DvNm=Kitchen\" \"Pair=0000000000000XE5\"]\n"
         "   txt = [\"DvNm=Short\" \"Pair=E5\"]\n",
         "{ \"success\": true, \"init\": 0, \"dev\":[ { \"name\": \"Kitchen\", \"address\": \"192.168.1.20\", "
         "\"id_tail\": \"00A1\" }, { \"name\": \"Kitchen\", \"address\": \"192.168.1.66\\\\\\\"\" }, "
         "{ \"name\": \"Short\", \"address\": \"192.168.1.66\\\\\\\"\" } ] }\n",
         {"Kitchen", "Kitchen", "Short"}},
        {"a control character announced in a name",
         "   txt = [\"DvNm=Tab\\009Name\"]\n   txt = [\"DvNm=</script>\"]\n",
         "{ \"success\": true, \"init\": 0, \"dev\":[ { \"name\": \"Tab\\tName\" }, { \"name\": \"</script>\" } ] }\n",
         {"Tab\tName", "</script>"}},
    };
    for (const Case& c : cases) {
        TempRoot root;  // no control script installed: the refresh does nothing here
        // nullptr leaves the list file absent and "" writes it empty; both give kNoDevices.
        if (c.devlist) root.write(daap::path::kDevList, c.devlist);
        std::string body = admin(root, "act=get_dev_list");
        EXPECT_EQ(c.answer, body) << c.what;
        Json json(body);
        // Parsing strictly proves the body is valid JSON, not only equal to the expected text.
        ASSERT_NE(nullptr, json.obj) << c.what << ": " << body;
        EXPECT_EQ(c.names, listOf(json.get("dev"), "name")) << c.what;
    }
}

TEST(AdminRemote, DeviceListUnreadable) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    // A link to itself cannot be opened: a failure other than a missing list.
    ASSERT_EQ(0, symlink("devlist", root.path(daap::path::kDevList).c_str()));
    // A failure other than a missing list gives 5005 with this message, unlike a missing list,
    // which answers kNoDevices.
    EXPECT_EQ(errorAnswer(5005, "Failed to get the device list"), admin(root, "act=get_dev_list"));
}

// Through the real control script and refresh script, with avahi-browse stood in for.
TEST(AdminRemote, DeviceListThroughTheRefreshScript) {
    TempRoot root;
    root.installApp();
    // The stub prints the fixture, so getting the same two names as in DeviceList shows that the
    // refresh wrote the list that get_dev_list then read.
    std::string stub = installBrowseStub(root, "cat '" + fixturePath("avahi-browse-r-touch-remote.txt") + "'\n");
    Json json(admin(root, "act=get_dev_list", withPathFirst(stub)));
    ASSERT_NE(nullptr, json.obj);
    EXPECT_EQ((std::vector<std::string>{kBobName, "Say \"Hi\" \\ back"}), listOf(json.get("dev"), "name"));
}

// ----------------------------------------------------------------------- add_remote

TEST(AdminRemote, AddRemote) {
    const std::string devName = errorAnswer(5302, "The parameters(dev name) are invalid.");
    const std::string passCode = errorAnswer(5302, "The parameters(pass code) are invalid.");
    const std::string failed = errorAnswer(5401, "Can't add a remote device to iTunes Server");
    // When both parameters are missing, the name is reported. A bad code is reported even without
    // a configuration, and only valid parameters reach failed or the not_running cause.
    struct Case {
        const char* what;
        std::string query;
        int config;  // 0: none, 1: no folder, 2: one folder
        std::string answer;
    } cases[] = {
        {"no devname", "act=add_remote&passcode=1234", 2, devName},
        {"no passcode although devname is there", "act=add_remote&devname=Bob", 2, passCode},
        {"both missing: the name first", "act=add_remote", 2, devName},
        {"a line break in the name", "act=add_remote&devname=Bob%0A9999&passcode=1234", 2, devName},
        {"a carriage return in the code", "act=add_remote&devname=Bob&passcode=12%0D34", 2, passCode},
        // The server pairs only with four digits: any other code is refused before anything is read.
        {"three digits", "act=add_remote&devname=Bob&passcode=123", 2, passCode},
        {"five digits", "act=add_remote&devname=Bob&passcode=12345", 2, passCode},
        {"a letter among the digits", "act=add_remote&devname=Bob&passcode=12a4", 2, passCode},
        {"an empty code", "act=add_remote&devname=Bob&passcode=", 2, passCode},
        {"a blank after the digits", "act=add_remote&devname=Bob&passcode=1234+", 2, passCode},
        {"a bad code without a configuration", "act=add_remote&devname=Bob&passcode=99", 0, passCode},
        {"no library folder to pair through", "act=add_remote&devname=Bob&passcode=1234", 1, failed},
        {"no configuration", "act=add_remote&devname=Bob&passcode=1234", 0, failed},
        // Only a running server can take the code: never answered as paired.
        {"no server runs", "act=add_remote&devname=" + urlEncode(kBobName) + "&passcode=1234", 2,
         "{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Can't add a remote device to iTunes Server\", "
         "\"cause\": \"not_running\" }\n"},
    };
    // The music folder is created in every case and must still be empty afterwards: no case,
    // whether refusal or failure, may leave a pairing file behind.
    for (const Case& c : cases) {
        TempRoot root;
        const std::string folder = root.dir() + "/music";
        root.mkdirs("/music");
        // config 1 is a library whose directories list is empty, so there is no folder to pair
        // through.
        if (c.config == 1) root.write(daap::path::kConf, "library {\n\tdirectories = {  }\n}\n");
        if (c.config == 2) configureFolder(root, folder);
        EXPECT_EQ(c.answer, admin(root, c.query)) << c.what;
        EXPECT_EQ("", listDir(folder)) << c.what;
    }
}

// ----------------------------------------------------------------------- get_log

TEST(AdminRemote, LogWindow) {
    // Three lines, the last without a newline, holding a quote, a backslash and a tab, so both the
    // JSON escaping and its decoding are checked; total counts these three lines.
    const std::string log = "first \"quoted\" line\nback\\slash\ttab\nlast without newline";
    const std::string failed = errorAnswer(5011, "Failed to get log messages");
    struct Case {
        const char* what;
        std::string query;
        std::string answer;
        std::string msg;  // decoded, when the answer is a success
    } cases[] = {
        {"whole log", "index=0&lines=5",
         "{ \"success\": true, \"total\": 3, \"msg\": \"first \\\"quoted\\\" line\\nback\\\\slash\\ttab\\n"
         "last without newline\" }\n",
         log},
        {"both ends included", "index=1&lines=1",
         "{ \"success\": true, \"total\": 3, \"msg\": \"back\\\\slash\\ttab\\nlast without newline\" }\n",
         "back\\slash\ttab\nlast without newline"},
        {"a negative start", "index=-2&lines=2",
         "{ \"success\": true, \"total\": 3, \"msg\": \"first \\\"quoted\\\" line\\n\" }\n",
         "first \"quoted\" line\n"},
        {"numbers beyond the int range", "index=99999999999&lines=99999999999",
         "{ \"success\": true, \"total\": 3, \"msg\": \"\" }\n", ""},
        {"the newest line alone, counted from the end", "index=0&lines=0&from_end=1", failed, ""},
        {"the newest two, counted from the end", "index=0&lines=1&from_end=1",
         "{ \"success\": true, \"total\": 3, \"msg\": \"back\\\\slash\\ttab\\nlast without newline\" }\n",
         "back\\slash\ttab\nlast without newline"},
        {"a page before the newest", "index=2&lines=4&from_end=1",
         "{ \"success\": true, \"total\": 3, \"msg\": \"first \\\"quoted\\\" line\\n\" }\n",
         "first \"quoted\" line\n"},
        {"from_end other than 1 is the old form", "index=-1&lines=1&from_end=0",
         "{ \"success\": true, \"total\": 3, \"msg\": \"first \\\"quoted\\\" line\\n\" }\n",
         "first \"quoted\" line\n"},
        {"zero lines", "index=0&lines=0", failed, ""},
        {"negative lines", "index=0&lines=-4", failed, ""},
        {"lines not a number", "index=0&lines=abc", failed, ""},
        {"no index", "lines=5", errorAnswer(5302, "The parameters(index) are invalid."), ""},
        {"no lines", "index=0", errorAnswer(5302, "The parameters(lines) are invalid."), ""},
    };
    // All cases share one root and one log, so each reads the same three lines.
    TempRoot root;
    root.write(daap::path::kAppLog, log);
    for (const Case& c : cases) {
        std::string body = admin(root, "act=get_log&" + c.query);
        EXPECT_EQ(c.answer, body) << c.what;
        Json json(body);
        ASSERT_NE(nullptr, json.obj) << c.what << ": " << body;
        // msg is compared only when the answer reports success.
        if (json_object_get_boolean(json.get("success"))) {
            EXPECT_EQ(c.msg, str(json.get("msg"))) << c.what;
        }
    }
}

// With no log file, the answer is the same 5011 failure as for an invalid window.
TEST(AdminRemote, LogMissing) {
    TempRoot root;
    EXPECT_EQ(errorAnswer(5011, "Failed to get log messages"), admin(root, "act=get_log&index=0&lines=5"));
}

// ----------------------------------------------------------------------- ignored types

TEST(AdminRemote, GetIgnoreTypes) {
    struct Case {
        const char* what;
        const char* line;  // nullptr: no configuration
        std::string answer;
        std::vector<std::string> types;
    } cases[] = {
        {"no types", "#\tfiletypes_ignore = {  }\n", "{ \"success\": true, \"file_type\": [] }\n", {}},
        {"stored with their quotes, shown as they are", "\tfiletypes_ignore = { \".db\", \".ini\" }\n",
         "{ \"success\": true, \"file_type\": [{\"type\": \".db\"}, {\"type\": \".ini\"}] }\n", {".db", ".ini"}},
        {"types that are no JSON string are quoted and escaped",
         "\tfiletypes_ignore = { .db, \"a\\q\", \"x\"y\", \"\\u00e9\" }\n",
         "{ \"success\": true, \"file_type\": [{\"type\": \".db\"}, {\"type\": \"\\\"a\\\\q\\\"\"}, "
         "{\"type\": \"\\\"x\\\"y\\\"\"}, {\"type\": \"\\u00e9\"}] }\n",
         {".db", "\"a\\q\"", "\"x\"y\"", "\xC3\xA9"}},
        {"empty braces: one empty type", "\tfiletypes_ignore = {  }\n",
         "{ \"success\": true, \"file_type\": [{\"type\": \"\"}] }\n", {""}},
        {"no configuration", nullptr, errorAnswer(5005, "No such file or directory"), {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        if (c.line) root.write(daap::path::kConf, std::string("library {\n") + c.line + "}\n");
        std::string body = admin(root, "act=get_ignore_type");
        EXPECT_EQ(c.answer, body) << c.what;
        Json json(body);
        ASSERT_NE(nullptr, json.obj) << c.what << ": " << body;
        EXPECT_EQ(c.types, listOf(json.get("file_type"), "type")) << c.what;
    }
}

// A refused value leaves the file byte for byte and starts no server. Without a configuration the
// answer is 5401 with the system's error text, and the file still reads as empty.
TEST(AdminRemote, EditIgnoreTypesRefusals) {
    const std::string conf = "library {\n\tfiletypes_ignore = { \".db\" }\n}\n";
    struct Case {
        const char* what;
        std::string query;
        bool config;
        std::string answer;
    } cases[] = {
        {"a brace would end the list", "types=" + urlEncode("\".a\" }, x = { 1"), true,
         errorAnswer(5302, "The parameters(types) are invalid.")},
        {"a line break would start a line", "types=" + urlEncode(".a\n\tname = \"x\""), true,
         errorAnswer(5302, "The parameters(types) are invalid.")},
        {"no configuration", "types=.a", false, errorAnswer(5401, "No such file or directory")},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        if (c.config) root.write(daap::path::kConf, conf);
        EXPECT_EQ(c.answer, admin(root, "act=edit_ignore_type&" + c.query)) << c.what;
        EXPECT_EQ(c.config ? conf : "", root.read(daap::path::kConf)) << c.what;
        EXPECT_FALSE(root.exists(daap::path::kPidFile)) << c.what << ": no server started";
    }
}

// Only the filetypes_ignore line is rewritten and the directories line is kept. The value is
// stored as decoded, ".db",".ini" with no space after the comma, while no types leaves the line
// commented out with empty braces. A server process runs afterwards, though none ran before.
TEST(AdminRemote, EditIgnoreTypesStartsTheStoppedServer) {
    struct Case {
        const char* what;
        const char* query;
        const char* line;
    } cases[] = {
        {"types set", "act=edit_ignore_type&types=%22.db%22%2C%22.ini%22", "\tfiletypes_ignore = { \".db\",\".ini\" }\n"},
        {"no types: the line is disabled", "act=edit_ignore_type", "#\tfiletypes_ignore = {  }\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        root.installServerDouble();
        root.write(daap::path::kConf, "library {\n\tfiletypes_ignore = { .old }\n\tdirectories = { \"/m\" }\n}\n");
        EXPECT_EQ(kOk, admin(root, c.query)) << c.what;
        EXPECT_EQ(std::string("library {\n") + c.line + "\tdirectories = { \"/m\" }\n}\n", root.read(daap::path::kConf))
            << c.what;
        // kill with signal 0 only checks that the process exists; the pid must also be positive,
        // since 0 or a negative pid would address a group of processes.
        int pid = std::atoi(root.read(daap::path::kPidFile).c_str());
        EXPECT_TRUE(pid > 0 && kill(pid, 0) == 0) << c.what << ": the server runs";
    }
}

// ----------------------------------------------------------------------- the refresh script

TEST(DevListRefresh, Outcomes) {
    // A nullptr stub leaves avahi-browse off the PATH altogether; before is the list the script
    // starts from and after is the list it must leave. An unreachable daemon empties the list, a
    // missing tool leaves it alone, and a browse that never ends is stopped with what it printed
    // kept; that stub records its own pid for the check below.
    struct Case {
        const char* what;
        const char* stub;  // nullptr: avahi-browse is not installed
        const char* before;
        std::string after;
    } cases[] = {
        {"resolved remotes replace the list", "printf '   txt = [\"DvNm=New\"]\\n'\n", "old\n",
         "   txt = [\"DvNm=New\"]\n"},
        {"daemon unreachable: nothing can be found now",
         "echo 'Failed to create client object: Daemon not running' >&2\nexit 1\n", "old\n", ""},
        {"no discovery service installed: the list is left alone", nullptr, "old\n", "old\n"},
        {"a browse that does not end is ended; what it resolved is kept",
         "printf '   txt = [\"DvNm=Early\"]\\n'\necho $$ > \"$STUB_PID_FILE\"\nexec sleep 120\n", "old\n",
         "   txt = [\"DvNm=Early\"]\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        root.write(daap::path::kDevList, c.before);
        // The tools the script uses, without avahi-browse.
        std::string tools = root.dir() + "/tools";
        root.mkdirs("/tools");
        // Each tool is linked from /usr/bin or /bin, whichever has it first; a tool found in
        // neither is simply missing from the directory.
        for (const char* tool : {"dirname", "mktemp", "chmod", "mv", "rm", "timeout", "sleep", "cat"}) {
            for (const char* dir : {"/usr/bin/", "/bin/"}) {
                std::string from = std::string(dir) + tool;
                if (access(from.c_str(), X_OK) == 0) {
                    symlink(from.c_str(), (tools + "/" + tool).c_str());
                    break;
                }
            }
        }
        std::string path = tools;
        // PATH holds only these directories, so no avahi-browse installed on the machine can be
        // found; with a stub, its directory comes first.
        if (c.stub) path = installBrowseStub(root, c.stub) + ":" + tools;
        const std::string pidFile = root.dir() + "/stub.pid";
        // The hanging case relies on DEVLIST_BROWSE_SECONDS=1 to see its browse ended long before
        // the stub's 120-second sleep.
        std::string command = "PATH=" + path + " STUB_PID_FILE=" + pidFile + " DEVLIST_BROWSE_SECONDS=1 " +
                              root.path(daap::path::kAppDir) + "/CONTROL/refresh-devlist.sh";
        // The script exits 0 in every case, including the failed browse and the missing tool.
        EXPECT_EQ(0, std::system(command.c_str())) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kDevList)) << c.what;
        EXPECT_EQ(std::string::npos, listDir(root.path(daap::path::kConfDir)).find(".devlist."))
            << c.what << ": a temporary list left behind";
        // Only the hanging stub writes this file; when it holds a pid, kill must fail with ESRCH,
        // showing the browse process was ended.
        std::string stubPid = readFile(pidFile);
        if (!stubPid.empty()) {
            int pid = std::atoi(stubPid.c_str());
            // A value below 2 means the file held no usable pid; 0 or a negative value would make
            // kill address a group of processes.
            ASSERT_GT(pid, 1);
            EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << c.what << ": the browse still runs";
        }
    }
}
