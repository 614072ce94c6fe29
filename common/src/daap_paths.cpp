// Resolution of the fixed paths under the operator's $DAAP_ROOT.
#include "daap_paths.h"
#include "posix_io.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace daap {

// An unset root leaves the fixed path as it is. Trailing slashes are dropped first, so root
// "/srv/x/" plus "/etc/nas.conf" gives "/srv/x/etc/nas.conf" with no double slash.
std::string resolve(const char* fixed) {
    if (!rootIsValid()) return std::string();
    const char* root = std::getenv("DAAP_ROOT");
    std::string out = root ? root : "";
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += fixed;
    return out;
}

// Every line is scanned and each acceptable value replaces the earlier one, so the last valid
// `logfile` line wins.
std::string logfileSetting(const std::string& confText) {
    std::string found;
    size_t at = 0;
    while (at < confText.size()) {
        size_t end = confText.find('\n', at);
        if (end == std::string::npos) end = confText.size();
        std::string_view line(confText.data() + at, end - at);
        at = end + 1;
        size_t p = line.find_first_not_of(" \t");
        constexpr std::string_view kKey = "logfile";
        if (p == std::string_view::npos || line.compare(p, kKey.size(), kKey) != 0) continue;
        p = line.find_first_not_of(" \t", p + kKey.size());
        // After the key only blanks may come before '=', so a key such as "logfiles" is skipped.
        if (p == std::string_view::npos || line[p] != '=') continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string_view::npos) continue;
        std::string_view value;
        if (line[p] == '"') {
            // A quoted value with an escape in it is left to the server alone: no guess at its path.
            size_t close = line.find_first_of("\"\\", p + 1);
            // A quote that is never closed, or a backslash reached before the closing quote, drops
            // the line.
            if (close == std::string_view::npos || line[close] != '"') continue;
            value = line.substr(p + 1, close - p - 1);
        } else {
            // An unquoted value ends at a blank, CR, quote or '#': `logfile = /var/log/a.log #
            // old` yields "/var/log/a.log".
            size_t stop = line.find_first_of(" \t\r\"#", p);
            value = line.substr(p, stop == std::string_view::npos ? std::string_view::npos : stop - p);
        }
        // A relative or empty value is skipped, and the last absolute value found so far is kept.
        if (value.empty() || value.front() != '/') continue;
        found.assign(value);
    }
    return found;
}

std::string serverLogPath() {
    const std::string shipped = resolve(path::kAppLog);
    if (shipped.empty()) return shipped;
    const std::string conf = resolve(path::kConf);
    std::string text;
    (void)readFile(conf, text);  // unreadable: no setting, the shipped path
    const std::string configured = logfileSetting(text);
    if (configured.empty()) return shipped;
    const char* root = std::getenv("DAAP_ROOT");
    std::string base = root ? root : "";
    while (!base.empty() && base.back() == '/') base.pop_back();
    // With root "/srv/nas", "/srv/nas/log/a" is kept as it is, while "/var/log/a" becomes
    // "/srv/nas/var/log/a". Comparing against root plus "/" stops "/srv/nasX/..." from passing as
    // already inside the root.
    if (base.empty() || configured.compare(0, base.size() + 1, base + "/") == 0) return configured;
    return base + configured;
}

const char* belowRoot(const char* path) {
    if (path == nullptr || !rootIsValid()) return path;
    const char* root = std::getenv("DAAP_ROOT");
    if (root == nullptr) return path;
    size_t len = std::strlen(root);
    while (len > 0 && root[len - 1] == '/') --len;
    // The root must be followed by '/' in the path, so "/srv/nas2/Music" under root "/srv/nas" is
    // returned unchanged. The result points into the caller's own string.
    if (len == 0 || std::strncmp(path, root, len) != 0 || path[len] != '/') return path;
    return path + len;
}

}  // namespace daap
