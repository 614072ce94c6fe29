// The one engine through which the server's configuration file is read and rewritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace daapctl {

// --- Line tests (byte for byte, case-sensitive; a line includes its newline) ---

// Number of leading spaces and tabs.
size_t leadingWs(std::string_view line);
// The raw line is exactly `text` (newline included in `text`).
bool isWholeLine(std::string_view line, std::string_view text);
// After leading spaces and tabs the line begins with `key`.
bool startsAfterWs(std::string_view line, std::string_view key);
// `text` occurs anywhere in the line.
bool contains(std::string_view line, std::string_view text);

// A section of the server's own form, "name {" ... "}": opened by a line that begins (after
// leading blanks) with `start`, closed by the next line that begins with "}". Unlike the
// library section's exact lines, this is how the server's parser sees the general and audio
// sections, and it is used only for the lines that other settings bring with them.
class Section {
public:
    enum class Where { Outside, Start, Inside, End };
    explicit Section(std::string_view start) : m_start(start) {}
    // Where `line` lies; call with every line in file order.
    Where at(std::string_view line);

private:
    std::string m_start;
    bool m_open = false;
};

// --- The configuration's line keys: every text by which a line is recognised, in one table ---

// Where a key is looked for in a line: after leading blanks only, or anywhere in it.
enum class KeyMatch { AtStart, Anywhere };

struct LineKey {
    std::string_view text;
    KeyMatch match;
    // True when `line` is recognised by this key.
    bool in(std::string_view line) const;
};

namespace key {
// Sections. The library section is opened only by the exact line "library {\n" (its own reader
// needs the whole line); the others as the server's parser sees them.
inline constexpr LineKey kLibrary{"library {", KeyMatch::AtStart};
inline constexpr LineKey kGeneral{"general {", KeyMatch::AtStart};
inline constexpr LineKey kAudio{"audio {", KeyMatch::AtStart};
inline constexpr LineKey kMpd{"mpd {", KeyMatch::AtStart};
inline constexpr LineKey kSectionEnd{"}", KeyMatch::AtStart};
// Settings of the library section.
inline constexpr LineKey kName{"name =", KeyMatch::AtStart};
inline constexpr LineKey kPassword{"password =", KeyMatch::AtStart};
inline constexpr LineKey kDisabledPassword{"#\tpassword =", KeyMatch::AtStart};
inline constexpr LineKey kDirectories{"directories =", KeyMatch::AtStart};
// The two settings whose writers take every line naming them, comments included, so that a
// cleared setting can be set again.
inline constexpr LineKey kFiletypesIgnore{"filetypes_ignore =", KeyMatch::Anywhere};
inline constexpr LineKey kCard{"card =", KeyMatch::Anywhere};
// Lines that other settings bring with them.
inline constexpr LineKey kMixerDevice{"mixer_device =", KeyMatch::AtStart};
inline constexpr LineKey kDisabledMixerDevice{"#\tmixer_device =", KeyMatch::AtStart};
inline constexpr LineKey kTrustedNetworks{"trusted_networks =", KeyMatch::AtStart};
inline constexpr LineKey kDisabledTrustedNetworks{"#\ttrusted_networks =", KeyMatch::AtStart};
inline constexpr LineKey kPort{"port =", KeyMatch::AtStart};
}  // namespace key

// Every key above, for the value checks and the tests.
inline constexpr LineKey kLineKeys[] = {
    key::kLibrary,          key::kGeneral,     key::kAudio,        key::kMpd,
    key::kSectionEnd,       key::kName,        key::kPassword,     key::kDisabledPassword,
    key::kDirectories,      key::kFiletypesIgnore, key::kCard,     key::kMixerDevice,
    key::kDisabledMixerDevice, key::kTrustedNetworks, key::kDisabledTrustedNetworks, key::kPort,
};

// --- Values that cannot be stored as the server would read them ---

// True when the value holds a key that is recognised anywhere in a line (kLineKeys, Anywhere):
// such a value, once written, would make its own line pass for another setting's and the next
// change of that setting would overwrite it. A value always stands after its own key, never at
// the start of a line, so keys recognised there only ("name =", "audio {") are harmless in it.
bool carriesLineKey(std::string_view value);
// For values written between double quotes: no double quote, no backslash (the server's
// parser reads it as an escape), no "${" (it expands environment variables), no control
// character but the tab (which the server reads back as written), no line key (carriesLineKey). These would break out of the line, not be what
// the server uses, or let a later change of another setting take the line.
bool isStorableQuoted(std::string_view value);
// For a list written between braces (ignored types): items separated by commas, each (blanks
// around it aside) a double-quoted text that isStorableQuoted accepts, or a plain word of
// letters, digits and . _ - ~ ! $ (what the server's parser reads as one unquoted word). Anything
// else (a brace, a line break, an unbalanced quote, a comment sign, "*", an empty item, a line
// key) would end the list early or leave the server unable to read its configuration.
bool isStorableBraced(std::string_view value);

// --- Reading ---

// Called with each line in file order, newline included (the last line may lack one).
// Return false to stop reading early.
using LineVisitor = std::function<bool(const std::string& line)>;

// Reads the configuration line by line, each line whole whatever its length.
// checkExists: test with Check_File first and give -ENOENT when it is not there.
// 0, or a negated errno value (open or read failure).
[[nodiscard]] int readConf(const LineVisitor& visit, bool checkExists);

// --- Rewriting ---

// A setting's rule for one line: return true and put the replacement in `out` to replace the
// line; false to copy it byte for byte. Rules may keep state across lines (section tracking).
using LineRule = std::function<bool(const std::string& line, std::string& out)>;

// TempFirst: obtain the temporary path, then open the configuration (the usual order).
// ConfFirst: open the configuration first, so a missing one fails before any temporary path.
enum class RewriteOrder { TempFirst, ConfFirst };

// The configuration's advisory lock. Hold it across a read-modify-write (read the list, then
// rewrite it) so concurrent changes serialise instead of losing one another, and hand it to
// rewriteConf. Not re-entrant: a second holder in the same process waits for the first.
class ConfLock {
public:
    ConfLock();
    ~ConfLock();
    ConfLock(const ConfLock&) = delete;
    ConfLock& operator=(const ConfLock&) = delete;
    // 0 when held, else the negated errno of the failure; -ENOENT when the configuration itself
    // is missing, whatever kept the lock file from being opened, so every writer reports the
    // missing file alike.
    int status() const { return m_status; }

private:
    int m_status = 0;
    daap::UniqueFd m_fd;
};

// Rewrites the configuration: every line through `rule`, into a temporary file created
// exclusively beside it with the configuration's mode and owner, synced, renamed over the
// configuration, and the directory synced, all under `held`, which the caller keeps until it
// returns. A lock that is not held (status() != 0) gives its status and nothing is written.
// On any failure the temporary file is removed and the configuration is left as it was.
// 0, or a negated errno value.
[[nodiscard]] int rewriteConf(const ConfLock& held, const LineRule& rule, RewriteOrder order = RewriteOrder::TempFirst);
// The same for a single change: takes the lock itself for the rewrite.
[[nodiscard]] int rewriteConf(const LineRule& rule, RewriteOrder order = RewriteOrder::TempFirst);

}  // namespace daapctl
