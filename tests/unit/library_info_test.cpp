// Library name and password: reading and changing the library section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "generation_lines.h"
#include "test_root.h"

using testing_support::listDir;
using testing_support::TempRoot;

namespace {

struct Read {
    std::string name;      // "<none>" when no name is handed out
    std::string password;  // "<none>" when no password is handed out
};

Read readInfo(int* ret) {
    char* name = nullptr;
    char* password = nullptr;
    *ret = Get_iTunesServer_LibInfo(&name, &password);
    Read r{name ? name : "<none>", password ? password : "<none>"};
    std::free(name);
    std::free(password);
    return r;
}

}  // namespace

// Each case writes its own conf and expects 0 even when nothing is found. A trailing or leading
// blank on the library line opens nothing. Neither an indented closing brace nor a brace followed
// by "# c" ends the section, so the password after "} # c" is still read. The last name line wins,
// across sections too, while a name line without its closing quote is skipped and leaves "A"
// standing.
TEST(LibraryInfo, Reading) {
    struct Case {
        const char* what;
        const char* conf;
        const char* name;
        const char* password;
    } cases[] = {
        {"plain", "library {\n\tname = \"Family\"\n\tpassword = \"s3cret\"\n}\n", "Family", "s3cret"},
        {"disabled password", "library {\n\tname = \"A\"\n#\tpassword = \"x\"\n}\n", "A", "<none>"},
        {"empty quotes", "library {\n  name = \"\"\n}\n", "", "<none>"},
        {"start with trailing blank", "library { \n\tname = \"A\"\n}\n", "<none>", "<none>"},
        {"indented start", " library {\n\tname = \"A\"\n}\n", "<none>", "<none>"},
        {"outside the section", "name = \"A\"\nlibrary {\n}\npassword = \"p\"\n", "<none>", "<none>"},
        {"indented brace does not end it", "library {\n  }\n\tname = \"A\"\n} # c\n\tpassword = \"p\"\n}\n", "A",
         "p"},
        {"last of two name lines wins", "library {\n\tname = \"one\"\n\tname = \"two\"\n}\n", "two", "<none>"},
        {"across sections", "library {\n\tname = \"one\"\n}\nlibrary {\n\tname = \"two\"\n}\n", "two", "<none>"},
        {"missing closing quote yields nothing", "library {\n\tname = \"A\"\n\tname = \"broken\n}\n", "A",
         "<none>"},
        {"no quotes", "library {\n\tname = plain\n}\n", "<none>", "<none>"},
        {"other comment forms are no password", "library {\n#password = \"a\"\n# password = \"b\"\n}\n", "<none>",
         "<none>"},
        {"last line without newline", "library {\n\tname = \"A\"", "A", "<none>"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        // Starts at 1 so a call that never sets ret fails the check below.
        int ret = 1;
        Read r = readInfo(&ret);
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ(c.name, r.name) << c.what;
        EXPECT_EQ(c.password, r.password) << c.what;
    }
}

// With no conf written the reader returns -ENOENT and hands out no name.
TEST(LibraryInfo, ReadingMissingFile) {
    TempRoot root;
    // Starts at 0 so the -ENOENT must come from the call.
    int ret = 0;
    Read r = readInfo(&ret);
    EXPECT_EQ(-ENOENT, ret);
    EXPECT_EQ("<none>", r.name);
}

// A null argument leaves that value alone. Rewritten lines are tab-indented, so a name line
// indented with two blanks comes back indented with a tab. An empty password writes the disabled
// form with a leading hash and tab, and a non-empty one enables a line disabled in that form,
// while lines starting "#password" or "# password" stay. Every name line in the section is
// replaced, none is added where there is none, and a replaced last line gains its newline.
TEST(LibraryInfo, Changing) {
    struct Case {
        const char* what;
        const char* before;
        const char* name;      // nullptr: unchanged
        const char* password;  // nullptr: unchanged
        const char* after;
    } cases[] = {
        {"name only keeps both password lines",
         "library {\n  name = \"old\"\n\tpassword = \"p\"\n#\tpassword = \"\"\n}\n", "New", nullptr,
         "library {\n\tname = \"New\"\n\tpassword = \"p\"\n#\tpassword = \"\"\n}\n"},
        {"empty password disables it", "library {\n\tname = \"A\"\n  password = \"p\"\n}\n", nullptr, "",
         "library {\n\tname = \"A\"\n#\tpassword = \"\"\n}\n"},
        {"disabled line enabled again", "library {\n#\tpassword = \"\"\n}\n", nullptr, "pw",
         "library {\n\tpassword = \"pw\"\n}\n"},
        {"other comment forms stay", "library {\n#password = \"a\"\n# password = \"b\"\n}\n", nullptr, "pw",
         "library {\n#password = \"a\"\n# password = \"b\"\n}\n"},
        {"both name lines replaced", "library {\n\tname = \"1\"\n\tname = \"2\"\n}\n", "N", nullptr,
         "library {\n\tname = \"N\"\n\tname = \"N\"\n}\n"},
        {"no name line: nothing added", "library {\n\tport = 3689\n}\n", "N", nullptr,
         "library {\n\tport = 3689\n}\n"},
        {"outside the section untouched", "name = \"x\"\nlibrary {\n\tname = \"y\"\n}\nname = \"z\"\n", "N", nullptr,
         "name = \"x\"\nlibrary {\n\tname = \"N\"\n}\nname = \"z\"\n"},
        {"decorated start opens nothing", "library { \n\tname = \"y\"\n}\n", "N", "p",
         "library { \n\tname = \"y\"\n}\n"},
        {"indented brace keeps the section open", "library {\n  }\n\tname = \"y\"\n}\n\tname = \"z\"\n", "N", nullptr,
         "library {\n  }\n\tname = \"N\"\n}\n\tname = \"z\"\n"},
        {"replaced last line gains newline", "library {\n\tname = \"y\"", "N", nullptr,
         "library {\n\tname = \"N\"\n"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.before);
        // 0 is expected even where no line changes, as in the case without a name line.
        EXPECT_EQ(0, Update_iTunesServer_Conf(c.name, c.password)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
    }
}

// Clearing writes the disabled line and setting again enables that same line, so the password
// reads back.
TEST(LibraryInfo, PasswordRoundTrip) {
    TempRoot root;
    root.write(daap::path::kConf, "library {\n\tname = \"A\"\n\tpassword = \"p\"\n}\n");
    int ret = 1;
    // ASSERT so that a failed write stops the test before the read.
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, ""));
    EXPECT_EQ("<none>", readInfo(&ret).password);
    ASSERT_EQ(0, Update_iTunesServer_Conf(nullptr, "again"));
    EXPECT_EQ("again", readInfo(&ret).password);
}

