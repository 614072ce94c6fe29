// Which generation of the media server the control script would start: asked by every writer
// whose file form depends on it.
#pragma once

#include <string>
#include <string_view>

namespace daapctl {

// The program and version that the server's "-v" banner names. A version that cannot be told
// leaves major at -1: writers then keep the forms that every generation reads.
struct ServerGeneration {
    std::string program;
    std::string version;
    int major = -1;
    int minor = 0;

    bool known() const { return major >= 0; }
    // False for an unknown version.
    bool atLeast(int wantMajor, int wantMinor) const {
        return known() && (major > wantMajor || (major == wantMajor && minor >= wantMinor));
    }
};

// Reads the first line of a "-v" banner: "owntone 29.3", "forked-daapd 27.4" or
// "Forked Media Server: Version 24.2" (named "forked-daapd", the program it is). False, and
// an unknown generation, when the line names no version.
bool parseVersionBanner(std::string_view banner, ServerGeneration* pOut);

// The generation of the server that the control script would start, asked of the script's
// "version" action once per process (per root), so every writer of a request sees the same.
const ServerGeneration& serverGeneration();

// What the newer generations changed, in one place.
// 25.0: a ".remote" pairing file is one line, the PIN (older: the remote's name, then the PIN).
inline bool readsPinOnlyPairingFile(const ServerGeneration& g) { return g.atLeast(25, 0); }
// 25.0: the JSON API pairs a remote (POST /api/pairing) and names the one asking.
inline bool hasPairingApi(const ServerGeneration& g) { return g.atLeast(25, 0); }
// 26.0: trusted_networks lets clients in without the library password (older: unknown option).
inline bool knowsTrustedNetworks(const ServerGeneration& g) { return g.atLeast(26, 0); }

}  // namespace daapctl
