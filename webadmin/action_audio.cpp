// The audio output actions: list the outputs, choose one, show (and repair) the chosen one.
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions.h"
#include "answer.h"
#include "answer_errors.h"
#include "basekit.h"
#include "c_list.h"
#include "card_choice.h"
#include "char_class.h"
#include "daap_paths.h"
#include "daapctl.h"
#include "soundhw.h"
#include "wharfstock.h"

namespace {

constexpr size_t kModelBuf = 255;

using DeviceList = daap::CList<_ALSA_AUDIO_DEVICE_, Alsa_Audio_Release_Rough_Audio_Deivce_Information>;

// The platform's outputs; a failed query counts as none.
DeviceList getDevices() {
    _ALSA_AUDIO_DEVICE_* pList = nullptr;
    Alsa_Audio_Get_Rough_Audio_Deivce_Information(&pList);
    return DeviceList(pList);
}

// A record's text field, never read past its end.
std::string_view field(const char* text, size_t size) { return std::string_view(text, strnlen(text, size)); }
std::string_view cardIdOf(const _ALSA_AUDIO_DEVICE_& d) { return field(d.szCardID, sizeof d.szCardID); }
std::string_view nameOf(const _ALSA_AUDIO_DEVICE_& d) { return field(d.szName, sizeof d.szName); }
std::string_view infoOf(const _ALSA_AUDIO_DEVICE_& d) { return field(d.szInformation, sizeof d.szInformation); }

bool isHdmi(std::string_view info) {
    return info.find("HDMI") != std::string_view::npos ||
           (info.size() == 5 && strncasecmp(info.data(), "pcm_0", 5) == 0);
}
bool isSpdif(std::string_view info) { return info.find("ID 887") != std::string_view::npos; }
bool isHiddenCard(std::string_view cardId) { return cardId.substr(0, 6) == "blz_d_"; }

bool isDecimal(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!daap::isDigit(c)) return false;
    return true;
}

// 1 when the built-in HDMI and S/PDIF outputs are offered: on the models whose series have
// them, when the model is unknown, or when the desktop app (xorg) is enabled.
int Does_Show_Embedded_Dev() {
    std::string nasConf = daap::resolve(daap::path::kNasConf);
    char szModel[kModelBuf] = {0};
    int iSize = static_cast<int>(sizeof szModel);
    if (nasConf.empty() || Get_Conf_File_String_Value(nasConf.c_str(), "Basic", "Model", szModel, &iSize) < 0)
        return 1;
    if (std::strstr(szModel, "ZQ-6") != nullptr || std::strstr(szModel, "ZQ-5") != nullptr) return 1;
    int iStatus = 1;
    if (App_Status_Get("xorg", &iStatus) < 0) return 0;
    return iStatus != 0 ? 1 : 0;
}

const _ALSA_AUDIO_DEVICE_* findConfigured(const _ALSA_AUDIO_DEVICE_* pList, const daap::CardChoice& choice) {
    for (const _ALSA_AUDIO_DEVICE_* p = pList; p != nullptr; p = p->pNext)
        if (choice.names(cardIdOf(*p), p->iDevice, Alsa_Is_Default_Device)) return p;
    return nullptr;
}

const _ALSA_AUDIO_DEVICE_* findDefault(const _ALSA_AUDIO_DEVICE_* pList) {
    for (const _ALSA_AUDIO_DEVICE_* p = pList; p != nullptr; p = p->pNext)
        if (Alsa_Is_Default_Device(p->szCardID, p->iDevice) == 1) return p;
    return nullptr;
}

// The one-entry answer of "get_current_card_id": the device as the platform describes it, or
// the placeholder when there is none.
void sendCurrent(const _ALSA_AUDIO_DEVICE_* pDev) {
    answer::Line line;
    line.raw("{ \"success\": true, \"data\":[");
    if (pDev != nullptr) {
        line.raw("{\"id\": \"").str(cardIdOf(*pDev)).raw("\", \"name\": \"").str(nameOf(*pDev));
        line.raw("\", \"dev\": ").num(pDev->iDevice).raw(", \"information\": \"").str(infoOf(*pDev)).raw("\"}");
    } else {
        line.raw("{\"id\": \"-1\", \"name\": \"--\", \"dev\": -1, \"information\": \"--\"}");
    }
    line.raw(" ]}").send();
}

}  // namespace