// Both null must leave the directory listing and the file's inode as they were, so no new file
// appears and no rewrite takes place.
TEST(LibraryInfo, BothNullTouchesNothing) {
    TempRoot root;
    std::string conf = root.write(daap::path::kConf, "library {\n\tname = \"A\"\n}\n");
    std::string before = listDir(root.path(daap::path::kConfDir));
    struct stat st {};
    ASSERT_EQ(0, stat(conf.c_str(), &st));
    EXPECT_EQ(0, Update_iTunesServer_Conf(nullptr, nullptr));
    EXPECT_EQ(before, listDir(root.path(daap::path::kConfDir)));
    struct stat after {};
    ASSERT_EQ(0, stat(conf.c_str(), &after));
    // Replacing the file with identical bytes by a rename would still give it a new inode, which
    // this check catches.
    EXPECT_EQ(st.st_ino, after.st_ino) << "the file was rewritten";
}

// Each value is refused with -EINVAL as a name, as a password and as a password beside a valid
// name, and the file stays byte for byte as written.
TEST(LibraryInfo, UnstorableValuesAreRefusedAndNothingWritten) {
    const char* bad[] = {"a\"b", "two\nlines", "cr\r", "back\\slash", "${HOME}", "bell\a"};
    for (const char* value : bad) {
        TempRoot root;
        const char* conf = "library {\n\tname = \"A\"\n\tpassword = \"p\"\n}\n";
        root.write(daap::path::kConf, conf);
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf(value, nullptr)) << value;
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf(nullptr, value)) << value;
        // A bad password sinks the whole call, so the valid name is not written either.
        EXPECT_EQ(-EINVAL, Update_iTunesServer_Conf("fine", value)) << value;
        EXPECT_EQ(conf, root.read(daap::path::kConf)) << value;
    }
}

