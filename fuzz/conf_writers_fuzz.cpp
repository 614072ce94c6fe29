// Fuzzes every writer of the server's configuration with random values in random order, and
// checks each write against the server's own parser (libconfuse): a refused write changes no
// byte, an accepted one reads back as sent and leaves every other setting as it was.
// Input: records of [writer byte][length byte][value bytes], applied in order to a fresh copy
// of the shipped configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "daap_paths.h"
#include "server_conf.h"

namespace {

std::string g_root;
std::string g_shipped;

void removeRoot() {
    std::string cmd = "rm -rf '" + g_root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_root.c_str());
}

void setUpRoot() {
    // Every write syncs its file: memory-backed /dev/shm keeps that cheap where it exists.
    char shm[] = "/dev/shm/daapfuzzw.XXXXXX";
    char tmp[] = "/tmp/daapfuzzw.XXXXXX";
    char* tmpl = mkdtemp(shm) != nullptr ? shm : mkdtemp(tmp);
    if (tmpl == nullptr) std::abort();
    g_root = tmpl;
    setenv("DAAP_ROOT", tmpl, 1);
    std::string dir = g_root;
    for (const char* part : {"/usr", "/local", "/Wharfstock", "/itunes-server", "/etc"}) {
        dir += part;
        mkdir(dir.c_str(), 0755);
    }
    std::ifstream in(std::string(DAAP_SOURCE_DIR) + "/app/etc/forked-daapd.conf", std::ios::binary);
    g_shipped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_shipped.empty()) std::abort();
    std::atexit(removeRoot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_root.empty()) setUpRoot();
    {
        std::ofstream out(daap::resolve(daap::path::kConf), std::ios::binary | std::ios::trunc);
        out << g_shipped;
    }
    size_t at = 0;
    for (int writes = 0; at + 2 <= size && writes < 8; ++writes) {
        auto writer = static_cast<serverconf::Writer>(data[at] % static_cast<int>(serverconf::Writer::kCount));
        size_t len = data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        std::string value(reinterpret_cast<const char*>(data + at), len);
        at += len;
        value = value.substr(0, value.find('\0'));  // the C interface ends a value at its NUL
        std::string failure = serverconf::checkWrite(writer, value);
        if (!failure.empty()) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::abort();
        }
    }
    return 0;
}
