// The server generation: the control script's "version" action, read once and parsed.
#include "c_boundary.h"
#include "server_generation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control_script.h"
#include "daap_paths.h"
#include "daapctl.h"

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading digits as a number (bounded), and how many there were.
size_t readNumber(std::string_view s, int* pValue) {
    size_t i = 0;
    long v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i)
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

const ServerGeneration& serverGeneration() {
    // One answer per root: the NAS has one; tests give each case a root of its own.
    static std::string s_script;
    static ServerGeneration s_generation;
    static bool s_asked = false;
    std::string script = daap::resolve(daap::path::kControlScript);
    if (s_asked && script == s_script) return s_generation;
    std::string banner;
    ServerGeneration found;
    if (readControlScript(kVersionAction, &banner) == 0) parseVersionBanner(banner, &found);
    s_generation = found;
    s_script = script;
    s_asked = true;
    return s_generation;
}

}  // namespace daapctl

namespace {
char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
}  // namespace

// Contract: on 0 both texts are the caller's (free); on any other result nothing is written.
extern "C" int Get_iTunesServer_Version(char** ppszProgram, char** ppszVersion) try {
    if (ppszProgram == nullptr || ppszVersion == nullptr) return -EINVAL;
    const daapctl::ServerGeneration& g = daapctl::serverGeneration();
    if (!g.known()) return -ENOENT;
    char* program = copyText(g.program);
    char* version = copyText(g.version);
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
