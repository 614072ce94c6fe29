// Building and running the control script's command line.
#include "control_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "char_class.h"
#include "daap_paths.h"

namespace daapctl {

namespace {

constexpr char kCommandFormat[] = "%s %s > /dev/null 2>&1";

// The command goes through the shell unquoted, so every byte of it must be inert there: the
// root's own characters are.
bool isShellInertPath(const std::string& path) {
    for (char c : path)
        if (!daap::isRootChar(c)) return false;
    return !path.empty();
}

bool isActionWord(const char* word) {
    if (word == nullptr || *word == '\0') return false;
    for (const char* p = word; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || *p == '_')) return false;
    return true;
}

}  // namespace

int buildControlCommand(const char* pszAction, std::size_t uEmptyRootSize, CBuffer* pCmd) {
    std::string script = daap::resolve(daap::path::kControlScript);
    if (!isShellInertPath(script) || !isActionWord(pszAction)) return -EINVAL;
    if (uEmptyRootSize == 0) return -EOVERFLOW;

    // Only the root's length is added, so the empty root keeps the exact sizes.
    std::size_t uSize = uEmptyRootSize + (script.size() - std::strlen(daap::path::kControlScript));
    errno = 0;
    CBuffer buf(static_cast<char*>(std::calloc(uSize, 1)));
    if (!buf) return errno != 0 ? -errno : -ENOMEM;

    int iLen = std::snprintf(buf.get(), uSize, kCommandFormat, script.c_str(), pszAction);
    if (iLen < 0 || static_cast<std::size_t>(iLen) > uSize - 1) return -EOVERFLOW;
    *pCmd = std::move(buf);
    return 0;
}

int runControlScript(const char* pszAction, std::size_t uEmptyRootSize) {
    CBuffer cmd;
    int ret = buildControlCommand(pszAction, uEmptyRootSize, &cmd);
    if (ret != 0) return ret;
    if (std::system(cmd.get()) == -1) return -ENOEXEC;
    return 0;
}

int readControlScript(const char* pszAction, std::string* pOut, std::size_t uMaxBytes) {
    std::string script = daap::resolve(daap::path::kControlScript);
    if (!isShellInertPath(script) || !isActionWord(pszAction) || pOut == nullptr) return -EINVAL;
    // Same inert script path and action word as the other runs; only the output is kept.
    std::string command = script + " " + pszAction + " 2>/dev/null </dev/null";
    // The script's exit status tells nothing more than its output does.
    struct PipeCloser {
        void operator()(FILE* f) const { ::pclose(f); }
    };
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "re"));
    if (!pipe) return errno == ENOMEM ? -ENOMEM : -ENOEXEC;
    pOut->clear();
    char chunk[512];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        if (pOut->size() < uMaxBytes) pOut->append(chunk, std::min(got, uMaxBytes - pOut->size()));
    }
    return 0;
}

}  // namespace daapctl
