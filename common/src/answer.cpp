// The answer writer: one line of JSON behind a CGI header block, on standard output.
#include "answer.h"
#include "char_class.h"

#include <cstdio>
#include <cstring>

namespace answer {

namespace {
bool g_headerSent = false;

void writeAll(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

bool isJsonString(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    const size_t close = s.size() - 1;
    for (size_t i = 1; i < close; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') continue;
        if (i + 1 >= close) return false;  // the escape would take the closing quote
        char e = s[++i];
        if (e == 'u') {
            if (i + 4 >= close) return false;
            for (size_t k = 1; k <= 4; ++k)
                if (!daap::isHexDigit(s[i + k])) return false;
            i += 4;
        } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
            return false;
        }
    }
    return true;
}

namespace {
// How many bytes from `at` form one well-formed UTF-8 sequence; 0 when none does. `*subpart`
// gets the length of the ill-formed prefix to replace as one unit (at least 1).
size_t utf8Sequence(std::string_view s, size_t at, size_t* subpart) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    *subpart = 1;
    if (c < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c == 0xED) need = 2, hi = 0x9F;  // no surrogates
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c == 0xF4) need = 3, hi = 0x8F;  // nothing above U+10FFFF
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else return 0;  // a continuation byte alone, an overlong lead (C0, C1) or F5..FF
    for (size_t k = 1; k <= need; ++k) {
        if (at + k >= s.size()) return 0;
        const unsigned char b = static_cast<unsigned char>(s[at + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        *subpart = k + 1;
    }
    return need + 1;
}
}  // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // Runs of ASCII, most of any answer, are taken whole.
        size_t ascii = at;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        if (ascii > at) {
            out.append(text.substr(at, ascii - at));
            at = ascii;
            continue;
        }
        size_t subpart = 1;
        size_t len = utf8Sequence(text, at, &subpart);
        if (len > 0) {
            out.append(text.substr(at, len));
            at += len;
        } else {
            out += "\xEF\xBF\xBD";
            at += subpart;
        }
    }
    return out;
}

namespace {
constexpr bool needsEscape(unsigned char c) { return c == '"' || c == '\\' || daap::isControlChar(c); }
}  // namespace

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        // Runs that need no escape, most of any text, are copied whole.
        size_t plain = at;
        while (plain < text.size() && !needsEscape(static_cast<unsigned char>(text[plain]))) ++plain;
        if (plain > at) {
            out.append(text.substr(at, plain - at));
            at = plain;
            if (at == text.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (daap::isControlChar(c)) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

Line& Line::raw(std::string_view fixed) {
    m_text += fixed;
    return *this;
}

Line& Line::str(std::string_view text) {
    m_text += jsonEscape(text);
    return *this;
}

Line& Line::num(long long value) {
    m_text += std::to_string(value);
    return *this;
}

void sendHeaderOnce() {
    if (g_headerSent) return;
    g_headerSent = true;
    writeAll("Content-Type: application/json\r\n\r\n");
}

void Line::send() {
    sendHeaderOnce();
    m_text += '\n';
    writeAll(validUtf8(m_text));
    std::fflush(stdout);
}

// Pieces are whole texts (a log line without its newline), so checking each for UTF-8 on its
// own gives what checking the whole line would.
Stream& Stream::raw(std::string_view fixed) {
    sendHeaderOnce();
    writeAll(validUtf8(fixed));
    return *this;
}

Stream& Stream::str(std::string_view text) {
    sendHeaderOnce();
    writeAll(validUtf8(jsonEscape(text)));
    return *this;
}

Stream& Stream::num(long long value) { return raw(std::to_string(value)); }

void Stream::end() {
    raw("\n");
    std::fflush(stdout);
}

void success() { Line().raw("{ \"success\": true }").send(); }

void error(int code, std::string_view msg) {
    Line()
        .raw("{ \"success\": false, \"error_code\": ")
        .num(code)
        .raw(", \"error_msg\": \"")
        .str(msg)
        .raw("\" }")
        .send();
}

void error(const Error& e) { error(e.code, e.msg); }

void error(const Error& e, std::string_view key, std::string_view text) {
    Line()
        .raw("{ \"success\": false, \"error_code\": ")
        .num(e.code)
        .raw(", \"error_msg\": \"")
        .str(e.msg)
        .raw("\", \"")
        .raw(key)
        .raw("\": \"")
        .str(text)
        .raw("\" }")
        .send();
}

void shortFailure(int code) {
    Line().raw("{ \"success\": false, \"error_code\": ").num(code).raw(" }").send();
}

}  // namespace answer
