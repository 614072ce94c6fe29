// The audio card setting: writing and reading the card line, and the HDMI model question.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "alsa_fixture.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::TempRoot;
using testing_support::writeTwoCardAlsaLists;

namespace {

// An asound configuration whose default is card 0, device 3; cases that write it turn the choice
// "0,3" into the default output.
const char kDefault03[] = "defaults.pcm.card 0\ndefaults.pcm.device 3\n";

// Equal to confWithCard("\tcard = \"hw:0,0\"\n"), so every expected file built from confWithCard
// differs from it only in the card line.
const char kConf[] =
    "general {\n\tuid = \"admin\"\n}\n"
    "audio {\n\t# type = \"alsa\"\n\tcard = \"hw:0,0\"\n}\n";

// Rebuilds kConf's layout around the given card line, which must carry its own tab and newline;
// the audio section is closed right after it.
std::string confWithCard(const char* cardLine) {
    return std::string("general {\n\tuid = \"admin\"\n}\naudio {\n\t# type = \"alsa\"\n") + cardLine + "}\n";
}

}  // namespace

// The first two entries of the model table; the HDMI cases below accept models that start with
// either of them, in any letter case.
TEST(AudioCard, ModelTable) {
    EXPECT_STREQ("ZQ-5", g_pszNAS[0]);
    EXPECT_STREQ("ZQ-6", g_pszNAS[1]);
}

// ALSA's control device takes a card only, and the server opens the card line's device as its
// mixer unless the mixer device is set: a card line naming a device brings the mixer of its card.
TEST(AudioCard, MixerDeviceFollowsTheCard) {
    // Only what follows this head differs per case; the expected file is head + after + tail, so
    // any change outside the audio section's card and mixer lines fails the comparison.
    const std::string head = "general {\n\tuid = \"admin\"\n}\naudio {\n\ttype = \"alsa\"\n";
    // The disabled form of the mixer line, which a card alone or the default output leaves behind.
    const std::string disabled = "#\tmixer_device = \"\"\n";
    const std::string card0 = "\tmixer_device = \"hw:0\"\n";
    struct Case {
        const char* what;
        std::string body;  // the audio section's lines after "type"
        const char* choice;
        std::string after;
    } cases[] = {
        {"a device sets the disabled mixer line", "\tcard = \"hw:1\"\n" + disabled, "0,3",
         "\tcard = \"hw:0,3\"\n" + card0},
        {"the mixer line before the card line", disabled + "\tcard = \"hw:1\"\n", "2,7",
         "\tmixer_device = \"hw:2\"\n\tcard = \"hw:2,7\"\n"},
        {"a card alone disables it", "\tcard = \"hw:0,3\"\n" + card0, "1", "\tcard = \"hw:1\"\n" + disabled},
        {"the default output disables it", "\tcard = \"hw:0,3\"\n" + card0, "", "#\tcard = \"default\"\n" + disabled},
        {"the default device, named by card and device", "\tcard = \"hw:0,3\"\n" + card0, "0,0",
         "#\tcard = \"default\"\n" + disabled},
        {"a plain hw name with a device", "\tcard = \"hw:1\"\n" + disabled, "plughw:1,3",
         "\tcard = \"plughw:1,3\"\n\tmixer_device = \"hw:1\"\n"},
        {"no mixer line: added beside a card that needs one", "\tcard = \"hw:1\"\n", "0,3",
         "\tcard = \"hw:0,3\"\n" + card0},
        {"no mixer line: none added for a card alone", "\tcard = \"hw:0,3\"\n", "1", "\tcard = \"hw:1\"\n"},
    };
    // Each case gets its own root and card lists, so a file written by one case never feeds the
    // next.
    for (const Case& c : cases) {
        TempRoot root;
        writeTwoCardAlsaLists(root);
        // A per-card section's own mixer device is the user's and stays.
        const std::string tail = "}\nalsa \"x\" {\n\tmixer_device = \"hw:5\"\n}\n";
        root.write(daap::path::kConf, head + c.body + tail);
        // For "0,3" the card line becomes hw:0,3 and the mixer device hw:0, its card part alone;
        // likewise "2,7" gives the mixer hw:2.
        EXPECT_EQ(0, Set_Sound_Card_in_iTunesServer(c.choice)) << c.what;
        // The alsa "x" section's mixer_device "hw:5" must come back unchanged, so only the audio
        // section's mixer line may be rewritten.
        EXPECT_EQ(head + c.after + tail, root.read(daap::path::kConf)) << c.what;
    }
}

