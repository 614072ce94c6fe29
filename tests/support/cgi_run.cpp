// Runs the real CGI binaries with a CGI environment and captures their output.
#include "cgi_run.h"
#include "posix_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

// The process environment, from which runCgiUnder picks the test's variables that the program may
// see.
extern char** environ;

namespace testing_support {

// Looks for the CRLF blank line first and falls back to a bare LF one. For example, "Status: 200"
// then CRLF CRLF then "{}" gives header "Status: 200" and body "{}". With neither separator the
// header stays empty and the whole output is the body.
CgiResult splitCgiOutput(const std::string& raw) {
    CgiResult r;
    auto pos = raw.find("\r\n\r\n");
    size_t skip = 4;
    if (pos == std::string::npos) {
        pos = raw.find("\n\n");
        skip = 2;
    }
    if (pos == std::string::npos) {
        r.body = raw;
        return r;
    }
    r.header = raw.substr(0, pos);
    r.body = raw.substr(pos + skip);
    return r;
}

// An empty wrapper makes the program's own path both the file executed and its first argument.
CgiResult runCgi(const std::string& program, const std::string& method, const std::string& query,
                 const std::string& body, const std::map<std::string, std::string>& extraEnv) {
    return runCgiUnder({}, program, method, query, body, extraEnv);
}

CgiResult runCgiUnder(const std::vector<std::string>& wrapper, const std::string& program,
                      const std::string& method, const std::string& query, const std::string& body,
                      const std::map<std::string, std::string>& extraEnv) {
    // A map keeps one value per name, so later assignments override what was inherited: first the
    // CGI variables, then extraEnv. Only PATH, DAAP_ROOT, LD_LIBRARY_PATH and names starting
    // FAKE_DAAPD_, ASAN_ or UBSAN_ are taken from the test's environment.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        if (k == "PATH" || k == "DAAP_ROOT" || k.rfind("FAKE_DAAPD_", 0) == 0 || k == "LD_LIBRARY_PATH" ||
            k.rfind("ASAN_", 0) == 0 || k.rfind("UBSAN_", 0) == 0)
            env[k] = kv.substr(eq + 1);
    }
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    env["REQUEST_METHOD"] = method;
    env["QUERY_STRING"] = query;
    env["SERVER_PROTOCOL"] = "HTTP/1.1";
    env["REMOTE_ADDR"] = "127.0.0.1";
    // Only POST announces a length and form type. For other methods the body is still written to
    // stdin, but nothing tells the program to read it.
    if (method == "POST") {
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    }
    for (auto& [k, v] : extraEnv) env[k] = v;

    // envp points into envStrings, which must stay alive and unchanged until execve.
    std::vector<std::string> envStrings;
    for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // A program that refuses a large body exits without reading it.
    signal(SIGPIPE, SIG_IGN);
    std::string exe = std::string(DAAP_BIN_DIR) + "/" + program;
    // in carries the body to the child's stdin and out brings its stdout back; stderr is
    // inherited.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    // The child closes every pipe end after dup2. Its copy of in[1] in particular must go, or its
    // stdin would never reach end of file.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = wrapper;
        args.push_back(exe);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // execve does not search PATH, so args[0] (the wrapper or the program) must be a path. If
        // execve fails, the caller sees exit status 127 and empty output.
        execve(args[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends so that the read below ends once the child closes its
    // output.
    close(in[0]);
    close(out[1]);
    // The body is small in every test; larger writes would need a writer thread.
    (void)daap::writeAll(in[1], body.data(), body.size());  // a short write shows in the answer
    close(in[1]);
    // Output is read to the end before waitpid, so a child that fills the pipe is never left
    // blocked while the parent waits for it.
    const std::string raw = readToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    CgiResult r = splitCgiOutput(raw);
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Unlike runCgiUnder, execv passes the whole environment unchanged, and stdin stays the test's
// own.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, bool quietStderr) {
    const std::string exe = std::string(DAAP_BIN_DIR) + "/" + program;
    std::vector<std::string> argStore = {exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (quietStderr) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            // devnull is closed only when it is a new descriptor; if open returned 2 itself, it
            // now is the standard error.
            if (devnull > STDERR_FILENO) close(devnull);
        }
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    ProgramRun r;
    r.out = readToEnd(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string urlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte outside the unreserved set becomes %XX in upper-case hex, so "a b/" gives
    // "a%20b%2F". A space never becomes '+'.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

CgiResult runAdmin(const std::string& query) { return runCgi("daapadmin", "GET", query); }

// Splits on CRLF only, and each line at its first ": ". Lines without that separator are skipped,
// and a repeated name keeps its last value; "Status: 200 OK" maps Status to "200 OK".
std::map<std::string, std::string> headerFields(const std::string& block) {
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(pos, end - pos);
        auto colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        pos = end + 2;
    }
    return fields;
}

std::string admin(const TempRoot& root, const std::string& query, const std::map<std::string, std::string>& env) {
    // Each call opens a new session of root. EXPECT rather than ASSERT lets the body come back
    // even when a check fails.
    CgiResult r = runCgi("daapadmin", "GET", query + "&sid=" + root.newSession(), "", env);
    EXPECT_EQ(0, r.exitStatus) << query;
    EXPECT_NE(std::string::npos, r.header.find("Content-Type: application/json")) << query << ": " << r.header;
    return r.body;
}

std::string errorAnswer(int code, const std::string& msg) {
    // msg is inserted without JSON escaping, so a message holding quotes or backslashes must be
    // passed already escaped.
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

std::string numberedLog(size_t bytes) {
    std::string out;
    out.reserve(bytes + 80);
    // Whole lines are appended until the length reaches bytes, then the text is cut to exactly
    // bytes, so the last line is usually partial; bytes 0 gives an empty string.
    for (size_t n = 0; out.size() < bytes; ++n)
        out += "[" + std::to_string(n) + "] mdns: scanning /share/Music/album " + std::to_string(n * 7) + "\n";
    out.resize(bytes);
    return out;
}

}  // namespace testing_support