// The conf directory exists but the conf does not: the update returns -ENOENT.
TEST(LibraryInfo, ChangingMissingFile) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    EXPECT_EQ(-ENOENT, Update_iTunesServer_Conf("N", nullptr));
}

// A name the server would mangle ('%' other than %h and %v) or could not announce (over 63
// bytes, counted as saved) is refused; a password may hold any '%'.
TEST(LibraryInfo, NamesTheServerCannotAnnounceAreRefused) {
    // Bytes are counted as saved: 61 bytes plus %h is 63 and passes, 62 plus %v is 64 and is
    // refused; %% and %H fail like a lone %. The checker and the update must return the same code
    // for each name.
    struct Case {
        std::string name;
        int ret;
    } cases[] = {
        {std::string(63, 'n'), 0},
        {std::string(64, 'n'), -ENAMETOOLONG},
        {std::string(61, 'n') + "%h", 0},
        {std::string(62, 'n') + "%v", -ENAMETOOLONG},
        {"Music on %h, %v", 0},
        {"100%", -EINVAL},
        {"%", -EINVAL},
        {"50% off", -EINVAL},
        {"%%", -EINVAL},
        {"%H", -EINVAL},
        // The server announces no service under an empty name.
        {"", -EINVAL},
        {" ", 0},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const char* conf = "library {\n\tname = \"A\"\n#\tpassword = \"\"\n}\n";
        root.write(daap::path::kConf, conf);
        EXPECT_EQ(c.ret, Check_iTunesServer_Lib_Name(c.name.c_str())) << c.name;
        // The password 50% is stored as it stands, and a refused name stops the whole write, the
        // password included.
        EXPECT_EQ(c.ret, Update_iTunesServer_Conf(c.name.c_str(), "50%")) << c.name;
        if (c.ret == 0) {
            // On success the disabled password line is enabled with the value and the name is
            // rewritten tab-indented.
            EXPECT_EQ("library {\n\tname = \"" + c.name + "\"\n\tpassword = \"50%\"\n}\n", root.read(daap::path::kConf))
                << c.name;
        } else {
            EXPECT_EQ(conf, root.read(daap::path::kConf)) << c.name;
        }
    }
}

