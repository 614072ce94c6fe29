// Small character classes shared by every layer, each written once.
#pragma once

#include <string_view>

namespace daap {

// A C0 control character or DEL: what breaks a line, a record or a JSON string.
constexpr bool isControlChar(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True when any byte of `text` is a control character.
constexpr bool hasControlChar(std::string_view text) {
    for (char c : text)
        if (isControlChar(static_cast<unsigned char>(c))) return true;
    return false;
}

// An ASCII decimal digit, whatever the locale says.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What $DAAP_ROOT may hold, [A-Za-z0-9._/-]: some resolved paths reach the shell.
constexpr bool isRootChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
}

}  // namespace daap
