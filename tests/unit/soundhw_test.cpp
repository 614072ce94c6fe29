// libsoundhw: the playback device list from the kernel's ALSA lists, and the default-device rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "daap_paths.h"
#include "soundhw.h"
#include "test_root.h"

using testing_support::TempRoot;

namespace {

// As the kernel prints them: an onboard codec and an HDMI card, the PCM list deliberately
// out of order, with a capture-only device that is no output.
const char kCards[] =
    " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
    "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
    " 1 [NVidia         ]: HDA-Intel - HDA NVidia\n"
    "                      HDA NVidia at 0xf7080000 irq 17\n";
// Each line reads "card-device: id : name : streams", and a device's info is the name field. A
// line becomes a device only when its streams include playback, so 00-02 (capture only) is dropped
// while 00-00, which has both, stays.
const char kPcm[] =
    "01-07: HDMI 1 : HDMI 1 : playback 1\n"
    "01-03: HDMI 0 : HDMI 0 : playback 1\n"
    "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
    "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
    "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n";

// One list node copied into owned strings, so whole lists can be compared with EXPECT_EQ after the
// library's list is released. card holds the card index as text ("0", "12"), never the bracketed
// id.
struct Device {
    std::string card;
    int device;
    std::string name;
    std::string info;
    bool operator==(const Device& o) const {
        return card == o.card && device == o.device && name == o.name && info == o.info;
    }
};

// Lets gtest print a Device when a list comparison fails; name and info are quoted so leading or
// trailing spaces show.
std::ostream& operator<<(std::ostream& os, const Device& d) {
    return os << "{" << d.card << "," << d.device << ",'" << d.name << "','" << d.info << "'}";
}

// Returns the devices in the order the linked list holds them and stores the call's return code in
// *ret, which must be non-null. Every node is copied before the release, so no node pointer
// outlives this function.
std::vector<Device> listDevices(int* ret) {
    _ALSA_AUDIO_DEVICE_* pList = nullptr;
    *ret = Alsa_Audio_Get_Rough_Audio_Deivce_Information(&pList);
    std::vector<Device> out;
    // Walks pNext until null, so the vector's order is exactly the list's, which is what the tests
    // compare against.
    for (auto* p = pList; p; p = p->pNext) out.push_back({p->szCardID, p->iDevice, p->szName, p->szInformation});
    // Releases only when a list was handed out; on a refused call pList stays nullptr and the
    // result is empty.
    if (pList) Alsa_Audio_Release_Rough_Audio_Deivce_Information(pList);
    return out;
}

// A null text writes no file at all, while "" writes an empty one. The two differ: a missing list
// gives -ENOENT, an empty one just gives no devices.
void writeAlsa(const TempRoot& root, const char* cards, const char* pcm) {
    if (cards) root.write(daap::path::kAlsaCards, cards);
    if (pcm) root.write(daap::path::kAlsaPcm, pcm);
}

}  // namespace

TEST(SoundHw, ListsPlaybackDevicesInCardThenDeviceOrder) {
    TempRoot root;
    writeAlsa(root, kCards, kPcm);
    // Starts at 1 so the check below proves the call set 0 rather than leaving the value alone.
    int ret = 1;
    // kPcm lists 01-07 first and 00-00 last, yet the result goes by card index and then device
    // number. The name comes from the card list and the info from the PCM line.
    std::vector<Device> want = {
        {"0", 0, "HDA Intel PCH", "ALC892 Analog"},
        {"0", 1, "HDA Intel PCH", "ALC892 Digital"},
        {"1", 3, "HDA NVidia", "HDMI 0"},
        {"1", 7, "HDA NVidia", "HDMI 1"},
    };
    EXPECT_EQ(want, listDevices(&ret));
    EXPECT_EQ(0, ret);
}