// From 26.0 the server lets clients of trusted_networks in without the password (the default is
// the whole LAN): while a password is set only this machine is trusted, in the same rewrite as
// the password line. Older servers do not know the option and would refuse to start on it.
TEST(LibraryInfo, TrustedNetworksFollowThePassword) {
    // lan is the shipped, disabled trusted line; local is the enabled form limited to this
    // machine.
    const std::string lan = "#\ttrusted_networks = { \"lan\" }\n";
    const std::string local = "\ttrusted_networks = { \"localhost\" }\n";
    // forked-daapd 24.2's MPD answers anyone whatever the password: while one is set, MPD is
    // closed for a server not known to ask for it (below 27.0), and opened again otherwise.
    const std::string closed = std::string("mpd {\n") + daapctl::kClosedMpdPortLine + "}\n";
    // What a closed mpd section becomes when MPD is opened again: the port line disabled at 6600.
    const std::string reopened = "mpd {\n#\tport = 6600\n}\n";
    // An mpd section whose owner's port line is kept while ours closes the port.
    auto keptClosed = [](const std::string& owners) {
        return "mpd {\n#" + owners + daapctl::kKeptMpdPortMark + daapctl::kClosedMpdPortLine + "}\n";
    };
    // Builds the file under test: the trusted line sits between uid and ipv6 in the general
    // section, an optional mpd section comes before the library section, and only these three
    // pieces vary.
    auto conf = [](const std::string& trusted, const std::string& password, const std::string& mpd = "") {
        return "general {\n\tuid = \"admin\"\n" + trusted + "\tipv6 = no\n}\n" + mpd + "library {\n\tname = \"Fam\"\n" +
               password + "\tdirectories = { \"/m\" }\n}\n";
    };
    const std::string noPw = "#\tpassword = \"\"\n", pw = "\tpassword = \"s3cret\"\n";
    // Traced: OwnTone and 27.0 get local and no mpd change; 26.0 gets local and a closed mpd; 24.2
    // and 25.1 keep lan, a local line being disabled back to lan, and close mpd. With no server
    // only the password line changes, and a missing trusted line is added after ipv6 when a
    // password is set, not when it is cleared.
    struct Case {
        const char* what;
        const char* banner;  // nullptr: no server installed
        std::string before;
        const char* name;
        const char* password;
        std::string after;
    } cases[] = {
        {"set on OwnTone", "owntone 29.3", conf(lan, noPw), nullptr, "s3cret", conf(local, pw)},
        {"set on the first release that knows it", "forked-daapd 26.0", conf(lan, noPw), nullptr, "s3cret",
         conf(local, pw, closed)},
        {"set on the first release whose MPD asks", "forked-daapd 27.0", conf(lan, noPw), nullptr, "s3cret",
         conf(local, pw)},
        {"cleared on OwnTone: back to the default", "owntone 29.3", conf(local, pw), nullptr, "", conf(lan, noPw)},
        {"the name alone leaves it", "owntone 29.3", conf(local, pw), "New", nullptr,
         conf(local, pw).replace(conf(local, pw).find("Fam"), 3, "New")},
        {"set on forked-daapd 24.2: MPD closed", "Forked Media Server: Version 24.2", conf(lan, noPw), nullptr,
         "s3cret", conf(lan, pw, closed)},
        {"set on 25.x: MPD closed", "forked-daapd 25.1", conf(lan, noPw), nullptr, "s3cret", conf(lan, pw, closed)},
        {"set on 24.2 after a newer server: its line disabled", "Forked Media Server: Version 24.2", conf(local, pw),
         nullptr, "s3cret", conf(lan, pw, closed)},
        {"set on 24.2 with an mpd section: its port closed, the owner's kept", "Forked Media Server: Version 24.2",
         conf(lan, noPw, "mpd {\n\tport = 6601\n}\n"), nullptr, "s3cret", conf(lan, pw, keptClosed("\tport = 6601"))},
        {"cleared on 24.2: the owner's own port back", "Forked Media Server: Version 24.2",
         conf(lan, pw, keptClosed("\tport = 6601")), nullptr, "", conf(lan, noPw, "mpd {\n\tport = 6601\n}\n")},
        {"an owner's closed port stays closed through a password", "Forked Media Server: Version 24.2",
         conf(lan, pw, keptClosed("\tport = 0  # mine")), nullptr, "", conf(lan, noPw, "mpd {\n\tport = 0  # mine\n}\n")},
        {"set again on 24.2: one kept line, one closed line", "Forked Media Server: Version 24.2",
         conf(lan, pw, keptClosed("\tport = 6601")), nullptr, "n3w",
         conf(lan, "\tpassword = \"n3w\"\n", keptClosed("\tport = 6601"))},
        {"set on 24.2 with a port-less mpd section: the port added", "Forked Media Server: Version 24.2",
         conf(lan, noPw, "mpd {\n\thttp_port = 0\n}\n"), nullptr, "s3cret",
         conf(lan, pw, std::string("mpd {\n\thttp_port = 0\n") + daapctl::kClosedMpdPortLine + "}\n")},
        {"cleared on 24.2: MPD opened again", "Forked Media Server: Version 24.2", conf(lan, pw, closed), nullptr, "",
         conf(lan, noPw, reopened)},
        {"set on OwnTone after 24.2: MPD opened again", "owntone 29.3", conf(lan, pw, closed), nullptr, "s3cret",
         conf(local, pw, reopened)},
        {"a port the owner closed stays closed", "owntone 29.3", conf(lan, noPw, "mpd {\n\tport = 0\n}\n"), nullptr,
         "s3cret", conf(local, pw, "mpd {\n\tport = 0\n}\n")},
        {"set with no server to ask: left alone", nullptr, conf(lan, noPw), nullptr, "s3cret", conf(lan, pw)},
        {"set where the line is missing: added to the general section", "owntone 29.3", conf("", noPw), nullptr,
         "s3cret", "general {\n\tuid = \"admin\"\n\tipv6 = no\n" + local + "}\nlibrary {\n\tname = \"Fam\"\n" + pw +
                       "\tdirectories = { \"/m\" }\n}\n"},
        {"cleared where the line is missing: nothing added", "owntone 29.3", conf("", pw), nullptr, "",
         conf("", noPw)},
    };
    // Each case gets a fresh root with the app; the server double is installed only when a banner
    // is given.
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        if (c.banner) root.installServerDouble();
        // The banner the double reports, empty when there is none; it is unset after the checks,
        // which as EXPECTs do not leave the loop early.
        setenv("FAKE_DAAPD_VERSION", c.banner ? c.banner : "", 1);
        root.write(daap::path::kConf, c.before);
        EXPECT_EQ(0, Update_iTunesServer_Conf(c.name, c.password)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
        unsetenv("FAKE_DAAPD_VERSION");
    }
}

