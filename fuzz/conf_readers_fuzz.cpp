// Fuzzes every reader of the server's configuration, and checks that a rewrite changing no
// line gives back the file byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_file.h"
#include "daap_paths.h"
#include "daapctl.h"

namespace {

std::string g_conf;
std::string g_root;

void removeRoot() {
    std::string cmd = "rm -rf '" + g_root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_root.c_str());
}

void setUpRoot() {
    // Every rewrite syncs its file: memory-backed /dev/shm keeps that cheap where it exists.
    char shm[] = "/dev/shm/daapfuzz.XXXXXX";
    char tmp[] = "/tmp/daapfuzz.XXXXXX";
    char* tmpl = mkdtemp(shm) != nullptr ? shm : mkdtemp(tmp);
    if (tmpl == nullptr) std::abort();
    g_root = tmpl;
    std::atexit(removeRoot);
    setenv("DAAP_ROOT", tmpl, 1);
    std::string dir = std::string(tmpl);
    for (const char* part : {"/usr", "/usr/local", "/usr/local/Wharfstock", "/usr/local/Wharfstock/itunes-server",
                             "/usr/local/Wharfstock/itunes-server/etc"}) {
        dir = std::string(tmpl) + part;
        mkdir(dir.c_str(), 0755);
    }
    g_conf = daap::resolve(daap::path::kConf);
}

std::string readAll() {
    std::string out;
    FILE* f = std::fopen(g_conf.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_conf.empty()) setUpRoot();
    std::string content(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(g_conf.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);

    char* name = nullptr;
    char* password = nullptr;
    Get_iTunesServer_LibInfo(&name, &password);
    std::free(name);
    std::free(password);

    DIR_PATH_NODE* dirs = nullptr;
    Get_Dirs_in_iTunesServer(&dirs);
    if (dirs) Release_DIR_Path(dirs);

    char card[255] = {0};
    Get_Sound_Card_ID_in_iTunesServer(card);
    if (card[254] != '\0') std::abort();  // the reader must stay inside the caller's buffer

    FILE_TYPE_NODE* types = nullptr;
    Get_Ignore_FileTypes(&types);
    Release_Ignore_FileTypes(types);

    if (daapctl::rewriteConf([](const std::string&, std::string&) { return false; }) == 0 && readAll() != content)
        std::abort();  // unrecognised lines must pass through byte for byte
    return 0;
}
