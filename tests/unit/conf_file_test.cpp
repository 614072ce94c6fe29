// The configuration engine: byte-exact copying, durability, locking and failure cleanup.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "alloc_failure.h"
#include "conf_file.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::AllocationRun;
using testing_support::listDir;
using testing_support::runFailingAllocation;
using testing_support::TempRoot;

namespace {

const std::string kConfName = "forked-daapd.conf";
const std::string kLockName = ".forked-daapd.conf.lock";

// Replaces "counter = N" by "counter = N+1".
bool incrementCounter(const std::string& line, std::string& out) {
    if (line.rfind("counter = ", 0) != 0) return false;
    out = "counter = " + std::to_string(std::stoi(line.substr(10)) + 1) + "\n";
    return true;
}

std::string confDirListing(const TempRoot& root) { return listDir(root.path(daap::path::kConfDir)); }

}  // namespace

TEST(ConfFile, CopiesUnrecognisedLinesByteForByte) {
    TempRoot root;
    std::string longLine(200000, 'x');
    std::string content = "a\r\n\tb = \"c\"  \n" + longLine + "\n" + std::string("nul\0byte\n", 9) + "last";
    root.write(daap::path::kConf, content);
    ASSERT_EQ(0, daapctl::rewriteConf([](const std::string&, std::string&) { return false; }));
    EXPECT_EQ(content, root.read(daap::path::kConf));
}

TEST(ConfFile, ReplacedLastLineGainsNewline) {
    TempRoot root;
    root.write(daap::path::kConf, "keep\ncounter = 1");
    ASSERT_EQ(0, daapctl::rewriteConf(incrementCounter));
    EXPECT_EQ("keep\ncounter = 2\n", root.read(daap::path::kConf));
}

TEST(ConfFile, ReaderSeesEveryLineWithItsNewline) {
    TempRoot root;
    root.write(daap::path::kConf, "one\n\ntwo");
    std::string seen;
    ASSERT_EQ(0, daapctl::readConf([&](const std::string& l) { seen += "[" + l + "]"; return true; }, true));
    EXPECT_EQ("[one\n][\n][two]", seen);
}

TEST(ConfFile, MissingConfigurationIsENOENTForReaderAndWriter) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    EXPECT_EQ(-ENOENT, daapctl::readConf([](const std::string&) { return true; }, true));
    EXPECT_EQ(-ENOENT, daapctl::readConf([](const std::string&) { return true; }, false));
    EXPECT_EQ(-ENOENT, daapctl::rewriteConf(incrementCounter));
    EXPECT_EQ(-ENOENT, daapctl::rewriteConf(incrementCounter, daapctl::RewriteOrder::ConfFirst));
    EXPECT_FALSE(root.exists(daap::path::kConf));
    EXPECT_EQ(kLockName, confDirListing(root));  // no temporary file left behind
}

