// The configuration lock as every writer meets it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "conf_file.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::TempRoot;

namespace {
bool keepLine(const std::string&, std::string&) { return false; }
}  // namespace

// With the lock file impossible to open (a folder in its place), a missing configuration is
// still -ENOENT for every writer; a present one reports the lock's own failure, unwritten.
TEST(ConfLock, MissingConfigurationIsENOENTEvenWhenTheLockCannotBeOpened) {
    struct Case {
        const char* what;
        int (*write)();
    } cases[] = {
        {"rewriteConf", [] { return daapctl::rewriteConf(keepLine); }},
        {"Update_iTunesServer_Conf", [] { return Update_iTunesServer_Conf("n", "p"); }},
        {"Write_Dirs_into_iTunesServer", [] { return Write_Dirs_into_iTunesServer(nullptr); }},
        {"Add_Dir_to_iTunesServer", [] { return Add_Dir_to_iTunesServer("/volume1/Music"); }},
        {"Rm_Dir_in_iTunesServer", [] { return Rm_Dir_in_iTunesServer("/Music"); }},
        {"Edit_Dir_in_iTunesServer", [] { return Edit_Dir_in_iTunesServer("/Music", "/volume1/x"); }},
        {"Edit_Ignore_FileTypes", [] { return Edit_Ignore_FileTypes(".db"); }},
        {"Set_Sound_Card_in_iTunesServer", [] { return Set_Sound_Card_in_iTunesServer("0"); }},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfLock);
        EXPECT_EQ(-ENOENT, c.write()) << c.what;
        EXPECT_FALSE(root.exists(daap::path::kConf)) << c.what;
        const std::string conf = "library {\n\tdirectories = { \"/volume1/Music\" }\n}\n";
        root.write(daap::path::kConf, conf);
        EXPECT_EQ(-EISDIR, c.write()) << c.what;
        EXPECT_EQ(conf, root.read(daap::path::kConf)) << c.what;
    }
}