// Built on kConf and confWithCard, so each expected file is the original with one card line
// replaced.
TEST(AudioCard, WritingTheCardLine) {
    struct Case {
        const char* what;
        std::string before;
        const char* choice;        // nullptr: no card choice
        const char* asoundConf;  // nullptr: the first device (card 0, device 0) is the default
        std::string after;
    } cases[] = {
        {"card and device, not the default", kConf, "0,3", nullptr,
         confWithCard("\tcard = \"hw:0,3\"\n\tmixer_device = \"hw:0\"\n")},
        {"card and device that are the default", kConf, "0,3", kDefault03, confWithCard("#\tcard = \"default\"\n")},
        {"default named by card id", kConf, "PCH,0", nullptr, confWithCard("#\tcard = \"default\"\n")},
        {"card id, not the default", kConf, "PCH,3", nullptr, confWithCard("\tcard = \"PCH,3\"\n")},
        {"card alone is never tested for default", kConf, "0", nullptr, confWithCard("\tcard = \"hw:0\"\n")},
        {"second comma gives the plain form", kConf, "1,2,3", nullptr, confWithCard("\tcard = \"1,2,3\"\n")},
        {"a tab is stored as written", kConf, "a\tb", nullptr, confWithCard("\tcard = \"a\tb\"\n")},
        {"the word default is a plain card", kConf, "default", nullptr, confWithCard("\tcard = \"default\"\n")},
        {"empty card choice", kConf, "", nullptr, confWithCard("#\tcard = \"default\"\n")},
        {"no card choice", kConf, nullptr, nullptr, confWithCard("#\tcard = \"default\"\n")},
        {"device part read by its leading digits", kConf, "0,3x", kDefault03, confWithCard("#\tcard = \"default\"\n")},
        {"device part read as a decimal number", kConf, "0, +3", kDefault03, confWithCard("#\tcard = \"default\"\n")},
        {"a negative device is no default", kConf, "0,-3", kDefault03, confWithCard("\tcard = \"0,-3\"\n")},
        {"a default line is itself a card line", confWithCard("#\tcard = \"default\"\n"), "1", nullptr,
         confWithCard("\tcard = \"hw:1\"\n")},
        {"commented card line counts", confWithCard("# card = \"x\"\n"), "1", nullptr,
         confWithCard("\tcard = \"hw:1\"\n")},
        {"the search runs past the section's end",
         "audio {\n\ttype = \"alsa\"\n}\nother {\n  card = \"x\"\n  card = \"y\"\n}\n", "1", nullptr,
         "audio {\n\ttype = \"alsa\"\n}\nother {\n\tcard = \"hw:1\"\n  card = \"y\"\n}\n"},
        {"card lines before any audio section stay", "card = \"a\"\n  audio {\ncard = \"b\"\n}\n", "1", nullptr,
         "card = \"a\"\n  audio {\n\tcard = \"hw:1\"\n}\n"},
        {"every audio section gets its card line", "audio {\ncard = \"a\"\n}\naudio {\ncard = \"b\"\n}\n", "PCH",
         nullptr, "audio {\n\tcard = \"PCH\"\n}\naudio {\n\tcard = \"PCH\"\n}\n"},
        {"no audio section: unchanged", "general {\n\tcard = \"a\"\n}\n#audio {\ncard = \"b\"\n", "1", nullptr,
         "general {\n\tcard = \"a\"\n}\n#audio {\ncard = \"b\"\n"},
        {"an audio section without any card line: unchanged", "audio {\n}\n", "1", nullptr, "audio {\n}\n"},
        {"one-line section: its own card stays, the next one is taken",
         "audio { card = \"a\" }\ncard = \"b\"\n", "1", nullptr, "audio { card = \"a\" }\n\tcard = \"hw:1\"\n"},
        {"a replaced last line gains its newline", "audio {\n\tcard = \"x\"", "2", nullptr,
         "audio {\n\tcard = \"hw:2\"\n"},
    };
    // Without an asound configuration, card 0 device 0 counts as the default; a case's asoundConf
    // moves it, as kDefault03 does to 0,3.
    for (const Case& c : cases) {
        TempRoot root;
        writeTwoCardAlsaLists(root);
        if (c.asoundConf) root.write(daap::path::kAsoundConf, c.asoundConf);
        root.write(daap::path::kConf, c.before);
        // 0 is expected even where the file stays as it was, as with no audio section or no card
        // line.
        EXPECT_EQ(0, Set_Sound_Card_in_iTunesServer(c.choice)) << c.what;
        EXPECT_EQ(c.after, root.read(daap::path::kConf)) << c.what;
    }
}

