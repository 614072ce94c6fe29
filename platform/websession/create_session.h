// Writing a new session into the local session store: exclusive create under a fresh random id.
#pragma once

#include <string>
#include <string_view>

namespace session_store {

// Creates a new session file with a fresh random id in `dir` (made 0700 when missing, its
// missing parents 0755). The file is created exclusively with mode 0600. 0 or a negated errno.
[[nodiscard]] int createSession(const std::string& dir, std::string_view user, std::string_view apps, long long ttlSeconds,
                  std::string& idOut);

}  // namespace session_store
