// The card choice: how a stored "card[,device]" is split, built and matched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card_choice.h"

namespace {

// Output 1,7 is the default one for these tests.
int defaultIsCard1Device7(const char* pszCardID, int iDevice) {
    // Returns 1 only for card "1" device 7 and 0 for anything else; names() calls it when the
    // stored card is "default", so the cases with that card are decided by this answer.
    return std::strcmp(pszCardID, "1") == 0 && iDevice == 7 ? 1 : 0;
}

// The stored text is first cut to 254 characters, then split: 252 'a' plus ",35" is 255 long, so
// the kept ",3" gives device 3, while 254 'a' plus ",3" loses its comma and has no device.
TEST(CardChoice, SplitsAtTheFirstCommaWithinTheKeptLength) {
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
        daap::CardChoice choice = daap::CardChoice::parse(c.text);
        EXPECT_EQ(c.card, choice.card()) << c.what;
        EXPECT_EQ(c.hasDevice, choice.hasDevice()) << c.what;
        // A card with no device part reports device 0, the same number an empty device part reads
        // as.
        EXPECT_EQ(c.device, choice.deviceNumber()) << c.what;
    }
}

// Output is capped at 254 characters: 253 'c' plus ",12" keeps only the comma, and 300 'c' keeps
// 254 of them with no comma or device.
TEST(CardChoice, BuildsAtMost254Characters) {
    EXPECT_EQ("0,3", daap::CardChoice::of("0", 3).text());
    EXPECT_EQ("PCH", daap::CardChoice("PCH", std::nullopt).text());
    EXPECT_EQ("0,", daap::CardChoice("0", std::string()).text());
    const std::string longId(253, 'c');
    EXPECT_EQ(longId + ",", daap::CardChoice::of(longId, 12).text());
    EXPECT_EQ(std::string(254, 'c'), daap::CardChoice(std::string(300, 'c'), std::string("1")).text());
}

// A device part limits the match to that device, and "default" is handed to the callback with its
// device part ignored, as "default,9" against output 1,7 shows.
TEST(CardChoice, NamesAnOutput) {
    struct Case {
        const char* what;
        daap::CardChoice choice;
        const char* cardId;
        int device;
        bool named;
    } cases[] = {
        {"card and device", daap::CardChoice::parse("0,3"), "0", 3, true},
        {"other device on the card", daap::CardChoice::parse("0,3"), "0", 0, false},
        {"card alone names each of its devices", daap::CardChoice::parse("0"), "0", 5, true},
        {"card ids compare exactly", daap::CardChoice::parse("0"), "00", 0, false},
        {"empty device part is device 0", daap::CardChoice::parse("0,"), "0", 0, true},
        {"default names the platform's default", daap::CardChoice::parse("default"), "1", 7, true},
        {"default names no other output", daap::CardChoice::parse("default"), "1", 6, false},
        {"default with a device part still asks", daap::CardChoice::parse("default,9"), "1", 7, true},
        {"a card id of default names itself", daap::CardChoice::parse("default,9"), "default", 9, true},
        {"an empty setting names no output", daap::CardChoice("", std::string()), "0", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.named, c.choice.names(c.cardId, c.device, defaultIsCard1Device7)) << c.what;
}

}  // namespace
