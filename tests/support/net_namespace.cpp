// A named network namespace for a test (`ip netns`), with only its loopback up, removed with the object.
#include "net_namespace.h"

#include <unistd.h>

#include <cstdlib>
#include <random>

namespace testing_support {

namespace {

constexpr char kNetnsDir[] = "/run/netns/";

int runQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

NetNamespace::NetNamespace() {
    std::mt19937 rng{std::random_device{}()};
    std::string name;
    // A name nobody holds: a namespace of another test is never taken over, nor later deleted.
    for (int attempt = 0; attempt < 10 && name.empty(); ++attempt) {
        name = "daaptest-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 100000);
        if (exists(kNetnsDir + name)) name.clear();
    }
    if (name.empty()) return;
    // From here the name is ours: `ip netns add` creates its file before it can fail to mount
    // the namespace on it (as inside a user namespace), and that file must go too.
    m_name = name;
    if (runQuiet("ip netns add " + m_name) != 0) return;
    m_ready = runQuiet("ip netns exec " + m_name + " ip link set lo up") == 0;
}

NetNamespace::~NetNamespace() {
    if (m_name.empty()) return;
    runQuiet("ip netns del " + m_name);
    // What `ip netns del` could not remove (a file with nothing mounted on it).
    const std::string path = kNetnsDir + m_name;
    if (exists(path)) unlink(path.c_str());
}

std::vector<std::string> NetNamespace::inside(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", m_name});
    return argv;
}

}  // namespace testing_support
