// The card specification: how a stored "card[,device]" is split, built and matched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card_spec.h"

namespace {

// Output 1,7 is the default one for these tests.
int defaultIsCard1Device7(const char* pszCardID, int iDevice) {
    // Answers 1 for card "1" device 7 and 0 otherwise, in the int form the matcher takes; only a
    // stored card of "default" makes names() consult it.
    return std::strcmp(pszCardID, "1") == 0 && iDevice == 7 ? 1 : 0;
}

// Truncation to 254 characters comes before the split: 254 'a' then ",3" keeps no comma, so
// hasDevice is false, and 252 'a' then ",35" keeps ",3" and reads device 3.
TEST(CardSpec, SplitsAtTheFirstCommaWithinTheKeptLength) {
    struct Case {
        const char* what;
        std::string text;
        std::string card;
        bool hasDevice;
        int device;
    } cases[] = {
        {"card alone", "PCH", "PCH", false, 0},
        {"card and device", "0,3", "0", true, 3},
        {"only the first comma splits", "1,2,3", "1", true, 2},
        {"empty device part", "0,", "0", true, 0},
        {"device read with blanks and sign", "0, -4", "0", true, -4},
        {"device read up to the first other character", "0,3x", "0", true, 3},
        {"a comma past the kept length is cut away", std::string(254, 'a') + ",3", std::string(254, 'a'), false, 0},
        {"a device part cut at the kept length", std::string(252, 'a') + ",35", std::string(252, 'a'), true, 3},
    };
    for (const Case& c : cases) {
        daap::CardSpec spec = daap::CardSpec::parse(c.text);
        EXPECT_EQ(c.card, spec.card()) << c.what;
        EXPECT_EQ(c.hasDevice, spec.hasDevice()) << c.what;
        // With no device part the number reads as 0, so hasDevice is what tells "0" from "0,".
        EXPECT_EQ(c.device, spec.deviceNumber()) << c.what;
    }
}

// The built text never exceeds 254 characters: from 253 'c' and device 12 only the comma fits, and
// a 300-character card leaves 254 'c' and drops the device.
TEST(CardSpec, BuildsAtMost254Characters) {
    EXPECT_EQ("0,3", daap::CardSpec::of("0", 3).text());
    EXPECT_EQ("PCH", daap::CardSpec("PCH", std::nullopt).text());
    EXPECT_EQ("0,", daap::CardSpec("0", std::string()).text());
    const std::string longId(253, 'c');
    EXPECT_EQ(longId + ",", daap::CardSpec::of(longId, 12).text());
    EXPECT_EQ(std::string(254, 'c'), daap::CardSpec(std::string(300, 'c'), std::string("1")).text());
}

TEST(CardSpec, NamesAnOutput) {
    struct Case {
        const char* what;
        daap::CardSpec spec;
        const char* cardId;
        int device;
        bool named;
    } cases[] = {
        {"card and device", daap::CardSpec::parse("0,3"), "0", 3, true},
        {"other device on the card", daap::CardSpec::parse("0,3"), "0", 0, false},
        {"card alone names each of its devices", daap::CardSpec::parse("0"), "0", 5, true},
        {"card ids compare exactly", daap::CardSpec::parse("0"), "00", 0, false},
        {"empty device part is device 0", daap::CardSpec::parse("0,"), "0", 0, true},
        {"default names the platform's default", daap::CardSpec::parse("default"), "1", 7, true},
        {"default names no other output", daap::CardSpec::parse("default"), "1", 6, false},
        {"default with a device part still asks", daap::CardSpec::parse("default,9"), "1", 7, true},
        {"a card id of default names itself", daap::CardSpec::parse("default,9"), "default", 9, true},
        {"an empty setting names no output", daap::CardSpec("", std::string()), "0", 0, false},
    };
    // Card ids compare as whole strings, so "0" never matches "00", and an empty card matches no
    // output even with device 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.named, c.spec.names(c.cardId, c.device, defaultIsCard1Device7)) << c.what;
}

}  // namespace
