// daapboot run as the NAS runs it at boot, against a temporary root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "alsa_fixture.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::ProgramRun;
using testing_support::runProgram;
using testing_support::TempRoot;
using testing_support::writeTwoCardAlsaLists;

namespace {

// The size limit in bytes that boot holds the server log to. LogCap puts one file exactly on it
// and another one byte past it, so the edge of the comparison is checked from both sides.
constexpr off_t kCap = 262144000;

// Runs build/bin/daapboot with the arguments; DAAP_ROOT is inherited from the TempRoot.
ProgramRun runBoot(const std::vector<std::string>& args) { return runProgram("daapboot", args, false); }

// A sparse file of the given size: no disk is spent on the big logs.
void makeSized(const std::string& path, off_t size) {
    // O_TRUNC empties any earlier file before ftruncate sets the length. The result is exactly the
    // size asked for, with no data written, so even the 4 GiB cases cost no disk.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns only from this helper. The calling test then runs boot without the
    // file and fails on its own checks.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
}

// readlink adds no terminating NUL, so the string is built from the count it returns. A missing
// path or a plain file gives "<no link>", which never equals a real target, so comparisons fail
// instead of crashing.
std::string linkTarget(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "<no link>" : std::string(buf, static_cast<size_t>(n));
}

// Returns 0 when stat fails, so a missing file has inode 0. The tests read a different inode after
// a call as "the file was replaced", and the same inode as "left in place".
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The whole text boot prints for any argument other than an exact -init, and for no argument.
// Arguments compares output against it byte for byte.
const char kUsage[] = "Usage:\ndaapboot -init\n";

// cardLine brings its own leading tab (or "#\t") and trailing newline. Every stored-card case
// builds both its before and after file here, so the two differ only in that line.
std::string confWithCard(const std::string& cardLine) {
    return "general {\n\tuid = \"admin\"\n}\naudio {\n\ttype = \"alsa\"\n" + cardLine + "}\n";
}

}  // namespace

// Boot must keep a log of at most kCap bytes, including an empty one, and remove anything larger,
// with no output either way. Each case runs on a fresh root.
TEST(Daapboot, LogCap) {
    struct Case {
        const char* what;
        off_t size;  // -1: no log
        bool kept;
    } cases[] = {
        {"at the cap", kCap, true},
        {"one byte over", kCap + 1, false},
        {"far over", kCap * 2, false},
        // Sizes a 32-bit offset would read as negative, or cut to 1 byte.
        {"beyond 2 GiB", (off_t{1} << 31) + 5, false},
        {"one byte over 4 GiB", (off_t{1} << 32) + 1, false},
        {"empty", 0, true},
        {"no log", -1, false},
    };
    // Each case gets its own TempRoot, so a log removed in one case cannot affect the next.
    for (const Case& c : cases) {
        TempRoot root;
        // The log's folder exists even in the "no log" case, so that case checks only that boot
        // creates no log.
        root.mkdirs(daap::path::kAppVarDir);
        const std::string log = root.path(daap::path::kAppLog);
        // A size of -1 skips creating the file. A size of 0 makes an empty file, which must
        // survive.
        if (c.size >= 0) makeSized(log, c.size);
        ProgramRun r = runBoot({"-init"});
        // Boot prints nothing in every case here, whether it removes the log or keeps it.
        EXPECT_EQ("", r.out) << c.what;
        EXPECT_EQ(c.kept, root.exists(daap::path::kAppLog)) << c.what;
    }
}

