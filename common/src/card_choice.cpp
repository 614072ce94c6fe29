// The card choice: split, built and matched in one place for every layer.
#include "card_choice.h"

#include <utility>

#include "int_parse.h"

namespace daap {

CardChoice::CardChoice(std::string card, std::optional<std::string> device)
    : m_card(std::move(card)), m_device(std::move(device)) {}

// The text is cut to kCardChoiceMax before it is split, so a comma beyond the cap is never seen.
// Only the first comma splits: "hw,0,1" gives card "hw" and device text "0,1".
CardChoice CardChoice::parse(std::string_view text) {
    text = text.substr(0, kCardChoiceMax);
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return CardChoice(std::string(text), std::nullopt);
    return CardChoice(std::string(text.substr(0, comma)), std::string(text.substr(comma + 1)));
}

CardChoice CardChoice::of(std::string_view cardId, int device) {
    return CardChoice(std::string(cardId), std::to_string(device));
}

// The device text goes through saturatingInt, so "0,1" reads as 0 and "3x" as 3. A choice without
// a device also reads as 0.
int CardChoice::deviceNumber() const { return m_device ? saturatingInt(m_device->c_str()) : 0; }

std::string CardChoice::text() const {
    std::string out = m_card;
    if (m_device) out += "," + *m_device;
    // The joined text is held to the same cap that parse applies.
    if (out.size() > kCardChoiceMax) out.resize(kCardChoiceMax);
    return out;
}

// A card with no device matches any device. The fallback asks isDefault only when the card is
// "default", and only a result of exactly 1 counts as a match.
bool CardChoice::names(std::string_view cardId, int device, DefaultOutputQuery isDefault) const {
    if (cardId == m_card && (!m_device || device == deviceNumber())) return true;
    return m_card == "default" && isDefault(std::string(cardId).c_str(), device) == 1;
}

}  // namespace daap
