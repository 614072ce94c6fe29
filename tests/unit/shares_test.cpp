// Platform shares: the Samba share list, share paths to folders (never out of a share), folder test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <ini.h>

#include "alloc_failure.h"
#include "boxinfo.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::AllocationRun;
using testing_support::runFailingAllocation;
using testing_support::rootOfLength;
using testing_support::TempRoot;

// The library's own allocations are malloc's: a replacement here (the program's malloc is every
// library's) fails the chosen one. Sanitizers bring their own allocator, which this would bypass.
#if defined(__SANITIZE_ADDRESS__)
#define SHARES_MALLOC_FAILURES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define SHARES_MALLOC_FAILURES 0
#endif
#endif
#ifndef SHARES_MALLOC_FAILURES
#define SHARES_MALLOC_FAILURES 1
#endif

#if SHARES_MALLOC_FAILURES
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
long g_mallocCountdown = -1;  // allocations let through before one fails; -1: none fails
bool g_mallocInjected = false;

bool failThisAllocation() {
    if (g_mallocCountdown < 0) return false;
    if (g_mallocCountdown-- > 0) return false;
    g_mallocInjected = true;
    errno = ENOMEM;
    return true;
}
}  // namespace

extern "C" void* malloc(size_t size) { return failThisAllocation() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(size_t n, size_t size) { return failThisAllocation() ? nullptr : __libc_calloc(n, size); }
extern "C" void* realloc(void* p, size_t size) { return failThisAllocation() ? nullptr : __libc_realloc(p, size); }
#endif

namespace {

using Shares = std::vector<std::pair<std::string, std::string>>;

Shares readShares(const std::string& file, int* ret) {
    _smb_share_* list = nullptr;
    *ret = Get_Samba_Share_List(file.c_str(), kShareListFlags, nullptr, -1, 1, nullptr, &list);
    Shares out;
    for (const _smb_share_* s = list; s; s = s->pNext) out.emplace_back(s->szShareName, s->szPath);
    if (list) Release_Share_List(list);
    return out;
}

const std::string kLongPath = "/volume1/" + std::string(240, 'p');

// The folder of a "path = " line exactly `lineLength` bytes long (without its line end).
std::string pathForLine(size_t lineLength) { return "/" + std::string(lineLength - 8, 'p'); }
// The longest line the INI parser takes whole: its line buffer less the line end and the NUL.
constexpr size_t kLongestLine = INI_MAX_LINE - 2;

}  // namespace

TEST(Shares, SambaShareList) {
    struct Case {
        const char* what;
        std::string smb;
        Shares shares;
    } cases[] = {
        {"special sections skipped whatever their case",
         "[Global]\n\tpath = /g\n[HOMES]\npath = /h\n[printers]\npath = /p\n[Music]\npath = /volume1/Music\n",
         {{"Music", "/volume1/Music"}}},
        {"file order, indented parameters, comments",
         "# top\n[global]\n   workgroup = WG\n[Public]\n   path = /volume1/Public\n   comment = Everyone\n"
         "; a comment\n[music]\n\tcomment = Songs\n\tpath = /volume1/music\n",
         {{"Public", "/volume1/Public"}, {"music", "/volume1/music"}}},
        {"parameter names ignore case and blanks; directory is a synonym",
         "[A]\nPATH = /a\n[B]\nDirectory = /b\n[C]\n  P a t h = /c\n", {{"A", "/a"}, {"B", "/b"}, {"C", "/c"}}},
        {"share without a path skipped", "[NoPath]\ncomment = x\n[Empty]\npath =\n[Ok]\npath = /ok\n",
         {{"Ok", "/ok"}}},
        {"last path wins", "[A]\npath = /first\npath = /second\n", {{"A", "/second"}}},
        {"repeated section merges at its first place", "[A]\ncomment = x\n[B]\npath = /b\n[a]\npath = /a\n",
         {{"A", "/a"}, {"B", "/b"}}},
        {"trailing slashes dropped, root kept", "[A]\npath = /volume1/A//\n[Root]\npath = /\n",
         {{"A", "/volume1/A"}, {"Root", "/"}}},
        {"relative or per-user folders are no folder", "[Rel]\npath = volume1/x\n[Users]\npath = /home/%U\n", {}},
        {"continued line", "[A]\npath = /volume1/\\\nlong name\n", {{"A", "/volume1/long name"}}},
        {"blanks inside kept, CRLF dropped", "[My Music]\r\npath = /volume1/My Music\r\n",
         {{"My Music", "/volume1/My Music"}}},
        {"a semicolon after a blank is part of the path in Samba: not cut, share skipped",
         "[A]\npath = /volume1/a ;b\n[B]\npath = /volume1/b;c\n", {{"B", "/volume1/b;c"}}},
        {"an overlong path line is never cut", "[A]\npath = " + kLongPath + "\n[B]\npath = /b\n", {{"B", "/b"}}},
        {"a path line as long as the parser takes is kept", "[A]\npath = " + pathForLine(kLongestLine) + "\n",
         {{"A", pathForLine(kLongestLine)}}},
        {"overlong comments are cut, not carried past the parser's line",
         "# " + std::string(3 * INI_MAX_LINE, 'c') + "\n[A]\n; " + std::string(3 * INI_MAX_LINE, 'c') + "\npath = /a\n",
         {{"A", "/a"}}},
        {"one byte longer is unset", "[A]\npath = " + pathForLine(kLongestLine + 1) + "\n", {}},
        {"an overlong path line unsets an earlier path", "[A]\npath = /short\npath = " + kLongPath + "\n", {}},
        {"parameters before any section belong to no share", "path = /x\n[A]\npath = /a\n", {{"A", "/a"}}},
        {"no shares", "[global]\nworkgroup = WG\n", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        std::string file = root.write(daap::path::kSmbConf, c.smb);
        int ret = -1;
        EXPECT_EQ(c.shares, readShares(file, &ret)) << c.what;
        EXPECT_EQ(static_cast<int>(c.shares.size()), ret) << c.what;
    }
}

TEST(Shares, MissingSambaConfiguration) {
    TempRoot root;
    int ret = 0;
    EXPECT_TRUE(readShares(root.path(daap::path::kSmbConf), &ret).empty());
    EXPECT_EQ(-ENOENT, ret);
}

namespace {

// A root with two shares and real folders:
//   vol/Music/Albums/, vol/Music/song.mp3, vol/Other/, vol/Music/out -> ../Other,
//   vol/Music/in -> Albums, vol/Music/dangling -> /nonexistent/x, vol/Link -> Music (share [Linked]),
//   vol/Music2/ (named like the share's folder, but beside it), vol/Music/twin -> ../Music2
class ShareTree {
public:
    ShareTree() {
        m_vol = m_root.dir() + "/vol";
        m_root.mkdirs("/vol/Music/Albums");
        m_root.mkdirs("/vol/Other/sub");
        m_root.mkdirs("/vol/Music2");
        EXPECT_EQ(0, symlink("../Music2", (m_vol + "/Music/twin").c_str()));
        m_root.write("/vol/Music/song.mp3", "x");
        EXPECT_EQ(0, symlink("../Other", (m_vol + "/Music/out").c_str()));
        EXPECT_EQ(0, symlink("Albums", (m_vol + "/Music/in").c_str()));
        EXPECT_EQ(0, symlink("/nonexistent/x", (m_vol + "/Music/dangling").c_str()));
        EXPECT_EQ(0, symlink("Music", (m_vol + "/Link").c_str()));
        m_root.write(daap::path::kSmbConf, "[global]\n\tworkgroup = WG\n[MUSIC]\n\tpath = " + m_vol +
                                               "/Music/\n[Other]\n\tpath = " + m_vol + "/Other\n[Linked]\n\tpath = " +
                                               m_vol + "/Link\n[Gone]\n\tpath = " + m_vol + "/Gone\n");
    }
    const std::string& vol() const { return m_vol; }
    const TempRoot& root() const { return m_root; }

private:
    TempRoot m_root;
    std::string m_vol;
};

// 0 and the path, or the negative result and "<null>" when nothing was handed out.
std::pair<int, std::string> phyPath(const char* share) {
    char* phy = nullptr;
    int ret = Get_Phy_Path(share, &phy);
    std::pair<int, std::string> out{ret, phy ? phy : "<null>"};
    std::free(phy);
    return out;
}

}  // namespace

TEST(Shares, PhysicalPaths) {
    ShareTree tree;
    const std::string& v = tree.vol();
    struct Case {
        const char* share;
        std::string phy;  // empty: refused
    } cases[] = {
        {"/MUSIC/Albums", v + "/Music/Albums"},
        {"/music/Albums", v + "/Music/Albums"},
        {"/Music", v + "/Music"},
        {"/Music/", v + "/Music"},
        {"//Music//Albums/", v + "/Music/Albums"},
        {"/Music/song.mp3", v + "/Music/song.mp3"},
        {"/Music/not yet", v + "/Music/not yet"},
        {"/Music/in", v + "/Music/in"},
        {"/Linked/Albums", v + "/Link/Albums"},
        {"/Other/sub", v + "/Other/sub"},
        {"/Music/..", ""},
        {"/Music/../Other", ""},
        {"/Music/Albums/../../Other", ""},
        {"/Music/./Albums", ""},
        {"/..", ""},
        {"/Music/out", ""},
        {"/Music/out/sub", ""},
        {"/Music/out/not yet", ""},
        {"/Music/twin", ""},
        {"/Music/twin/not yet", ""},
        {"/Music/dangling", ""},
        {"/Music/dangling/x", ""},
        {"/Gone/x", ""},
        {"/Nope/Albums", ""},
        {"Music/Albums", ""},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto got = phyPath(c.share);
        if (c.phy.empty()) {
            EXPECT_LT(got.first, 0) << c.share << " gave " << got.second;
            EXPECT_EQ("<null>", got.second) << c.share;
        } else {
            EXPECT_EQ(0, got.first) << c.share;
            EXPECT_EQ(c.phy, got.second) << c.share;
        }
    }
}

TEST(Shares, PhysicalPathWithoutSambaConfiguration) {
    TempRoot root;
    auto got = phyPath("/Music");
    EXPECT_LT(got.first, 0);
    EXPECT_EQ("<null>", got.second);
}

TEST(Shares, IsFolder) {
    ShareTree tree;
    const std::string& v = tree.vol();
    struct Case {
        std::string path;
        int folder;
    } cases[] = {
        {v + "/Music", 1},          {v + "/Music/in", 1},          {v + "/Music/song.mp3", 0},
        {v + "/Music/dangling", 0}, {v + "/Music/not yet", 0},     {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.folder, Is_Folder(c.path.c_str())) << c.path;
    EXPECT_EQ(0, Is_Folder(nullptr));
}

#if SHARES_MALLOC_FAILURES
// Every malloc, calloc and realloc of the call (the C library's own among them: opening the
// file, reading its lines, resolving paths) fails in turn: the result is -ENOMEM with nothing
// handed out, or, where the failure was absorbed (stdio reads unbuffered without its buffer),
// the whole answer; never a shorter list or another error. The sweep ends at the first run
// without an injected failure.
TEST(Shares, MallocFailuresAreENOMEM) {
    ShareTree tree;
    // A long continued line and many shares, so that the line and share buffers grow.
    std::string smb = tree.root().read(daap::path::kSmbConf) + "[Long]\n\tcomment = " + std::string(300, 'c') +
                      "\\\n" + std::string(300, 'd') + "\n";
    for (int i = 0; i < 20; ++i) smb += "[S" + std::to_string(i) + "]\n\tpath = /volume1/s" + std::to_string(i) + "\n";
    tree.root().write(daap::path::kSmbConf, smb);
    const std::string file = tree.root().path(daap::path::kSmbConf);
    struct Op {
        const char* what;
        int (*run)(const char* smb, bool* handedOut);
    } ops[] = {
        {"share list", [](const char* conf, bool* handedOut) {
             _smb_share_* list = nullptr;
             int ret = Get_Samba_Share_List(conf, kShareListFlags, nullptr, -1, 1, nullptr, &list);
             *handedOut = list != nullptr;
             if (list) Release_Share_List(list);
             return ret;
         }},
        {"physical path", [](const char*, bool* handedOut) {
             char* phy = nullptr;
             int ret = Get_Phy_Path("/MUSIC/Albums/not yet", &phy);
             *handedOut = phy != nullptr;
             std::free(phy);
             return ret;
         }},
    };
    for (const Op& op : ops) {
        for (long n = 0;; ++n) {
            bool handedOut = false;
            g_mallocInjected = false;
            g_mallocCountdown = n;
            const int ret = op.run(file.c_str(), &handedOut);
            g_mallocCountdown = -1;
            const int whole = op.run == ops[0].run ? 24 : 0;
            if (!g_mallocInjected) {
                EXPECT_EQ(whole, ret) << op.what;
                EXPECT_TRUE(handedOut) << op.what;
                EXPECT_GT(n, 3) << op.what << ": the call allocates";
                break;
            }
            if (ret == -ENOMEM) {
                EXPECT_FALSE(handedOut) << op.what << ", allocation " << n;
            } else {
                EXPECT_EQ(whole, ret) << op.what << ", allocation " << n;
                EXPECT_TRUE(handedOut) << op.what << ", allocation " << n;
            }
        }
    }
}
#endif

// Every allocation fails in turn, including those made while the INI parser's C code calls
// back: the result is -ENOMEM (nothing is thrown through C code or the C interface) and
// nothing is handed out. The sweep ends at the first run without an injected failure.
TEST(Shares, AllocationFailuresAreENOMEM) {
    ShareTree tree;
    const std::string smb = tree.root().path(daap::path::kSmbConf);
    struct Op {
        const char* what;
        int (*run)(const std::string& smb, bool* handedOut);
    } ops[] = {
        {"share list", [](const std::string& file, bool* handedOut) {
             _smb_share_* list = nullptr;
             int ret = Get_Samba_Share_List(file.c_str(), kShareListFlags, nullptr, -1, 1, nullptr, &list);
             *handedOut = list != nullptr;
             if (list) Release_Share_List(list);
             return ret;
         }},
        {"physical path", [](const std::string&, bool* handedOut) {
             char* phy = nullptr;
             int ret = Get_Phy_Path("/MUSIC/Albums/not yet", &phy);
             *handedOut = phy != nullptr;
             std::free(phy);
             return ret;
         }},
    };
    for (const Op& op : ops) {
        bool injected = true;
        for (long n = 0; injected; ++n) {
            bool handedOut = false;
            int ret = 0;
            const AllocationRun run = runFailingAllocation(n, [&] { ret = op.run(smb, &handedOut); });
            if (run == AllocationRun::kThrew) {
                ADD_FAILURE() << op.what << ", allocation " << n << ": an exception escaped";
                break;
            }
            injected = run == AllocationRun::kFailureInjected;
            if (!injected) {
                EXPECT_LE(0, ret) << op.what;
                EXPECT_TRUE(handedOut) << op.what;
                break;
            }
            EXPECT_EQ(-ENOMEM, ret) << op.what << ", allocation " << n;
            EXPECT_FALSE(handedOut) << op.what << ", allocation " << n;
        }
    }
}

namespace {

struct ModeRead {
    int ret;
    int modes[3];
};

ModeRead readModes() {
    ModeRead got{0, {-1, -1, -1}};
    got.ret = Check_Nas_Mode(&got.modes[0], &got.modes[1], &got.modes[2]);
    return got;
}

}  // namespace

TEST(NasMode, ReadsTheThreeFlags) {
    const struct {
        const char* what;
        const char* file;  // nullptr: no mode file
        int ret;
        int modes[3];      // -1: left alone
    } cases[] = {
        {"all given", "[Mode]\nmedia = 1\nmultimedia = 0\nhdmi = 1\n", 0, {1, 0, 1}},
        {"any nonzero number sets a flag", "[Mode]\nmedia = 7\nmultimedia = -1\nhdmi = x\n", 0, {1, 1, 0}},
        {"missing keys and other sections", "[Other]\nmedia = 1\n[Mode]\nhdmi = 1\n", 0, {0, 0, 1}},
        {"malformed line", "[Mode]\nmedia = 1\nnot a line\n", -EINVAL, {-1, -1, -1}},
        {"no file", nullptr, -ENOENT, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        TempRoot root;
        if (c.file) root.write(daap::path::kNasMode, c.file);
        const ModeRead got = readModes();
        EXPECT_EQ(c.ret, got.ret) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.modes[i], got.modes[i]) << c.what << ", flag " << i;
    }
    int flag = 0;
    EXPECT_EQ(-EINVAL, Check_Nas_Mode(nullptr, &flag, &flag));
}

// The mode file's and the Samba configuration's paths are built in PATH_MAX buffers: the longest
// path the system opens is read; one byte more is the error an overlong path always gave (no
// mode file; -ENAMETOOLONG from the share list), with nothing stored or handed out.
TEST(Shares, LongestPlatformFilePaths) {
    ShareTree tree;
    tree.root().write(daap::path::kNasMode, "[Mode]\nmedia = 1\nmultimedia = 1\nhdmi = 1\n");
    const struct {
        size_t total;
        int modeRet;
        int phyRet;
    } cases[] = {
        {PATH_MAX - 1, 0, 0},
        {PATH_MAX, -ENOENT, -ENAMETOOLONG},
        {PATH_MAX + 1, -ENOENT, -ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        setenv("DAAP_ROOT", rootOfLength(tree.root().dir(), std::strlen(daap::path::kNasMode), c.total).c_str(), 1);
        const ModeRead modes = readModes();
        EXPECT_EQ(c.modeRet, modes.ret) << c.total;
        EXPECT_EQ(c.modeRet == 0 ? 1 : -1, modes.modes[0]) << c.total;

        setenv("DAAP_ROOT", rootOfLength(tree.root().dir(), std::strlen(daap::path::kSmbConf), c.total).c_str(), 1);
        auto got = phyPath("/Music/Albums");
        EXPECT_EQ(c.phyRet, got.first) << c.total;
        EXPECT_EQ(c.phyRet == 0 ? tree.vol() + "/Music/Albums" : "<null>", got.second) << c.total;
    }
}

// A share path may be longer than any path the system opens: the folder joined with it is
// handed out whole, as before (nothing of it exists, so nothing leads out of the share).
TEST(Shares, PhysicalPathHasNoLengthLimit) {
    ShareTree tree;
    std::string share = "/Music";
    std::string want = tree.vol() + "/Music";
    while (want.size() < PATH_MAX + 100) {
        share += "/" + std::string(200, 'x');
        want += "/" + std::string(200, 'x');
    }
    auto got = phyPath(share.c_str());
    EXPECT_EQ(0, got.first);
    EXPECT_EQ(want, got.second);
}
