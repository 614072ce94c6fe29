// libsoundhw: the playback device list from the kernel's ALSA lists, and the default-device rule.
#include <gtest/gtest.h>

#include <cerrno>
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
const char kPcm[] =
    "01-07: HDMI 1 : HDMI 1 : playback 1\n"
    "01-03: HDMI 0 : HDMI 0 : playback 1\n"
    "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
    "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
    "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n";

struct Device {
    std::string card;
    int device;
    std::string name;
    std::string info;
    bool operator==(const Device& o) const {
        return card == o.card && device == o.device && name == o.name && info == o.info;
    }
};

std::ostream& operator<<(std::ostream& os, const Device& d) {
    return os << "{" << d.card << "," << d.device << ",'" << d.name << "','" << d.info << "'}";
}

std::vector<Device> listDevices(int* ret) {
    _ALSA_AUDIO_DEVICE_* pList = nullptr;
    *ret = Alsa_Audio_Get_Rough_Audio_Deivce_Information(&pList);
    std::vector<Device> out;
    for (auto* p = pList; p; p = p->pNext) out.push_back({p->szCardID, p->iDevice, p->szName, p->szInformation});
    if (pList) Alsa_Audio_Release_Rough_Audio_Deivce_Information(pList);
    return out;
}

void writeAlsa(const TempRoot& root, const char* cards, const char* pcm) {
    if (cards) root.write(daap::path::kAlsaCards, cards);
    if (pcm) root.write(daap::path::kAlsaPcm, pcm);
}

}  // namespace

TEST(SoundHw, ListsPlaybackDevicesInCardThenDeviceOrder) {
    TempRoot root;
    writeAlsa(root, kCards, kPcm);
    int ret = 1;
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
    const std::string longName(400, 'N');
    struct Case {
        const char* what;
        std::string cards;  // "<none>": no file
        std::string pcm;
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
        {"garbage lines are skipped", "hello\n 0 [Box            ]: drv - Box\n[x]: y\n",
         "x-y: a : b : playback 1\n00-00: a : b : playback 1\n00: broken\n", 0, {{"0", 0, "Box", "b"}}},
    };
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
    struct Probe {
        const char* card;
        int device;
        int want;
    };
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
    const char kGappy[] =
        " 2 [USB            ]: USB-Audio - USB Box\n"
        " 5 [PCH            ]: HDA-Intel - HDA Intel PCH\n";
    const char kGappyPcm[] = "05-03: a : Line : playback 1\n02-00: b : Out : playback 1\n02-01: c : Out2 : playback 1\n";
    struct Case {
        const char* what;
        const char* asoundConf;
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
        for (const Device& d : listDevices(&ret))
            if (Alsa_Is_Default_Device(d.card.c_str(), d.device) == 1) got.push_back(d.card + "," + std::to_string(d.device));
        EXPECT_EQ(0, ret) << c.what;
        EXPECT_EQ(c.want, got) << c.what;
    }
}

TEST(SoundHw, NoDefaultWithoutDevices) {
    TempRoot root;
    EXPECT_EQ(0, Alsa_Is_Default_Device("0", 0));
    EXPECT_EQ(0, Alsa_Is_Default_Device(nullptr, 0));
    writeAlsa(root, kCards, "");
    EXPECT_EQ(0, Alsa_Is_Default_Device("PCH", 0));
}
