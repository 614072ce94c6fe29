// libsoundhw: which playback device the system's ALSA configuration makes the default.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "alsa_info.h"
#include "daap_paths.h"
#include "soundhw.h"
#include "whole_file.h"

namespace soundhw {

namespace {

// A system configuration larger than this is not one we can make sense of anyway.
constexpr std::size_t kMaxConfBytes = 1 << 20;

struct Token {
    enum Kind { End, Word, Open, Close } kind;
    Text text;
};

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '=';
}

bool endsWord(char c) {
    return isSeparator(c) || c == '#' || c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == '\'';
}

// ALSA's configuration syntax, as far as the default device needs it: words, quoted strings,
// braces and brackets; '#' comments; ',' ';' '=' between items are optional and ignored.
// A quoted string loses its escapes in place, which only ever writes over its own quotes and
// backslashes, so every word handed out before stays as it was.
class Tokenizer {
public:
    Tokenizer(char* text, std::size_t size) : m_text(text), m_size(size) {}

    Token next() {
        while (m_pos < m_size) {
            char c = m_text[m_pos];
            if (isSeparator(c)) {
                ++m_pos;
            } else if (c == '#') {
                while (m_pos < m_size && m_text[m_pos] != '\n') ++m_pos;
            } else if (c == '{' || c == '[') {
                ++m_pos;
                return {Token::Open, Text()};
            } else if (c == '}' || c == ']') {
                ++m_pos;
                return {Token::Close, Text()};
            } else if (c == '"' || c == '\'') {
                char* word = m_text + m_pos;
                std::size_t len = 0;
                for (++m_pos; m_pos < m_size && m_text[m_pos] != c; ++m_pos) {
                    if (m_text[m_pos] == '\\' && m_pos + 1 < m_size) ++m_pos;
                    word[len++] = m_text[m_pos];
                }
                ++m_pos;
                return {Token::Word, Text(word, len)};
            } else {
                std::size_t from = m_pos;
                while (m_pos < m_size && !endsWord(m_text[m_pos])) ++m_pos;
                return {Token::Word, Text(m_text + from, m_pos - from)};
            }
        }
        return {Token::End, Text()};
    }

private:
    char* m_text;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// "pcm.!default" and "pcm.default" name the same node: the mode prefixes only say how to merge.
// Appends the key so to `out`; false when out of memory.
bool appendNormalized(GrowArray<char>& out, Text key) {
    const std::size_t start = out.size();
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = key.find('.', from);
        Text part = slice(key, from, (dot == Text::npos ? key.size() : dot) - from);
        std::size_t skip = part.find_first_not_of("!?+-");
        part = skip == Text::npos ? Text() : tail(part, skip);
        if (out.size() > start && !out.push('.')) return false;
        if (!out.append(part.data(), part.size())) return false;
        if (dot == Text::npos) return true;
        from = dot + 1;
    }
}

// The dotted name of the compound being read: each open name followed by '.'. `marks` holds
// where each open one began, to drop it again at its close.
class KeyPath {
public:
    bool open(Text name) {
        m_key.truncate(m_prefix);
        if (!m_marks.push(m_prefix) || !appendNormalized(m_key, name) || !m_key.push('.')) return false;
        m_prefix = m_key.size();
        return true;
    }
    void close() {
        if (m_marks.empty()) return;
        m_prefix = m_marks.back();
        m_marks.truncate(m_marks.size() - 1);
        m_key.truncate(m_prefix);
    }
    // The full key of a setting named `name` in the open compound, valid until the next call.
    bool keyOf(Text name, Text& key) {
        m_key.truncate(m_prefix);
        if (!appendNormalized(m_key, name)) return false;
        key = textOf(m_key);
        return true;
    }

private:
    GrowArray<char> m_key;
    GrowArray<std::size_t> m_marks;
    std::size_t m_prefix = 0;
};

bool allDigits(Text s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool toDevice(Text s, int& device) {
    if (!allDigits(s) || s.size() > 6) return false;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    device = v;
    return true;
}

Text lastPart(Text key) {
    std::size_t dot = key.rfind('.');
    return dot == Text::npos ? key : tail(key, dot + 1);
}

struct Named {
    bool hasCard = false;
    Text card;
    bool hasDevice = false;
    int device = 0;

    void setCard(Text c) {
        hasCard = true;
        card = c;
    }
    void setDevice(Text d) {
        if (toDevice(d, device)) hasDevice = true;
    }
};

// "hw:1", "hw:1,3", "plughw:CARD=PCH,DEV=3".
void readHwName(Text value, Named& into) {
    Text rest;
    if (startsWith(value, "hw:")) rest = tail(value, 3);
    else if (startsWith(value, "plughw:")) rest = tail(value, 7);
    else return;
    std::size_t comma = rest.find(',');
    Text card = comma == Text::npos ? rest : slice(rest, 0, comma);
    if (startsWith(card, "CARD=")) card = tail(card, 5);
    if (!card.empty()) into.setCard(card);
    if (comma != Text::npos) {
        Text dev = tail(rest, comma + 1);
        if (startsWith(dev, "DEV=")) dev = tail(dev, 4);
        into.setDevice(dev);
    }
}

// An asym default's capture side says nothing about where playback goes.
bool onCaptureSide(Text key) {
    constexpr Text kSide = ".capture";
    return key.find(".capture.") != Text::npos ||
           (key.size() >= kSide.size() && tail(key, key.size() - kSide.size()) == kSide);
}

// What the system configuration names as default card and device; a later setting wins. The
// names point into `text`. 0, or -ENOMEM.
int readNamedDefault(daap::GrowText& text, Named& named) {
    Named fromDefaults, fromPcm;
    // Whatever could be read counts; an unreadable file names nothing.
    readWholeFile(daap::path::kAsoundConf, kMaxConfBytes, text);
    Tokenizer toks(text.data(), text.size());
    KeyPath path;
    Token t = toks.next();
    while (t.kind != Token::End) {
        if (t.kind == Token::Close) {
            path.close();
            t = toks.next();
            continue;
        }
        if (t.kind == Token::Open) {
            if (!path.open(Text())) return -ENOMEM;  // an unnamed compound, e.g. an array element
            t = toks.next();
            continue;
        }
        if (!t.text.empty() && t.text[0] == '<') {  // an include: not followed
            t = toks.next();
            continue;
        }
        Token next = toks.next();
        if (next.kind == Token::End) break;
        if (next.kind == Token::Close) {
            t = next;
            continue;
        }
        if (next.kind == Token::Open) {
            if (!path.open(t.text)) return -ENOMEM;
            t = toks.next();
            continue;
        }
        Text key, value = next.text;
        if (!path.keyOf(t.text, key)) return -ENOMEM;
        if (key == "defaults.pcm.card") {
            fromDefaults.setCard(value);
        } else if (key == "defaults.pcm.device") {
            fromDefaults.setDevice(value);
        } else if (key == "pcm.default" || (startsWith(key, "pcm.default.") && !onCaptureSide(key))) {
            Text last = lastPart(key);
            if (key == "pcm.default" || last == "pcm") readHwName(value, fromPcm);
            else if (last == "card") fromPcm.setCard(value);
            else if (last == "device") fromPcm.setDevice(value);
        }
        t = toks.next();
    }
    // The default PCM's own definition overrides the generic defaults, which fill its gaps.
    if (fromPcm.hasCard || fromPcm.hasDevice) {
        if (!fromPcm.hasCard) fromPcm.hasCard = fromDefaults.hasCard, fromPcm.card = fromDefaults.card;
        if (!fromPcm.hasDevice) fromPcm.hasDevice = fromDefaults.hasDevice, fromPcm.device = fromDefaults.device;
        named = fromPcm;
    } else {
        named = fromDefaults;
    }
    return 0;
}

// Room for an int as decimal text.
using IndexText = char[16];

Text indexText(int index, IndexText& buf) {
    int len = std::snprintf(buf, sizeof buf, "%d", index);
    return Text(buf, static_cast<std::size_t>(len));
}

// A card given by id stands for the index of the card with that id, as devices are listed by
// index. ALSA never gives a card an id that starts with a digit, so the two cannot be confused.
// Of cards sharing an id, the one listed first counts.
Text cardKeyOf(Text given, const GrowArray<Card>& cards, IndexText& buf) {
    if (allDigits(given)) return given;
    const Card* found = nullptr;
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (cards[i].id == given && (found == nullptr || cards[i].order < found->order)) found = &cards[i];
    return found == nullptr ? given : indexText(found->index, buf);
}

}  // namespace

}  // namespace soundhw

