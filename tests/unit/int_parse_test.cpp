// Integer parameters saturate at the int range the same way on the 32-bit and the 64-bit build.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "int_parse.h"

namespace {

struct Case {
    const char* name;
    const char* text;
    int expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SaturatingInt : public ::testing::TestWithParam<Case> {};

TEST_P(SaturatingInt, ReadsAsOnEveryWidth) {
    EXPECT_EQ(GetParam().expected, daap::saturatingInt(GetParam().text));
}

// 4294967296 is where a 64-bit long cut to int wraps to 0 while a 32-bit long stops at
// LONG_MAX; 2^63 and beyond is where a 64-bit long itself stops.
INSTANTIATE_TEST_SUITE_P(
    Texts, SaturatingInt,
    ::testing::Values(Case{"Zero", "0", 0}, Case{"Plain", "42", 42}, Case{"Negative", "-5", -5},
                      Case{"LeadingBlanksAndPlus", "  +9", 9}, Case{"IntMax", "2147483647", INT_MAX},
                      Case{"IntMin", "-2147483648", INT_MIN}, Case{"OneOverIntMax", "2147483648", INT_MAX},
                      Case{"OneUnderIntMin", "-2147483649", INT_MIN}, Case{"TwoToThe32", "4294967296", INT_MAX},
                      Case{"TwoToThe32PlusOne", "4294967297", INT_MAX},
                      Case{"MinusTwoToThe32", "-4294967296", INT_MIN},
                      Case{"BeyondLongLong", "99999999999999999999999", INT_MAX},
                      Case{"BelowLongLong", "-99999999999999999999999", INT_MIN},
                      Case{"DigitsThenText", "12abc", 12}, Case{"NoNumber", "abc", 0}, Case{"Empty", "", 0},
                      Case{"Null", nullptr, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
