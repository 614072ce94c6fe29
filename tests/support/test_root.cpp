// TempRoot and file helpers for tests.
#include "test_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "basekit.h"
#include "daap_paths.h"
#include "posix_io.h"

namespace testing_support {

namespace {
// Creates every prefix of the path in turn with mode 0755 and ignores each mkdir result, so
// folders that already exist are passed over. Empty parts from doubled or trailing slashes are
// skipped and each part is joined after a "/", so "/a//b/" makes "/a" and then "/a/b".
void mkdirP(const std::string& dir) {
    std::string cur;
    std::stringstream ss(dir);
    std::string part;
    if (!dir.empty() && dir[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        mkdir(cur.c_str(), 0755);
    }
}

// With no slash the parent is "."; for "/x" it is the empty string, for which mkdirP makes no
// folder at all.
std::string parentOf(const std::string& p) {
    auto pos = p.rfind('/');
    return pos == std::string::npos ? "." : p.substr(0, pos);
}

// chmod runs after the copy so the target gets exactly `mode`, whatever the umask or the mode of a
// file already there; only an unreadable source throws.
void copyFile(const std::string& from, const std::string& to, mode_t mode) {
    mkdirP(parentOf(to));
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    chmod(to.c_str(), mode);
}

// stat follows links, so a linked folder is copied as a folder and a linked file as its contents;
// entries that cannot be stat'ed are left out, and a missing source copies nothing.
void copyTree(const std::string& from, const std::string& to) {
    DIR* d = opendir(from.c_str());
    if (d == nullptr) return;
    mkdirP(to);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        std::string src = from + "/" + name;
        if (stat(src.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) copyTree(src, to + "/" + name);
        else copyFile(src, to + "/" + name, st.st_mode & 07777);
    }
    closedir(d);
}

void removeTree(const std::string& p) {
    struct stat st {};
    // lstat, not stat: a symbolic link is unlinked itself and never followed out of the root.
    if (lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(p.c_str(), 0755);  // tests make folders read-only on purpose
        if (DIR* d = opendir(p.c_str())) {
            // Names are gathered and the stream closed before any removal, so entries are not
            // deleted while readdir is still walking the folder.
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
            for (auto& n : names) removeTree(p + "/" + n);
        }
        rmdir(p.c_str());
    } else {
        unlink(p.c_str());
    }
}
}  // namespace

// TMPDIR is taken only when it is absolute; a relative or unset value falls back to /tmp.
std::string tempTemplate(std::string_view prefix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
}

TempRoot::TempRoot() {
    std::string tmpl = tempTemplate("daaptest.");
    // mkdtemp replaces the six X's in the string's own buffer, so tmpl holds the created folder's
    // name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    // The previous DAAP_ROOT is kept so the destructor can put it back, or unset the variable when
    // there was none.
    if (const char* old = std::getenv("DAAP_ROOT")) {
        m_hadRoot = true;
        m_oldRoot = old;
    }
    setenv("DAAP_ROOT", m_dir.c_str(), 1);
}

TempRoot::~TempRoot() {
    // A server double left running by a test must not outlive it; the process check makes
    // sure a stale pid file never gets an unrelated process killed.
    int pid = -1;
    // pid > 1 keeps 0, -1 and init out of kill, since kill(0, ...) and kill(-1, ...) signal whole
    // groups of processes.
    if (Check_Process(path(daap::path::kPidFile).c_str(), &pid) == 0 && pid > 1) kill(pid, SIGKILL);
    if (m_hadRoot) setenv("DAAP_ROOT", m_oldRoot.c_str(), 1);
    else unsetenv("DAAP_ROOT");
    // The folder is removed last, after the pid file inside it has been read.
    removeTree(m_dir);
}

// Plain concatenation: fixed paths start with "/", so "/etc" gives "<dir>/etc".
std::string TempRoot::path(std::string_view fixed) const { return m_dir + std::string(fixed); }

std::string TempRoot::write(std::string_view fixed, std::string_view content, int mode) const {
    std::string p = path(fixed);
    mkdirP(parentOf(p));
    writeFile(p, content, mode);
    return p;
}

std::string TempRoot::read(std::string_view fixed) const { return readFile(path(fixed)); }

bool TempRoot::exists(std::string_view fixed) const {
    struct stat st {};
    return lstat(path(fixed).c_str(), &st) == 0;
}

void TempRoot::mkdirs(std::string_view fixed) const { mkdirP(path(fixed)); }

// Besides the copied tree, creates the var folders; "/var/run" is where the tests write pid files.
void TempRoot::installApp() const {
    copyTree(std::string(DAAP_SOURCE_DIR) + "/app", path(daap::path::kAppDir));
    mkdirs(daap::path::kAppVarDir);
    mkdirs("/var/run");
}

void TempRoot::installServerDouble() const {
    copyFile(std::string(DAAP_BIN_DIR) + "/fake-daapd", path(daap::path::kAppDir) + "/bin/forked-daapd",
             0755);
}

std::string TempRoot::newSession(const std::string& user, const std::string& apps, long ttlSeconds) const {
    // Seeded once per process from random_device; every session id comes from this one generator.
    static std::mt19937_64 rng{std::random_device{}()};
    const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    // 40 characters from the 62 letters and digits; indices run 0 to 61, so the array's
    // terminating NUL is never picked.
    for (int i = 0; i < 40; ++i) id += alnum[rng() % 62];
    std::ostringstream body;
    // expires is an absolute Unix time: with ttlSeconds 3600 at time 1000 it is 4600.
    body << "user=" << user << "\nexpires=" << (time(nullptr) + ttlSeconds) << "\napps=" << apps << "\n";
    write(std::string(daap::path::kSessionDir) + "/" + id, body.str(), 0600);
    return id;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file and an empty one both give "", so callers cannot tell them apart.
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, std::string_view content, int mode) {
    mkdirP(parentOf(path));
    // The mode given to open is cut by the umask and ignored for an existing file, hence the chmod
    // at the end.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    const int ret = daap::writeAll(fd, content.data(), content.size());
    close(fd);
    // The descriptor is closed before throwing, so a failed write leaves no open fd.
    if (ret != 0) throw std::runtime_error("cannot write " + path);
    chmod(path.c_str(), mode);
}

std::string readToEnd(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    // Space-joined in sorted order: entries "b" and "a" give "a b"; an unreadable folder gives "".
    for (auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string fixturePath(std::string_view name) {
    return std::string(DAAP_SHARED_FIXTURES) + "/" + std::string(name);
}

std::set<int> serversOf(const TempRoot& root) {
    // /proc/<pid>/cmdline separates arguments by NUL bytes, so this marker matches an argument
    // "-P" directly followed by an argument equal to the pid file's path; the closing NUL keeps a
    // longer path with the same start from matching.
    const std::string marker = std::string("-P") + '\0' + root.path(daap::path::kPidFile) + '\0';
    std::set<int> pids;
    DIR* d = opendir("/proc");
    if (d == nullptr) return pids;
    while (dirent* e = readdir(d)) {
        // Non-numeric /proc entries such as "self" give 0 from atoi and are skipped.
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string proc = "/proc/" + std::to_string(pid);
        // comm ends in a newline, hence the "\n" in the compared name.
        if (readFile(proc + "/comm") != "forked-daapd\n") continue;
        if (readFile(proc + "/cmdline").find(marker) == std::string::npos) continue;
        const std::string stat = readFile(proc + "/stat");
        // The state letter comes after the last ')' and a space, because the command name in
        // parentheses may itself hold ')' or spaces; 'Z' marks a zombie.
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
        pids.insert(pid);
    }
    closedir(d);
    return pids;
}

std::string rootOfLength(const std::string& dir, size_t suffixLen, size_t total) {
    std::string root = dir;
    // Each "/." adds two bytes, so an odd gap is first evened out with one '/'. Example: dir
    // "/tmp/x" (6 bytes), suffixLen 10, total 21: the gap of 5 is odd, "/tmp/x/" is 7, two "/."
    // parts make 11, and 11 + 10 = 21.
    if ((total - suffixLen - root.size()) % 2 == 1) root += '/';
    while (root.size() + suffixLen < total) root += "/.";
    return root;
}

}  // namespace testing_support
