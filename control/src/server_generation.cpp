// The server generation: the control script's "version" action, read once per process and kept by the binary's identity.
#include "c_boundary.h"
#include "server_generation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "char_class.h"
#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "server_state.h"

namespace daapctl {

namespace {

constexpr char kVersionAction[] = "version";
constexpr std::string_view kOldBanner = "Forked Media Server";
constexpr std::string_view kVersionWord = ": Version ";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Leading digits as a number (bounded), and how many there were.
size_t readNumber(std::string_view s, int* pValue) {
    size_t i = 0;
    long v = 0;
    for (; i < s.size() && daap::isDigit(s[i]); ++i)
        if (v < 100000) v = v * 10 + (s[i] - '0');
    *pValue = static_cast<int>(v);
    return i;
}

}  // namespace

bool parseVersionBanner(std::string_view banner, ServerGeneration* pOut) {
    *pOut = ServerGeneration();
    std::string_view line = trimmed(banner.substr(0, banner.find('\n')));
    std::string_view program, version;
    size_t word = line.find(kVersionWord);
    if (word != std::string_view::npos) {
        program = trimmed(line.substr(0, word));
        version = trimmed(line.substr(word + kVersionWord.size()));
        // The older banner spells out a title; the program it belongs to is forked-daapd.
        if (program == kOldBanner) program = "forked-daapd";
    } else {
        size_t space = line.rfind(' ');
        if (space == std::string_view::npos) return false;
        program = trimmed(line.substr(0, space));
        version = line.substr(space + 1);
    }
    version = version.substr(0, version.find_first_of(" \t"));
    int major = 0, minor = 0;
    size_t digits = readNumber(version, &major);
    if (program.empty() || digits == 0) return false;
    if (digits < version.size() && version[digits] == '.') readNumber(version.substr(digits + 1), &minor);
    pOut->program = std::string(program);
    pOut->version = std::string(version);
    pOut->major = major;
    pOut->minor = minor;
    return true;
}

namespace {

// The server the control script's start would launch, found as the script finds it: the app's
// copy under either name, else the first of the two names on PATH. Empty when there is none.
std::string serverBinary() {
    const std::string bin = daap::resolve(daap::path::kAppDir) + "/bin/";
    for (const char* name : {"forked-daapd", "owntone"}) {
        const std::string candidate = bin + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    const char* path = std::getenv("PATH");
    for (const char* name : {"forked-daapd", "owntone"}) {
        std::string_view dirs = path ? path : "";
        while (!dirs.empty()) {
            std::string_view dir = dirs.substr(0, dirs.find(':'));
            dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
            if (dir.empty() || dir.front() != '/') continue;  // the script takes absolute finds only
            const std::string candidate = std::string(dir) + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return std::string();
}

// The binary's identity: a replaced or updated server is another file, or the same file with
// another size or time.
std::string identityOf(const std::string& binary) {
    struct stat st {};
    if (::stat(binary.c_str(), &st) != 0) return std::string();
    return binary + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// The banner for the binary: from the cache file while the identity it names is the binary's
// (first line: the identity; the rest: the banner); else asked of the script and kept.
std::string bannerOf(const std::string& binary) {
    const std::string identity = identityOf(binary);
    const std::string cache = daap::resolve(daap::path::kVersionCache);
    if (!identity.empty() && !cache.empty()) {
        const std::string kept = readSmallFile(cache);
        const std::string::size_type eol = kept.find('\n');
        if (eol != std::string::npos && kept.compare(0, eol, identity) == 0) return kept.substr(eol + 1);
    }
    std::string banner;
    if (readControlScript(kVersionAction, &banner) != 0) return std::string();
    // Kept only when the binary did not change while it was asked.
    if (!identity.empty() && !cache.empty() && identityOf(binary) == identity)
        replaceSmallFile(cache, identity + "\n" + banner.substr(0, banner.find('\n')) + "\n");
    return banner;
}

}  // namespace

const ServerGeneration& serverGeneration() {
    // One answer per root: the NAS has one; tests give each case a root of its own.
    static std::string s_script;
    static ServerGeneration s_generation;
    static bool s_asked = false;
    std::string script = daap::resolve(daap::path::kControlScript);
    if (s_asked && script == s_script) return s_generation;
    ServerGeneration found;
    // Without a server to ask, asking the script would only start a shell for nothing.
    const std::string binary = serverBinary();
    if (!binary.empty()) parseVersionBanner(bannerOf(binary), &found);
    s_generation = found;
    s_script = script;
    s_asked = true;
    return s_generation;
}

}  // namespace daapctl

// Contract: on 0 both texts are the caller's (free); on any other result nothing is written.
extern "C" int Get_iTunesServer_Version(char** ppszProgram, char** ppszVersion) try {
    if (ppszProgram == nullptr || ppszVersion == nullptr) return -EINVAL;
    const daapctl::ServerGeneration& g = daapctl::serverGeneration();
    if (!g.known()) return -ENOENT;
    char* program = strdup(g.program.c_str());
    char* version = strdup(g.version.c_str());
    if (program == nullptr || version == nullptr) {
        std::free(program);
        std::free(version);
        return -ENOMEM;
    }
    *ppszProgram = program;
    *ppszVersion = version;
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
