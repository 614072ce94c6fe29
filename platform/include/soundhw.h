// libsoundhw: the NAS's audio playback devices as the kernel's ALSA reports them.
#pragma once

#include <cstddef>

typedef struct _ALSA_AUDIO_DEVICE_ {
    char szCardID[256];       // the card's index as decimal text, e.g. "0" (not its id "PCH")
    int iDevice;              // PCM device number on that card
    char szName[255];         // the card's short name, e.g. "HDA Intel PCH"
    char szInformation[261];  // the PCM device's name, e.g. "HDMI 0" or "ALC892 Analog"
    struct _ALSA_AUDIO_DEVICE_* pNext;
} ALSA_AUDIO_DEVICE;

static_assert(offsetof(_ALSA_AUDIO_DEVICE_, iDevice) == 256, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, szName) == 260, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, szInformation) == 515, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, pNext) == 776, "record layout");
static_assert(sizeof(_ALSA_AUDIO_DEVICE_) == 776 + sizeof(void*), "record layout");

// *ppList receives the playback devices (card order, then device order), or stays null.
// Cards are named by index because a stored "C,D" is what the media server opens as "hw:C,D";
// a textual id stored that way ("PCH,3") names nothing ALSA or the server can open.
// Read from the kernel's card list and PCM list (under $DAAP_ROOT, so tests give their own).
// 0, or a negated errno value when the kernel's lists cannot be read (no sound support).
int Alsa_Audio_Get_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_** ppList);
void Alsa_Audio_Release_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_* pList);
// 1 when the card and device are the system's default playback output, else 0.
// The card is given by index ("0", as listed) or by ALSA id ("PCH"). The default is, in this order:
//  1. the card and device that the system ALSA configuration (/etc/asound.conf) gives its
//     default PCM: `card`/`device` inside `pcm.!default { ... }` or its "hw:C,D" name
//     (of an asym default, its playback side only);
//  2. else, and for what 1 leaves out, `defaults.pcm.card` and `defaults.pcm.device` there;
//     what neither names is the lowest-numbered card, device 0 (ALSA's own defaults);
//  3. else, nothing being named, the first playback device of the list above.
int Alsa_Is_Default_Device(const char* pszCardID, int iDevice);