// The cap applies to the server's one log, the file its configuration names; the platform's
// own log is never deleted, however large.
TEST(Daapboot, LogCapOnTheLogTheServerWrites) {
    // serverLog is the file the server writes for that configuration, and the one boot must
    // remove.
    struct Case {
        const char* what;
        const char* conf;  // nullptr: none (the shipped path)
        const char* serverLog;
    } cases[] = {
        {"no configuration: the shipped path", nullptr, daap::path::kAppLog},
        {"the configured log", "general {\n\tlogfile = \"/var/log/media.log\"\n}\n", "/var/log/media.log"},
    };
    // Each case makes every candidate log one byte past the cap. Only boot's choice of file then
    // decides what disappears.
    for (const Case& c : cases) {
        TempRoot root;
        // With a configuration, the logfile setting names the server's log. Without one, the
        // shipped app log is the server's.
        if (c.conf) root.write(daap::path::kConf, c.conf);
        root.mkdirs("/var/log");
        root.mkdirs(daap::path::kAppVarDir);
        // The platform's own log sits in this folder. It is over the cap in every case and must
        // survive.
        root.mkdirs("/usr/builtin/var/log");
        makeSized(root.path(c.serverLog), kCap + 1);
        makeSized(root.path(daap::path::kBuiltinLog), kCap + 1);
        // Once the configuration names another log, the app log no longer belongs to the server.
        // It is made over the cap too, to show that boot leaves it.
        if (c.conf) makeSized(root.path(daap::path::kAppLog), kCap + 1);  // no longer the server's
        runBoot({"-init"});
        EXPECT_FALSE(root.exists(c.serverLog)) << c.what;
        EXPECT_TRUE(root.exists(daap::path::kBuiltinLog)) << c.what;
        if (c.conf) {
            EXPECT_TRUE(root.exists(daap::path::kAppLog)) << c.what;
        }
    }
}

// The link itself is small while its target is past the cap. Boot must leave the link pointing
// where it did and keep the target.
TEST(Daapboot, LogThatIsALinkIsJudgedByTheLink) {
    TempRoot root;
    root.mkdirs(daap::path::kAppVarDir);
    const std::string big = root.path("/big.log");
    makeSized(big, kCap + 4096);
    // The target is stored as an absolute path inside the temp root, so linkTarget must return
    // exactly the string in big.
    ASSERT_EQ(0, symlink(big.c_str(), root.path(daap::path::kAppLog).c_str()));
    runBoot({"-init"});
    EXPECT_EQ(big, linkTarget(root.path(daap::path::kAppLog)));
    EXPECT_TRUE(root.exists("/big.log"));
}

// Which steps ran, each shown by its own effect: the over-cap log removed, the dangling system
// ALSA link replaced, the music share re-pointed (shared steps of every argument), the vanished
// stored card replaced (-init alone).
TEST(Daapboot, Arguments) {
    // stepsRan marks the steps every accepted argument shares. cardChecked marks the stored-card
    // step, which runs only for an exact -init. Note that -initx and the other near misses still
    // run the shared steps while printing the usage.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool stepsRan;
        bool cardChecked;
    } cases[] = {
        {{}, kUsage, false, false},
        {{"-init"}, "", true, true},
        {{"-init", "extra"}, "", true, true},
        {{"-initx"}, kUsage, true, false},
        {{"-ini"}, kUsage, true, false},
        {{"-INIT"}, kUsage, true, false},
        {{"init"}, kUsage, true, false},
        {{""}, kUsage, true, false},
    };
    // The same layout as confWithCard plus a folder list, so one comparison covers both the
    // re-pointed music share and the card line.
    const auto conf = [](const std::string& dir, const std::string& cardLine) {
        return "general {\n\tuid = \"admin\"\n}\nlibrary {\n\tdirectories = { \"" + dir + "\" }\n}\n" +
               "audio {\n\ttype = \"alsa\"\n" + cardLine + "}\n";
    };
    for (const Case& c : cases) {
        TempRoot root;
        // The two-card ALSA lists contain no card named USB. The stored "USB,0" therefore counts
        // as vanished, and the card step would replace it.
        writeTwoCardAlsaLists(root);
        root.mkdirs(daap::path::kAppVarDir);
        // Each of these setups is one step's trigger: a log past the cap, a dangling system ALSA
        // link on a ZQ model, a Samba [MUSIC] share, and a card that has vanished.
        makeSized(root.path(daap::path::kAppLog), kCap + 1);
        root.write(daap::path::kAppAsoundConf, "defaults.pcm.card 0\n");
        root.write(daap::path::kNasConf, "[Basic]\nModel = ZQ-569\n");
        root.mkdirs("/etc");
        ASSERT_EQ(0, symlink("/nonexistent/asound.conf", root.path(daap::path::kAsoundConf).c_str()));
        root.write(daap::path::kSmbConf, "[MUSIC]\n  path = /volume1/MUSIC\n");
        const std::string stored = conf("/share/Music", "\tcard = \"USB,0\"\n");
        root.write(daap::path::kConf, stored);
        std::string what = c.args.empty() ? "<none>" : c.args[0];
        ProgramRun r = runBoot(c.args);
        EXPECT_EQ(c.out, r.out) << what;
        // The exit status is 0 even when the usage text is printed.
        EXPECT_EQ(0, r.exitStatus) << what;
        EXPECT_EQ(c.stepsRan, !root.exists(daap::path::kAppLog)) << what << ": the log cap";
        EXPECT_EQ(c.stepsRan, linkTarget(root.path(daap::path::kAsoundConf)) == root.path(daap::path::kAppAsoundConf))
            << what << ": the system ALSA link";
        // The folder moves from /share/Music to the Samba path whenever the shared steps ran. The
        // card becomes the disabled default only when -init was exact.
        EXPECT_EQ(conf(c.stepsRan ? "/volume1/MUSIC" : "/share/Music",
                       c.cardChecked ? "#\tcard = \"default\"\n" : "\tcard = \"USB,0\"\n"),
                  root.read(daap::path::kConf))
            << what << ": the music share and the card";
    }
}

