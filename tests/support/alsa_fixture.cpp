// The kernel's ALSA lists of a small two-card machine.
#include "alsa_fixture.h"

#include "daap_paths.h"

namespace testing_support {

void writeTwoCardAlsaLists(const TempRoot& root) {
    root.write(daap::path::kAlsaCards,
               " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
               " 1 [NVidia         ]: HDA-Intel - HDA NVidia\n");
    root.write(daap::path::kAlsaPcm,
               "00-00: ALC892 Analog : ALC892 Analog : playback 1\n"
               "00-03: HDMI 0 : HDMI 0 : playback 1\n"
               "01-07: HDMI 1 : HDMI 1 : playback 1\n");
}

}  // namespace testing_support
