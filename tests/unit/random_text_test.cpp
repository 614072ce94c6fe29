// The random-name helper: even draws by rejection, from a scripted byte source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "random_text.h"

namespace {

// Hands out the scripted bytes, then the filler, one buffer at a time.
daap::RandomSource scripted(std::vector<unsigned char> bytes, unsigned char filler, int* pCalls = nullptr) {
    return [bytes, filler, pCalls, at = size_t(0)](void* buf, size_t len) mutable {
        if (pCalls) ++*pCalls;
        auto* out = static_cast<unsigned char*>(buf);
        for (size_t i = 0; i < len; ++i) out[i] = at < bytes.size() ? bytes[at++] : filler;
        return true;
    };
}

}  // namespace

TEST(RandomText, DrawsOnlyBelowTheLargestMultipleOfTheAlphabet) {
    struct Case {
        const char* what;
        std::string_view alphabet;
        std::vector<unsigned char> bytes;
        size_t length;
        std::string text;
    } cases[] = {
        // 62 letters and digits: 248 = 4 * 62 is the limit; 248..255 would favour "A".."H".
        {"bytes at and above 248 are drawn again", daap::kAlnumAlphabet, {248, 255, 0, 61, 62, 247}, 4, "A9A9"},
        {"the last usable byte", daap::kAlnumAlphabet, {247}, 1, "9"},
        {"a power of two wastes nothing", "01", {255, 254}, 2, "10"},
        {"three: 255 is the one byte over", "abc", {255, 254, 3}, 2, "ca"},
        {"a whole byte's alphabet takes every byte", std::string_view("\0\1", 2), {7, 8}, 2, std::string("\1\0", 2)},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        ASSERT_TRUE(daap::randomText(c.alphabet, c.length, &out, scripted(c.bytes, 0))) << c.what;
        EXPECT_EQ(c.text, out) << c.what;
    }
}

TEST(RandomText, KeepsDrawingUntilLongEnoughAndStopsOnFailure) {
    int calls = 0;
    std::string out;
    // A first buffer of rejected bytes only (255 is over 3 * 85): a second draw fills the text.
    ASSERT_TRUE(daap::randomText("abc", 3, &out, scripted(std::vector<unsigned char>(64, 255), 0, &calls)));
    EXPECT_EQ(2, calls);
    EXPECT_EQ("aaa", out);  // from the second buffer, all zero bytes

    static const std::string kTooLong(257, 'x');
    struct Case {
        const char* what;
        std::string_view alphabet;
        bool sourceWorks;
    } failures[] = {
        {"the source fails", "ab", false},
        {"an empty alphabet", "", true},
        {"an alphabet longer than a byte can pick from", kTooLong, true},
    };
    for (const Case& c : failures) {
        std::string text;
        EXPECT_FALSE(daap::randomText(c.alphabet, 5, &text, [&](void*, size_t) { return c.sourceWorks; })) << c.what;
    }
}

TEST(RandomText, KernelSourceGivesAlphabetCharacters) {
    std::string out;
    ASSERT_TRUE(daap::randomText(daap::kAlnumAlphabet, 40, &out));
    ASSERT_EQ(40u, out.size());
    for (char c : out) EXPECT_NE(std::string_view::npos, daap::kAlnumAlphabet.find(c)) << c;
}
