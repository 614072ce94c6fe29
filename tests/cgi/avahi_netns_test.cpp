// get_dev_list against a real avahi-daemon announcing remotes, confined to a private network namespace with only loopback.
//
// The daemon and its D-Bus run only inside a namespace made for the test (loopback only, no
// other interface), so nothing is announced on or heard from this machine's network. The
// endpoint runs outside it and reaches the daemon through the private bus's socket file.
// Skipped where the machine does not allow it (not root, no `ip netns`, no avahi or dbus).
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "private_bus.h"
#include "child_process.h"
#include "net_namespace.h"
#include "test_root.h"

using testing_support::ChildProcess;
using testing_support::NetNamespace;
using testing_support::runCgi;
using testing_support::TempRoot;
using testing_support::writeFile;

namespace {

bool haveProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<std::string> deviceNames(const std::string& body) {
    std::vector<std::string> names;
    json_object* obj = json_tokener_parse(body.c_str());
    json_object* dev = nullptr;
    if (obj && json_object_object_get_ex(obj, "dev", &dev) && json_object_is_type(dev, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(dev); ++i) {
            json_object* name = nullptr;
            if (json_object_object_get_ex(json_object_array_get_idx(dev, i), "name", &name))
                names.push_back(json_object_get_string(name));
        }
    }
    json_object_put(obj);
    return names;
}

}  // namespace

TEST(AvahiNetns, DeviceListShowsAnnouncedRemotes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private network namespace";
    for (const char* program : {"ip", "avahi-daemon", "avahi-publish", "avahi-browse", "dbus-daemon", "timeout"})
        if (!haveProgram(program)) GTEST_SKIP() << program << " is not installed (scripts/deps installs it)";
    NetNamespace ns;
    if (!ns.ready()) GTEST_SKIP() << "`ip netns` cannot make a network namespace here";

    TempRoot root;
    root.installApp();
    const std::string socket = root.dir() + "/system_bus_socket";
    writeFile(root.dir() + "/bus.conf", testing_support::systemBusConfig(socket));
    writeFile(root.dir() + "/avahi-daemon.conf", testing_support::kLoopbackAvahiConfig);
    const std::map<std::string, std::string> bus = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket}};

    ChildProcess dbus(ns.inside({"dbus-daemon", "--config-file=" + root.dir() + "/bus.conf", "--nofork", "--nopidfile",
                            "--print-address"}),
                 {});
    if (!dbus.waitFor("unix:path=", 10)) GTEST_SKIP() << "private dbus-daemon did not start: " << dbus.output();

    // Its own /run in the namespace's mount table, so it cannot meet a daemon of the host's.
    ChildProcess avahi(ns.inside({"sh", "-c",
                             "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f " +
                                 root.dir() + "/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits"}),
                  bus);
    if (!avahi.waitFor("Server startup complete", 15))
        GTEST_SKIP() << "avahi-daemon did not start in the namespace: " << avahi.output();

    const std::string bob = "Bob\xE2\x80\x99s iPhone", say = "Say \"Hi\" \\ back";
    ChildProcess pub1(ns.inside({"avahi-publish", "-s", bob, "_touch-remote._tcp", "49152", "txtvers=1", "DvNm=" + bob,
                            "Pair=FAEA410630AEC05E"}),
                 bus);
    ChildProcess pub2(ns.inside({"avahi-publish", "-s", say, "_touch-remote._tcp", "49153", "Pair=0000000000000001",
                            "DvNm=" + say}),
                 bus);
    ASSERT_TRUE(pub1.waitFor("Established", 15)) << pub1.output();
    ASSERT_TRUE(pub2.waitFor("Established", 15)) << pub2.output();

    auto r = runCgi("daapadmin", "GET", "act=get_dev_list&sid=" + root.newSession(), "", bus);
    EXPECT_EQ(0, r.exitStatus);
    std::vector<std::string> names = deviceNames(r.body);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{bob, say}), names) << r.body;
}
