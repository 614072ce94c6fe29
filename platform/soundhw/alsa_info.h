// libsoundhw's inner view of the kernel's ALSA lists, shared by the device list and the default rule.
#pragma once

#include <string>
#include <vector>

namespace soundhw {

// One line of the card list.
struct Card {
    int index = -1;
    std::string id;
    std::string shortName;
    std::string longName;
};

// One line of the PCM list.
struct Pcm {
    int card = -1;
    int device = -1;
    std::string id;
    std::string name;
    bool playback = false;
};

// One playback device as handed out: card order, then device order.
struct Playback {
    int cardIndex = -1;
    int device = -1;
    std::string name;         // the card's short name (its long name when that is all there is)
    std::string information;  // the PCM's name, e.g. "HDMI 0" (its id when the name is empty)
};

std::vector<Card> parseCards(const std::vector<std::string>& lines);
std::vector<Pcm> parsePcms(const std::vector<std::string>& lines);
std::vector<Playback> listPlayback(const std::vector<Card>& cards, const std::vector<Pcm>& pcms);

// Each 0 or a negated errno when a kernel list cannot be read.
int readCards(std::vector<Card>& cards);
int readPlayback(std::vector<Card>& cards, std::vector<Playback>& devices);

}  // namespace soundhw