TEST(SoundHw, UnusualLists) {
    // 400 characters is more than either cut length: the card name keeps 254 and the PCM info
    // keeps 260.
    const std::string longName(400, 'N');
    // Worked example: three cards under indices 1, 0, 1 and two PCMs under 01-00 give four
    // devices. Each index-1 card is paired with each PCM in list order, and index 0 gets none. A
    // PCM whose index has no card line is dropped. Info runs from after the id to before the
    // streams field, so ' : ' inside it survives.
    struct Case {
        const char* what;
        std::string cards;  // "<none>": no file
        std::string pcm;
        // -ENOENT whenever a list file is missing, 0 otherwise, even when no device comes out.
        int ret;
        std::vector<Device> want;
    } cases[] = {
        {"no sound support at all", "<none>", "<none>", -ENOENT, {}},
        {"no sound cards", "--- no soundcards ---\n", "", 0, {}},
        {"card list without a PCM list", kCards, "<none>", -ENOENT, {}},
        {"capture only", " 0 [Mic            ]: USB-Audio - USB Mic\n", "00-00: USB Audio : USB Audio : capture 1\n",
         0, {}},
        {"PCM of a card that is not listed is left out", " 2 [Dock           ]: USB-Audio - Dock\n",
         "00-00: X : X : playback 1\n02-00: USB Audio : USB Audio : playback 1\n", 0,
         {{"2", 0, "Dock", "USB Audio"}}},
        {"id of fifteen characters and a name with ' : ' in it",
         " 0 [ABCDEFGHIJKLMNO]: drv - Box\n", "00-05: id5 : left : right : playback 2\n", 0,
         {{"0", 5, "Box", "left : right"}}},
        {"cards listed out of order, two-digit index; an id with a quote is never handed out",
         "12 [Odd\"Id         ]: drv - Twelve\n 3 [Three          ]: drv - Three\n",
         "12-00: a : Twelve out : playback 1\n03-02: b : Three out : playback 1\n", 0,
         {{"3", 2, "Three", "Three out"}, {"12", 0, "Twelve", "Twelve out"}}},
        {"empty PCM name falls back to its id", " 0 [Box            ]: drv - Box\n", "00-00: pcm_0 :  : playback 1\n",
         0, {{"0", 0, "Box", "pcm_0"}}},
        {"over-long names are cut, never overflow", " 0 [Box            ]: drv - " + longName + "\n",
         "00-00: id : " + longName + " : playback 1\n", 0,
         {{"0", 0, longName.substr(0, 254), longName.substr(0, 260)}}},
        {"cards under one index, and PCMs under one number, keep their list order",
         " 1 [A              ]: drv - First\n 0 [Z              ]: drv - Zero\n 1 [B              ]: drv - Second\n",
         "01-00: a : Out A : playback 1\n01-00: b : Out B : playback 1\n", 0,
         {{"1", 0, "First", "Out A"}, {"1", 0, "First", "Out B"}, {"1", 0, "Second", "Out A"}, {"1", 0, "Second", "Out B"}}},
        {"garbage lines are skipped", "hello\n 0 [Box            ]: drv - Box\n[x]: y\n",
         "x-y: a : b : playback 1\n00-00: a : b : playback 1\n00: broken\n", 0, {{"0", 0, "Box", "b"}}},
    };
    // A fresh root per case, so a file written for one case is never seen by the next.
    for (const Case& c : cases) {
        TempRoot root;
        if (c.cards != "<none>") root.write(daap::path::kAlsaCards, c.cards);
        if (c.pcm != "<none>") root.write(daap::path::kAlsaPcm, c.pcm);
        int ret = 1;
        EXPECT_EQ(c.want, listDevices(&ret)) << c.what;
        EXPECT_EQ(c.ret, ret) << c.what;
    }
}

