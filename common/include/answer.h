// The one answer writer of both endpoints: answer forms, error table, JSON escaping.
#pragma once

#include <string>
#include <string_view>

namespace answer {

// An error code with its fixed message; the endpoints' whole error table lives in answer_errors.h.
struct Error {
    int code;
    const char* msg;
};

// Text safe inside a JSON string: quote, backslash and control characters escaped; every
// other byte (also non-ASCII) as it is.
std::string jsonEscape(std::string_view text);

// The text with every sequence that is not UTF-8 replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (as Unicode recommends); valid UTF-8 stays byte for byte. Every
// answer goes through it, so a strict JSON parser never refuses one: names announced on the
// network, folder names and log lines arrive in whatever encoding their writer used.
std::string validUtf8(std::string_view text);

// True when the whole text is one JSON string literal (quoted, only JSON's escapes), so it
// can go into an answer as it stands.
bool isJsonString(std::string_view text);

// One answer line being put together. Text inserted with str() is escaped; raw() is for the
// fixed parts of the answer forms.
class Line {
public:
    Line& raw(std::string_view fixed);
    Line& str(std::string_view text);
    Line& num(long long value);
    // Writes the CGI header block (once per process) and the line with its newline, made
    // valid UTF-8 (validUtf8).
    void send();

private:
    std::string m_text;
};

// An answer line too large to hold whole (the log window): each piece is written to standard
// output as it is added, escaped and made valid UTF-8 as Line does, so memory stays that of
// one piece. The header block goes out with the first piece; end() closes the line.
class Stream {
public:
    Stream& raw(std::string_view fixed);
    Stream& str(std::string_view text);
    Stream& num(long long value);
    void end();
};

// { "success": true }
void success();
// { "success": false, "error_code": N, "error_msg": "..." }
void error(const Error& e);
void error(int code, std::string_view msg);
// { "success": false, "error_code": N, "error_msg": "...", "<key>": "..." }: the error with one
// more text after its message ("cause" where a code covers several causes, "reason" for the
// server's own words).
void error(const Error& e, std::string_view key, std::string_view text);
// { "success": false, "error_code": N } (5000, 5301, 3202)
void shortFailure(int code);
// The header block alone, for a response whose body someone else writes.
void sendHeaderOnce();

}  // namespace answer
