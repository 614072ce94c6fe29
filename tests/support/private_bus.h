// Configurations of a D-Bus and an avahi-daemon run for a test inside its private namespaces.
#pragma once

#include <string>

namespace testing_support {

// A system bus listening on `socketPath` only, open to every peer (the namespace is the fence).
std::string systemBusConfig(const std::string& socketPath);

// avahi on loopback only, IPv4 only, nothing reflected, nothing of the host itself published.
extern const char kLoopbackAvahiConfig[];

}  // namespace testing_support
