// Runs a CGI program as a web server would: environment, request body on stdin, output split.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_root.h"

namespace testing_support {

struct CgiResult {
    std::string header;  // the header block, without the blank line that ends it
    std::string body;    // everything after the blank line
    int exitStatus = -1; // -1 when the program did not exit normally
};

// Runs build/bin/<program> with the given request. PATH, DAAP_ROOT and FAKE_DAAPD_* of the
// test's environment are passed on; `extraEnv` adds or overrides variables.
CgiResult runCgi(const std::string& program, const std::string& method, const std::string& query,
                 const std::string& body = "", const std::map<std::string, std::string>& extraEnv = {});

// The same, run under a wrapper program (its absolute path and arguments before the program's
// path, e.g. a memory checker).
CgiResult runCgiUnder(const std::vector<std::string>& wrapper, const std::string& program,
                      const std::string& method, const std::string& query, const std::string& body = "",
                      const std::map<std::string, std::string>& extraEnv = {});

// GET daapadmin with the query `query` (append "&sid=..." yourself).
CgiResult runAdmin(const std::string& query);

struct ProgramRun {
    std::string out;      // everything written to the standard output
    int exitStatus = -1;  // -1 when the program did not exit normally
};

// Runs build/bin/<program> with `args` and the test's whole environment (DAAP_ROOT included),
// capturing its standard output; `quietStderr` sends its standard error to /dev/null.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, bool quietStderr);

// Percent-encodes every byte outside [A-Za-z0-9-._~] for a query string or body.
std::string urlEncode(const std::string& text);

// Splits a raw CGI output into header block and body.
CgiResult splitCgiOutput(const std::string& raw);

// Header lines of a CGI header block, by name.
std::map<std::string, std::string> headerFields(const std::string& block);

// GET daapadmin with `query` and a fresh session of `root`: the answer's body. Adds a test
// failure unless the program exits with 0 and answers JSON.
std::string admin(const TempRoot& root, const std::string& query, const std::map<std::string, std::string>& env = {});

// An error answer of daapadmin with its message, as the endpoint writes it.
std::string errorAnswer(int code, const std::string& msg);

// Log content of `bytes` bytes in which each line differs, so a lost, doubled or reordered
// stretch of a download shows.
std::string numberedLog(size_t bytes);

}  // namespace testing_support
