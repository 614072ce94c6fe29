// The card specification: split, built and matched in one place for every layer.
#include "card_spec.h"

#include <utility>

#include "int_parse.h"

namespace daap {

CardSpec::CardSpec(std::string card, std::optional<std::string> device)
    : m_card(std::move(card)), m_device(std::move(device)) {}

// The text is capped at kCardSpecMax first, so a comma past the cap is ignored. The split happens
// at the first comma only: "plug,2,x" keeps "2,x" as the device text.
CardSpec CardSpec::parse(std::string_view text) {
    text = text.substr(0, kCardSpecMax);
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return CardSpec(std::string(text), std::nullopt);
    return CardSpec(std::string(text.substr(0, comma)), std::string(text.substr(comma + 1)));
}

CardSpec CardSpec::of(std::string_view cardId, int device) {
    return CardSpec(std::string(cardId), std::to_string(device));
}

// saturatingInt reads the leading number, so "2,x" gives 2. A spec without a device gives 0, the
// same as an explicit "0".
int CardSpec::deviceNumber() const { return m_device ? saturatingInt(m_device->c_str()) : 0; }

std::string CardSpec::text() const {
    std::string out = m_card;
    if (m_device) out += "," + *m_device;
    // The output is capped so that parse of this text sees it whole.
    if (out.size() > kCardSpecMax) out.resize(kCardSpecMax);
    return out;
}

// The spec matches when the card is equal and either no device was given or the device numbers
// agree. Otherwise only the card "default" can match, when isDefault returns 1.
bool CardSpec::names(std::string_view cardId, int device, DefaultOutputQuery isDefault) const {
    if (cardId == m_card && (!m_device || device == deviceNumber())) return true;
    return m_card == "default" && isDefault(std::string(cardId).c_str(), device) == 1;
}

}  // namespace daap
