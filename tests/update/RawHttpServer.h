#pragma once
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: it records every request head
// byte for byte and answers with whatever the handler returns, one connection
// per request. It stops, and drops connections left hanging, when destroyed.
// A client that gives up a request it sent is seen hanging up.
class RawHttpServer {
public:
    struct Request {
        std::string head; // request line and header lines, up to the blank line
        std::string path;
    };
    // The handler's answer: complete response bytes, or kNoAnswer to keep the
    // connection open without a byte until the client hangs up or the server
    // stops.
    using Handler = std::function<std::string(const Request&)>;
    static const std::string kNoAnswer;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    QString Url(const QString& path) const;
    std::vector<Request> Requests() const;
    // How many clients closed a connection that was held for kNoAnswer.
    int HangUps() const { return m_hangUps; }

    // A response with Content-Length and "Connection: close" added.
    static std::string Response(const std::string& status, const std::string& body,
                                const std::vector<std::string>& headerLines = {});

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler m_handler;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_hangUps{0};
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptThread;
};