int Alsa_Is_Default_Device(const char* pszCardID, int iDevice) {
    using namespace soundhw;
    if (pszCardID == nullptr) return 0;
    AlsaLists lists;
    // A missing list leaves what could be read.
    if (readPlayback(lists) == -ENOMEM) return 0;
    IndexText askedBuf, cardBuf;
    Text asked = cardKeyOf(Text(pszCardID, std::strlen(pszCardID)), lists.cards, askedBuf);

    daap::GrowText conf;
    Named named;
    if (readNamedDefault(conf, named) != 0) return 0;
    if (!named.hasCard && !named.hasDevice) {
        int ret = 0;
        forEachPlayback(lists, [&](const Card& card, const Pcm& pcm) {
            ret = asked == indexText(card.index, cardBuf) && iDevice == pcm.device ? 1 : 0;
            return false;  // only the first device counts
        });
        return ret;
    }
    Text card;
    if (named.hasCard) {
        card = cardKeyOf(named.card, lists.cards, cardBuf);
    } else {
        // Only a device named: it is on the first card, as ALSA's card default is card 0.
        if (lists.cards.empty()) return 0;
        card = indexText(lists.cards[0].index, cardBuf);
    }
    return asked == card && iDevice == (named.hasDevice ? named.device : 0) ? 1 : 0;
}
