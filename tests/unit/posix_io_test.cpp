// The shared owners and POSIX helpers: what they close, free, write and refuse to open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "c_list.h"
#include "posix_io.h"
#include "unique_fd.h"

namespace {

// F_GETFD fails with EBADF on a number that is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class TempDir {
public:
    // The XXXXXX suffix is filled in by mkdtemp. On failure the path stays empty, which each test
    // asserts against. The destructor removes the tree recursively.
    TempDir() {
        char pattern[] = "/tmp/daap-posix-io-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Only `third` holds the descriptor at scope end. It stays open through both moves and is closed
// once, by the last owner.
TEST(UniqueFd, MoveHandsOverAndOnlyTheLastOwnerCloses) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        daap::UniqueFd first(raw);
        daap::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(raw, second.get());
        daap::UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ReleasedDescriptorStaysOpen) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    { daap::UniqueFd fd(raw); EXPECT_EQ(raw, fd.release()); }
    EXPECT_TRUE(isOpen(raw));
    close(raw);
}

TEST(UniqueFd, CheckedCloseClosesOnceAndReportsNothingLeft) {
    daap::UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int raw = fd.get();
    ASSERT_GE(raw, 0);
    EXPECT_EQ(0, fd.close());
    EXPECT_FALSE(isOpen(raw));
    EXPECT_FALSE(fd.valid());
    // A second close on an empty holder returns 0 without calling close() on a number that may
    // have been reused.
    EXPECT_EQ(0, fd.close());  // nothing held: nothing to close, and no stray close of a reused number
}

// The two separate opens give two open file descriptions, so one lock excludes the other even
// inside one process. A non-blocking try reports -EWOULDBLOCK.
TEST(UniqueFd, LockExcludesAnotherOpenUntilUnlocked) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/lock";
    daap::UniqueFd holder(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    daap::UniqueFd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(holder.valid() && other.valid());
    ASSERT_EQ(0, holder.lock());
    EXPECT_EQ(-EWOULDBLOCK, other.lock(LOCK_EX | LOCK_NB));
    ASSERT_EQ(0, holder.unlock());
    EXPECT_EQ(0, other.lock(LOCK_EX | LOCK_NB));
}

// Nodes of a test list; the release function counts what it frees.
struct Node {
    Node* pNext;
};
// Reset at the start of each CList test.
int g_freed = 0;
void releaseNodes(Node* head) {
    while (head != nullptr) {
        Node* next = head->pNext;
        delete head;
        ++g_freed;
        head = next;
    }
}
using NodeList = daap::CList<Node, releaseNodes>;

// Two nodes are freed once, by `moved`; the moved-from list tests false and frees nothing.
TEST(CList, FreesTheWholeListOnceOnEveryWayOut) {
    g_freed = 0;
    {
        NodeList list(new Node{new Node{nullptr}});
        NodeList moved(std::move(list));
        EXPECT_FALSE(list);
    }
    EXPECT_EQ(2, g_freed);
}

TEST(CList, OutFreesWhatWasHeldBeforeTheCallFillsIt) {
    g_freed = 0;
    NodeList list(new Node{nullptr});
    // out() frees the held list before returning a nulled slot, ready for a C-style call to fill.
    Node** slot = list.out();
    EXPECT_EQ(1, g_freed);
    EXPECT_EQ(nullptr, *slot);
    *slot = new Node{nullptr};
    EXPECT_TRUE(list);
    list.reset();
    EXPECT_EQ(2, g_freed);
}

TEST(CList, ReleasedListIsTheCallersAndNotFreed) {
    g_freed = 0;
    Node* head = nullptr;
    {
        NodeList list(new Node{nullptr});
        // After release() nothing is freed on scope exit; the test frees the nodes itself.
        head = list.release();
    }
    EXPECT_EQ(0, g_freed);
    releaseNodes(head);
}