TEST(SoundHw, DefaultDeviceRule) {
    // card may be a card's index as text or its bracketed id, and both name the same card. So the
    // first card's default answers 1 for its id and for "0" alike.
    struct Probe {
        const char* card;
        int device;
        int want;
    };
    // Example: in "generic defaults fill what the block leaves out", card 1 comes by id from the
    // block and device 7 from defaults.pcm.device, so 1,7 answers 1 and 1,0 does not. An asym
    // default counts only its playback side. A configured index with no card line still answers 1
    // for that index alone.
    struct Case {
        const char* what;
        const char* asoundConf;  // nullptr: no system configuration
        std::vector<Probe> probes;
    } cases[] = {
        {"nothing configured: first playback device", nullptr,
         {{"PCH", 0, 1}, {"0", 0, 1}, {"PCH", 1, 0}, {"NVidia", 3, 0}, {"1", 3, 0}, {"PCH", 2, 0}}},
        {"generic defaults by index", "defaults.pcm.card 1\ndefaults.pcm.device 3\n",
         {{"NVidia", 3, 1}, {"1", 3, 1}, {"PCH", 0, 0}, {"NVidia", 7, 0}}},
        {"card by id, device left at 0", "defaults.pcm.card NVidia\n",
         {{"NVidia", 0, 1}, {"1", 0, 1}, {"NVidia", 3, 0}, {"1", 3, 0}, {"0", 0, 0}}},
        {"only a device: on the first card", "defaults.pcm.device 1\n", {{"PCH", 1, 1}, {"0", 1, 1}, {"0", 0, 0}}},
        {"default PCM block", "pcm.!default {\n\ttype hw\n\tcard 1\n\tdevice 7\n}\n", {{"1", 7, 1}, {"NVidia", 7, 1}, {"0", 0, 0}}},
        {"default PCM block wins over generic defaults",
         "defaults.pcm.card 0\ndefaults.pcm.device 1\npcm.!default { type hw; card 1; device 3 }\n",
         {{"NVidia", 3, 1}, {"PCH", 1, 0}, {"PCH", 0, 0}}},
        {"generic defaults fill what the block leaves out", "defaults.pcm.device 7\npcm.!default { type hw card NVidia }\n",
         {{"1", 7, 1}, {"1", 0, 0}}},
        {"hw name of the default PCM", "pcm.!default \"hw:1,7\"\n", {{"NVidia", 7, 1}, {"PCH", 0, 0}}},
        {"plug over a hw slave", "pcm.!default {\n type plug\n slave.pcm \"plughw:CARD=NVidia,DEV=3\"\n}\n",
         {{"1", 3, 1}, {"0", 0, 0}}},
        {"nested slave block", "pcm.!default {\n type plug\n slave {\n  pcm \"hw:0,1\"\n }\n}\n", {{"0", 1, 1}}},
        {"commented out: back to the first device", "# defaults.pcm.card 1\n#pcm.!default { card 1 }\n",
         {{"PCH", 0, 1}, {"NVidia", 0, 0}}},
        {"other nodes do not count", "defaults.ctl.card 1\npcm.dmixed { type dmix card 1 device 3 }\n",
         {{"PCH", 0, 1}, {"NVidia", 3, 0}}},
        {"a default PCM without a card (sound server)", "pcm.!default { type pulse }\n", {{"PCH", 0, 1}}},
        {"asym default: the playback side counts, not the capture side",
         "pcm.!default {\n type asym\n playback.pcm \"hw:1,7\"\n capture.pcm \"hw:0,0\"\n}\n",
         {{"1", 7, 1}, {"0", 0, 0}}},
        {"asym default with blocks", "pcm.!default { type asym playback.pcm { type hw card 1 device 3 }"
                                     " capture.pcm { type hw card 0 device 0 } }\n",
         {{"1", 3, 1}, {"0", 0, 0}}},
        {"a card that is not there is no device's default", "defaults.pcm.card 5\n",
         {{"PCH", 0, 0}, {"NVidia", 0, 0}, {"5", 0, 1}}},
    };
    // The lists are written again in each fresh root. The configuration is written only when a
    // case gives one, so nullptr means the file is absent.
    for (const Case& c : cases) {
        TempRoot root;
        writeAlsa(root, kCards, kPcm);
        if (c.asoundConf) root.write(daap::path::kAsoundConf, c.asoundConf);
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.want, Alsa_Is_Default_Device(p.card, p.device)) << c.what << ": " << p.card << "," << p.device;
    }
}