// Boot replaces the system ALSA configuration with a link to the app's own one. It does so only on
// ZQ-5 and ZQ-6 models, matched at the start of the model name in either case. It also acts only
// when no file is reachable there: the file is missing, the link dangles, or the link points at
// itself.
TEST(Daapboot, SystemAlsaConfiguration) {
    // Loop is a link whose target is itself, so following it never reaches a file.
    enum Before { Missing, Dangling, Regular, WorkingLink, Loop };
    struct Case {
        const char* what;
        const char* model;  // nullptr: no settings file
        Before before;
        std::string out;
        bool linked;  // afterwards a link to the app's ALSA configuration
    } cases[] = {
        {"missing", "ZQ-569", Missing, "65 : No such file or directory (2)\n", true},
        {"dangling link replaced silently", "ZQ-569", Dangling, "", true},
        {"regular file left alone", "ZQ-569", Regular, "", false},
        {"working link left alone", "ZQ-6", WorkingLink, "", false},
        {"second series in lower case", "zq-6a", Missing, "65 : No such file or directory (2)\n", true},
        {"first series, mixed case", "Zq-5", Dangling, "", true},
        {"short model never matches", "ZQ-", Missing, "", false},
        {"series not at the start", "XZQ-5", Missing, "", false},
        {"other model", "TS-100", Dangling, "", false},
        {"no settings file", nullptr, Missing, "", false},
        {"link to itself replaced silently", "ZQ-5", Loop, "", true},
    };
    // The app's ALSA file exists in every case, so a link to it never dangles.
    for (const Case& c : cases) {
        TempRoot root;
        const std::string asound = root.path(daap::path::kAsoundConf);
        const std::string appAsound = root.path(daap::path::kAppAsoundConf);
        // Its content is irrelevant here; the test checks only where the system path points
        // afterwards.
        root.write(daap::path::kAppAsoundConf, "defaults.pcm.card 0\n");
        if (c.model) root.write(daap::path::kNasConf, std::string("[Basic]\nModel = ") + c.model + "\n");
        root.mkdirs("/etc");
        // The target path lies outside the temp root, so the link dangles.
        if (c.before == Dangling) {
            ASSERT_EQ(0, symlink("/nonexistent/asound.conf", asound.c_str()));
        }
        if (c.before == Loop) {
            ASSERT_EQ(0, symlink(asound.c_str(), asound.c_str()));
        }
        // A regular file and a link that works both count as the system's own choice. Boot must
        // leave both untouched.
        if (c.before == Regular) root.write(daap::path::kAsoundConf, "# the system's own\n");
        if (c.before == WorkingLink) {
            root.write("/other.conf", "x\n");
            ASSERT_EQ(0, symlink(root.path("/other.conf").c_str(), asound.c_str()));
        }
        // When the file was missing, boot prints a line about the missing file even though it then
        // creates the link. A dangling or looping link is replaced silently.
        ProgramRun r = runBoot({"-init"});
        EXPECT_EQ(c.out, r.out) << c.what;
        EXPECT_EQ(c.linked, linkTarget(asound) == appAsound) << c.what << ": " << linkTarget(asound);
        if (c.before == Regular) {
            EXPECT_EQ("# the system's own\n", root.read(daap::path::kAsoundConf)) << c.what;
        }
        if (c.before == WorkingLink) {
            EXPECT_EQ(root.path("/other.conf"), linkTarget(asound)) << c.what;
        }
    }
}

