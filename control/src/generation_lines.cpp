// Who is trusted without the password and whether MPD is open, brought in line with the server generation about to start.
#include "generation_lines.h"

#include <cerrno>
#include <cstdlib>

#include "c_boundary.h"
#include "c_owners.h"
#include "conf_file.h"
#include "daapctl.h"

namespace daapctl {

const char kClosedMpdPortLine[] = "\tport = 0  # closed while a password is set: this server's MPD does not ask for it\n";
const char kKeptMpdPortMark[] = "  # the owner's port, back when the password is cleared\n";

namespace {

// The default trusts the whole LAN; while a password is set only this machine is, so the
// password means what the settings page says (paired remotes still log in by their pairing id).
constexpr char kTrustedLocalLine[] = "\ttrusted_networks = { \"localhost\" }\n";
constexpr char kTrustedDefaultLine[] = "#\ttrusted_networks = { \"lan\" }\n";
constexpr char kDefaultMpdPortLine[] = "#\tport = 6600\n";

std::string withNewline(const std::string& line) {
    return !line.empty() && line.back() == '\n' ? line : line + "\n";
}

// An owner's port line as kept while ours closes the port: disabled, and marked so that it is
// the one given back.
std::string keptPortLine(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return "#" + text + kKeptMpdPortMark;
}

bool isKeptPortLine(const std::string& line) {
    const std::string mark = kKeptMpdPortMark;
    return line.size() > mark.size() && line[0] == '#' && line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
}

}  // namespace

GenerationRule::GenerationRule(const ServerGeneration& g, bool passwordSet, bool hasMpdSection)
    : m_knowsTrusted(knowsTrustedNetworks(g)),
      m_olderServer(g.known() && !knowsTrustedNetworks(g)),
      m_password(passwordSet),
      m_closeMpd(passwordSet && g.known() && !mpdAsksPassword(g)),
      m_openMpd(g.known() && !m_closeMpd),
      m_hasMpd(hasMpdSection),
      m_general(key::kGeneral.text),
      m_mpd(key::kMpd.text) {}

bool GenerationRule::apply(const std::string& line, std::string& out) {
    const Section::Where general = m_general.at(line);
    const Section::Where mpd = m_mpd.at(line);
    const bool trustedLine = key::kTrustedNetworks.in(line) || key::kDisabledTrustedNetworks.in(line);

    if (general == Section::Where::Inside && trustedLine) {
        if (m_knowsTrusted) {
            out = m_password ? kTrustedLocalLine : kTrustedDefaultLine;
            m_trustedDone = true;
            return true;
        }
        // An older server refuses to start on the option: a line a newer one got is disabled.
        if (m_olderServer && key::kTrustedNetworks.in(line)) {
            out = kTrustedDefaultLine;
            return true;
        }
        return false;
    }
    if (general == Section::Where::End) {
        std::string before, after;
        // A configuration from before the line was shipped: a password must still protect the
        // library, so the line is added where the server looks for it.
        if (m_knowsTrusted && m_password && !m_trustedDone) {
            before = kTrustedLocalLine;
            m_trustedDone = true;
        }
        if (m_closeMpd && !m_hasMpd && !m_portDone) {
            after = std::string("mpd {\n") + kClosedMpdPortLine + "}\n";
            m_portDone = true;
        }
        if (before.empty() && after.empty()) return false;
        out = before + (after.empty() ? line : withNewline(line)) + after;
        return true;
    }
    if (mpd == Section::Where::Inside && m_openMpd && isKeptPortLine(line)) {
        // The owner's own port, given back with our closed line (which follows it).
        out = line.substr(1, line.size() - 1 - (sizeof kKeptMpdPortMark - 1)) + "\n";
        m_portRestored = true;
        return true;
    }
    if (mpd == Section::Where::Inside && key::kPort.in(line)) {
        if (m_closeMpd) {
            m_portDone = true;
            if (line == kClosedMpdPortLine) return false;
            // The owner's line is kept, disabled, to be given back with the port.
            out = keptPortLine(line) + kClosedMpdPortLine;
            return true;
        }
        // Only the line we wrote is opened again; a port the owner closed stays closed.
        if (m_openMpd && line == kClosedMpdPortLine) {
            out = m_portRestored ? "" : kDefaultMpdPortLine;
            return true;
        }
        return false;
    }
    if (mpd == Section::Where::End && m_closeMpd && !m_portDone) {
        out = std::string(kClosedMpdPortLine) + line;
        m_portDone = true;
        return true;
    }
    return false;
}

namespace {

// What the rule needs of the stored file: whether the library has a password, and whether an
// mpd section exists.
[[nodiscard]] int readState(bool& passwordSet, bool& hasMpd) {
    char* rawName = nullptr;
    char* rawPassword = nullptr;
    int ret = Get_iTunesServer_LibInfo(&rawName, &rawPassword);
    daap::CText name(rawName), password(rawPassword);
    if (ret != 0) return ret;
    passwordSet = password && password.get()[0] != '\0';
    hasMpd = false;
    return readConf(
        [&](const std::string& line) {
            hasMpd = hasMpd || key::kMpd.in(line);
            return true;
        },
        false);
}

// Runs the rule over the file without writing: `changes` tells whether a line would change.
[[nodiscard]] int wouldChange(const ServerGeneration& g, bool& changes) {
    bool passwordSet = false, hasMpd = false;
    if (int ret = readState(passwordSet, hasMpd)) return ret;
    GenerationRule rule(g, passwordSet, hasMpd);
    changes = false;
    return readConf(
        [&](const std::string& line) {
            std::string out;
            changes = rule.apply(line, out) && out != line;
            return !changes;
        },
        false);
}

}  // namespace

// 1. ask the generation (the control script) before anything else;
// 2. without the lock, find whether any line would change: a file already aligned is not
//    touched, so a start never depends on the file being writable when nothing is to be done;
// 3. under the lock, read the state again (another change may have come in) and rewrite.
int alignGenerationLines() try {
    const ServerGeneration& g = serverGeneration();
    if (!g.known()) return 0;

    bool changes = false;
    int ret = wouldChange(g, changes);
    if (ret == -ENOENT) return 0;
    if (ret != 0 || !changes) return ret;

    ConfLock lock;
    if (lock.status() != 0) return lock.status();
    bool passwordSet = false, hasMpd = false;
    if ((ret = readState(passwordSet, hasMpd))) return ret;
    GenerationRule rule(g, passwordSet, hasMpd);
    return rewriteConf(lock, [&](const std::string& line, std::string& out) { return rule.apply(line, out); });
} catch (const std::bad_alloc&) {
    return -ENOMEM;
}

}  // namespace daapctl

extern "C" int Align_iTunesServer_Generation_Lines(void) try {
    return daapctl::alignGenerationLines();
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}
