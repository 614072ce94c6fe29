// Fuzzes the request agent's parameter parsing with arbitrary query strings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webreq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string query(reinterpret_cast<const char*>(data), size);
    if (query.find('\0') != std::string::npos) return 0;  // an environment value cannot hold one
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    O_CGI_AGENT agent(1, 0);
    for (const char* name : {"act", "sid", "dirpath", "types", ""}) {
        const char* v = agent.Get_Param(name);
        if (v && std::strlen(v) > query.size()) std::abort();  // decoding never grows a value
    }
    return 0;
}
