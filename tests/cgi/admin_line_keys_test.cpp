// Values that carry a text by which another setting's line is found: every action refuses them.
#include <gtest/gtest.h>

#include <string>

#include "cgi_run.h"
#include "conf_file.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::runAdmin;
using testing_support::TempRoot;
using testing_support::urlEncode;

namespace {

std::string refused(const std::string& param) {
    return "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(" + param +
           ") are invalid.\" }\n";
}

// The shipped configuration with a password and a card, and a Music share whose folders are
// named by a share user.
struct Nas {
    TempRoot root;
    std::string conf;
    Nas() {
        root.installApp();
        conf = root.read(daap::path::kConf);
        root.mkdirs("/vol/Music/x filetypes_ignore = y");
        root.mkdirs("/vol/Music/hw card = 2");
        root.mkdirs("/vol/Music/Plain");
        root.write(daap::path::kSmbConf, "[Music]\n  path = " + root.dir() + "/vol/Music\n");
    }
};

struct Case {
    const char* what;
    std::string query;
    std::string answer;
};

}  // namespace

TEST(AdminLineKeys, EveryWriterRefusesAValueThatNamesALine) {
    const Case cases[] = {
        {"password naming the types line", "act=set_infor&libpassword=" + urlEncode("s3cret filetypes_ignore ="),
         refused("libpassword")},
        {"password naming the card line", "act=set_infor&libpassword=" + urlEncode("card = 1"),
         refused("libpassword")},
        {"name naming the card line", "act=set_infor&libname=" + urlEncode("Music card = x"), refused("libname")},
        {"folder naming the types line", "act=add_dir&dirpath=" + urlEncode("/Music/x filetypes_ignore = y"),
         refused("dir path")},
        {"folder naming the card line", "act=add_dir&dirpath=" + urlEncode("/Music/hw card = 2"),
         refused("dir path")},
        {"re-pointed to a folder naming the types line",
         "act=edit_dir&dirpath=/Music&newdirpath=" + urlEncode("/Music/x filetypes_ignore = y"),
         refused("dir path")},
        {"card id naming the card line", "act=set_card&cardid=" + urlEncode("PCH card = x"), refused("card id")},
        {"quoted type naming the types line", "act=edit_ignore_type&types=" + urlEncode("\"filetypes_ignore = \""),
         refused("types")},
        {"a star is no word of the server's parser", "act=edit_ignore_type&types=" + urlEncode(".mp3, *, .ogg"),
         refused("types")},
    };
    for (const Case& c : cases) {
        Nas nas;
        auto r = runAdmin(c.query + "&sid=" + nas.root.newSession());
        EXPECT_EQ(c.answer, r.body) << c.what;
        EXPECT_EQ(nas.conf, nas.root.read(daap::path::kConf)) << c.what << ": nothing may be written";
        EXPECT_FALSE(nas.root.exists(daap::path::kPidFile)) << c.what << ": no server started";
    }
}

// The near misses are ordinary values: a folder and a name that only resemble a key are kept.
TEST(AdminLineKeys, NearMissesAreStored) {
    Nas nas;
    nas.root.installServerDouble();
    const std::string sid = nas.root.newSession();
    EXPECT_EQ("{ \"success\": true }\n",
              runAdmin("act=set_infor&libname=" + urlEncode("Card=1 Name: audio{") + "&sid=" + sid).body);
    EXPECT_NE(std::string::npos, nas.root.read(daap::path::kConf).find("\tname = \"Card=1 Name: audio{\"\n"));
}

// Keys found only at the start of a line (every such key of the one table) never stand where a
// value does: a name, a password and a folder holding one are stored as sent (quoted types:
// the unit tests of the value checks).
TEST(AdminLineKeys, KeysFoundAtTheStartOnlyAreStored) {
    for (const daapctl::LineKey& key : daapctl::kLineKeys) {
        if (key.match != daapctl::KeyMatch::AtStart) continue;
        const std::string value = "a " + std::string(key.text) + " b";
        Nas nas;
        nas.root.mkdirs("/vol/Music/" + value);
        const std::string sid = nas.root.newSession();
        EXPECT_EQ("{ \"success\": true }\n",
                  runAdmin("act=set_infor&libname=" + urlEncode(value) + "&libpassword=" + urlEncode(value) +
                           "&sid=" + sid).body)
            << value;
        EXPECT_EQ("{ \"success\": true }\n",
                  runAdmin("act=add_dir&dirpath=" + urlEncode("/Music/" + value) + "&sid=" + sid).body)
            << value;
        const std::string conf = nas.root.read(daap::path::kConf);
        EXPECT_NE(std::string::npos, conf.find("\tname = \"" + value + "\"\n")) << conf;
        EXPECT_NE(std::string::npos, conf.find("\tpassword = \"" + value + "\"\n")) << conf;
        EXPECT_NE(std::string::npos, conf.find("/vol/Music/" + value + "\" }\n")) << conf;
    }
}
