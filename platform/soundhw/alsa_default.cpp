// libsoundhw: which playback device the system's ALSA configuration makes the default.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alsa_info.h"
#include "daap_paths.h"
#include "soundhw.h"

namespace soundhw {

namespace {

// A system configuration larger than this is not one we can make sense of anyway.
constexpr size_t kMaxConfBytes = 1 << 20;

struct Token {
    enum Kind { Word, Open, Close } kind;
    std::string text;
};

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '=';
}

// ALSA's configuration syntax, as far as the default device needs it: words, quoted strings,
// braces and brackets; '#' comments; ',' ';' '=' between items are optional and ignored.
std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (isSeparator(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '{' || c == '[') {
            out.push_back({Token::Open, std::string(1, c)});
            ++i;
        } else if (c == '}' || c == ']') {
            out.push_back({Token::Close, std::string(1, c)});
            ++i;
        } else if (c == '"' || c == '\'') {
            std::string word;
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                word += text[i];
            }
            ++i;
            out.push_back({Token::Word, word});
        } else {
            std::string word;
            while (i < text.size() && !isSeparator(text[i]) && text[i] != '#' && text[i] != '{' &&
                   text[i] != '}' && text[i] != '[' && text[i] != ']' && text[i] != '"' && text[i] != '\'')
                word += text[i++];
            out.push_back({Token::Word, word});
        }
    }
    return out;
}

// "pcm.!default" and "pcm.default" name the same node: the mode prefixes only say how to merge.
std::string normalizeKey(const std::string& key) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t dot = key.find('.', from);
        std::string part = key.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        size_t skip = part.find_first_not_of("!?+-");
        part = skip == std::string::npos ? std::string() : part.substr(skip);
        out += (out.empty() ? "" : ".") + part;
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return out;
}

// Every (full dotted key, value) pair in file order.
std::vector<std::pair<std::string, std::string>> flatten(const std::vector<Token>& toks) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> stack;
    auto prefix = [&stack] {
        std::string p;
        for (const std::string& s : stack) p += s + ".";
        return p;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Token::Close) {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        if (t.kind == Token::Open) {
            stack.emplace_back();  // an unnamed compound, e.g. an array element
            continue;
        }
        if (!t.text.empty() && t.text[0] == '<') continue;  // an include: not followed
        if (i + 1 >= toks.size()) break;
        const Token& next = toks[i + 1];
        if (next.kind == Token::Open) {
            stack.push_back(normalizeKey(t.text));
            ++i;
        } else if (next.kind == Token::Word) {
            out.emplace_back(prefix() + normalizeKey(t.text), next.text);
            ++i;
        }
    }
    return out;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<int> toDevice(const std::string& s) {
    if (!allDigits(s) || s.size() > 6) return std::nullopt;
    return std::stoi(s);
}

std::string lastPart(const std::string& key) {
    size_t dot = key.rfind('.');
    return dot == std::string::npos ? key : key.substr(dot + 1);
}

struct Named {
    std::optional<std::string> card;
    std::optional<int> device;
};

// "hw:1", "hw:1,3", "plughw:CARD=PCH,DEV=3".
void readHwName(const std::string& value, Named& into) {
    std::string rest;
    if (value.rfind("hw:", 0) == 0) rest = value.substr(3);
    else if (value.rfind("plughw:", 0) == 0) rest = value.substr(7);
    else return;
    size_t comma = rest.find(',');
    std::string card = rest.substr(0, comma);
    if (card.rfind("CARD=", 0) == 0) card = card.substr(5);
    if (!card.empty()) into.card = card;
    if (comma != std::string::npos) {
        std::string dev = rest.substr(comma + 1);
        if (dev.rfind("DEV=", 0) == 0) dev = dev.substr(4);
        if (auto d = toDevice(dev)) into.device = d;
    }
}

// An asym default's capture side says nothing about where playback goes.
bool onCaptureSide(const std::string& key) { return (key + ".").find(".capture.") != std::string::npos; }

// What the system configuration names as default card and device; a later setting wins.
Named readNamedDefault() {
    Named fromDefaults, fromPcm;
    std::string path = daap::resolve(daap::path::kAsoundConf);
    if (path.empty()) return {};
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), std::fclose);
    if (!f) return {};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0 && text.size() < kMaxConfBytes) text.append(buf, n);
    for (const auto& [key, value] : flatten(tokenize(text))) {
        if (key == "defaults.pcm.card") fromDefaults.card = value;
        else if (key == "defaults.pcm.device") {
            if (auto d = toDevice(value)) fromDefaults.device = d;
        } else if (key == "pcm.default" || (key.rfind("pcm.default.", 0) == 0 && !onCaptureSide(key))) {
            std::string last = lastPart(key);
            if (key == "pcm.default" || last == "pcm") readHwName(value, fromPcm);
            else if (last == "card") fromPcm.card = value;
            else if (last == "device") {
                if (auto d = toDevice(value)) fromPcm.device = d;
            }
        }
    }
    // The default PCM's own definition overrides the generic defaults, which fill its gaps.
    if (fromPcm.card || fromPcm.device) {
        if (!fromPcm.card) fromPcm.card = fromDefaults.card;
        if (!fromPcm.device) fromPcm.device = fromDefaults.device;
        return fromPcm;
    }
    return fromDefaults;
}

// A card given by id stands for the index of the card with that id, as devices are listed by
// index. ALSA never gives a card an id that starts with a digit, so the two cannot be confused.
std::string cardKeyOf(const std::string& given, const std::vector<Card>& cards) {
    if (!allDigits(given))
        for (const Card& c : cards)
            if (c.id == given) return std::to_string(c.index);
    return given;
}

}  // namespace

}  // namespace soundhw

int Alsa_Is_Default_Device(const char* pszCardID, int iDevice) {
    using namespace soundhw;
    if (pszCardID == nullptr) return 0;
    std::vector<Card> cards;
    std::vector<Playback> devices;
    readPlayback(cards, devices);  // a missing list leaves what could be read
    std::string asked = cardKeyOf(pszCardID, cards);

    Named named = readNamedDefault();
    if (!named.card && !named.device) {
        if (devices.empty()) return 0;
        return asked == std::to_string(devices.front().cardIndex) && iDevice == devices.front().device ? 1 : 0;
    }
    std::string card;
    if (named.card) {
        card = cardKeyOf(*named.card, cards);
    } else {
        // Only a device named: it is on the first card, as ALSA's card default is card 0.
        const Card* first = nullptr;
        for (const Card& c : cards)
            if (first == nullptr || c.index < first->index) first = &c;
        if (first == nullptr) return 0;
        card = std::to_string(first->index);
    }
    return asked == card && iDevice == named.device.value_or(0) ? 1 : 0;
}
