// The answer writer's text handling: JSON escaping, and the UTF-8 repair (valid text untouched,
// each ill-formed subpart one U+FFFD).
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "answer.h"

namespace {
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

TEST(AnswerUtf8, ValidTextStaysAndEachIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"ASCII", "plain \"text\" {}", "plain \"text\" {}"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xB5"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"Latin-1 byte", "caf\xE9!", "caf" + kBad + "!"},
        {"Big5 quotation mark: two lone continuation bytes", "Can\xA1\xA6t", "Can" + kBad + kBad + "t"},
        {"sequence cut by the end", "ab\xE2\x80", "ab" + kBad},
        {"sequence cut by ASCII", "\xE2\x80x\xF0\x9F\x8E", kBad + "x" + kBad},
        {"overlong lead bytes", "\xC0\xAF\xC1\xBF", kBad + kBad + kBad + kBad},
        {"overlong three-byte form", "\xE0\x80\xAF", kBad + kBad + kBad},
        {"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
        {"F5 and above are never leads", "\xF5\xFF\xFE", kBad + kBad + kBad},
        {"valid after an invalid lead", "\xC3\xC3\xA9", kBad + "\xC3\xA9"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, answer::validUtf8(c.in)) << c.what;
}

// Every byte JSON does not allow raw in a string, with its escape; DEL too, which a page
// would otherwise show as nothing.
TEST(AnswerJsonEscape, EveryControlCharacterQuoteAndBackslash) {
    const char* const kControls[0x20] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    struct Case {
        std::string in;
        std::string out;
    };
    std::vector<Case> cases;
    for (int c = 0; c < 0x20; ++c) cases.push_back({std::string(1, static_cast<char>(c)), kControls[c]});
    cases.push_back({"\x7F", "\\u007f"});
    cases.push_back({"\"", "\\\""});
    cases.push_back({"\\", "\\\\"});
    // Left as they are: the rest of ASCII, the slash, bytes of other scripts (the UTF-8 repair
    // is a step of its own).
    cases.push_back({" /~'<>&", " /~'<>&"});
    cases.push_back({"caf\xC3\xA9 \xED\xA0\x80 \xFF", "caf\xC3\xA9 \xED\xA0\x80 \xFF"});
    cases.push_back({std::string("a\0b\"c\\d\x1F", 8), "a\\u0000b\\\"c\\\\d\\u001f"});
    for (const Case& c : cases) {
        char what[16];
        std::snprintf(what, sizeof what, "0x%02x", c.in.empty() ? 0 : static_cast<unsigned char>(c.in[0]));
        EXPECT_EQ(c.out, answer::jsonEscape(c.in)) << what << " (" << c.in.size() << " bytes)";
    }
}

// What an answer carries for any byte is a JSON string a strict parser reads back as the text
// (after the UTF-8 repair): no byte ends the string early or breaks it.
TEST(AnswerJsonEscape, EveryByteReadsBackThroughAJsonParser) {
    for (int b = 0; b < 0x100; ++b) {
        const std::string text = std::string("a") + static_cast<char>(b) + "\"\\z";
        const std::string literal = "\"" + answer::validUtf8(answer::jsonEscape(text)) + "\"";
        EXPECT_TRUE(answer::isJsonString(literal)) << "byte " << b;
        json_tokener* tok = json_tokener_new();
        json_object* parsed = json_tokener_parse_ex(tok, literal.c_str(), static_cast<int>(literal.size()));
        const bool whole = parsed != nullptr && json_tokener_get_error(tok) == json_tokener_success &&
                           json_object_is_type(parsed, json_type_string);
        EXPECT_TRUE(whole) << "byte " << b << ": " << literal;
        if (whole) {
            EXPECT_EQ(answer::validUtf8(text),
                      std::string(json_object_get_string(parsed), static_cast<size_t>(json_object_get_string_len(parsed))))
                << "byte " << b;
        }
        json_object_put(parsed);
        json_tokener_free(tok);
    }
}

// UTF-16 surrogates written as UTF-8 (ED A0 80 to ED BF BF) are no characters: each of the
// 2,048 becomes three replacements, and the code points on either side of the range stay.
TEST(AnswerUtf8, EverySurrogateIsReplacedAndItsNeighboursStay) {
    for (int second = 0xA0; second <= 0xBF; ++second) {
        for (int third = 0x80; third <= 0xBF; ++third) {
            const std::string seq = {'\xED', static_cast<char>(second), static_cast<char>(third)};
            ASSERT_EQ("<" + kBad + kBad + kBad + ">", answer::validUtf8("<" + seq + ">")) << std::hex << second << third;
        }
    }
    EXPECT_EQ("\xED\x9F\xBF", answer::validUtf8("\xED\x9F\xBF"));  // U+D7FF
    EXPECT_EQ("\xEE\x80\x80", answer::validUtf8("\xEE\x80\x80"));  // U+E000
}