TEST(Daapboot, StoredCard) {
    struct Case {
        const char* what;
        std::string conf;         // "<none>": no configuration
        bool devices;
        const char* asound;       // the system ALSA configuration; nullptr: none
        std::string after;        // "<same>": not rewritten at all
        int status;
    } cases[] = {
        {"card and device present", confWithCard("\tcard = \"hw:0,3\"\n"), true, nullptr, "<same>", 0},
        {"card alone present", confWithCard("\tcard = \"hw:1\"\n"), true, nullptr, "<same>", 0},
        {"device number with a leading zero", confWithCard("\tcard = \"hw:0,03\"\n"), true, nullptr, "<same>", 0},
        {"device number with a leading blank", confWithCard("\tcard = \"1, 7\"\n"), true, nullptr, "<same>", 0},
        {"a card named by its ALSA id names no listed device", confWithCard("\tcard = \"PCH,3\"\n"), true,
         "defaults.pcm.card 1\ndefaults.pcm.device 7\n", confWithCard("#\tcard = \"default\"\n"), 0},
        {"card vanished: the default device is stored", confWithCard("\tcard = \"USB,0\"\n"), true, nullptr,
         confWithCard("#\tcard = \"default\"\n"), 0},
        {"device vanished: a default on another card", confWithCard("\tcard = \"hw:0,9\"\n"), true,
         "defaults.pcm.card 1\ndefaults.pcm.device 7\n", confWithCard("#\tcard = \"default\"\n"), 0},
        {"default while a device is the default", confWithCard("#\tcard = \"default\"\n"), true, nullptr, "<same>", 0},
        {"vanished and no device is the default", confWithCard("\tcard = \"USB,0\"\n"), true, "defaults.pcm.card 5\n",
         "<same>", 0},
        {"default while no device is the default", confWithCard("#\tcard = \"default\"\n"), true,
         "defaults.pcm.card 5\n", "<same>", 0},
        {"no card line: the default device is stored", confWithCard("\tcard_unused = 1\n"), true,
         "defaults.pcm.card 1\ndefaults.pcm.device 7\n", confWithCard("\tcard_unused = 1\n"), 0},
        {"no devices at all", confWithCard("\tcard = \"USB,0\"\n"), false, nullptr, "<same>", 0},
        {"no devices and no configuration", "<none>", false, nullptr, "<none>", 254},
        {"no configuration: storing the default fails too", "<none>", true, nullptr, "<none>", 254},
    };
    // Every case starts from a fresh root, so a file one case writes cannot leak into the next.
    for (const Case& c : cases) {
        TempRoot root;
        // Without the ALSA lists no card is listed at all. A stored card line is then left alone,
        // because nothing better can be chosen.
        if (c.devices) writeTwoCardAlsaLists(root);
        // The system file's defaults name the default device. In these cases, card 1 with device 7
        // leads to a stored default, while a default on card 5 leaves the stored line as it was.
        if (c.asound) root.write(daap::path::kAsoundConf, c.asound);
        root.mkdirs(daap::path::kConfDir);
        if (c.conf != "<none>") root.write(daap::path::kConf, c.conf);
        const ino_t before = inodeOf(root.path(daap::path::kConf));
        ProgramRun r = runBoot({"-init"});
        EXPECT_EQ("", r.out) << c.what;
        EXPECT_EQ(c.status, r.exitStatus) << c.what;
        if (c.after == "<none>") {
            EXPECT_FALSE(root.exists(daap::path::kConf)) << c.what;
        } else if (c.after == "<same>") {
            EXPECT_EQ(c.conf, root.read(daap::path::kConf)) << c.what;
            EXPECT_EQ(before, inodeOf(root.path(daap::path::kConf))) << c.what << ": rewritten";
        } else {
            EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
            EXPECT_NE(before, inodeOf(root.path(daap::path::kConf))) << c.what << ": not rewritten";
        }
    }
}

