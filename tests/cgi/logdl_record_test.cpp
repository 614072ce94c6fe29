// The record daaplogdl hands to the platform's download: user, type, the folder with its
// trailing slash, one plain file name; seen through a preloaded stand-in of Download_Files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::CgiResult;
using testing_support::readFile;
using testing_support::runCgi;
using testing_support::TempRoot;

namespace {

TEST(LogDownloadRecord, NamesTheLogsFolderWithItsSlashAndTheLogByName) {
    enum Layout { AppLog, LinkedLog, ChainedLink };
    struct Case {
        const char* what;
        Layout layout;
        const char* folder;  // below the root
        const char* file;
    } cases[] = {
        {"the app's log", AppLog, "/usr/local/Wharfstock/itunes-server/var/", "forked-daapd.log"},
        {"a link at the log's place: the file at its end", LinkedLog, "/srv/logs/", "daapd-current.log"},
        {"a chain of links: the file at its end", ChainedLink, "/srv/logs/", "daapd-current.log"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kAppVarDir);
        if (c.layout == AppLog) {
            root.write(daap::path::kAppLog, "line\n");
        } else {
            std::string target = root.write("/srv/logs/daapd-current.log", "line\n");
            if (c.layout == ChainedLink) {
                const std::string hop = root.path("/srv/hop.log");
                ASSERT_EQ(0, symlink(target.c_str(), hop.c_str()));
                target = hop;
            }
            ASSERT_EQ(0, symlink(target.c_str(), root.path(daap::path::kAppLog).c_str()));
        }
        const std::string log = root.dir() + "/record";
        // A sanitizer's runtime wants to be loaded first; the stand-in needs only to come before libpkgbase.
        const char* asan = std::getenv("ASAN_OPTIONS");
        CgiResult r = runCgi("daaplogdl", "GET", "act=get_log&sid=" + root.newSession("ann", "itunes-server"), "",
                             {{"LD_PRELOAD", DOWNLOAD_RECORDER_LIB},
                              {"DOWNLOAD_RECORDER_LOG", log},
                              {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});
        EXPECT_EQ("{ \"success\": true }\n", r.body) << c.what;
        EXPECT_EQ("user=ann\ntype=1\nreserved=0,0,0,0\nfolder=" + root.dir() + c.folder + "\ncount=1\nfile=" + c.file +
                      "\n",
                  readFile(log))
            << c.what;
    }
}

}  // namespace