// Each choice holds a quote, backslash, dollar sign, newline, vertical tab or DEL, any of which
// could end or alter the quoted value in the card line.
TEST(AudioCard, RefusesWhatWouldBreakTheLine) {
    const char* bad[] = {"0\"\n\tcard = \"x", "a\\b", "${HOME}", "a\nb", "a\vb", "\x7f"};
    for (const char* choice : bad) {
        TempRoot root;
        root.write(daap::path::kConf, kConf);
        EXPECT_EQ(-EINVAL, Set_Sound_Card_in_iTunesServer(choice)) << choice;
        // The file is compared byte for byte, so a refusal must write nothing at all.
        EXPECT_EQ(kConf, root.read(daap::path::kConf)) << choice;
    }
}

TEST(AudioCard, WritingWithoutConfiguration) {
    TempRoot root;
    // The folder exists, so the -ENOENT comes from the missing file itself, and the setter must
    // not create that file.
    root.mkdirs(daap::path::kConfDir);
    EXPECT_EQ(-ENOENT, Set_Sound_Card_in_iTunesServer("0,3"));
    EXPECT_FALSE(root.exists(daap::path::kConf));
}

TEST(AudioCard, ReadingTheCardLine) {
    // 300 digits, more than the 255-byte buffer holds, to show where the reader stops.
    const std::string longValue(300, '7');
    struct Case {
        const char* what;
        std::string conf;
        std::string want;  // the buffer afterwards; "sentinel" when untouched
    } cases[] = {
        {"hw form", confWithCard("\tcard = \"hw:0,3\"\n"), "0,3"},
        {"plain form", confWithCard("\tcard = \"plughw\"\n"), "plughw"},
        {"plain form containing hw:", confWithCard("\tcard = \"plughw:0,0\"\n"), "0,0"},
        {"default line", confWithCard("#\tcard = \"default\"\n"), "default"},
        {"any disabled card line", confWithCard("  # card = \"hw:1\"\n"), "default"},
        {"unquoted value", confWithCard("\tcard = default\n"), "default"},
        {"last line without newline", "audio {\n\tcard = \"PCH\"", "PCH"},
        {"no card line", "audio {\n\ttype = \"alsa\"\n}\n", "sentinel"},
        {"card line before the section", "card = \"x\"\naudio {\n}\n", "sentinel"},
        {"the last audio section wins", "audio {\ncard = \"hw:0\"\n}\naudio {\ncard = \"PCH\"\n}\n", "PCH"},
        {"a later shorter value leaves no remnant",
         "audio {\ncard = \"plughw_long_name\"\n}\naudio {\ncard = \"hw:1\"\n}\n", "1"},
        {"search past the section's end", "audio {\n}\nx {\ncard = \"hw:2,1\"\n}\n", "2,1"},
        {"only the first card line of a section", "audio {\ncard = \"hw:2\"\ncard = \"hw:3\"\n}\n", "2"},
        {"bounded to 254 characters", confWithCard(("\tcard = \"hw:" + longValue + "\"\n").c_str()),
         longValue.substr(0, 254)},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.write(daap::path::kConf, c.conf);
        // A canary after the 255 bytes the caller owns shows any overrun.
        char buf[300];
        // Bytes 255 to 299 stay 'Z' as the canary; the next step zeroes the 255 bytes the reader
        // may use, and "sentinel" then shows whether it wrote anything.
        std::memset(buf, 'Z', sizeof buf);
        std::memset(buf, 0, 255);
        std::strcpy(buf, "sentinel");
        // 0 is expected even when no card line is found; the buffer then still reads "sentinel".
        EXPECT_EQ(0, Get_Sound_Card_ID_in_iTunesServer(buf)) << c.what;
        EXPECT_EQ(c.want, std::string(buf)) << c.what;
        // The 45 bytes from offset 255 cover the rest of the 300-byte array; at most 254
        // characters plus the NUL fit before them.
        EXPECT_EQ(std::string(45, 'Z'), std::string(buf + 255, 45)) << c.what;
    }
}

