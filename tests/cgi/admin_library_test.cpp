// daapadmin's library actions run as CGI: get_infor, set_infor, ck_media.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::runAdmin;
using testing_support::TempRoot;
using testing_support::urlEncode;
using testing_support::admin;

namespace {

// The starting configuration of the set_infor tests: SetInforLimitsAndRefusals compares the saved
// file with this exact text to tell whether a call wrote anything, and SetInforPasswordOnly builds
// its expected file by replacing "s3cret" in it, so any edit here changes what both tests expect.
const char kConf[] =
    "general {\n\tuid = \"admin\"\n}\n"
    "library {\n\tname = \"Family\"\n\tpassword = \"s3cret\"\n\tport = 3689\n"
    "\tdirectories = { \"/share/Music\" }\n}\n";

}  // namespace

// The password is shown as six stars whenever its line is active, even when it holds an empty
// string, and as an empty string when the line is commented out. The name is sent as the file
// holds it, escaped for JSON: a stored A, two backslashes, B comes back with four backslashes in
// the answer. A file without a name line gives 5006, and a missing file gives 5005.
TEST(AdminLibrary, GetInfor) {
    struct Case {
        const char* what;
        const char* conf;  // nullptr: no configuration file
        // nullptr means no mode file is written and supportmedia is false; the second case sets
        // only hdmi and still answers true.
        const char* modeFile;
        const char* answer;
    } cases[] = {
        {"password hidden, no mode file", kConf, nullptr,
         "{ \"success\": true, \"library\": \"Family\", \"password\": \"******\", \"supportmedia\": false }\n"},
        {"no password, media mode", "library {\n\tname = \"Family\"\n#\tpassword = \"\"\n}\n",
         "[Mode]\nmedia=0\nmultimedia=0\nhdmi=1\n",
         "{ \"success\": true, \"library\": \"Family\", \"password\": \"\", \"supportmedia\": true }\n"},
        {"empty password still hidden", "library {\n\tname = \"F\"\n\tpassword = \"\"\n}\n",
         "[Mode]\nmedia=0\nmultimedia=0\nhdmi=0\n",
         "{ \"success\": true, \"library\": \"F\", \"password\": \"******\", \"supportmedia\": false }\n"},
        {"hand-edited name with a backslash stays valid JSON", "library {\n\tname = \"A\\\\B\"\n}\n", nullptr,
         "{ \"success\": true, \"library\": \"A\\\\\\\\B\", \"password\": \"\", \"supportmedia\": false }\n"},
        {"no name line", "library {\n\tport = 1\n}\n", nullptr,
         "{ \"success\": false, \"error_code\": 5006, \"error_msg\": \"Can't read the configure file\" }\n"},
        {"no configuration", nullptr, nullptr,
         "{ \"success\": false, \"error_code\": 5005, \"error_msg\": \"The file is not existed\" }\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // The configuration directory exists in every case, so the last case differs from the
        // others only by the missing file, not by a missing directory.
        root.mkdirs(daap::path::kConfDir);
        if (c.conf) root.write(daap::path::kConf, c.conf);
        if (c.modeFile) root.write(daap::path::kNasMode, c.modeFile);
        EXPECT_EQ(c.answer, admin(root, "act=get_infor")) << c.what;
    }
}

// As these cases show, supportmedia is true when a [Mode] section sets media or multimedia to 1. A
// key under another section, or a mode file with a line that is not key=value, reads as false,
// just as a missing file does, and each answer is still a success.
TEST(AdminLibrary, CheckMedia) {
    struct Case {
        const char* modeFile;
        bool media;
    } cases[] = {
        {nullptr, false},
        {"[Mode]\nmedia=0\nmultimedia=0\nhdmi=0\n", false},
        {"[Mode]\nmedia=1\n", true},
        {"[Mode]\nmultimedia=1\n", true},
        {"[Other]\nmedia=1\n", false},
        {"[Mode]\nmedia=1\nthis is not ini\n", false},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // No configuration is written here: ck_media answers from the mode file alone.
        if (c.modeFile) root.write(daap::path::kNasMode, c.modeFile);
        EXPECT_EQ(c.media ? "{ \"success\": true, \"supportmedia\": true }\n"
                          : "{ \"success\": true, \"supportmedia\": false }\n",
                  admin(root, "act=ck_media"))
            << (c.modeFile ? c.modeFile : "no mode file");
    }
}

// Limits count bytes of the text as saved: 60 n plus a three-byte UTF-8 character is 63 and
// passes, while 61 plus it is 64 and is refused. %h and %v count as their two saved characters,
// not as what the server puts in their place, so 61 n plus %h is accepted and 62 is not. Any other
// '%' is refused, and so are a quote, a line break in the password and ${HOME}. An empty query
// succeeds without writing; an empty name is refused with its own cause.
TEST(AdminLibrary, SetInforLimitsAndRefusals) {
    const std::string ok = "{ \"success\": true }\n";
    struct Case {
        std::string query;
        std::string answer;
        // Whether the saved file must differ from kConf after the call. It is false for each
        // refusal and for the empty query, so a refusal that still writes fails the test.
        bool changes;
    } cases[] = {
        // 63 bytes: the longest service name the network announcement carries.
        {"libname=" + std::string(63, 'n'), ok, true},
        {"libname=" + urlEncode(std::string(60, 'n') + "\xE2\x80\x99"), ok, true},
        {"libname=" + urlEncode(std::string(61, 'n') + "\xE2\x80\x99"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid - too long\" }\n",
         false},
        {"libname=" + std::string(64, 'n'),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid - too long\" }\n",
         false},
        {"libname=" + urlEncode("Say \"Hi\""),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        {"libname=ok&libpassword=" + urlEncode("a\nport = 1"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libpassword) are invalid.\" }\n",
         false},
        {"libname=" + urlEncode("${HOME}"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        // The server expands %h (host name) and %v (version) and mangles any other '%'; the limit
        // counts the text as saved.
        {"libname=" + urlEncode("Music on %h (%v)"), ok, true},
        {"libname=" + urlEncode(std::string(61, 'n') + "%h"), ok, true},
        {"libname=" + urlEncode(std::string(62, 'n') + "%h"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid - too long\" }\n",
         false},
        {"libname=" + urlEncode("100%"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        {"libname=" + urlEncode("50% off"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        {"libname=" + urlEncode("%%h"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        {"libname=" + urlEncode("%s%n"),
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\" }\n", false},
        {"", ok, false},
        // The server announces nothing under an empty name: refused with its own cause, also
        // beside a password, which is then not saved either.
        {"libname=",
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\", "
         "\"cause\": \"empty\" }\n",
         false},
        {"libname=&libpassword=x",
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(libname) are invalid.\", "
         "\"cause\": \"empty\" }\n",
         false},
        // Values both servers read as written: keys of other lines, braces, an equals sign.
        {"libname=" + urlEncode("My library {home}"), ok, true},
        {"libname=" + urlEncode("Mix name = 1"), ok, true},
        {"libname=x&libpassword=" + urlEncode("Old password = x"), ok, true},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, kConf);
        EXPECT_EQ(c.answer, admin(root, "act=set_infor&" + c.query)) << c.query;
        // Comparing the whole file catches a write to any part, not only to the name or password
        // line.
        EXPECT_EQ(c.changes, root.read(daap::path::kConf) != kConf) << c.query;
    }
}

// %C3%A9 decodes to two bytes and '+' to a space; the password is saved as those raw bytes, and
// the name, which was not sent, stays as it was.
TEST(AdminLibrary, SetInforPasswordOnly) {
    TempRoot root;
    root.write(daap::path::kConf, kConf);
    EXPECT_EQ("{ \"success\": true }\n", admin(root, "act=set_infor&libpassword=n%C3%A9w+pw"));
    std::string expected = kConf;
    // Replacing the six bytes of s3cret in kConf proves the password line was rewritten in place
    // and nothing else in the file moved.
    expected.replace(expected.find("s3cret"), 6, "n\xC3\xA9w pw");
    EXPECT_EQ(expected, root.read(daap::path::kConf));
}

// installApp and installServerDouble let start_server run a process that writes the pid file. The
// steps run in order, stopped first and then started, so each save is checked against the state
// the previous step left.
TEST(AdminLibrary, SetInforRestartsARunningServerOnly) {
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    root.write(daap::path::kConf, kConf);
    // Stopped: plain success, and the server stays stopped.
    EXPECT_EQ("{ \"success\": true }\n", admin(root, "act=set_infor&libname=One"));
    EXPECT_FALSE(root.exists(daap::path::kPidFile));
    // Running: the answer is the start's, and a new server process runs.
    ASSERT_EQ("{ \"success\": true }\n", admin(root, "act=start_server"));
    // The running server's pid, compared after the next two saves to tell a restart from none.
    std::string firstPid = root.read(daap::path::kPidFile);
    // Nothing asked: nothing written, and the running server is left as it runs.
    const std::string conf = root.read(daap::path::kConf);
    // The inode number catches a save that replaces the file with identical text, which the
    // content check alone would miss.
    struct stat before {};
    ASSERT_EQ(0, stat(root.path(daap::path::kConf).c_str(), &before));
    EXPECT_EQ("{ \"success\": true }\n", admin(root, "act=set_infor"));
    struct stat after {};
    ASSERT_EQ(0, stat(root.path(daap::path::kConf).c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino) << "rewritten though nothing was asked";
    EXPECT_EQ(conf, root.read(daap::path::kConf));
    EXPECT_EQ(firstPid, root.read(daap::path::kPidFile)) << "restarted though nothing was asked";
    // A real change while the server runs must restart it: the pid file then holds a new,
    // non-empty pid, and the name line holds the new name.
    EXPECT_EQ("{ \"success\": true }\n", admin(root, "act=set_infor&libname=Two"));
    std::string secondPid = root.read(daap::path::kPidFile);
    EXPECT_FALSE(secondPid.empty());
    EXPECT_NE(firstPid, secondPid);
    EXPECT_NE(std::string::npos, root.read(daap::path::kConf).find("\tname = \"Two\"\n"));
}

// With a server of 26.0 or later, a password protects the library from the LAN too: the same
// save trusts only this machine, and clearing it brings back the server's default.
TEST(AdminLibrary, SetInforPasswordDecidesWhoIsTrusted) {
    // banner is what the server double reports as its version through FAKE_DAAPD_VERSION.
    // trustedWithPassword is the line the save must leave in the general section: the first banner
    // gets localhost only, and the second keeps the commented default untouched.
    struct Case {
        const char* what;
        const char* banner;
        const char* trustedWithPassword;
    } cases[] = {
        {"OwnTone 29.3", "owntone 29.3", "\ttrusted_networks = { \"localhost\" }\n"},
        {"forked-daapd 24.2 does not know the option", "Forked Media Server: Version 24.2",
         "#\ttrusted_networks = { \"lan\" }\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        root.installServerDouble();
        // trusted_networks starts commented out, the default form that clearing the password must
        // bring back exactly.
        const std::string general = "general {\n#\ttrusted_networks = { \"lan\" }\n}\n";
        // Only the library section of kConf is kept, from the word library on, so this general
        // section replaces kConf's.
        const std::string library = std::string(kConf).substr(std::string(kConf).find("library"));
        const std::string conf = general + library;
        root.write(daap::path::kConf, conf);
        // runCgi is called directly, not through admin(), so the version variable can be passed;
        // each call opens a new session.
        auto r = testing_support::runCgi("daapadmin", "GET", "act=set_infor&libpassword=pw&sid=" + root.newSession(), "",
                                         {{"FAKE_DAAPD_VERSION", c.banner}});
        EXPECT_EQ("{ \"success\": true }\n", r.body) << c.what;
        std::string saved = root.read(daap::path::kConf);
        EXPECT_NE(std::string::npos, saved.find(c.trustedWithPassword)) << c.what << "\n" << saved;
        EXPECT_NE(std::string::npos, saved.find("\tpassword = \"pw\"\n")) << c.what;

        r = testing_support::runCgi("daapadmin", "GET", "act=set_infor&libpassword=&sid=" + root.newSession(), "",
                                    {{"FAKE_DAAPD_VERSION", c.banner}});
        EXPECT_EQ("{ \"success\": true }\n", r.body) << c.what;
        // Only the first general.size() bytes are compared: the general section must read exactly
        // as it did before the password was set.
        EXPECT_EQ(general, root.read(daap::path::kConf).substr(0, general.size()))
            << c.what << ": cleared, the default form is back";
    }
}
