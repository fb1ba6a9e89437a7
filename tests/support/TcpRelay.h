#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace testsupport {

// A TCP relay on 127.0.0.1 to a port of 127.0.0.1, on a thread of its own, so that whatever the
// test's own thread waits in, the bytes go on: what a connection through a router or a tunnel
// meets. Told to stop forwarding, it goes dark as such a link does: every connection stays open
// and new ones are taken, every byte sent is accepted and dropped, nothing comes back. Every
// connection is closed at the end.
class TcpRelay
{
public:
    explicit TcpRelay(int targetPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Empty when it listens; else why not.
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // uri, a postgresql:// URI of 127.0.0.1, through the relay.
    QString through(const QString &uri) const;

    void stopForwarding() { m_forwarding = false; }
    // How many connections it took so far.
    int connectionsTaken() const { return m_taken; }

private:
    void run();

    int m_targetPort;
    int m_listener = -1;
    int m_wake = -1;
    int m_port = 0;
    QString m_error;
    std::atomic<bool> m_forwarding{true};
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_taken{0};
    std::thread m_thread;
};

} // namespace testsupport
