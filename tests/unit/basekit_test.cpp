// libbasekit against a temporary folder: the process check, the sleep, file paths, the file check,
// settings values and text copies.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "basekit.h"
#include "daap_paths.h"
#include "named_child.h"
#include "test_root.h"

using testing_support::Child;
using testing_support::processState;
using testing_support::readFile;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

// Frees the handed-out string on scope exit, also when an ASSERT returns early; free(nullptr) does
// nothing, so refused cases need no special handling.
struct FreeOnExit {
    char* p = nullptr;
    ~FreeOnExit() { std::free(p); }
};

// ---- Create_a_File_Path with a name ----

struct NamedCase {
    const char* folder;
    const char* name;
    int ret;
    const char* path;  // expected when ret == 0
};

// A trailing slash on the folder is not doubled and a relative folder stays relative; names that
// are empty, hold a '/', or are "." or ".." are refused, as are an empty or null folder.
TEST(CreateFilePath, NamedPathIsJoinedOrRefused) {
    const NamedCase cases[] = {
        {"/data/pair", "abc.remote", 0, "/data/pair/abc.remote"},
        {"/data/pair/", "abc.remote", 0, "/data/pair/abc.remote"},
        {"/", "x", 0, "/x"},
        {"rel", ".hidden", 0, "rel/.hidden"},
        {"/data/pair", "", -EINVAL, nullptr},
        {"/data/pair", "a/b", -EINVAL, nullptr},
        {"/data/pair", "/etc/passwd", -EINVAL, nullptr},
        {"/data/pair", ".", -EINVAL, nullptr},
        {"/data/pair", "..", -EINVAL, nullptr},
        {"", "x", -EINVAL, nullptr},
        {nullptr, "x", -EINVAL, nullptr},
    };
    for (const NamedCase& c : cases) {
        // A case's folder may be null, so "(null)" stands in for it in the trace text.
        SCOPED_TRACE(std::string(c.folder ? c.folder : "(null)") + " + " + c.name);
        FreeOnExit out;
        EXPECT_EQ(Create_a_File_Path(c.folder, c.name, &out.p), c.ret);
        if (c.ret == 0) {
            ASSERT_NE(out.p, nullptr);
            EXPECT_STREQ(out.p, c.path);
        } else {
            // A refused call must leave the out pointer at nullptr, which FreeOnExit then frees
            // harmlessly.
            EXPECT_EQ(out.p, nullptr) << "nothing is handed out on failure";
        }
    }
}

// ---- Create_a_File_Path without a name ----

