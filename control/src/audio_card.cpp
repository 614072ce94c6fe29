// The server's audio card setting (the card line of the audio section) and the HDMI model question.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "c_boundary.h"
#include "card_choice.h"
#include "basekit.h"
#include "conf_file.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "soundhw.h"

// The model series whose HDMI output also feeds the audio jack. daapboot exports a table of
// the same name that takes this one's place while it runs.
const char* g_pszNAS[2] = {"ZQ-5", "ZQ-6"};

namespace {

constexpr size_t kCardBuf = daap::kCardChoiceMax + 1;  // callers' card buffers
constexpr char kDefaultLine[] = "#\tcard = \"default\"\n";

// Finds the card line of each audio section: armed by an "audio {" line, disarmed by the
// first line containing "card =". A closing brace does not disarm it, so a section without a
// card line takes the next card line further down, wherever it stands.
class CardSearch {
public:
    // True when `line` is a card line.
    bool isCardLine(std::string_view line) {
        if (!m_armed) {
            if (daapctl::key::kAudio.in(line)) m_armed = true;
            return false;
        }
        if (!daapctl::key::kCard.in(line)) return false;
        m_armed = false;
        return true;
    }

private:
    bool m_armed = false;
};

// Digits with at most one comma: a card by number, with or without a device.
bool isHwForm(std::string_view choice) {
    int commas = 0;
    for (char c : choice) {
        if (c == ',') {
            if (++commas > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A "card,device" choice that is the platform's default output gets the default line,
// so the server follows the system's default rather than a fixed card.
bool namesDefaultDevice(std::string_view choice) {
    const daap::CardChoice parsed = daap::CardChoice::parse(choice);
    return parsed.hasDevice() && Alsa_Is_Default_Device(parsed.card().c_str(), parsed.deviceNumber()) == 1;
}

std::string cardLineFor(const char* pszCard) {
    if (pszCard == nullptr || *pszCard == '\0') return kDefaultLine;
    std::string_view choice(pszCard);
    if (namesDefaultDevice(choice)) return kDefaultLine;
    if (isHwForm(choice)) return "\tcard = \"hw:" + std::string(choice) + "\"\n";
    return "\tcard = \"" + std::string(choice) + "\"\n";
}

// The mixer device of the audio section. Without it the server opens the card line's device as
// its mixer control, and ALSA's control device takes a card only ("hw:0", never "hw:0,3"): a
// failed mixer open fails the whole output. So a card line that names a device gets the mixer
// of its card; any other card line leaves the mixer to the server (the disabled default line).
constexpr const daapctl::LineKey& kMixerKey = daapctl::key::kMixerDevice;
constexpr const daapctl::LineKey& kDisabledMixerKey = daapctl::key::kDisabledMixerDevice;
constexpr char kDisabledMixerLine[] = "#\tmixer_device = \"\"\n";

bool isMixerDeviceLine(std::string_view line) {
    return kMixerKey.in(line) || kDisabledMixerKey.in(line);
}

// From a card line as written: "hw:C,D" or "plughw:C,D" gives "\tmixer_device = \"hw:C\"\n".
std::string mixerLineFor(std::string_view cardLine) {
    size_t ws = daapctl::leadingWs(cardLine);
    if (ws >= cardLine.size() || cardLine[ws] == '#') return kDisabledMixerLine;
    size_t open = cardLine.find('"');
    size_t close = open == std::string_view::npos ? open : cardLine.find('"', open + 1);
    if (close == std::string_view::npos) return kDisabledMixerLine;
    std::string_view value = cardLine.substr(open + 1, close - open - 1);
    for (std::string_view prefix : {std::string_view("hw:"), std::string_view("plughw:")}) {
        if (value.substr(0, prefix.size()) != prefix) continue;
        std::string_view card = value.substr(prefix.size());
        size_t comma = card.find(',');
        if (comma == std::string_view::npos || comma == 0) break;
        return "\tmixer_device = \"hw:" + std::string(card.substr(0, comma)) + "\"\n";
    }
    return kDisabledMixerLine;
}

// The value a card line stands for: "default" when disabled or unquoted, else the text after
// "hw:" or the first quote, less its newline and its closing quote.
std::string cardValueOf(std::string_view line) {
    size_t ws = daapctl::leadingWs(line);
    if (ws < line.size() && line[ws] == '#') return "default";
    size_t from;
    size_t hw = line.find("hw:");
    size_t quote = line.find('"');
    if (hw != std::string_view::npos) from = hw + 3;
    else if (quote != std::string_view::npos) from = quote + 1;
    else return "default";
    std::string_view value = line.substr(from);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    if (!value.empty()) value.remove_suffix(1);
    return std::string(value);
}

}  // namespace

// Rewrites the card line after each "audio {" line, and the audio section's mixer device with
// it. A null or empty card choice selects the system's default output. -EINVAL, nothing
// written, for a card choice the server would not read back as given (quote, backslash,
// "${", control character).
int Set_Sound_Card_in_iTunesServer(const char* pszCard) try {
    if (pszCard != nullptr && !daapctl::isStorableQuoted(pszCard)) return -EINVAL;
    const std::string replacement = cardLineFor(pszCard);
    const std::string mixer = mixerLineFor(replacement);
    CardSearch search;
    daapctl::Section section(daapctl::key::kAudio.text);
    bool cardInSection = false, mixerInSection = false;
    return daapctl::rewriteConf([&](const std::string& line, std::string& out) {
        daapctl::Section::Where where = section.at(line);
        if (where == daapctl::Section::Where::Start) cardInSection = mixerInSection = false;
        if (search.isCardLine(line)) {
            out = replacement;
            cardInSection = cardInSection || where == daapctl::Section::Where::Inside;
            return true;
        }
        if (where == daapctl::Section::Where::Inside && isMixerDeviceLine(line)) {
            out = mixer;
            mixerInSection = true;
            return true;
        }
        // A section written before the mixer line was shipped gets one when the card needs it.
        if (where == daapctl::Section::Where::End && cardInSection && !mixerInSection && mixer != kDisabledMixerLine) {
            out = mixer + line;
            return true;
        }
        return false;
    });
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

// Stores the last audio section's card value in the caller's 255-byte buffer (at most 254
// characters, NUL-terminated); leaves the buffer alone when there is no card line or on error.
int Get_Sound_Card_ID_in_iTunesServer(char* pszCard) try {
    if (pszCard == nullptr) return -EINVAL;
    CardSearch search;
    bool found = false;
    std::string value;
    int ret = daapctl::readConf(
        [&](const std::string& line) {
            if (search.isCardLine(line)) {
                value = cardValueOf(line);
                found = true;
            }
            return true;
        },
        false);
    if (ret != 0) return ret;
    if (found) {
        std::memset(pszCard, 0, kCardBuf);
        std::memcpy(pszCard, value.data(), std::min(value.size(), kCardBuf - 1));
    }
    return 0;
} catch (...) {
    return daap::currentExceptionAsErrno();  // nothing may escape through the C interface
}

int Does_HDMI_Support_Audio_Jack(void) try {
    std::string nasConf = daap::resolve(daap::path::kNasConf);
    if (nasConf.empty()) return 0;
    char szModel[kCardBuf] = {0};
    if (Get_Conf_File_String_Value(nasConf.c_str(), "Basic", "Model", static_cast<int>(sizeof szModel), szModel) < 0)
        return 0;
    for (const char* prefix : g_pszNAS)
        if (strncasecmp(szModel, prefix, std::strlen(prefix)) == 0) return 1;
    return 0;
} catch (...) {
    return 0;  // nothing may escape through the C interface
}
