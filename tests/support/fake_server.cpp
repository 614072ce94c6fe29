// The loopback fake of the server's HTTP and MPD interfaces.
#include "fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

// Appends received bytes to *text until done accepts it, checking before the first read so bytes
// already held can satisfy it; false when the peer closes or recv fails first, with what arrived
// left in *text.
bool readUntil(int fd, std::string* text, const std::function<bool(const std::string&)>& done) {
    char buf[4096];
    while (!done(*text)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        text->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Loops because send may take only part; MSG_NOSIGNAL makes a closed peer an error return instead
// of SIGPIPE, and on any error the rest is dropped silently.
void sendAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

FakeServer::FakeServer(Kind kind, Handler handler) : m_kind(kind), m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 left in addr lets the kernel choose; getsockname reads the chosen port back into
    // addr, and the wake pipe is how the destructor stops serve.
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("fake server: cannot listen on loopback");
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    // One byte on the pipe makes serve's poll return and serve exit; joining before closing keeps
    // the thread off closed descriptors.
    ssize_t ignored = ::write(m_wake[1], "x", 1);
    (void)ignored;
    m_thread.join();
    for (int fd : m_held) ::close(fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::string FakeServer::reply(int status, const std::string& body, const std::string& headers) {
    // Each header passed must end in "\r\n", as it is joined straight before Content-Length;
    // reply(200, "ok") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nok".
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One connection at a time is enough for the calls under test, which are sequential.
void FakeServer::serve() {
    for (;;) {
        struct pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // The wake pipe is checked before accept, so shutdown wins even with a connection waiting.
        if (p[1].revents) return;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (m_kind == Kind::Silent) {
            // Kept open and never read, so the client waits until the fake is destroyed.
            m_held.push_back(fd);
            continue;
        }
        if (m_kind == Kind::Http) answerHttp(fd);
        else answerMpd(fd);
        ::close(fd);
    }
}

void FakeServer::answerHttp(int fd) {
    std::string text;
    if (!readUntil(fd, &text, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; })) return;
    size_t head = text.find("\r\n\r\n");
    FakeRequest req;
    std::string first = text.substr(0, text.find("\r\n"));
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // From after the request line up to and including the last header's CRLF; for "GET /
    // HTTP/1.1\r\nHost: a\r\n\r\n" it is "Host: a\r\n".
    req.headers = text.substr(first.size() + 2, head - first.size());
    size_t lenAt = req.headers.find("Content-Length: ");
    // Matched case-sensitively with one space; stoul stops at the CR after the digits, and no such
    // header means an empty body.
    size_t want = lenAt == std::string::npos ? 0 : std::stoul(req.headers.substr(lenAt + 16));
    readUntil(fd, &text, [&](const std::string& t) { return t.size() >= head + 4 + want; });
    req.body = text.substr(head + 4, want);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(req);
    }
    sendAll(fd, m_handler(req));
}

void FakeServer::answerMpd(int fd) {
    sendAll(fd, "OK MPD 0.18.0\n");
    std::string text;
    for (;;) {
        if (!readUntil(fd, &text, [](const std::string& t) { return t.find('\n') != std::string::npos; })) return;
        std::string line = text.substr(0, text.find('\n'));
        // Bytes after the first newline stay in text, so commands sent together are answered one
        // by one.
        text.erase(0, line.size() + 1);
        // Ends the session without recording or answering it.
        if (line == "close") return;
        FakeRequest req;
        req.target = line;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(req);
        }
        sendAll(fd, m_handler(req));
    }
}

std::string dmapItem(const std::string& tag, const std::string& data) {
    std::string out = tag;
    // The tag is used as given; dmapInt("mstt", 200) gives "mstt", then 00 00 00 04, then 00 00 00
    // C8.
    uint32_t len = htonl(static_cast<uint32_t>(data.size()));
    out.append(reinterpret_cast<const char*>(&len), 4);
    return out + data;
}

std::string dmapInt(const std::string& tag, unsigned value) {
    uint32_t be = htonl(value);
    return dmapItem(tag, std::string(reinterpret_cast<const char*>(&be), 4));
}

}  // namespace testing_support