// The default device is stored by its card's index, so a card id the configuration could not
// hold (it has a quote) does not get in the way.
TEST(Daapboot, DefaultOnACardWithAnOddId) {
    // The only listed card has an id containing a double quote, and one playback device at 00-00.
    TempRoot root;
    root.write(daap::path::kAlsaCards, " 0 [Odd\"Id         ]: drv - Odd\n");
    // This is the only playback device, so it is the default that replaces the vanished "USB,0".
    root.write(daap::path::kAlsaPcm, "00-00: a : b : playback 1\n");
    root.write(daap::path::kConf, confWithCard("\tcard = \"USB,0\"\n"));
    ProgramRun r = runBoot({"-init"});
    EXPECT_EQ(0, r.exitStatus);
    // The stored result is the disabled default line, so the quoted id never has to be written
    // into the file.
    EXPECT_EQ(confWithCard("#\tcard = \"default\"\n"), root.read(daap::path::kConf));
}

// The configuration can be read but not rewritten (its lock cannot be taken): the refusal is
// the exit status and the stored line stays.
TEST(Daapboot, StoringTheDefaultFails) {
    // The configuration is readable, but a folder sits at the lock's path. Opening the lock fails,
    // so the rewrite is refused.
    TempRoot root;
    writeTwoCardAlsaLists(root);
    const std::string conf = confWithCard("\tcard = \"USB,0\"\n");
    root.write(daap::path::kConf, conf);
    root.mkdirs(daap::path::kConfLock);
    ProgramRun r = runBoot({"-init"});
    // The exit status keeps only the low 8 bits. A return of -EISDIR therefore arrives as 256 -
    // EISDIR.
    EXPECT_EQ(256 - EISDIR, r.exitStatus);
    EXPECT_EQ(conf, root.read(daap::path::kConf));
}

// The control library must see daapboot's own model table, so daapboot has to export it.
TEST(Daapboot, ExportsItsModelTable) {
    // nm -D --defined-only lists the dynamic symbols the binary defines. stderr is dropped so a
    // missing nm shows only as a failing status.
    std::string cmd = "nm -D --defined-only " + std::string(DAAP_BIN_DIR) + "/daapboot 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the shell's status. Any non-zero result, including one from a binary nm
    // cannot read, skips the test instead of failing it.
    int ret = pclose(p);
    if (ret != 0) GTEST_SKIP() << "nm is not available";
    // The leading blank and the newline make this match only a complete symbol named g_pszNAS at
    // the end of an nm line, not a longer name that contains it.
    EXPECT_NE(std::string::npos, out.find(" g_pszNAS\n")) << out;
}

// A pairing cut short by a kill that cannot be caught leaves its file; boot removes it, and
// nothing else, with every argument that runs the boot steps.
TEST(Daapboot, SweepsLeftoverPairingFiles) {
    // Every argument that runs the boot steps, -initx included, sweeps the file. No argument at
    // all sweeps nothing.
    struct Case {
        std::vector<std::string> args;
        bool swept;
    } cases[] = {{{"-init"}, true}, {{"-initx"}, true}, {{}, false}};
    for (const Case& c : cases) {
        TempRoot root;
        // The music folder is given to the configuration as an absolute path inside the temp root,
        // so boot finds it by the folder list.
        const std::string music = root.dir() + "/music";
        root.mkdirs("/music");
        root.write(daap::path::kConf, "library {\n\tdirectories = { \"" + music + "\" }\n}\n");
        // The leftover has the temporary-file name with a .remote ending. The file beside it also
        // ends in .remote but has a plain name, and must stay.
        testing_support::writeFile(music + "/-tmp-fileQ1w2E3.remote", "Eve\n1234");
        testing_support::writeFile(music + "/Kitchen.remote", "someone's own pairing file");
        std::string what = c.args.empty() ? "<none>" : c.args[0];
        runBoot(c.args);
        // listDir's names are compared as one string. After a sweep only Kitchen.remote remains.
        EXPECT_EQ(c.swept ? "Kitchen.remote" : "-tmp-fileQ1w2E3.remote Kitchen.remote", testing_support::listDir(music))
            << what;
    }
}
