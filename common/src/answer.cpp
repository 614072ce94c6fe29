// The answer writer: one line of JSON behind a CGI header block, on standard output.
#include "answer.h"

#include <cstdio>

namespace answer {

namespace {
bool g_headerSent = false;

void writeAll(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}
}  // namespace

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
