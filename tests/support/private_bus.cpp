// Configurations of a D-Bus and an avahi-daemon run for a test inside its private namespaces.
#include "private_bus.h"

namespace testing_support {

// A system-type bus on the given socket only, with EXTERNAL authentication and a default policy
// that lets any user connect, own any name, send and receive.
std::string systemBusConfig(const std::string& socketPath) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" +
           socketPath +
           "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n";
}

// IPv4 on lo alone, reachable over D-Bus, with wide-area and reflector off; it publishes addresses
// but no HINFO or workstation record.
const char kLoopbackAvahiConfig[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-addresses=yes\n"
    "[reflector]\nenable-reflector=no\n";

}  // namespace testing_support