TEST(CreateFilePath, NewPathIsInsideTheFolderAndFree) {
    TempRoot root;
    const std::string folder = root.dir() + "/etc";
    root.mkdirs("/etc");
    // A file already in the folder, so a generated name has at least one taken entry to avoid from
    // the start.
    writeFile(folder + "/forked-daapd.conf", "x");
    std::set<std::string> seen;
    // Fifty rounds: each must return a new hidden name directly inside the folder, with nothing
    // yet at that path.
    for (int i = 0; i < 50; ++i) {
        FreeOnExit out;
        ASSERT_EQ(Create_a_File_Path(folder.c_str(), nullptr, &out.p), 0);
        ASSERT_NE(out.p, nullptr);
        const std::string path = out.p;
        // rfind at position 0 only tests whether the path starts with the folder plus "/".
        ASSERT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        const std::string name = path.substr(folder.size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << "directly inside the folder: " << path;
        EXPECT_EQ(name[0], '.') << "hidden, so listings of the folder skip it: " << path;
        struct stat st {};
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "no file may have the new path: " << path;
        EXPECT_TRUE(seen.insert(path).second) << "repeated path " << path;
        // Take the name, as a caller would, so a generator that ignores existing files shows.
        writeFile(path, "taken");
    }
}

// A missing folder gives -ENOENT and a regular file in its place -ENOTDIR; neither hands out a
// path.
TEST(CreateFilePath, NewPathNeedsAnExistingFolder) {
    TempRoot root;
    writeFile(root.dir() + "/plain", "x");
    const struct {
        std::string folder;
        int ret;
    } cases[] = {
        {root.dir() + "/missing", -ENOENT},
        {root.dir() + "/plain", -ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        FreeOnExit out;
        EXPECT_EQ(Create_a_File_Path(c.folder.c_str(), nullptr, &out.p), c.ret);
        EXPECT_EQ(out.p, nullptr);
    }
}

// ---- Check_File ----

TEST(CheckFile, TellsWhetherThePathLeadsToAFile) {
    TempRoot root;
    const std::string d = root.dir();
    writeFile(d + "/file", "x");
    // The good link points at the file and the dangling one at a path that is never created.
    ASSERT_EQ(symlink((d + "/file").c_str(), (d + "/good-link").c_str()), 0);
    ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/dangling-link").c_str()), 0);
    // As these cases show, the check follows links: a file, a folder or a link to a file counts,
    // while a dangling link, a missing path, a path below a file and "" do not.
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {d + "/file", 1},
        {d, 1},
        {d + "/good-link", 1},
        {d + "/dangling-link", 0},
        {d + "/missing", 0},
        {d + "/file/below-a-file", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Check_File(c.path.c_str()), c.expected);
    }
    // A null path gives 0 like any other path that leads nowhere, not an error code.
    EXPECT_EQ(Check_File(nullptr), 0);
}

// ---- Get_Conf_File_String_Value ----

constexpr char kNasConf[] =
    "; NAS settings\n"
    "Model = before-any-section\n"
    "[Basic]\n"
    "Model = ZQ-602 Pro\n"
    "Serial=123 ; inline comment\n"
    "Empty =\n"
    "Model = second-occurrence\n"
    "[basic]\n"
    "Model = lower-case-section\n"
    "[Other]\n"
    "Model = other-section\n"
    "Name = x\n";

struct ConfCase {
    const char* section;
    const char* key;
    int capacity;
    int ret;
    const char* value;  // expected when ret == 0
};

// Runs both forms with a canary after the capacity, so a write past it shows.
void expectConfCase(const std::string& file, const ConfCase& c) {
    // The pointer form passes the capacity through a pointer, the value form passes it by value
    // with the buffer last; both must give the same result and the same untouched tail.
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " capacity " + std::to_string(c.capacity) +
                     (form == 0 ? " (pointer form)" : " (value form)"));
        char buf[300];
        // Filled with '#' so any byte written at or beyond the capacity shows in the guard loop.
        std::memset(buf, '#', sizeof buf);
        int size = c.capacity;
        const int ret = form == 0
                           ? Get_Conf_File_String_Value(file.c_str(), c.section, c.key, buf, &size)
                           : Get_Conf_File_String_Value(file.c_str(), c.section, c.key, c.capacity, buf);
        if (c.ret == 0) {
            EXPECT_EQ(ret, 0);
            EXPECT_STREQ(buf, c.value);
        } else {
            EXPECT_LT(ret, 0);
            EXPECT_EQ(ret, c.ret);
        }
        // With capacity 0 or less nothing may be written at all, so the guard then checks all 300
        // bytes.
        const int guardFrom = c.capacity > 0 ? c.capacity : 0;
        for (int i = guardFrom; i < static_cast<int>(sizeof buf); ++i)
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written beyond the capacity";
    }
}

// kNasConf holds the same key in several places: the first Model of [Basic] wins over the later
// one, [basic] is a separate section, a key before any section is found with section "", the text
// after ';' is dropped along with its spaces, and key and section names must match in case.
TEST(ConfValue, ReadsTheKeyOfTheSectionExactly) {
    TempRoot root;
    const std::string file = root.write("/etc/nas.conf", kNasConf);
    const ConfCase cases[] = {
        {"Basic", "Model", 255, 0, "ZQ-602 Pro"},
        {"basic", "Model", 255, 0, "lower-case-section"},
        {"Other", "Model", 255, 0, "other-section"},
        {"", "Model", 255, 0, "before-any-section"},
        {"Basic", "Serial", 255, 0, "123"},
        {"Basic", "Empty", 255, 0, ""},
        {"Basic", "model", 255, -ENOENT, nullptr},
        {"Basic", "Name", 255, -ENOENT, nullptr},
        {"BASIC", "Model", 255, -ENOENT, nullptr},
        {"Missing", "Model", 255, -ENOENT, nullptr},
    };
    for (const ConfCase& c : cases) expectConfCase(file, c);
}

