// A small fake of the media server's own interfaces on loopback: HTTP (JSON API, DAAP) and MPD.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// One request as the fake received it.
struct FakeRequest {
    std::string method, target, headers, body;
};

// Listens on 127.0.0.1 at a port of the kernel's choosing and answers each connection on its
// own thread, until destroyed.
class FakeServer {
public:
    enum class Kind { Http, Mpd, Silent };  // Silent accepts and never answers
    // Http: the handler gets each request and returns the whole raw reply.
    // Mpd: the greeting is sent, then each command line is passed to the handler, which returns
    // the answer lines including the closing "OK\n" or "ACK ...\n".
    using Handler = std::function<std::string(const FakeRequest&)>;
    FakeServer(Kind kind, Handler handler);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return m_port; }
    // Every request (or MPD command, in target) received so far.
    std::vector<FakeRequest> requests() const;

    // An HTTP reply with that status and body.
    static std::string reply(int status, const std::string& body, const std::string& headers = "");

private:
    void serve();
    void answerHttp(int fd);
    void answerMpd(int fd);
    Kind m_kind;
    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<FakeRequest> m_requests;
    std::vector<int> m_held;  // connections a silent fake keeps open
};

// DMAP, as DAAP answers: a tag with its big-endian length, and containers of them.
std::string dmapItem(const std::string& tag, const std::string& data);
std::string dmapInt(const std::string& tag, unsigned value);

}  // namespace testing_support
