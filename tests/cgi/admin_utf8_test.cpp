// Every answer is valid UTF-8 JSON, whatever encoding the names, folders and log lines it shows used.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::runAdmin;
using testing_support::TempRoot;

namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// True when a strict parser that also checks the encoding takes the whole text.
bool strictUtf8Json(const std::string& text) {
    json_tokener* tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object* obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    bool ok = obj != nullptr && json_tokener_get_error(tok) == json_tokener_success;
    json_object_put(obj);
    json_tokener_free(tok);
    return ok;
}

}  // namespace

TEST(AdminUtf8, AnswersShowingForeignBytesStayValidUtf8) {
    struct Case {
        const char* what;
        const char* act;
        std::string conf;  // empty: no configuration
        std::string answer;
    } cases[] = {
        {"a Latin-1 library name", "get_infor", "library {\n\tname = \"Caf\xE9 \xC3\xA9\"\n}\n",
         "{ \"success\": true, \"library\": \"Caf" + kBad +
             " \xC3\xA9\", \"password\": \"\", \"supportmedia\": false }\n"},
        {"a Latin-1 folder", "get_dirs", "library {\n\tdirectories = { \"/vol/M\xFCsik/x\" }\n}\n",
         "{ \"success\": true, \"dirs\": [ { \"path\": \"/M" + kBad + "sik/x\" }] }\n"},
        {"a quoted type shown as it stands", "get_ignore_type",
         "library {\n\tfiletypes_ignore = { \".\xE9\", \".ok\xC3\xA9\" }\n}\n",
         "{ \"success\": true, \"file_type\": [{\"type\": \"." + kBad + "\"}, {\"type\": \".ok\xC3\xA9\"}] }\n"},
        {"the Big5 fixed message", "get_dirs", "",
         "{ \"success\": false, \"error_code\": 5006, \"error_msg\": \"Can" + kBad + kBad +
             "t read the configuration\" }\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        if (!c.conf.empty()) root.write(daap::path::kConf, c.conf);
        const std::string body = runAdmin(std::string("act=") + c.act + "&sid=" + root.newSession()).body;
        EXPECT_EQ(c.answer, body) << c.what;
        EXPECT_TRUE(strictUtf8Json(body)) << c.what << ": " << body;
    }
}

TEST(AdminUtf8, LogLinesInAnyEncoding) {
    TempRoot root;
    root.write(daap::path::kAppLog, "scan: /M\xFCsik/\x96.mp3\nok \xE2\x9C\x93\ncut \xF0\x9F\x8E");
    const std::string body = runAdmin("act=get_log&index=0&lines=5&sid=" + root.newSession()).body;
    EXPECT_EQ("{ \"success\": true, \"total\": 3, \"msg\": \"scan: /M" + kBad + "sik/" + kBad +
                  ".mp3\\nok \xE2\x9C\x93\\ncut " + kBad + "\" }\n",
              body);
    EXPECT_TRUE(strictUtf8Json(body)) << body;
}

// The log window is written as the log is read, in pieces of the read block (32 or 256 KiB, so
// 256 KiB ends a piece either way): a
// character cut by a piece's end is judged whole, as a line held whole would be, and an
// ill-formed run across the cut is replaced as it would be without one.
TEST(AdminUtf8, CharactersAcrossTheReadBlockStayWhole) {
    constexpr size_t kBlock = 256 * 1024;
    struct Case {
        const char* what;
        std::string bytes;  // put so that `before` of its bytes end the first block
        size_t before;
        std::string shown;
    } cases[] = {
        {"2-byte character cut after 1", "\xC3\xA9", 1, "\xC3\xA9"},
        {"3-byte character cut after 1", "\xE2\x9C\x93", 1, "\xE2\x9C\x93"},
        {"3-byte character cut after 2", "\xE2\x9C\x93", 2, "\xE2\x9C\x93"},
        {"4-byte character cut after 1", "\xF0\x9F\x8E\xB5", 1, "\xF0\x9F\x8E\xB5"},
        {"4-byte character cut after 3", "\xF0\x9F\x8E\xB5", 3, "\xF0\x9F\x8E\xB5"},
        {"a cut lead byte before ASCII is one replacement", "\xE2\x9C" "a", 2, kBad + "a"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const std::string head(kBlock - c.before, 'x');
        root.write(daap::path::kAppLog, head + c.bytes + "\n");
        const std::string body = runAdmin("act=get_log&index=0&lines=5&sid=" + root.newSession()).body;
        EXPECT_EQ("{ \"success\": true, \"total\": 1, \"msg\": \"" + head + c.shown + "\\n\" }\n", body) << c.what;
        EXPECT_TRUE(strictUtf8Json(body)) << c.what;
    }
}