// "ZQ-602 Pro" is 10 characters, so capacity 11 holds it with its NUL, 10 keeps 9 characters, 5
// keeps "ZQ-6", and 1 leaves only the NUL; 0 and -1 are refused.
TEST(ConfValue, CutsToTheCapacityAndRefusesZeroCapacity) {
    TempRoot root;
    const std::string file = root.write("/etc/nas.conf", kNasConf);
    const ConfCase cases[] = {
        {"Basic", "Model", 11, 0, "ZQ-602 Pro"},  // exactly fits
        {"Basic", "Model", 10, 0, "ZQ-602 Pr"},
        {"Basic", "Model", 5, 0, "ZQ-6"},
        {"Basic", "Model", 1, 0, ""},
        {"Basic", "Model", 0, -EINVAL, nullptr},
        {"Basic", "Model", -1, -EINVAL, nullptr},
    };
    for (const ConfCase& c : cases) expectConfCase(file, c);
}

TEST(ConfValue, MissingOrUnreadableFileIsNegative) {
    TempRoot root;
    const std::string missing = root.dir() + "/etc/nas.conf";
    expectConfCase(missing, {"Basic", "Model", 255, -ENOENT, nullptr});
    // A folder at the file's path must also give a negative result and leave the buffer as it was.
    root.mkdirs("/etc/folder.conf");
    char buf[16] = "unchanged";
    EXPECT_LT(Get_Conf_File_String_Value((root.dir() + "/etc/folder.conf").c_str(), "Basic", "Model", 16, buf), 0);
    EXPECT_STREQ(buf, "unchanged");
}

TEST(ConfValue, AMalformedLineElsewhereDoesNotHideTheKey) {
    TempRoot root;
    // The middle line has no '=', and the key after it must still be found.
    const std::string file = root.write("/etc/nas.conf", "[Basic]\nthis line has no separator\nModel = ZQ-510\n");
    expectConfCase(file, {"Basic", "Model", 255, 0, "ZQ-510"});
}

// ---- Clone_String ----

TEST(CloneString, CopiesTheWholeText) {
    // Includes the empty text and non-ASCII bytes; len is the byte count strlen gives, not a count
    // of characters.
    const char* sources[] = {"", "abc", "jpg,png\n", "with\ttab and ümlaut"};
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        FreeOnExit out;
        int len = -1;
        ASSERT_EQ(Clone_String(src, &out.p, &len), 0);
        ASSERT_NE(out.p, nullptr);
        EXPECT_NE(out.p, src) << "a copy, not the source";
        EXPECT_STREQ(out.p, src);
        EXPECT_EQ(len, static_cast<int>(std::strlen(src)));
        // Writing into the copy checks that it is writable memory of its own.
        out.p[0] = 'Z';  // the caller changes the copy in place
    }
}

