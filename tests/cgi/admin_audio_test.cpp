// daapadmin's audio output actions run as CGI: get_card_list, set_card, get_current_card_id.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cgi_run.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "test_root.h"

using testing_support::runAdmin;
using testing_support::TempRoot;
using testing_support::urlEncode;
using testing_support::admin;

namespace {

// The onboard codec (analogue, and an S/PDIF output marked by its "ID 887" name), a dock,
// and an HDMI card last. Cards are listed by index, so the dock's "blz_d_" id does not hide it.
const char kCards[] =
    " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
    "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
    " 1 [blz_d_usb      ]: USB-Audio - Blaze Dock\n"
    " 2 [NVidia         ]: HDA-Intel - HDA NVidia\n";
// Lines read "card-device: id : name : ...": card 0 has devices 0 and 1, cards 1 and 2 one each,
// card 2's being device 3, which the "card alone" cases below expect.
const char kPcm[] =
    "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
    "00-01: ALC892 Digital : IEC958 ID 887 : playback 1\n"
    "01-00: USB Audio : USB Audio : playback 1\n"
    "02-03: HDMI 0 : HDMI 0 : playback 1\n";

// A library folder, without which the server (and its double) will not start.
const char kConfHead[] =
    "general {\n\tuid = \"admin\"\n}\nlibrary {\n\tdirectories = { \"/share/Music\" }\n}\n"
    "audio {\n\ttype = \"alsa\"\n";

// The tests compare the whole file text, so any change outside the card line shows as a failure.
std::string confWithCard(const std::string& cardLine) { return kConfHead + cardLine + "}\n"; }

// The files prepare writes under the temp root; a null field leaves that file absent. Platform{}
// has no model and no desktop status file but keeps the three cards and their PCM list.
struct Platform {
    const char* model = nullptr;    // nullptr: no settings file
    const char* xorg = nullptr;     // the desktop app's status file; nullptr: not installed
    const char* cards = kCards;     // nullptr: no sound support at all
    const char* pcm = kPcm;
    const char* asound = nullptr;   // the system ALSA configuration
};

// Every case gets the app and the server double; the rest follows the fields of s.
void prepare(const TempRoot& root, const Platform& s) {
    root.installApp();
    root.installServerDouble();
    if (s.model) root.write(daap::path::kNasConf, std::string("[Basic]\nModel = ") + s.model + "\n");
    if (s.xorg) root.write(std::string(daap::path::kAppStatusDir) + "/xorg", s.xorg);
    if (s.cards) root.write(daap::path::kAlsaCards, s.cards);
    if (s.pcm) root.write(daap::path::kAlsaPcm, s.pcm);
    if (s.asound) root.write(daap::path::kAsoundConf, s.asound);
}

// The server double's pid, 0 when none is running.
int serverPid(const TempRoot& root) {
    // atoi yields 0 for an absent or garbled pid file, and kill with signal 0 only tests that the
    // process exists, so a stale pid reads as 0.
    int pid = std::atoi(root.read(daap::path::kPidFile).c_str());
    return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
}

// Builds one list item in the exact spacing expected; nothing is escaped, so callers pass names
// already escaped.
std::string entry(const char* id, const char* name, int dev, const char* info) {
    return std::string("{ \"id\": \"") + id + "\", \"name\": \"" + name + "\", \"dev\": " + std::to_string(dev) +
           ", \"information\": \"" + info + "\" }";
}

// The answer for a set_card that succeeds.
const char kSuccess[] = "{ \"success\": true }\n";

}  // namespace

