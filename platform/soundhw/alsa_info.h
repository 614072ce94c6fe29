// libsoundhw's inner view of the kernel's ALSA lists, shared by the device list and the default rule.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "grow_array.h"
#include "grow_text.h"

namespace soundhw {

// A piece of a list's text; it lives as long as the AlsaLists it came from.
using Text = std::string_view;

// Pieces of a text by position; string_view's own substr() would throw when out of range.
inline Text slice(Text s, std::size_t pos, std::size_t len) noexcept { return Text(s.data() + pos, len); }
inline Text tail(Text s, std::size_t pos) noexcept { return Text(s.data() + pos, s.size() - pos); }
inline bool startsWith(Text s, Text prefix) noexcept {
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// One line of the card list.
struct Card {
    int index;
    std::size_t order;  // its place in the list, which decides between equal indexes
    Text id;
    Text shortName;
    Text longName;
};

// One line of the PCM list.
struct Pcm {
    int card;
    int device;
    std::size_t order;
    Text id;
    Text name;
    bool playback;
};

// Both lists as read: the texts, and what was parsed from them. Cards are sorted by index,
// PCMs by card then device; equal ones keep their list order.
struct AlsaLists {
    daap::GrowText cardsText;
    daap::GrowText pcmText;
    GrowArray<Card> cards;
    GrowArray<Pcm> pcms;
};

// Each 0 or a negated errno when a kernel list cannot be read (or -ENOMEM). readPlayback keeps
// the cards when only the PCM list is missing.
int readCards(AlsaLists& lists) noexcept;
int readPlayback(AlsaLists& lists) noexcept;

// What a playback device is called: the card's short name (its long name when that is all
// there is), and the PCM's name, e.g. "HDMI 0" (its id when the name is empty).
inline Text deviceName(const Card& card) noexcept { return card.shortName.empty() ? card.longName : card.shortName; }
inline Text deviceInformation(const Pcm& pcm) noexcept { return pcm.name.empty() ? pcm.id : pcm.name; }

// Calls visit(card, pcm) for every playback device, in card order then device order, for as
// long as it returns true. A card listed twice under one index lists its devices twice.
template <typename Visit>
void forEachPlayback(const AlsaLists& lists, Visit visit) {
    const Pcm* pcms = lists.pcms.data();
    const Pcm* pcmsEnd = pcms + lists.pcms.size();
    for (std::size_t c = 0; c < lists.cards.size(); ++c) {
        const Card& card = lists.cards[c];
        // The first PCM of this card: they are sorted by card.
        const Pcm* p = pcms;
        for (std::size_t n = lists.pcms.size(); n > 0;) {
            std::size_t half = n / 2;
            if (p[half].card < card.index) {
                p += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        for (; p != pcmsEnd && p->card == card.index; ++p)
            if (p->playback && !visit(card, *p)) return;
    }
}

}  // namespace soundhw
