// The card choice "card[,device]": the text that names an audio output in the card setting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace daap {

// Callers hold card choices in 255-byte buffers, so at most this many characters are kept.
constexpr size_t kCardChoiceMax = 254;

// The platform's question whether a card and device are its default output
// (Alsa_Is_Default_Device's shape), asked only for the word "default".
using DefaultOutputQuery = int (*)(const char* pszCardID, int iDevice);

class CardChoice {
public:
    CardChoice(std::string card, std::optional<std::string> device);

    // The first kCardChoiceMax characters of a stored or given text, split at its first comma.
    static CardChoice parse(std::string_view text);
    // The card choice naming one output of the platform's list.
    static CardChoice of(std::string_view cardId, int device);

    const std::string& card() const { return m_card; }
    bool hasDevice() const { return m_device.has_value(); }
    // The device part read as a decimal number (leading blanks and a sign allowed, reading stops
    // at the first other character, nothing read gives 0); 0 without a device part.
    int deviceNumber() const;

    // "card" or "card,device", cut to kCardChoiceMax characters.
    std::string text() const;

    // Whether the setting names this output: by card id and device number, by card id alone
    // when it has no device part, or as the word "default" for the output the platform
    // calls its default.
    bool names(std::string_view cardId, int device, DefaultOutputQuery isDefault) const;

private:
    std::string m_card;
    std::optional<std::string> m_device;
};

}  // namespace daap
