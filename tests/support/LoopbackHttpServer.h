#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

namespace testsupport {

// An HTTP server on a free port of 127.0.0.1, on a thread of its own because the program's
// fetch blocks the thread that asks. Plain sockets keep it free of any event loop. Every
// connection's request is read to its blank line and then met as the behaviour says.
class LoopbackHttpServer
{
public:
    enum class Behaviour
    {
        Answer,             // sends the response and closes
        Trickle,            // sends the response one byte a second
        CloseWithoutAnswer, // closes without a word
        NeverAnswer,        // keeps the connection open and silent until the server stops
        Refuse,             // the port is bound but nobody listens: connections are refused
    };

    // In the response, "%1" stands for the server's port.
    explicit LoopbackHttpServer(Behaviour behaviour, QByteArray response = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    quint16 port() const { return m_port; }
    QString url(const char *path = "/txt/copying/") const;

    // What each connection sent, in order; complete once the server has stopped.
    QList<QByteArray> requests() const;

    // Ends the server's thread and every connection it holds.
    void stop();

private:
    enum class Wait
    {
        Ready,
        TimedOut,
        Stopped
    };
    Wait waitFor(int fd, short events, int timeoutMs = -1) const;
    void serve();
    void serveConnection(int connection);
    bool readRequestHead(int connection, QByteArray &request) const;
    bool send(int connection, const char *data, qsizetype size) const;
    void drain(int connection) const;

    Behaviour m_behaviour;
    QByteArray m_response;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

// A complete response with the right Content-Length.
QByteArray httpResponse(const QByteArray &statusLine, const QByteArray &headers, const QByteArray &body);

} // namespace testsupport
