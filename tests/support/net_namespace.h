// A named network namespace for a test (`ip netns`), with only its loopback up, removed with the object.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class NetNamespace {
public:
    // Makes "daaptest-<pid>-<n>" with its loopback up; ready() tells whether that worked.
    NetNamespace();
    // Deletes the namespace, and its name under /run/netns also when making it failed half way.
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ready() const { return m_ready; }
    const std::string& name() const { return m_name; }
    // argv run inside the namespace.
    std::vector<std::string> inside(std::vector<std::string> argv) const;

private:
    std::string m_name;  // empty when nothing of ours is under /run/netns
    bool m_ready = false;
};

}  // namespace testing_support