// What the list hands out is what the rule is asked with: exactly the default device answers.
TEST(SoundHw, ListedCardsWorkWithTheDefaultRule) {
    // Indices 2 and 5 with gaps, so the lowest card is index 2 and nothing sits at 0.
    const char kGappy[] =
        " 2 [USB            ]: USB-Audio - USB Box\n"
        " 5 [PCH            ]: HDA-Intel - HDA Intel PCH\n";
    // Card 5's line comes first, yet with nothing configured 2,0 answers: the lowest card's first
    // device, not the first PCM line.
    const char kGappyPcm[] = "05-03: a : Line : playback 1\n02-00: b : Out : playback 1\n02-01: c : Out2 : playback 1\n";
    struct Case {
        const char* what;
        const char* asoundConf;
        // Exactly one entry per case, since the rule names a single device.
        std::vector<std::string> want;  // "card,device" of the devices that answer 1
    } cases[] = {
        {"nothing configured: the lowest card", nullptr, {"2,0"}},
        {"card by id", "defaults.pcm.card PCH\ndefaults.pcm.device 3\n", {"5,3"}},
        {"card by index", "pcm.!default \"hw:2,1\"\n", {"2,1"}},
        {"only a device: on the lowest card", "defaults.pcm.device 1\n", {"2,1"}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        writeAlsa(root, kGappy, kGappyPcm);
        if (c.asoundConf) root.write(daap::path::kAsoundConf, c.asoundConf);
        int ret = 1;
        std::vector<std::string> got;
        // The card text the list hands out, an index, goes straight back into the rule, so each
        // listed device is asked exactly once.
        for (const Device& d : listDevices(&ret))
            if (Alsa_Is_Default_Device(d.card.c_str(), d.device) == 1) got.push_back(d.card + "," + std::to_string(d.device));
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ(c.want, got) << c.what;
    }
}

TEST(SoundHw, NoDefaultWithoutDevices) {
    TempRoot root;
    // With no list files at all, nothing is the default, not even card 0 device 0.
    EXPECT_EQ(0, Alsa_Is_Default_Device("0", 0));
    // A null card is answered with 0.
    EXPECT_EQ(0, Alsa_Is_Default_Device(nullptr, 0));
    // Cards but an empty PCM list means no playback device exists. So even the first card's device
    // 0, the default when nothing is configured, answers 0.
    writeAlsa(root, kCards, "");
    EXPECT_EQ(0, Alsa_Is_Default_Device("PCH", 0));
}

namespace {

// A root folder under `root` whose own path is exactly `length` characters long, made of
// nested folders (one name may not pass NAME_MAX).
std::string deepRoot(const TempRoot& root, size_t length) {
    // Starts from the root's own folder; each pass adds one nested name until the length is
    // reached.
    std::string dir = root.dir();
    while (dir.size() < length) {
        // Up to 200 characters per name, with one position kept for the slash. E.g. with 9 left,
        // part is 8 and "/" plus 8 fills them; with 1 left, part is 0 and the branch below
        // applies.
        size_t part = std::min<size_t>(200, length - dir.size() - 1);
        if (part == 0) part = 1, dir.pop_back();  // no room for "/x": lengthen the last name instead
        dir += "/" + std::string(part, 'd');
        // mkdir's result is not checked; each level is made before the next is appended to dir.
        mkdir(dir.c_str(), 0755);
    }
    return dir;
}

}  // namespace

// Paths are resolved into a PATH_MAX buffer: a path that just fits is read, one character more
// is refused as too long, and nothing is handed out.
TEST(SoundHw, PathsAtTheLengthLimit) {
    // Length of the cards path without its NUL, so the deep root plus it totals the case's
    // pathLength.
    const size_t kCardsPath = sizeof daap::path::kAlsaCards - 1;
    // PATH_MAX - 1 characters plus the NUL fill the buffer, and the read lists kPcm's four
    // playback devices. PATH_MAX characters are refused with -ENAMETOOLONG and no list.
    struct Case {
        size_t pathLength;  // of the card list
        int ret;
        size_t devices;
    } cases[] = {
        {PATH_MAX - 1, 0, 4},
        {PATH_MAX, -ENAMETOOLONG, 0},
    };
    for (const Case& c : cases) {
        TempRoot root;
        std::string deep = deepRoot(root, c.pathLength - kCardsPath);
        // Only the fitting case gets files; the other needs none, since its expected answer is the
        // length refusal.
        if (c.ret == 0) {
            // The folders the two list files go in are made one level at a time below the deep
            // root.
            for (const char* sub : {"/proc", "/proc/asound"}) mkdir((deep + sub).c_str(), 0755);
            testing_support::writeFile(deep + daap::path::kAlsaCards, kCards);
            testing_support::writeFile(deep + daap::path::kAlsaPcm, kPcm);
        }
        // Points the library at the deep root for this case.
        setenv("DAAP_ROOT", deep.c_str(), 1);
        _ALSA_AUDIO_DEVICE_* pList = nullptr;
        EXPECT_EQ(c.ret, Alsa_Audio_Get_Rough_Audio_Deivce_Information(&pList)) << c.pathLength;
        size_t n = 0;
        for (auto* p = pList; p; p = p->pNext) ++n;
        EXPECT_EQ(c.devices, n) << c.pathLength;
        if (pList) Alsa_Audio_Release_Rough_Audio_Deivce_Information(pList);
        // The default rule reads the same card list, so the first card's device 0 answers 1 only
        // when the list could be read.
        EXPECT_EQ(c.ret == 0 ? 1 : 0, Alsa_Is_Default_Device("PCH", 0)) << c.pathLength;
    }
}

// The system configuration is read up to 1 MiB: a setting that ends at that byte counts; of one
// cut there, only what came before the cut does.
TEST(SoundHw, ConfigurationReadUpToItsLimit) {
    const size_t kLimit = 1 << 20;
    // Two keys in one setting: cut anywhere in the last key, the card part before it still counts.
    const std::string setting = "defaults.pcm.card 1 defaults.pcm.device 3";
    struct Case {
        size_t fileSize;
        std::vector<std::tuple<const char*, int, int>> probes;
    } cases[] = {
        {kLimit, {{"1", 3, 1}, {"0", 0, 0}}},
        {kLimit + 1, {{"1", 0, 1}, {"1", 3, 0}, {"0", 0, 0}}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        writeAlsa(root, kCards, kPcm);
        // Padding is a comment: the setting's last character lands at fileSize - 1.
        std::string text = "#" + std::string(c.fileSize - setting.size() - 2, 'x') + "\n" + setting;
        // The text is "#", padding, newline, then the setting: 1 + (fileSize - setting.size() - 2)
        // + 1 + setting.size() = fileSize.
        ASSERT_EQ(c.fileSize, text.size());
        root.write(daap::path::kAsoundConf, text);
        // At kLimit + 1 the final "3" is the byte past the limit, so the device key has no value
        // and stays 0, and card 1 device 0 answers 1.
        for (const auto& [card, device, want] : c.probes)
            EXPECT_EQ(want, Alsa_Is_Default_Device(card, device)) << c.fileSize << ": " << card << "," << device;
    }
}

// Lists longer than one read, with more cards and devices than any first guess at their number:
// all of them, in order, with the one at the very end of the file.
TEST(SoundHw, LongLists) {
    TempRoot root;
    std::string cards, pcm;
    std::vector<Device> want;
    // Cards run 39 down to 0 and, within each, devices 2 down to 0, so any order in the result
    // comes from the library itself.
    for (int card = 39; card >= 0; --card) {  // listed backwards, found in index order
        char line[256];
        // Ids are "Id" plus the number, left-aligned in 13, filling the 15 characters between the
        // brackets.
        std::snprintf(line, sizeof line, "%2d [Id%-13d]: drv - Card number %d with a long name\n", card, card, card);
        cards += line;
        // A second line of 173 bytes per card brings each card to about 230 bytes, so 40 cards
        // pass 8192.
        cards += "                      " + std::string(150, 'L') + "\n";
        for (int dev = 2; dev >= 0; --dev) {
            std::snprintf(line, sizeof line, "%02d-%02d: id%d : Out %d.%d : playback 1\n", card, dev, dev, card, dev);
            pcm += line;
        }
    }
    // Expected: cards 0 to 39, each with devices 0 to 2, and info "Out card.dev" taken from the
    // PCM line.
    for (int card = 0; card < 40; ++card)
        for (int dev = 0; dev < 3; ++dev)
            want.push_back({std::to_string(card), dev, "Card number " + std::to_string(card) + " with a long name",
                            "Out " + std::to_string(card) + "." + std::to_string(dev)});
    // Guards the premise that the card list runs past 8192 bytes.
    ASSERT_GT(cards.size(), 8192u);
    writeAlsa(root, cards.c_str(), pcm.c_str());
    int ret = 1;
    EXPECT_EQ(want, listDevices(&ret));
    EXPECT_EQ(0, ret);
    // The card listed last in the file is found by its id.
    root.write(daap::path::kAsoundConf, "defaults.pcm.card Id0 defaults.pcm.device 2\n");
    // Id0 is the card on the file's last line; the default is found by index and by that id alike.
    EXPECT_EQ(1, Alsa_Is_Default_Device("0", 2));
    EXPECT_EQ(1, Alsa_Is_Default_Device("Id0", 2));
    // The first listed card, Id39, is not the default.
    EXPECT_EQ(0, Alsa_Is_Default_Device("Id39", 2));
}

// The configuration's syntax: quoting, escapes, comments, includes, separators, arrays, stray braces.
TEST(SoundHw, ConfigurationSyntax) {
    // Each configuration must make exactly one of the eight probed devices the default. E.g. merge
    // prefixes !, +, ? and - are stripped from each part, so the two lines read as
    // pcm.default.device 3 and pcm.default.card 1, giving 1,3. "3#7" reads as 3, since the comment
    // ends the word.
    struct Case {
        const char* what;
        const char* asoundConf;
        const char* card;  // the one device that answers 1
        int device;
    } cases[] = {
        {"single quotes", "defaults.pcm.card 'NVidia'\n", "1", 0},
        {"an escape inside quotes", "pcm.!default { card \"NV\\idia\" device \"\\7\" }\n", "1", 7},
        {"an escaped quote does not end the string", "pcm.!default \"hw:1,\\\"3\" defaults.pcm.device 7\n", "1", 7},
        {"a value stays itself after a later string loses its escapes",
         "defaults.pcm.card \"NVidia\" defaults.pcm.device \"\\3\"\n", "1", 3},
        {"an include is skipped, not taken as a key", "<confdir:pcm/dmix.conf>\ndefaults.pcm.card 1\n", "1", 0},
        {"a comment after a value, and one that ends a word", "defaults.pcm.card 1 # card 0\ndefaults.pcm.device 3#7\n",
         "1", 3},
        {"'=' ';' ',' are separators", "defaults.pcm.card=1;defaults.pcm.device=7,\n", "1", 7},
        {"an array element of the default", "pcm.!default [ { card 1 device 3 } ]\n", "1", 3},
        {"stray closing braces", "}}} defaults.pcm.card 1\n", "1", 0},
        {"an unclosed block still counts", "pcm.!default { card 1 device 7", "1", 7},
        {"merge prefixes on every part", "!pcm.+default.?device 3\n-pcm { default.card 1 }\n", "1", 3},
        {"a key with nothing after it", "defaults.pcm.card 1 defaults.pcm.device", "1", 0},
        {"a quote that never ends", "defaults.pcm.card 1 defaults.pcm.device \"3", "1", 3},
        {"blocks nest and close again", "pcm.!default { slave { pcm \"hw:0,1\" } }\npcm.dmixed { card 0 }\n", "0", 1},
        {"settings after a nested block closes are whole keys again",
         "pcm.dmixed { slave { pcm \"hw:0,1\" } }\ndefaults.pcm.card 1\ndefaults.pcm.device 7\n", "1", 7},
    };
    for (const Case& c : cases) {
        TempRoot root;
        // Every case uses kCards and kPcm, so card ids resolve to indices 0 and 1.
        writeAlsa(root, kCards, kPcm);
        root.write(daap::path::kAsoundConf, c.asoundConf);
        std::vector<std::string> got;
        // Probes cards 0 and 1 by index with devices 0, 1, 3 and 7, the values the cases use.
        for (const char* card : {"0", "1"})
            for (int device : {0, 1, 3, 7})
                if (Alsa_Is_Default_Device(card, device) == 1) got.push_back(std::string(card) + "," + std::to_string(device));
        // Exactly one entry: no probed device other than the expected one may answer 1.
        EXPECT_EQ(std::vector<std::string>{std::string(c.card) + "," + std::to_string(c.device)}, got) << c.what;
    }
}
