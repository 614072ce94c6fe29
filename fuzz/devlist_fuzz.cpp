// Fuzzes the device list record parser: announced names come from anyone on the network.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remotes_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string name, pair;
    bool hasPair = false;
    if (daapctl::parseDevRecord(line, &name, &pair, &hasPair)) {
        // A decoded name never carries a NUL: it is handed on as a C text.
        if (name.find('\0') != std::string::npos || (hasPair && pair.find('\0') != std::string::npos)) std::abort();
    }
    return 0;
}