TEST(AudioCard, ReadingWithoutConfiguration) {
    TempRoot root;
    // 255 bytes, the size the reader may fill; with no configuration it returns -ENOENT and writes
    // nothing.
    char buf[255] = "sentinel";
    EXPECT_EQ(-ENOENT, Get_Sound_Card_ID_in_iTunesServer(buf));
    EXPECT_STREQ("sentinel", buf);
}

// A round trip through the writer and the reader: "" and "0,0" are both stored as the commented
// default line, so both read back as "default".
TEST(AudioCard, WrittenValuesReadBack) {
    struct Case {
        const char* choice;
        const char* readBack;
    } cases[] = {{"0,3", "0,3"}, {"1", "1"}, {"PCH", "PCH"}, {"", "default"}, {"0,0", "default"}};
    for (const Case& c : cases) {
        TempRoot root;
        writeTwoCardAlsaLists(root);
        root.write(daap::path::kConf, kConf);
        ASSERT_EQ(0, Set_Sound_Card_in_iTunesServer(c.choice)) << c.choice;
        // Zeroed so that the buffer holds a terminated string before the reader runs.
        char buf[255] = {0};
        EXPECT_EQ(0, Get_Sound_Card_ID_in_iTunesServer(buf)) << c.choice;
        EXPECT_STREQ(c.readBack, buf) << c.choice;
    }
}

// As the cases show, a 1 needs the [Basic] section's Model key to start with "ZQ-5" or "ZQ-6" in
// any letter case; other sections, other keys, a missing file, and values such as "XZQ-5", "ZQ-"
// or "ZQ-7" give 0.
TEST(AudioCard, HdmiFeedsTheJackOnTheTwoSeries) {
    struct Case {
        const char* nasConf;  // nullptr: no settings file
        int want;
    } cases[] = {
        {"[Basic]\nModel = ZQ-569\n", 1},
        {"[Basic]\nModel = ZQ-6\n", 1},
        {"[Basic]\nModel = zq-6a\n", 1},
        {"[Basic]\nModel = Zq-5xx\n", 1},
        {"[Basic]\nModel = ZQ-\n", 0},
        {"[Basic]\nModel = ZQ\n", 0},
        {"[Basic]\nModel = \n", 0},
        {"[Basic]\nModel = XZQ-5\n", 0},
        {"[Basic]\nModel = ZQ-7\n", 0},
        {"[Other]\nModel = ZQ-5\n", 0},
        {"[Basic]\nName = ZQ-5\n", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // With no nasConf the settings file is never written, so that case runs on an empty root.
        if (c.nasConf) root.write(daap::path::kNasConf, c.nasConf);
        EXPECT_EQ(c.want, Does_HDMI_Support_Audio_Jack()) << (c.nasConf ? c.nasConf : "no settings file");
    }
}
