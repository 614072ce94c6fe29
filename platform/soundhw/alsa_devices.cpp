// libsoundhw: playback devices from the kernel's ALSA lists, and the list handed out through the C interface.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alsa_info.h"
#include "c_list.h"
#include "daap_paths.h"
#include "soundhw.h"
#include "whole_file.h"

namespace soundhw {

namespace {

constexpr std::size_t kWholeFile = SIZE_MAX;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

Text trim(Text s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return slice(s, b, e - b);
}

// Reads a run of digits at s[pos] into *out (saturating); false when there is none.
bool readNumber(Text s, std::size_t& pos, int& out) {
    if (pos >= s.size() || !isDigit(s[pos])) return false;
    long v = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        if (v < 100000000) v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    out = static_cast<int>(v);
    return true;
}

// Calls onLine for every line without its newline; a last line without one counts when not empty.
template <typename OnLine>
bool forEachLine(Text text, OnLine onLine) {
    std::size_t from = 0;
    while (from < text.size()) {
        const void* nl = std::memchr(text.data() + from, '\n', text.size() - from);
        std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        if (!onLine(slice(text, from, end - from))) return false;
        from = end + 1;
    }
    return true;
}

// " N [ID             ]: driver - Short name", then an indented line with the long name.
bool addCardLine(GrowArray<Card>& cards, Text line) {
    std::size_t pos = 0;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    int index = 0;
    std::size_t open = line.find('[', pos);
    std::size_t close = line.find("]:", pos);
    if (readNumber(line, pos, index) && open != Text::npos && close != Text::npos && open > pos && close > open &&
        trim(slice(line, pos, open - pos)).empty()) {
        Text rest = tail(line, close + 2);
        std::size_t dash = rest.find(" - ");
        Card card{};
        card.index = index;
        card.order = cards.size();
        card.id = trim(slice(line, open + 1, close - open - 1));
        card.shortName = trim(dash == Text::npos ? rest : tail(rest, dash + 3));
        return card.id.empty() || cards.push(card);
    }
    // The long name follows its card on an indented line of its own.
    if (!cards.empty() && !line.empty() && line[0] == ' ' && cards.back().longName.empty())
        cards.back().longName = trim(line);
    return true;
}

// "CC-DD: id : name : playback N : capture N"; the stream fields end the line.
bool addPcmLine(GrowArray<Pcm>& pcms, Text line) {
    std::size_t pos = 0;
    Pcm pcm{};
    if (!readNumber(line, pos, pcm.card) || pos >= line.size() || line[pos] != '-') return true;
    ++pos;
    if (!readNumber(line, pos, pcm.device) || line.size() - pos < 2 || line[pos] != ':' || line[pos + 1] != ' ')
        return true;
    // Fields split at " : " from the left. The trailing "playback N" / "capture N" fields are
    // the streams; the first field is the id, and the name runs up to the last other field.
    Text rest = tail(line, pos + 2);
    std::size_t from = 0, field = 0, idEnd = 0, nameFrom = 0, nameEnd = 0;
    bool anyKept = false, playback = false;
    for (;;) {
        std::size_t sep = rest.find(" : ", from);
        std::size_t end = sep == Text::npos ? rest.size() : sep;
        Text f = trim(slice(rest, from, end - from));
        if (startsWith(f, "playback ")) {
            playback = true;
        } else if (!startsWith(f, "capture ")) {
            anyKept = true;
            playback = false;  // a stream field before this one is no stream field
            nameEnd = field == 0 ? 0 : end;
        }
        if (field == 0) idEnd = end;
        if (field == 1) nameFrom = from;
        ++field;
        if (sep == Text::npos) break;
        from = sep + 3;
    }
    if (!anyKept) return true;
    pcm.order = pcms.size();
    pcm.playback = playback;
    pcm.id = trim(slice(rest, 0, idEnd));
    pcm.name = nameEnd == 0 ? Text() : trim(slice(rest, nameFrom, nameEnd - nameFrom));
    return pcms.push(pcm);
}

}  // namespace

int readCards(AlsaLists& lists) noexcept {
    int ret = readWholeFile(daap::path::kAlsaCards, kWholeFile, lists.cardsText);
    if (ret != 0) return ret;
    if (!forEachLine(textOf(lists.cardsText), [&lists](Text line) { return addCardLine(lists.cards, line); }))
        return -ENOMEM;
    std::sort(lists.cards.data(), lists.cards.data() + lists.cards.size(), [](const Card& a, const Card& b) {
        return a.index != b.index ? a.index < b.index : a.order < b.order;
    });
    return 0;
}

int readPlayback(AlsaLists& lists) noexcept {
    int ret = readCards(lists);
    if (ret != 0) return ret;
    ret = readWholeFile(daap::path::kAlsaPcm, kWholeFile, lists.pcmText);
    if (ret != 0) return ret;
    if (!forEachLine(textOf(lists.pcmText), [&lists](Text line) { return addPcmLine(lists.pcms, line); }))
        return -ENOMEM;
    std::sort(lists.pcms.data(), lists.pcms.data() + lists.pcms.size(), [](const Pcm& a, const Pcm& b) {
        if (a.card != b.card) return a.card < b.card;
        return a.device != b.device ? a.device < b.device : a.order < b.order;
    });
    return 0;
}

}  // namespace soundhw

namespace {

// Frees a chain that is being built when a later allocation fails.
using DeviceChain = daap::CList<_ALSA_AUDIO_DEVICE_, Alsa_Audio_Release_Rough_Audio_Deivce_Information>;

// As much of the text as fits, up to its first NUL, always terminated.
void copyField(char* dst, std::size_t size, soundhw::Text src) {
    std::size_t n = std::min(src.size(), size - 1);
    if (n > 0) {  // an empty text may have no data at all
        if (const void* nul = std::memchr(src.data(), '\0', n)) n = static_cast<const char*>(nul) - src.data();
        std::memcpy(dst, src.data(), n);
    }
    dst[n] = '\0';
}

}  // namespace

int Alsa_Audio_Get_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_** ppList) {
    using namespace soundhw;
    if (ppList == nullptr) return -EINVAL;
    AlsaLists lists;
    int ret = readPlayback(lists);
    if (ret != 0) return ret;
    DeviceChain head;
    _ALSA_AUDIO_DEVICE_* tail = nullptr;
    forEachPlayback(lists, [&](const Card& card, const Pcm& pcm) {
        auto* node = static_cast<_ALSA_AUDIO_DEVICE_*>(std::calloc(1, sizeof(_ALSA_AUDIO_DEVICE_)));
        if (node == nullptr) {
            ret = -ENOMEM;  // head frees what was built
            return false;
        }
        // The index, not the id: "C,D" is what the server's card setting opens as hw:C,D.
        std::snprintf(node->szCardID, sizeof node->szCardID, "%d", card.index);
        node->iDevice = pcm.device;
        copyField(node->szName, sizeof node->szName, deviceName(card));
        copyField(node->szInformation, sizeof node->szInformation, deviceInformation(pcm));
        if (tail == nullptr) head.reset(node);
        else tail->pNext = node;
        tail = node;
        return true;
    });
    if (ret != 0) return ret;
    *ppList = head.release();
    return 0;
}

void Alsa_Audio_Release_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_* pList) {
    while (pList != nullptr) {
        _ALSA_AUDIO_DEVICE_* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}
