// The kernel's ALSA lists of a small two-card machine, laid out under a temporary root.
#pragma once

#include "test_root.h"

namespace testing_support {

// Writes the card and PCM lists: card 0 ("PCH") with playback devices 0 (analogue) and
// 3 (HDMI), card 1 ("NVidia") with playback device 7. Without a system ALSA configuration the
// first, card 0 device 0, is the default.
void writeTwoCardAlsaLists(const TempRoot& root);

}  // namespace testing_support
