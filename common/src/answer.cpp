// The answer writer: one line of JSON behind a CGI header block, on standard output.
#include "answer.h"

#include <cstdio>
#include <cstring>

namespace answer {

namespace {
bool g_headerSent = false;

void writeAll(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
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
                if (!isHex(s[i + k])) return false;
            i += 4;
        } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
            return false;
        }
    }
    return true;
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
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
    writeAll(m_text);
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

void shortFailure(int code) {
    Line().raw("{ \"success\": false, \"error_code\": ").num(code).raw(" }").send();
}

}  // namespace answer
