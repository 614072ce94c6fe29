// The answer writer's UTF-8 repair: valid text untouched, each ill-formed subpart one U+FFFD.
#include <gtest/gtest.h>

#include <string>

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