// Before a start and at boot, a file saved under one generation is brought in line with the
// one about to start, from the stored password alone; an aligned file is not rewritten.
TEST(LibraryInfo, GenerationLinesAlignedForTheServerAboutToStart) {
    // Same building blocks as the test above; emptyPw is an enabled but empty password, which
    // alignment treats as none.
    const std::string lan = "#\ttrusted_networks = { \"lan\" }\n";
    const std::string local = "\ttrusted_networks = { \"localhost\" }\n";
    const std::string closed = std::string("mpd {\n") + daapctl::kClosedMpdPortLine + "}\n";
    const std::string reopened = "mpd {\n#\tport = 6600\n}\n";
    auto conf = [](const std::string& trusted, const std::string& password, const std::string& mpd = "") {
        return "general {\n\tuid = \"admin\"\n" + trusted + "\tipv6 = no\n}\n" + mpd + "library {\n\tname = \"Fam\"\n" +
               password + "\tdirectories = { \"/m\" }\n}\n";
    };
    const std::string noPw = "#\tpassword = \"\"\n", pw = "\tpassword = \"s3cret\"\n", emptyPw = "\tpassword = \"\"\n";
    const char* own = "owntone 29.3";
    const char* old = "Forked Media Server: Version 24.2";
    // Alignment is passed no name or password and works from the stored password and the banner;
    // the last case shows that a banner naming no generation leaves even a misaligned file alone.
    struct Case {
        const char* what;
        const char* banner;
        std::string before;
        std::string after;  // empty: not rewritten
    } cases[] = {
        {"24.2 file with a password, started by OwnTone", own, conf(lan, pw, closed), conf(local, pw, reopened)},
        {"OwnTone file with a password, started by 24.2", old, conf(local, pw), conf(lan, pw, closed)},
        {"24.2 file from before the line, OwnTone", own, conf("", pw), "general {\n\tuid = \"admin\"\n\tipv6 = no\n" +
                                                                            local + "}\nlibrary {\n\tname = \"Fam\"\n" +
                                                                            pw + "\tdirectories = { \"/m\" }\n}\n"},
        {"OwnTone file without a password, started by 24.2", old, conf(local, noPw), conf(lan, noPw)},
        {"a trusted line left from a cleared password, OwnTone", own, conf(local, noPw), conf(lan, noPw)},
        {"an empty password is none", own, conf(local, emptyPw), conf(lan, emptyPw)},
        {"aligned for OwnTone", own, conf(local, pw), ""},
        {"aligned for 24.2", old, conf(lan, pw, closed), ""},
        {"aligned for 24.2, the owner's port kept", old,
         conf(lan, pw, "mpd {\n#\tport = 6601" + std::string(daapctl::kKeptMpdPortMark) + daapctl::kClosedMpdPortLine + "}\n"), ""},
        {"24.2 file with the owner's port kept, started by OwnTone", own,
         conf(lan, pw, "mpd {\n#\tport = 6601" + std::string(daapctl::kKeptMpdPortMark) + daapctl::kClosedMpdPortLine + "}\n"),
         conf(local, pw, "mpd {\n\tport = 6601\n}\n")},
        {"no password, shipped form, 24.2", old, conf(lan, noPw), ""},
        {"a generation that cannot be told changes nothing", "no banner here", conf(local, pw), ""},
    };
    // Unlike the update test, every case installs the server double, so only the banner decides
    // the generation.
    for (const Case& c : cases) {
        TempRoot root;
        root.installApp();
        root.installServerDouble();
        setenv("FAKE_DAAPD_VERSION", c.banner, 1);
        const std::string path = root.write(daap::path::kConf, c.before);
        // The inode is recorded so an aligned file can be shown not to have been rewritten at all.
        struct stat before {};
        ASSERT_EQ(0, stat(path.c_str(), &before));
        EXPECT_EQ(0, Align_iTunesServer_Generation_Lines()) << c.what;
        // Where no rewrite is expected the file must still hold its original bytes.
        EXPECT_EQ(c.after.empty() ? c.before : c.after, root.read(daap::path::kConf)) << c.what;
        struct stat after {};
        ASSERT_EQ(0, stat(path.c_str(), &after));
        if (c.after.empty()) EXPECT_EQ(before.st_ino, after.st_ino) << c.what << ": rewritten though aligned";
        unsetenv("FAKE_DAAPD_VERSION");
    }
}