// A null source gives -EINVAL and leaves both out and len as they were; a null out pointer is
// refused too.
TEST(CloneString, RefusesMissingArguments) {
    char* out = nullptr;
    int len = 7;
    EXPECT_EQ(Clone_String(nullptr, &out, &len), -EINVAL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(Clone_String("abc", nullptr, &len), -EINVAL);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The process check

TEST(CheckProcess, NameOfTheProcessMustMatchThePidFile) {
    TempRoot root;
    const struct {
        const char* comm;
        const char* pidFileName;
        bool alive;
    } cases[] = {
        {"forked-daapd", "forked-daapd.pid", true},
        {"owntone", "forked-daapd.pid", true},
        {"sleep", "forked-daapd.pid", false},
        {"forked-daapd2", "forked-daapd.pid", false},
        {"owntone", "other.pid", false},
        {"other", "other.pid", true},
        // comm keeps 15 bytes of a longer name; the pid file's name is cut alike.
        {"a-rather-long-server", "a-rather-long-server.pid", true},
        {"a-rather-long-server", "a-rather-long-sXXXXX.pid", true},
        {"a-rather-long-server", "a-rather-long-.pid", false},
    };
    // As the cases show, the process's comm must equal the pid file's name without ".pid", with
    // "owntone" also accepted for forked-daapd.pid; comm keeps 15 bytes, so "a-rather-long-server"
    // is compared as "a-rather-long-s", which matches a stem starting with those 15 bytes but not
    // the 14-byte "a-rather-long-".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.comm) + " in " + c.pidFileName);
        Child child = Child::live(c.comm);
        std::string file = root.write(std::string("/var/run/") + c.pidFileName, std::to_string(child.pid()) + "\n");
        int pid = 0;
        if (c.alive) {
            // On success the found pid comes back through the out argument; on failure it is set
            // below 0, not left at 0.
            EXPECT_EQ(0, Check_Process(file.c_str(), &pid));
            EXPECT_EQ(child.pid(), pid);
        } else {
            EXPECT_NE(0, Check_Process(file.c_str(), &pid));
            EXPECT_LT(pid, 0);
        }
        unlink(file.c_str());  // the id is reaped below and may be reused
    }
}

TEST(CheckProcess, DeadZombieAndMissingAreNotRunning) {
    TempRoot root;
    Child zombie = Child::zombie("forked-daapd");
    // Checked first, so the case really covers a zombie and not a child that is still running.
    ASSERT_EQ('Z', processState(zombie.pid()));
    Child dead = Child::live("forked-daapd");
    dead.reap();
    std::string file = root.path(daap::path::kPidFile);
    // Both a zombie and a reaped pid must read as not running; the pid file is rewritten for each.
    for (pid_t p : {zombie.pid(), dead.pid()}) {
        SCOPED_TRACE(p);
        root.write(daap::path::kPidFile, std::to_string(p) + "\n");
        int pid = 0;
        EXPECT_NE(0, Check_Process(file.c_str(), &pid));
        EXPECT_LT(pid, 0);
    }
    // With no pid file at all the check fails as well and sets the pid below 0.
    unlink(file.c_str());
    int pid = 0;
    EXPECT_NE(0, Check_Process(file.c_str(), &pid));
    EXPECT_LT(pid, 0);
}

TEST(CheckProcess, PidFileHoldsOnePositiveDecimal) {
    TempRoot root;
    Child child = Child::live("forked-daapd");
    const std::string id = std::to_string(child.pid());
    const struct {
        std::string content;
        bool alive;
    } cases[] = {
        {id + "\n", true},
        {id, true},
        {"  " + id + " \r\n", true},
        {"0" + id + "\n", true},
        {id + "x\n", false},
        {"x" + id, false},
        {"-" + id, false},
        {"+" + id, false},
        {"", false},
        {"0\n", false},
        {id + "\n" + id + "\n", false},
        {"99999999999999999999\n", false},
        {id + std::string(40, ' '), false},
        {std::string("\0", 1) + id, false},
    };
    std::string file = root.path(daap::path::kPidFile);
    // As these cases show, surrounding whitespace and leading zeros are allowed; a sign, any other
    // character, an empty or zero value, a second number, a value beyond the int range, 40
    // trailing spaces and a leading NUL all mean not running.
    for (const auto& c : cases) {
        SCOPED_TRACE("content '" + c.content + "'");
        root.write(daap::path::kPidFile, c.content);
        int pid = 0;
        EXPECT_EQ(c.alive, Check_Process(file.c_str(), &pid) == 0);
        if (c.alive) EXPECT_EQ(child.pid(), pid);
        else EXPECT_LT(pid, 0);
    }
    unlink(file.c_str());
}

// Something other than a regular file at the pid file's place is no pid file; a FIFO that
// nobody writes must not block the check.
TEST(CheckProcess, PidFileThatIsNoRegularFileIsNotRunning) {
    TempRoot root;
    root.mkdirs("/var/run");
    std::string file = root.path(daap::path::kPidFile);
    // A FIFO that nobody writes: the check must return on it rather than wait for a writer.
    ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    int pid = 0;
    EXPECT_NE(0, Check_Process(file.c_str(), &pid));
    EXPECT_LT(pid, 0);
    unlink(file.c_str());
    // A folder at the same path must be rejected too.
    ASSERT_EQ(0, mkdir(file.c_str(), 0755));
    pid = 0;
    EXPECT_NE(0, Check_Process(file.c_str(), &pid));
    EXPECT_LT(pid, 0);
    rmdir(file.c_str());
}

// A process of another user answers the signal test with EPERM; it is alive all the same.
TEST(CheckProcess, AnotherUsersProcessCountsAsAlive) {
    TempRoot root;
    // init's own comm names the pid file, so the name test passes and only the liveness test
    // decides.
    std::string initComm = readFile("/proc/1/comm");
    while (!initComm.empty() && initComm.back() == '\n') initComm.pop_back();
    ASSERT_FALSE(initComm.empty());
    std::string file = root.write("/var/run/" + initComm + ".pid", "1\n");
    // mkdtemp creates the root with mode 0700; the child running under another uid must get
    // through it to the pid file.
    chmod(root.dir().c_str(), 0755);  // the other user must be able to read the pid file
    pid_t checker = fork();
    ASSERT_GE(checker, 0);
    if (checker == 0) {
        // As root the child drops to uid 65534; exit 3 reports that this failed.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        // Exit 4 means kill(1, 0) did not fail with EPERM here, so the case cannot be set up and
        // is skipped below.
        if (kill(1, 0) == 0 || errno != EPERM) _exit(4);
        int pid = 0;
        // Exit 0 only when the check calls pid 1 alive and returns it.
        _exit(Check_Process(file.c_str(), &pid) == 0 && pid == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(checker, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "cannot get a process of another user here";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// ---------------------------------------------------------------------------------------
// Sleeping

namespace {
// Written only by the handler; volatile sig_atomic_t is the type a handler may write and the test
// then read.
volatile sig_atomic_t g_alarms = 0;
void onAlarm(int) { ++g_alarms; }
}  // namespace

// Signals arriving during the sleep must not cut it short: it still lasts at least as long
// as asked (a lower bound only; how much longer it takes is not checked).
TEST(SleepMSec, SleepsOnThroughSignals) {
    struct sigaction sa {}, old {};
    sa.sa_handler = onAlarm;  // no SA_RESTART: nanosleep returns EINTR on every alarm
    sigaction(SIGALRM, &sa, &old);
    struct itimerval tick {};
    // A first alarm after 20 ms and then one every 20 ms, about 15 during a 300 ms sleep.
    tick.it_interval.tv_usec = 20000;
    tick.it_value.tv_usec = 20000;
    setitimer(ITIMER_REAL, &tick, nullptr);

    g_alarms = 0;
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    Sleep_MSec(300);
    clock_gettime(CLOCK_MONOTONIC, &after);

    struct itimerval off {};
    // The timer is stopped and the old handler restored before any check, so later tests get no
    // SIGALRM.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    // A negative nanosecond difference is made up by the seconds: before 1.900 s and after 2.210 s
    // give 1000 - 690 = 310 ms.
    long long sleptMs = (after.tv_sec - before.tv_sec) * 1000LL + (after.tv_nsec - before.tv_nsec) / 1000000;
    // More than one alarm shows that the signals really arrived during the sleep.
    EXPECT_GT(g_alarms, 1);
    EXPECT_GE(sleptMs, 300);
}
