// A fresh temporary DAAP_ROOT per test, with helpers to lay out the app and the platform files.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace testing_support {

class TempRoot {
public:
    TempRoot();   // creates the folder and points DAAP_ROOT at it
    ~TempRoot();  // stops any server double, restores DAAP_ROOT, removes the folder
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& dir() const { return m_dir; }
    // The fixed path under this root.
    std::string path(std::string_view fixed) const;
    // Writes a file (parents created) at a fixed path; returns the full path.
    std::string write(std::string_view fixed, std::string_view content, int mode = 0644) const;
    std::string read(std::string_view fixed) const;
    bool exists(std::string_view fixed) const;
    void mkdirs(std::string_view fixed) const;

    // Copies the app folder from the source tree (control script, default files) under the root.
    void installApp() const;
    // Puts the server double where the control script finds the server.
    void installServerDouble() const;
    // A session file as the login writes it; returns its id.
    std::string newSession(const std::string& user = "admin", const std::string& apps = "*",
                           long ttlSeconds = 3600) const;

private:
    std::string m_dir;
    std::string m_oldRoot;
    bool m_hadRoot = false;
};

// A mkstemp/mkdtemp template "<dir>/<prefix>XXXXXX" in $TMPDIR (the test runner gives each
// stage its own and checks it is left empty), or in /tmp.
std::string tempTemplate(std::string_view prefix);

// Whole file contents; empty when unreadable.
std::string readFile(const std::string& path);

class TempRoot;
// The live server processes (the double or a real server, not zombies) launched for this root's
// pid file: their command line names it after "-P", whether or not the pid file names them yet.
std::set<int> serversOf(const TempRoot& root);
void writeFile(const std::string& path, std::string_view content, int mode = 0644);
// Everything left to read from a descriptor (a child's pipe), up to its end or first error.
std::string readToEnd(int fd);
// Names in a folder (not . and ..), sorted.
std::string listDir(const std::string& dir);
// Repository-relative path of a file in tests/fixtures.
std::string fixturePath(std::string_view name);
// A $DAAP_ROOT naming the folder `dir` whose resolution of a fixed path `suffixLen` bytes long
// is exactly `total` bytes: padded with "/." parts, which name the same folder, so paths of any
// length up to and beyond PATH_MAX can be tried without deep trees.
std::string rootOfLength(const std::string& dir, size_t suffixLen, size_t total);

}  // namespace testing_support
