// A real lighttpd on 127.0.0.1 serving both CGI programs, and curl to ask it, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The installed lighttpd and curl; empty when missing.
std::string lighttpdPath();
std::string curlPath();

// Serves build/bin/daapadmin as /daapadmin.cgi and build/bin/daaplogdl as /daaplogdl.cgi with
// DAAP_ROOT set for them, CGI answers streamed. Stopped and reaped when the object goes.
class Lighttpd {
public:
    Lighttpd(const std::string& workDir, const std::string& daapRoot);
    ~Lighttpd();
    Lighttpd(const Lighttpd&) = delete;
    Lighttpd& operator=(const Lighttpd&) = delete;

    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    // http://127.0.0.1:PORT/<program>.cgi[?query]
    std::string url(const std::string& program, const std::string& query = "") const;
    std::string errorLog() const;

private:
    void start(const std::string& daapRoot);
    void stop();

    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct Fetched {
    int curlStatus = -1;
    std::map<std::string, std::string> headers;  // names in lower case; ":status" the status code
    std::string body;
};

// Runs curl on `url` with extra arguments (each passed as one argument, no shell), the body
// going to the file `sink`. With `keepBody` the body is read back and the file removed;
// without, the file stays for the caller (a body too large to hold).
Fetched curlFetch(const std::string& url, const std::vector<std::string>& extraArgs, const std::string& sink,
                  bool keepBody = true);

}  // namespace testing_support
