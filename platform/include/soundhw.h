// libsoundhw: the NAS's audio playback devices as the kernel's ALSA reports them.
#pragma once

#include <cstddef>

typedef struct _ALSA_AUDIO_DEVICE_ {
    char szCardID[256];       // ALSA card id, e.g. "PCH"
    int iDevice;              // PCM device number on that card
    char szName[255];         // card name
    char szInformation[261];  // the PCM device's description
    struct _ALSA_AUDIO_DEVICE_* pNext;
} ALSA_AUDIO_DEVICE;

static_assert(offsetof(_ALSA_AUDIO_DEVICE_, iDevice) == 256, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, szName) == 260, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, szInformation) == 515, "record layout");
static_assert(offsetof(_ALSA_AUDIO_DEVICE_, pNext) == 776, "record layout");

// *ppList receives the playback devices (card order, then device order), or stays null.
// 0, or a negated errno value when the kernel's lists cannot be read.
int Alsa_Audio_Get_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_** ppList);
void Alsa_Audio_Release_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_* pList);
// 1 when the card and device are the system's default playback output, else 0.
int Alsa_Is_Default_Device(const char* pszCardID, int iDevice);
