// websession: creates a login session in the local session store and prints its id.
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "create_session.h"
#include "session_store.h"
#include "daap_paths.h"

namespace {

// 1 for a store or output failure, 2 for a bad command line.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usage() {
    std::fprintf(stderr, "usage: websession new USER [--apps LIST] [--ttl SECONDS]\n"
                         "  LIST is \"*\" (every app) or comma-separated app names; SECONDS defaults to 3600\n");
    return kExitUsage;
}

// A decimal number of seconds within the store's range, no sign, no spaces.
bool parseTtl(const char* text, long long& out) {
    // At most 12 digits keeps the sum far below LLONG_MAX; an empty text, a sign or a space fails.
    // out is set even when the range check fails, but main then stops at usage.
    if (text[0] == '\0' || std::strlen(text) > 12) return false;
    long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    out = value;
    return value > 0 && value <= session_store::kMaxTtlSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "new") != 0) return usage();
    const std::string user = argv[2];
    std::string apps = "*";
    long long ttl = 3600;
    bool appsSeen = false, ttlSeen = false;
    // Options come as flag and value pairs, each flag at most once: a repeated --apps falls to
    // usage.
    for (int i = 3; i < argc; i += 2) {
        // A flag without its value is a usage error.
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "--apps") == 0 && !appsSeen) {
            apps = argv[i + 1];
            appsSeen = true;
        } else if (std::strcmp(argv[i], "--ttl") == 0 && !ttlSeen) {
            if (!parseTtl(argv[i + 1], ttl)) return usage();
            ttlSeen = true;
        } else {
            return usage();
        }
    }
    // Checked here for a clearer message; createSession repeats the same checks.
    if (!session_store::isValidNewUser(user)) {
        std::fprintf(stderr, "websession: USER must be 1 to %zu of A-Z a-z 0-9 . _ @ - (not starting with -)\n",
                     session_store::kMaxUserLength);
        return kExitUsage;
    }
    if (!session_store::isValidAppList(apps)) {
        std::fprintf(stderr, "websession: LIST must be * or comma-separated names of A-Z a-z 0-9 . _ -\n");
        return kExitUsage;
    }

    // An empty result from resolve is taken as a bad DAAP_ROOT.
    const std::string dir = daap::resolve(daap::path::kSessionDir);
    if (dir.empty()) {
        std::fprintf(stderr, "websession: DAAP_ROOT holds characters outside A-Z a-z 0-9 . _ / -\n");
        return kExitFailure;
    }
    std::string id;
    const int ret = session_store::createSession(dir, user, apps, ttl, id);
    if (ret != 0) {
        // createSession returns a negated errno, so strerror gets -ret.
        std::fprintf(stderr, "websession: cannot create a session in %s: %s\n", dir.c_str(), std::strerror(-ret));
        return kExitFailure;
    }
    std::printf("%s\n", id.c_str());
    // The id is all that goes to stdout; a failed flush exits 1.
    return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}