TEST(ConfFile, KeepsModeAndOwnerAndLeavesNoTemporaryFile) {
    TempRoot root;
    std::string conf = root.write(daap::path::kConf, "counter = 0\n", 0640);
    bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(0, chown(conf.c_str(), 1234, 4321));
    }
    ASSERT_EQ(0, daapctl::rewriteConf(incrementCounter));
    struct stat st {};
    ASSERT_EQ(0, stat(conf.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (asRoot) {
        EXPECT_EQ(1234u, st.st_uid);
        EXPECT_EQ(4321u, st.st_gid);
    }
    EXPECT_EQ(kLockName + " " + kConfName, confDirListing(root));
}

TEST(ConfFile, FailedWriteLeavesConfigurationIntactAndNoTemporaryFile) {
    TempRoot root;
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "# padding line " + std::to_string(i) + "\n";
    content += "counter = 7\n";
    root.write(daap::path::kConf, content);
    // A file size limit makes the temporary file's writes fail part way, as a full disk would.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        int ret = daapctl::rewriteConf(incrementCounter);
        _exit(ret == -EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the rewrite should report the failed write";
    EXPECT_EQ(content, root.read(daap::path::kConf));
    EXPECT_EQ(kLockName + " " + kConfName, confDirListing(root));
}

TEST(ConfFile, FailedReadLeavesNoTemporaryFile) {
    TempRoot root;
    root.mkdirs(daap::path::kConf);  // a folder where the file should be: reading it fails
    EXPECT_EQ(-EISDIR, daapctl::rewriteConf(incrementCounter));
    EXPECT_EQ(kLockName + " " + kConfName, confDirListing(root));
}

TEST(ConfFile, ConcurrentReadModifyWritesLoseNothing) {
    TempRoot root;
    root.write(daap::path::kConf, "head\ncounter = 0\ntail\n");
    constexpr int kWriters = 40;
    for (int i = 0; i < kWriters; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(daapctl::rewriteConf(incrementCounter) == 0 ? 0 : 1);
    }
    int failures = 0;
    for (int i = 0; i < kWriters; ++i) {
        int status = 0;
        wait(&status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ("head\ncounter = " + std::to_string(kWriters) + "\ntail\n", root.read(daap::path::kConf));
}

TEST(ConfFile, RewriteRunsUnderTheCallersLock) {
    TempRoot root;
    root.write(daap::path::kConf, "counter = 0\n");
    daapctl::ConfLock held;
    ASSERT_EQ(0, held.status());
    // A rewrite handed the caller's lock must not wait for it, and may run more than once.
    EXPECT_EQ(0, daapctl::rewriteConf(held, incrementCounter));
    EXPECT_EQ(0, daapctl::rewriteConf(held, incrementCounter));
    EXPECT_EQ("counter = 2\n", root.read(daap::path::kConf));
}

TEST(ConfFile, StorableValues) {
    struct Case {
        const char* value;
        bool quoted;
        bool braced;
    } cases[] = {
        {"Family Music", true, false},
        {"", true, false},
        {".mp3", true, true},
        {"caf\xC3\xA9 \xE2\x80\x99", true, false},
        {"say \"hi\"", false, false},
        {"a\\b", false, false},
        {"${HOME}", false, false},
        {"$HOME {x}", true, false},
        {"line\nbreak", false, false},
        {"tab\there", true, false},  // the server reads a quoted tab back as written
        {"vt\vhere", false, false},
        {"del\x7f", false, false},
        {"\".mp3\", \".db\"", false, true},
        {" \"caf\xC3\xA9 x\" ,.db_2,\"*.tmp\"", false, true},
        {".mp3, *, .ogg", true, false},
        // plain words the server reads as they are
        {"~backup, $tmp, !keep, a$b, $", true, true},
        {"$x{y}", true, false},
        {"\"a\tb\", .mp3", false, true},  // libconfuse does not read "*" as part of an unquoted word
        // texts by which our readers and writers find a line anywhere in it (every key: below)
        {"s3cret filetypes_ignore =", false, false},
        {"\"x filetypes_ignore = y\"", false, false},
        {"hw:0 card = 2", false, false},
        // keys found only at the start of a line, where a value never stands
        {"Mix name = 1", true, false},
        {"Old password = x", true, false},
        {"My library {home}", true, false},
        {"\"Mix name = 1\", \"audio {\"", false, true},
        // near misses stay storable: the keys are case-sensitive and carry their " ="
        {"card=1 Name = x filetypes_ignore", true, false},
        {"audio{ library{", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.quoted, daapctl::isStorableQuoted(c.value)) << c.value;
        EXPECT_EQ(c.quoted, Check_iTunesServer_Conf_Value(c.value) == 0) << c.value;
        EXPECT_EQ(c.braced, daapctl::isStorableBraced(c.value)) << c.value;
    }
}

// Every key of the one table: a value holding a key recognised anywhere in a line is refused,
// quoted or as a quoted list item; one recognised only at the start of a line is stored.
TEST(ConfFile, ValuesHoldingEachLineKey) {
    for (const daapctl::LineKey& key : daapctl::kLineKeys) {
        const std::string text(key.text);
        const bool storable = key.match == daapctl::KeyMatch::AtStart;
        for (const std::string& value : {text, "x " + text + " y", text + "x"}) {
            EXPECT_EQ(storable, daapctl::isStorableQuoted(value)) << value;
            EXPECT_EQ(storable, daapctl::isStorableBraced("\"" + value + "\"")) << value;
            EXPECT_EQ(storable, daapctl::isStorableBraced(".a, \"" + value + "\"")) << value;
        }
        // The key in a line, after blanks and in the middle, as each is recognised.
        EXPECT_TRUE(key.in(text + " x\n")) << text;
        EXPECT_TRUE(key.in(" \t" + text + "\n")) << text;
        EXPECT_EQ(!storable, key.in("# x " + text + "\n")) << text;
    }
}

// Every allocation of each operation fails in turn: the operation answers -ENOMEM (nothing
// escapes through the C interface), the configuration is as it was, and no temporary file is
// left. The sweep ends at the first run in which no failure was injected.
TEST(ConfFile, AllocationFailuresAreENOMEMAndLeaveNoTrace) {
    const std::string conf = "general {\n\tuid = \"admin\"\n}\nlibrary {\n\tname = \"Old library name\"\n"
                             "\tpassword = \"old password text\"\n\tdirectories = { \"/volume1/Music\", "
                             "\"/volume1/Public/Songs\" }\n}\n# " + std::string(300, 'x') + "\n";
    struct Op {
        const char* what;
        int (*run)();
    } ops[] = {
        {"update", [] { return Update_iTunesServer_Conf("New library name", "new password text"); }},
        {"add", [] { return Add_Dir_to_iTunesServer("/volume2/Another/Folder/Name"); }},
        {"remove", [] { return Rm_Dir_in_iTunesServer("/Public/Songs"); }},
        {"edit", [] { return Edit_Dir_in_iTunesServer("/Music", "/volume2/Another/Folder/Name"); }},
        {"read library", [] {
             char* name = nullptr;
             char* password = nullptr;
             int ret = Get_iTunesServer_LibInfo(&name, &password);
             std::free(name);
             std::free(password);
             return ret;
         }},
        {"read folders", [] {
             DIR_PATH_NODE* list = nullptr;
             int ret = Get_Dirs_in_iTunesServer(&list);
             if (list) Release_DIR_Path(list);
             return ret;
         }},
    };
    for (const Op& op : ops) {
        bool injected = true;
        for (long n = 0; injected; ++n) {
            TempRoot root;
            root.write(daap::path::kConf, conf);
            int ret = 0;
            const AllocationRun run = runFailingAllocation(n, [&] { ret = op.run(); });
            if (run == AllocationRun::kThrew) {
                ADD_FAILURE() << op.what << ", allocation " << n << ": an exception escaped";
                break;
            }
            injected = run == AllocationRun::kFailureInjected;
            if (!injected) {
                EXPECT_EQ(0, ret) << op.what;
                break;
            }
            EXPECT_EQ(-ENOMEM, ret) << op.what << ", allocation " << n;
            EXPECT_EQ(conf, root.read(daap::path::kConf)) << op.what << ", allocation " << n;
            // The lock file appears only once the operation got that far.
            std::string listing = confDirListing(root);
            EXPECT_TRUE(listing == kConfName || listing == kLockName + " " + kConfName)
                << op.what << ", allocation " << n << ": " << listing;
        }
    }
}

// A save killed between its temporary file and the rename leaves the file behind; the next
// rewrite, holding the lock, removes such files and nothing else.
TEST(ConfFile, RewriteRemovesTemporaryFilesOfKilledSaves) {
    TempRoot root;
    root.write(daap::path::kConf, "counter = 1\n");
    const std::string etc = std::string(daap::path::kConfDir) + "/";
    root.write(etc + ".tmp-0123456789abcdef", "counter = 7\n");
    root.write(etc + ".tmp-fedcba9876543210", "");
    root.write(etc + ".tmp-0123", "not our name\n");                 // too short
    root.write(etc + ".tmp-0123456789ABCDEF", "not our name\n");     // upper case
    root.write(etc + "notes.txt", "the admin's own file\n");
    root.mkdirs(etc + ".tmp-00000000000000aa");                     // a folder is never ours
    ASSERT_EQ(0, daapctl::rewriteConf(incrementCounter));
    EXPECT_EQ("counter = 2\n", root.read(daap::path::kConf));
    EXPECT_EQ(kLockName + " .tmp-00000000000000aa .tmp-0123 .tmp-0123456789ABCDEF " + kConfName + " notes.txt",
              confDirListing(root));
}

// A killed save leaves its temporary file: shown with a child that is killed inside its rule.
TEST(ConfFile, SaveKilledMidwayLeavesAFileTheNextSaveRemoves) {
    TempRoot root;
    root.write(daap::path::kConf, "counter = 1\nmore\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)daapctl::rewriteConf([](const std::string&, std::string&) -> bool { raise(SIGKILL); return false; });
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(std::string::npos, confDirListing(root).find(".tmp-")) << confDirListing(root);
    ASSERT_EQ(0, daapctl::rewriteConf(incrementCounter));
    EXPECT_EQ("counter = 2\nmore\n", root.read(daap::path::kConf));
    EXPECT_EQ(kLockName + " " + kConfName, confDirListing(root));
}

// A configuration that is a symbolic link stays one: the link's target is rewritten in its own
// folder, with its mode, and neither folder keeps a temporary file.
TEST(ConfFile, SymbolicLinkConfigurationRewritesItsTarget) {
    struct Case {
        const char* what;
        const char* link;  // relative to the configuration folder, or absolute under the root
    } cases[] = {
        {"relative link", "../../../../../elsewhere/real.conf"},
        {"link to a link", "chain"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.mkdirs(daap::path::kConfDir);
        const std::string target = root.write("/elsewhere/real.conf", "counter = 1\n", 0640);
        std::string link = c.link;
        if (link == "chain") {
            ASSERT_EQ(0, symlink(target.c_str(), (root.dir() + "/elsewhere/chain.conf").c_str()));
            link = root.dir() + "/elsewhere/chain.conf";
        }
        ASSERT_EQ(0, symlink(link.c_str(), root.path(daap::path::kConf).c_str())) << c.what;
        ASSERT_EQ(0, daapctl::rewriteConf(incrementCounter)) << c.what;
        struct stat st {};
        ASSERT_EQ(0, lstat(root.path(daap::path::kConf).c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link was replaced";
        EXPECT_EQ("counter = 2\n", root.read(daap::path::kConf)) << c.what;
        EXPECT_EQ("counter = 2\n", testing_support::readFile(target)) << c.what;
        ASSERT_EQ(0, lstat(target.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777) << c.what;
        EXPECT_EQ(kLockName + " " + kConfName, confDirListing(root)) << c.what;
        std::string rest = listDir(root.dir() + "/elsewhere");
        EXPECT_EQ(std::string::npos, rest.find(".tmp-")) << c.what << ": " << rest;
    }
}

// A dangling link is a missing configuration: nothing is created at either end.
TEST(ConfFile, DanglingLinkConfigurationIsENOENT) {
    TempRoot root;
    root.mkdirs(daap::path::kConfDir);
    ASSERT_EQ(0, symlink("nowhere.conf", root.path(daap::path::kConf).c_str()));
    EXPECT_EQ(-ENOENT, daapctl::rewriteConf(incrementCounter));
    EXPECT_FALSE(root.exists(std::string(daap::path::kConfDir) + "/nowhere.conf"));
}
