// The lines whose right form depends on the server generation about to start: who is trusted without the password, and the MPD port.
#pragma once

#include <string>

#include "conf_file.h"
#include "server_generation.h"

namespace daapctl {

// 27.0 on ask MPD clients for the library password; forked-daapd 24.2's MPD answers anyone
// (its "password" command is not built in). Versions in between are not known to ask, so they
// are treated as the older ones.
inline bool mpdAsksPassword(const ServerGeneration& g) { return g.atLeast(27, 0); }

// The rule for those lines, for one rewrite. With a password set:
//  - trusted_networks = { "localhost" } for a server that knows the option (26.0 on);
//  - the MPD port closed (port = 0, marked as ours) for a known server whose MPD ignores it.
// An owner's own port line is kept beside ours, disabled and marked, while the port is closed.
// Without one: the disabled default trusted line, and our closed port line gives way to the
// owner's kept line again (or to the disabled default when there was none).
// A known older server never gets an enabled trusted line (it refuses to start on an unknown
// option): one found there is disabled. An unknown generation changes nothing.
class GenerationRule {
public:
    GenerationRule(const ServerGeneration& g, bool passwordSet, bool hasMpdSection);
    // Call with every line in file order; true with the replacement in `out` to replace it.
    bool apply(const std::string& line, std::string& out);

private:
    bool m_knowsTrusted;
    bool m_olderServer;
    bool m_password;
    bool m_closeMpd;
    bool m_openMpd;
    bool m_hasMpd;
    bool m_trustedDone = false;
    bool m_portDone = false;
    bool m_portRestored = false;
    Section m_general;
    Section m_mpd;
};

// The closed MPD port line, as written (tests and the rule share it).
extern const char kClosedMpdPortLine[];
// What ends an owner's port line kept (behind a "#") while ours closes the port.
extern const char kKeptMpdPortMark[];

// Brings those lines in line with the server generation that the control script would start
// and with the stored password, under the configuration lock; the file is rewritten only when
// a line changes. 0 when aligned (also when there is no configuration, or the generation
// cannot be told), else the negated errno of the read or rewrite.
[[nodiscard]] int alignGenerationLines();

}  // namespace daapctl