void Get_Sound_Card_List() {
    const int iOffer = Does_Show_Embedded_Dev();
    DeviceList list = getDevices();
    int iJack = -1;  // asked once, when the first HDMI output is written
    answer::Line line;
    line.raw("{ \"success\": true, \"apk_xorg\": ").num(iOffer).raw(", \"data\":[ ");
    bool wrote = false;
    for (const _ALSA_AUDIO_DEVICE_* p = list.get(); p != nullptr; p = p->pNext) {
        std::string_view info = infoOf(*p);
        if (iOffer == 0 && (isHdmi(info) || isSpdif(info))) continue;
        if (isHiddenCard(cardIdOf(*p))) continue;
        if (wrote) line.raw(", ");
        wrote = true;
        std::string_view shown = nameOf(*p);
        if (isHdmi(info)) {
            if (iJack < 0) iJack = Does_HDMI_Support_Audio_Jack();
            shown = iJack != 0 ? "HDMI/Audio Jack" : "HDMI";
        } else if (isSpdif(info)) {
            shown = "S/PDIF";
        }
        line.raw("{ \"id\": \"").str(cardIdOf(*p)).raw("\", \"name\": \"").str(nameOf(*p));
        line.raw("\", \"dev\": ").num(p->iDevice).raw(", \"information\":");
        line.raw(" \"").str(shown).raw("\" }");
    }
    line.raw(" ]}").send();
}

void Set_Sound_Card(O_APP_CGI_AGENT* pAgent) {
    const char* pszDev = pAgent->Get_Param("devid");
    if (pszDev != nullptr && *pszDev == '\0') pszDev = nullptr;
    const char* pszCard = pAgent->Get_Param("cardid");
    if (pszCard == nullptr || *pszCard == '\0') {
        answer::success();
        return;
    }
    // Both end up inside the server's configuration line: refuse what could break out of it.
    // A card named by text is stored alone, so its device is not looked at.
    const bool numbered = isDecimal(pszCard);
    if (Check_iTunesServer_Conf_Value(pszCard) != 0 || (numbered && pszDev != nullptr && !isDecimal(pszDev))) {
        answer::error(answer::err::kCardParam);
        return;
    }
    std::optional<std::string> device;
    if (numbered && pszDev != nullptr) device = pszDev;
    const daap::CardChoice choice(pszCard, device);
    const std::string before = Conf_Snapshot();
    int ret = Set_Sound_Card_in_iTunesServer(choice.text().c_str());
    if (ret < 0) {
        answer::error(answer::err::kApplyFailed, std::strerror(-ret));
        return;
    }
    // The server reads its card only at start, so a new card restarts (or starts) it.
    Restart_If_Changed(before);
}

void Get_Sound_Card() {
    char szCard[daap::kCardChoiceMax + 1] = {0};
    int ret = Get_Sound_Card_ID_in_iTunesServer(szCard);
    if (ret < 0) {
        answer::error(answer::err::kCardFailed, std::strerror(-ret));
        return;
    }
    const daap::CardChoice choice = daap::CardChoice::parse(szCard);
    DeviceList list = getDevices();
    if (!list) {
        sendCurrent(nullptr);
        Set_Sound_Card_in_iTunesServer(nullptr);
        return;
    }
    if (const _ALSA_AUDIO_DEVICE_* pDev = findConfigured(list.get(), choice)) {
        sendCurrent(pDev);
        return;
    }
    // The configured output is gone: fall back to the platform's default, and restart a running
    // server on it.
    const _ALSA_AUDIO_DEVICE_* pDefault = findDefault(list.get());
    std::string fallback;  // no default output: the empty card choice
    if (pDefault != nullptr) fallback = daap::CardChoice::of(cardIdOf(*pDefault), pDefault->iDevice).text();
    ret = Set_Sound_Card_in_iTunesServer(fallback.c_str());
    // A read must not start a server the owner stopped: only one that runs takes the repair now.
    (void)Restart_iTunesServer(1, kServerWaitMSec);
    if (ret < 0) {
        answer::error(answer::err::kCardFailed, std::strerror(ENODEV));
        return;
    }
    sendCurrent(pDefault);
}