TEST(AdminAudio, CardList) {
    // Here device 0 of card 0 carries the card's name as information, not its PCM name, while
    // device 1 shows "S/PDIF" rather than its PCM name.
    const std::string pch0 = entry("0", "HDA Intel PCH", 0, "HDA Intel PCH");
    const std::string spdif = entry("0", "HDA Intel PCH", 1, "S/PDIF");
    const std::string dock = entry("1", "Blaze Dock", 0, "Blaze Dock");
    // what names the case in failure messages; setup fills Platform in field order, so {"TS-100",
    // nullptr} keeps the default cards and PCM list.
    struct Case {
        const char* what;
        Platform setup;
        std::string answer;
    } cases[] = {
        {"no devices on a ZQ-5 model", {"ZQ-569", nullptr, nullptr, nullptr},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[  ]}\n"},
        {"offer flag 0 drops the built-in outputs; an HDMI output last leaves no separator",
         {"TS-100", nullptr},
         "{ \"success\": true, \"apk_xorg\": 0, \"data\":[ " + pch0 + ", " + dock + " ]}\n"},
        {"ZQ-5 model: HDMI also drives the jack", {"ZQ-569", nullptr},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[ " + pch0 + ", " + spdif + ", " + dock + ", " +
             entry("2", "HDA NVidia", 3, "HDMI/Audio Jack") + " ]}\n"},
        {"series named inside the model: offered, but HDMI alone", {"AB-ZQ-6", nullptr},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[ " + pch0 + ", " + spdif + ", " + dock + ", " +
             entry("2", "HDA NVidia", 3, "HDMI") + " ]}\n"},
        {"other model with the desktop app enabled", {"TS-100", "1"},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[ " + pch0 + ", " + spdif + ", " + dock + ", " +
             entry("2", "HDA NVidia", 3, "HDMI") + " ]}\n"},
        {"other model with the desktop app disabled", {"TS-100", "0"},
         "{ \"success\": true, \"apk_xorg\": 0, \"data\":[ " + pch0 + ", " + dock + " ]}\n"},
        {"model unknown: offered", {nullptr, "0"},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[ " + pch0 + ", " + spdif + ", " + dock + ", " +
             entry("2", "HDA NVidia", 3, "HDMI") + " ]}\n"},
        {"pcm_0 in any case is HDMI; a dropped output first leaves no separator",
         {"TS-100", nullptr, " 0 [Hdmi           ]: drv - Hdmi\n 1 [Box            ]: drv - Box\n",
          "00-00: a : HDMI 0 : playback 1\n01-00: p : PCM_0 : playback 1\n01-01: q : pcm_01 : playback 1\n"},
         "{ \"success\": true, \"apk_xorg\": 0, \"data\":[ " + entry("1", "Box", 1, "Box") + " ]}\n"},
        {"pcm_0 in any case is HDMI, named for the jack on a ZQ-6 model",
         {"ZQ-6", nullptr, " 0 [Box            ]: drv - Box\n",
          "00-00: p : PCM_0 : playback 1\n00-01: q : pcm_01 : playback 1\n"},
         "{ \"success\": true, \"apk_xorg\": 1, \"data\":[ " + entry("0", "Box", 0, "HDMI/Audio Jack") + ", " +
             entry("0", "Box", 1, "Box") + " ]}\n"},
        {"names are escaped", {"TS-100", nullptr, " 0 [Box            ]: drv - A \"Pro\" \\ Box\n",
                               "00-00: a : Line Out : playback 1\n"},
         "{ \"success\": true, \"apk_xorg\": 0, \"data\":[ " +
             entry("0", "A \\\"Pro\\\" \\\\ Box", 0, "A \\\"Pro\\\" \\\\ Box") + " ]}\n"},
    };
    // A fresh root per case, so no file from an earlier case is seen. For example TS-100 with no
    // desktop status file gives apk_xorg 0, and its list drops the S/PDIF output and the HDMI
    // card, leaving card 0 device 0 and the dock.
    for (const Case& c : cases) {
        TempRoot root;
        prepare(root, c.setup);
        EXPECT_EQ(c.answer, admin(root, "act=get_card_list")) << c.what;
    }
}

// set_card rewrites the card line of the audio section and starts the server when it changes
// something.
TEST(AdminAudio, SetCard) {
    struct Case {
        const char* what;
        std::string query;
        std::string cardLine;  // the configuration's card line afterwards
        std::string answer;
        // Read through serverPid after the call.
        bool started;          // the server runs afterwards
    } cases[] = {
        {"numbered card with device, and its card as the mixer", "cardid=0&devid=3",
         "\tcard = \"hw:0,3\"\n\tmixer_device = \"hw:0\"\n", kSuccess, true},
        {"named card ignores the device", "cardid=PCH&devid=3", "\tcard = \"PCH\"\n", kSuccess, true},
        {"named card ignores a device that is no number", "cardid=PCH&devid=x%22%0A",
         "\tcard = \"PCH\"\n", kSuccess, true},
        {"numbered card alone", "cardid=0", "\tcard = \"hw:0\"\n", kSuccess, true},
        {"empty device counts as none", "cardid=0&devid=", "\tcard = \"hw:0\"\n", kSuccess, true},
        {"the default device", "cardid=0&devid=0", "#\tcard = \"default\"\n", kSuccess, true},
        {"no card: nothing changes", "devid=3", "\tcard = \"hw:1\"\n", kSuccess, false},
        {"empty card: nothing changes", "cardid=&devid=3", "\tcard = \"hw:1\"\n", kSuccess, false},
    };
    for (const Case& c : cases) {
        TempRoot root;
        prepare(root, {});
        // Each case starts from "hw:1", so the cases that change nothing expect that line again.
        root.write(daap::path::kConf, confWithCard("\tcard = \"hw:1\"\n"));
        // Card 0 with device 3 is written "hw:0,3" plus a mixer line "hw:0"; a named card drops
        // the device; device 0 writes the commented default line.
        EXPECT_EQ(c.answer, admin(root, "act=set_card&" + c.query)) << c.what;
        EXPECT_EQ(confWithCard(c.cardLine), root.read(daap::path::kConf)) << c.what;
        // Each change starts the server; a request without a card answers success yet starts
        // nothing.
        EXPECT_EQ(c.started, serverPid(root) != 0) << c.what;
    }
}

TEST(AdminAudio, SetCardRefusesWhatWouldBreakTheLine) {
    const char kRefused[] =
        "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"The parameters(card id) are invalid.\" }\n";
    struct Case {
        std::string cardid;
        std::string devid;  // "<none>": not sent
    } cases[] = {
        {"PCH\"\n\tcard = \"x", "<none>"}, {"a\\b", "<none>"}, {"${HOME}", "<none>"}, {"a\nb", "<none>"},
        {"a\x01", "<none>"}, {"0", "3x"}, {"0", "-1"}, {"0", " 3"}, {"0", "3\"}"}, {"0", "x"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        prepare(root, {});
        const std::string conf = confWithCard("\tcard = \"hw:1\"\n");
        root.write(daap::path::kConf, conf);
        // urlEncode carries quotes, newlines and control bytes through the query, so the action
        // sees the raw bytes.
        std::string query = "act=set_card&cardid=" + urlEncode(c.cardid);
        if (c.devid != "<none>") query += "&devid=" + urlEncode(c.devid);
        // Quotes, backslashes, "${", newlines and control bytes in the card id, and any device
        // that is not plain digits, all get the same refusal.
        EXPECT_EQ(kRefused, admin(root, query)) << c.cardid << " / " << c.devid;
        // A refusal leaves the file byte for byte as it was and starts no server.
        EXPECT_EQ(conf, root.read(daap::path::kConf)) << c.cardid;
        EXPECT_EQ(0, serverPid(root)) << c.cardid;
    }
}

// Without a configuration file set_card reports an error and starts nothing.
TEST(AdminAudio, SetCardWithoutConfiguration) {
    TempRoot root;
    prepare(root, {});
    // The configuration file is made absent, whatever the setup left.
    unlink(root.path(daap::path::kConf).c_str());
    // The error text is the system's message for ENOENT.
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"No such file or directory\" }\n",
              admin(root, "act=set_card&cardid=0&devid=3"));
    EXPECT_EQ(0, serverPid(root));
}

// The stored card resolved against the listed devices: a numbered card and device, a card alone,
// or the commented default line.
TEST(AdminAudio, CurrentCardPresent) {
    const char kHead[] = "{ \"success\": true, \"data\":[";
    struct Case {
        const char* what;
        std::string cardLine;
        // nullptr: no system ALSA configuration, so "default" falls back to the first listed
        // device.
        const char* asound;
        std::string answer;
    } cases[] = {
        {"card and device", "\tcard = \"hw:0,1\"\n", nullptr,
         std::string(kHead) +
             "{\"id\": \"0\", \"name\": \"HDA Intel PCH\", \"dev\": 1, \"information\": \"IEC958 ID 887\"} ]}\n"},
        {"card alone: its first device", "\tcard = \"hw:2\"\n", nullptr,
         std::string(kHead) + "{\"id\": \"2\", \"name\": \"HDA NVidia\", \"dev\": 3, \"information\": \"HDMI 0\"} ]}\n"},
        {"default: the platform's default device", "#\tcard = \"default\"\n", "defaults.pcm.card 2\ndefaults.pcm.device 3\n",
         std::string(kHead) + "{\"id\": \"2\", \"name\": \"HDA NVidia\", \"dev\": 3, \"information\": \"HDMI 0\"} ]}\n"},
        {"default without configuration: the first device", "#\tcard = \"default\"\n", nullptr,
         std::string(kHead) +
             "{\"id\": \"0\", \"name\": \"HDA Intel PCH\", \"dev\": 0, \"information\": \"ALC892 Analog\"} ]}\n"},
        {"the dock matches like any card", "\tcard = \"hw:1,0\"\n", nullptr,
         std::string(kHead) + "{\"id\": \"1\", \"name\": \"Blaze Dock\", \"dev\": 0, \"information\": \"USB Audio\"} ]}\n"},
    };
    // With "hw:0,1" the answer carries the PCM line's own name "IEC958 ID 887", not the "S/PDIF"
    // the card list shows.
    for (const Case& c : cases) {
        TempRoot root;
        Platform s;
        s.asound = c.asound;
        prepare(root, s);
        root.write(daap::path::kConf, confWithCard(c.cardLine));
        EXPECT_EQ(c.answer, admin(root, "act=get_current_card_id")) << c.what;
        // When the stored card exists, reading it must not rewrite the file nor start the server.
        EXPECT_EQ(confWithCard(c.cardLine), root.read(daap::path::kConf)) << c.what;
        EXPECT_EQ(0, serverPid(root)) << c.what;
    }
}

TEST(AdminAudio, CurrentCardWithoutDevices) {
    TempRoot root;
    Platform s;
    // Without the cards and PCM files nothing can match, so the answer is the "-1" placeholder.
    s.cards = nullptr;
    s.pcm = nullptr;
    prepare(root, s);
    root.write(daap::path::kConf, confWithCard("\tcard = \"hw:0,3\"\n"));
    EXPECT_EQ("{ \"success\": true, \"data\":[{\"id\": \"-1\", \"name\": \"--\", \"dev\": -1, \"information\": \"--\"} ]}\n",
              admin(root, "act=get_current_card_id"));
    // And the stored line is replaced by the commented default line.
    EXPECT_EQ(confWithCard("#\tcard = \"default\"\n"), root.read(daap::path::kConf));
}

TEST(AdminAudio, CurrentCardUnreadable) {
    TempRoot root;
    prepare(root, {});
    unlink(root.path(daap::path::kConf).c_str());
    // Same error text as set_card without a configuration, under another code.
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5015, \"error_msg\": \"No such file or directory\" }\n",
              admin(root, "act=get_current_card_id"));
}

// The stored card has vanished: the platform's default takes its place and the running server
// is restarted on it.
TEST(AdminAudio, CurrentCardRepaired) {
    // The answer when nothing matches: id "-1", dev -1 and "--" for both names.
    const std::string placeholder =
        "{ \"success\": true, \"data\":[{\"id\": \"-1\", \"name\": \"--\", \"dev\": -1, \"information\": \"--\"} ]}\n";
    struct Case {
        const char* what;
        const char* cards;
        const char* pcm;
        const char* asound;
        std::string storedLine;  // before
        std::string cardLine;    // afterwards
        std::string answer;
    } cases[] = {
        {"default device stored", kCards, kPcm, "defaults.pcm.card NVidia\ndefaults.pcm.device 3\n",
         "\tcard = \"USB,0\"\n", "#\tcard = \"default\"\n",
         "{ \"success\": true, \"data\":[{\"id\": \"2\", \"name\": \"HDA NVidia\", \"dev\": 3, \"information\": "
         "\"HDMI 0\"} ]}\n"},
        {"a card named by its ALSA id names no listed device", kCards, kPcm, nullptr, "\tcard = \"PCH,1\"\n",
         "#\tcard = \"default\"\n",
         "{ \"success\": true, \"data\":[{\"id\": \"0\", \"name\": \"HDA Intel PCH\", \"dev\": 0, \"information\": "
         "\"ALC892 Analog\"} ]}\n"},
        {"a device number gone from its card", kCards, kPcm, nullptr, "\tcard = \"hw:2,7\"\n",
         "#\tcard = \"default\"\n",
         "{ \"success\": true, \"data\":[{\"id\": \"0\", \"name\": \"HDA Intel PCH\", \"dev\": 0, \"information\": "
         "\"ALC892 Analog\"} ]}\n"},
        {"no device is the default: the default line and the placeholder", kCards, kPcm, "defaults.pcm.card 7\n",
         "\tcard = \"USB,0\"\n", "#\tcard = \"default\"\n", placeholder},
        {"a card id the configuration could not hold is never stored", " 0 [Odd\"Id         ]: drv - Odd\n",
         "00-00: a : b : playback 1\n", nullptr, "\tcard = \"USB,0\"\n", "#\tcard = \"default\"\n",
         "{ \"success\": true, \"data\":[{\"id\": \"0\", \"name\": \"Odd\", \"dev\": 0, \"information\": \"b\"} ]}\n"},
    };
    // Each case starts the server first, so a restart shows as a new pid.
    for (const Case& c : cases) {
        TempRoot root;
        Platform s;
        s.cards = c.cards;
        s.pcm = c.pcm;
        s.asound = c.asound;
        prepare(root, s);
        // With "USB,0" no listed card has that id; in the first case the asound file's default
        // resolves to card 2, device 3, which becomes the answer.
        root.write(daap::path::kConf, confWithCard(c.storedLine));
        // An ASSERT here ends the whole test, not only this case.
        ASSERT_EQ(0, Start_iTunesServer(30000)) << c.what;
        const int before = serverPid(root);
        ASSERT_NE(0, before) << c.what;
        EXPECT_EQ(c.answer, admin(root, "act=get_current_card_id")) << c.what;
        EXPECT_EQ(confWithCard(c.cardLine), root.read(daap::path::kConf)) << c.what;
        const int after = serverPid(root);
        EXPECT_NE(0, after) << c.what << ": server not running";
        // A different pid after the call is the proof of a restart.
        EXPECT_NE(before, after) << c.what << ": server not restarted";
    }
}

// The configuration can be read but not rewritten (its lock cannot be taken): the repair is
// reported as failed, the stored line stays, and the server is still restarted.
TEST(AdminAudio, CurrentCardRepairNotStored) {
    TempRoot root;
    prepare(root, {});
    const std::string conf = confWithCard("\tcard = \"USB,0\"\n");
    root.write(daap::path::kConf, conf);
    // A folder at the lock's path, so the lock cannot be taken while the file stays readable.
    root.mkdirs(daap::path::kConfLock);
    ASSERT_EQ(0, Start_iTunesServer(30000));
    const int before = serverPid(root);
    ASSERT_NE(0, before);
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5015, \"error_msg\": \"No such device\" }\n",
              admin(root, "act=get_current_card_id"));
    // The file is compared byte for byte with what was written before the call.
    EXPECT_EQ(conf, root.read(daap::path::kConf));
    const int after = serverPid(root);
    EXPECT_NE(0, after) << "server not running";
    EXPECT_NE(before, after) << "server not restarted";
}