TEST(WriteAll, FullNonBlockingPipeGetsEveryByteInOrder) {
    int fds[2];
    // Clearing O_NONBLOCK on the read end later leaves the write end non-blocking, since the two
    // ends are separate open file descriptions. The pattern mixes i*7 with i/251, so dropped,
    // repeated or reordered chunks change the bytes.
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
    daap::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    // Several times a pipe's capacity, so writes come back short and with EAGAIN.
    std::vector<char> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::vector<char> got;
    std::thread reader([&] {
        int flags = fcntl(readEnd.get(), F_GETFL);
        fcntl(readEnd.get(), F_SETFL, flags & ~O_NONBLOCK);
        char buf[4096];
        for (;;) {
            ssize_t n = read(readEnd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    int ret = daap::writeAll(writeEnd.get(), data.data(), data.size());
    // The write end is closed before the join so that the reader's read returns 0 and its loop
    // ends.
    EXPECT_EQ(0, writeEnd.close());
    reader.join();
    EXPECT_EQ(0, ret);
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, FailingWriteGivesItsErrno) {
    daap::UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.valid());
    // Writing to a read-only descriptor fails, and the errno comes back negated.
    EXPECT_EQ(-EBADF, daap::writeAll(readOnly.get(), "x", 1));
}

TEST(FillRandom, FillsTheWholeBuffer) {
    // 4 KiB of zeros left in place by a filler that gave up is certain; by chance, impossible.
    std::vector<unsigned char> tail(4096, 0);
    std::vector<unsigned char> buf(8192, 0);
    ASSERT_TRUE(daap::fillRandom(buf.data(), buf.size()));
    // Each half is checked on its own, so a filler that stopped after the first 4 KiB fails the
    // second check.
    EXPECT_FALSE(std::equal(buf.begin() + 4096, buf.end(), tail.begin()));
    EXPECT_FALSE(std::equal(buf.begin(), buf.begin() + 4096, tail.begin()));
}

// What is already at a name the create must pass over.
struct Planted {
    const char* name;
    bool isLink;  // a dangling symbolic link, else a regular file
};

class CreateExclusive : public ::testing::TestWithParam<Planted> {};

TEST_P(CreateExclusive, PassesOverATakenNameWithoutTouchingIt) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string taken = dir.path() + "/taken";
    const std::string target = dir.path() + "/target";
    if (GetParam().isLink) {
        ASSERT_EQ(0, symlink(target.c_str(), taken.c_str()));
    } else {
        daap::UniqueFd planted(open(taken.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(0, daap::writeAll(planted.get(), "mine", 4));
    }
    int calls = 0;
    daap::UniqueFd fd;
    std::string path;
    // The first name offered is taken, the second is free. O_EXCL creation does not follow a
    // symbolic link, so the dangling link's target must not appear, and the planted 4-byte file
    // stays as it was.
    int ret = daap::createExclusive(
        [&](std::string& next) {
            next = ++calls == 1 ? taken : dir.path() + "/fresh";
            return 0;
        },
        fd, path);
    ASSERT_EQ(0, ret);
    EXPECT_EQ(dir.path() + "/fresh", path);
    EXPECT_TRUE(fd.valid());
    struct stat st {};
    ASSERT_EQ(0, fstat(fd.get(), &st));
    EXPECT_EQ(0u, st.st_mode & 0077u) << "the new file is open to others";
    EXPECT_NE(0, access(target.c_str(), F_OK)) << "the link was followed";
    ASSERT_EQ(0, lstat(taken.c_str(), &st));
    EXPECT_EQ(GetParam().isLink, S_ISLNK(st.st_mode));
    if (!GetParam().isLink) {
        EXPECT_EQ(4, st.st_size);
    }
}

INSTANTIATE_TEST_SUITE_P(Taken, CreateExclusive,
                         ::testing::Values(Planted{"RegularFile", false}, Planted{"DanglingLink", true}),
                         [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

TEST(CreateExclusiveLimit, GivesUpWithEexistWhenEveryNameIsTaken) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    int calls = 0;
    daap::UniqueFd fd;
    std::string path;
    int ret = daap::createExclusive(
        [&](std::string& next) {
            ++calls;
            // The directory itself always exists, so each try fails with EEXIST until the attempt
            // limit is reached.
            next = dir.path();  // always taken
            return 0;
        },
        fd, path);
    EXPECT_EQ(-EEXIST, ret);
    EXPECT_EQ(daap::kFreshNameAttempts, calls);
    EXPECT_FALSE(fd.valid());
}

TEST(CreateExclusiveLimit, OtherFailuresEndAtOnce) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    int calls = 0;
    daap::UniqueFd fd;
    std::string path;
    // A missing parent directory is not a taken name, so the search stops after one call. An error
    // from the name generator is passed straight back.
    EXPECT_EQ(-ENOENT, daap::createExclusive(
                           [&](std::string& next) {
                               ++calls;
                               next = dir.path() + "/missing/file";
                               return 0;
                           },
                           fd, path));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(-EIO, daap::createExclusive([](std::string&) { return -EIO; }, fd, path));
    EXPECT_FALSE(fd.valid());
}

}  // namespace
