// daapboot: prepares the app at boot (log cap, ALSA configuration link, music share, audio card).
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "basekit.h"
#include "c_list.h"
#include "card_choice.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "soundhw.h"

// Exported, so that while daapboot runs the control library uses this table too.
const char* g_pszNAS[2] = {"ZQ-5", "ZQ-6"};

namespace {

constexpr long long kLogCapBytes = 262144000;  // 250 MiB
constexpr size_t kTextBuf = 255;
constexpr int kCodeUnlinkFailed = 65;
constexpr int kCodeLinkFailed = 67;

using DeviceList = daap::CList<_ALSA_AUDIO_DEVICE_, Alsa_Audio_Release_Rough_Audio_Deivce_Information>;

void printError(int code, int err) { std::printf("%d : %s (%d)\n", code, std::strerror(err), err); }

bool isModelSeries(const char* model) {
    for (const char* prefix : g_pszNAS)
        if (strncasecmp(model, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

std::string_view cardIdOf(const _ALSA_AUDIO_DEVICE_& d) {
    return std::string_view(d.szCardID, strnlen(d.szCardID, sizeof d.szCardID));
}

}  // namespace

void Print_Usage() {
    std::printf("Usage:\n");
    std::printf("daapboot -init\n");
}

// The server's one log (the file its configuration names, which the window shows and the
// download hands out) is deleted above the cap; the link itself is judged, never what it
// points to. The platform's own log is never this file, so it is never deleted here.
void Check_iTunes_Log_Size() {
    std::string log = daap::serverLogPath();
    if (log.empty()) return;
    struct stat st {};
    if (lstat(log.c_str(), &st) != 0) return;
    if (static_cast<long long>(st.st_size) > kLogCapBytes) unlink(log.c_str());
}

// On the models of the two series, an absent (or dangling) system ALSA configuration is
// replaced by a link to the app's own; an existing one is left alone.
void Link_Asound_Conf() {
    std::string nasConf = daap::resolve(daap::path::kNasConf);
    std::string asound = daap::resolve(daap::path::kAsoundConf);
    std::string appAsound = daap::resolve(daap::path::kAppAsoundConf);
    if (nasConf.empty() || asound.empty() || appAsound.empty()) return;
    char szModel[kTextBuf] = {0};
    if (Get_Conf_File_String_Value(nasConf.c_str(), "Basic", "Model", static_cast<int>(sizeof szModel), szModel) < 0)
        return;
    if (!isModelSeries(szModel)) return;
    struct stat st {};
    if (stat(asound.c_str(), &st) == 0) return;
    if (unlink(asound.c_str()) != 0) printError(kCodeUnlinkFailed, errno);
    if (symlink(appAsound.c_str(), asound.c_str()) != 0) printError(kCodeLinkFailed, errno);
}

// Keeps the stored card if a device still answers to it, else stores the platform's default
// device. 0 or a negated errno value (of the read, or of storing the new setting).
int Check_Sound_Card() {
    _ALSA_AUDIO_DEVICE_* pRaw = nullptr;
    Alsa_Audio_Get_Rough_Audio_Deivce_Information(&pRaw);
    DeviceList list(pRaw);

    char szCard[daap::kCardChoiceMax + 1] = {0};
    int ret = Get_Sound_Card_ID_in_iTunesServer(szCard);
    // An unreadable setting is taken as an empty card with an empty device part.
    const daap::CardChoice choice = ret < 0 ? daap::CardChoice("", std::string()) : daap::CardChoice::parse(szCard);
    if (!list) return ret;

    for (const _ALSA_AUDIO_DEVICE_* p = list.get(); p != nullptr; p = p->pNext)
        if (choice.names(cardIdOf(*p), p->iDevice, Alsa_Is_Default_Device)) return ret;

    for (const _ALSA_AUDIO_DEVICE_* p = list.get(); p != nullptr; p = p->pNext) {
        if (Alsa_Is_Default_Device(p->szCardID, p->iDevice) != 1) continue;
        ret = Set_Sound_Card_in_iTunesServer(daap::CardChoice::of(cardIdOf(*p), p->iDevice).text().c_str());
        break;
    }
    return ret;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        Print_Usage();
        return 0;
    }
    Check_iTunes_Log_Size();
    Link_Asound_Conf();
    iTunesServer_Is_Music_Share_Created();
    (void)Sweep_iTunesServer_Pairing_Files();  // what a pairing cut short left in the library folders
    // A configuration saved under another server generation keeps its password's protection.
    Align_iTunesServer_Generation_Lines();
    if (std::strcmp(argv[1], "-init") != 0) {
        Print_Usage();
        return 0;
    }
    // The status carries the low eight bits: -ENOENT becomes 254.
    return Check_Sound_Card();
}