// Alignment that cannot be written keeps the server from starting unprotected.
TEST(LibraryInfo, GenerationLinesThatCannotBeWrittenStopTheStart) {
    // The OwnTone banner with a password set and the trusted line disabled, so alignment has work
    // to do when it cannot take the lock.
    TempRoot root;
    root.installApp();
    root.installServerDouble();
    setenv("FAKE_DAAPD_VERSION", "owntone 29.3", 1);
    const std::string conf =
        "general {\n#\ttrusted_networks = { \"lan\" }\n}\nlibrary {\n\tpassword = \"s3cret\"\n\tdirectories = { \"/m\" }\n}\n";
    root.write(daap::path::kConf, conf);
    root.mkdirs(daap::path::kConfLock);  // the lock cannot be taken
    EXPECT_EQ(-EISDIR, Align_iTunesServer_Generation_Lines());
    // Starting passes on the same error instead of going ahead with the unaligned file.
    EXPECT_EQ(-EISDIR, Start_iTunesServer(1000));
    // Neither call may have changed the file.
    EXPECT_EQ(conf, root.read(daap::path::kConf));
    unsetenv("FAKE_DAAPD_VERSION");
}

// At boot, whatever the argument (every argument runs the boot steps), the lines are brought in
// line with the installed server: an OwnTone file with a password, and forked-daapd 24.2 installed.
TEST(LibraryInfo, GenerationLinesAlignedAtBoot) {
    // The OwnTone form with a password: trusted line enabled for localhost and no mpd section;
    // aligned for 24.2, the trusted line is disabled back to lan and an mpd section with the
    // closed port line appears before the library section.
    const std::string before = "general {\n\ttrusted_networks = { \"localhost\" }\n}\nlibrary {\n\tpassword = \"s3cret\"\n"
                               "\tdirectories = { \"/m\" }\n}\n";
    const std::string after = "general {\n#\ttrusted_networks = { \"lan\" }\n}\nmpd {\n" +
                              std::string(daapctl::kClosedMpdPortLine) +
                              "}\nlibrary {\n\tpassword = \"s3cret\"\n\tdirectories = { \"/m\" }\n}\n";
    // An unknown argument must run the same boot steps as -init.
    for (const char* arg : {"-init", "-other"}) {
        TempRoot root;
        root.installApp();
        root.installServerDouble();
        setenv("FAKE_DAAPD_VERSION", "Forked Media Server: Version 24.2", 1);
        root.write(daap::path::kConf, before);
        testing_support::runProgram("daapboot", {arg}, false);
        EXPECT_EQ(after, root.read(daap::path::kConf)) << arg;
        unsetenv("FAKE_DAAPD_VERSION");
    }
}
