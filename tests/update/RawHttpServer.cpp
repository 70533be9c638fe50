/*
 * Serves the tests as a loopback HTTP server. The constructor binds a free port and starts an
 * accept thread, which starts one thread per connection. Each connection thread reads the request
 * head, records it under m_lock, then either sends the handler's bytes or, for kNoAnswer, holds
 * the socket until the peer closes it, which counts as a hang-up. m_stop is what ends the waits in
 * every thread.
 */
#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Compared by value against the handler's return in Serve; any other string is sent as it is.
const std::string RawHttpServer::kNoAnswer = "\x01no-answer";

namespace {
// Every wait polls in 20 ms slices, so a stop is noticed within about 20 ms.
constexpr int kPollMs = 20;

// Waits for fd to become readable while the server runs; false on stop.
bool WaitReadable(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0)
            return true;
        // A poll error ends the wait as if the server had stopped.
        if (r < 0)
            return false;
    }
    return false;
}
}

RawHttpServer::RawHttpServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listenFd, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer()
{
    m_stop = true;
    // The accept thread is joined first, so m_connections no longer grows while it is walked.
    m_acceptThread.join();
    for (std::thread& t : m_connections)
        t.join();
    ::close(m_listenFd);
}

QString RawHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

std::vector<RawHttpServer::Request> RawHttpServer::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::string RawHttpServer::Response(const std::string& status, const std::string& body,
                                    const std::vector<std::string>& headerLines)
{
    std::string out = "HTTP/1.1 " + status + "\r\n";
    for (const std::string& line : headerLines)
        out += line + "\r\n";
    // Example: body "x" gives "Content-Length: 1"; the close header tells the client not to reuse
    // the connection.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void RawHttpServer::AcceptLoop()
{
    while (WaitReadable(m_listenFd, m_stop)) {
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_lock);
        // Each connection gets its own thread, kept here for the destructor to join.
        m_connections.emplace_back([this, fd] { Serve(fd); });
    }
}

void RawHttpServer::Serve(int fd)
{
    std::string data;
    char buf[4096];
    // Reads only until the blank line that ends the head; anything after it is ignored.
    while (data.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, m_stop)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
        Request request;
        // Keeping the CRLF after the last header line lets a test find any header line framed by
        // CRLF on both sides.
        request.head = data.substr(0, end + 2);
        const size_t sp1 = request.head.find(' ');
        const size_t sp2 = request.head.find(' ', sp1 + 1);
        // The path is the text between the first two spaces: "GET /h HTTP/1.1" has spaces at 3 and
        // 6, giving "/h".
        request.path = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        {
            std::lock_guard lock(m_lock);
            // Recorded before the handler runs, so a test sees the request even while its
            // connection is held.
            m_requests.push_back(request);
        }
        const std::string response = m_handler(request);
        if (response == kNoAnswer) {
            // Hold the connection silently until the client gives up or we stop.
            while (WaitReadable(fd, m_stop)) {
                if (::recv(fd, buf, sizeof buf, 0) <= 0) {
                    // Only a read of zero bytes or a read error counts as a hang-up; a stop or a
                    // poll failure ends the hold without counting.
                    ++m_hangUps;
                    break;
                }
            }
        } else {
            ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}
