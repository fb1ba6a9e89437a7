/*
 * Carries bytes between clients of one listening socket and a target port on the same machine,
 * with a single thread that polls the open sockets. The constructor opens the listener and starts
 * run(); the destructor raises m_ending, wakes the poll and joins before it closes the two
 * descriptors that the thread uses. The flags and the counter shared with the test's thread are
 * atomic, while the table of connections belongs to run() alone. Clearing m_forwarding keeps the
 * same loop going but makes it swallow what it reads.
 */
#include "TcpRelay.h"

#include <QUrl>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace testsupport {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    return address;
}

// Writes all of data, or gives up when the other end is gone.
void sendAll(int socket, const char *data, ssize_t size)
{
    while (size > 0) {
        // One call may take just a part: of 65536 bytes with 40000 sent, 25536 remain for the next
        // turn. MSG_NOSIGNAL makes a gone reader an error instead of a SIGPIPE that would end the
        // test.
        const ssize_t sent = ::send(socket, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        data += sent;
        size -= sent;
    }
}

} // namespace

TcpRelay::TcpRelay(int targetPort) : m_targetPort(targetPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    // Port 0 lets the system pick a free port, which getsockname() reads back into address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || m_wake < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    // Set before the wake-up is written, so that the loop sees it when poll() returns; poll()
    // waits without a time limit and would not notice the flag alone.
    m_ending = true;
    if (m_thread.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_wake >= 0)
        ::close(m_wake);
}

QString TcpRelay::through(const QString &uri) const
{
    QUrl url(uri);
    url.setPort(m_port);
    return url.toString(QUrl::FullyEncoded);
}

void TcpRelay::run()
{
    // Each socket and its other end; -1 for one taken while dark, or left by its other end then.
    std::map<int, int> peers;
    while (!m_ending) {
        std::vector<pollfd> watched = {{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto &[socket, other] : peers)
            watched.push_back({socket, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            break;
        if (watched[1].revents & POLLIN) {
            const int taken = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0) {
                ++m_taken;
                int onward = -1;
                if (m_forwarding) {
                    onward = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const sockaddr_in target = loopback(m_targetPort);
                    if (::connect(onward, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
                        ::close(onward);
                        ::close(taken);
                        continue;
                    }
                    // Each pair is entered from both sides, so an event on either socket finds the
                    // other.
                    peers[onward] = taken;
                }
                peers[taken] = onward;
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            const int socket = watched[i].fd;
            // A socket may be gone already, closed earlier in this round together with its other
            // end.
            if (!watched[i].revents || !peers.count(socket))
                continue;
            char buffer[65536];
            const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
            const int other = peers[socket];
            if (got > 0) {
                if (m_forwarding && other >= 0)
                    sendAll(other, buffer, got);
                continue;
            }
            peers.erase(socket);
            ::close(socket);
            if (other < 0)
                continue;
            // A dark link tells the other end nothing of a close.
            if (m_forwarding) {
                peers.erase(other);
                ::close(other);
            } else {
                // The other end stays open but no longer points at the closed descriptor, whose
                // number the system may give to a new connection.
                peers[other] = -1;
            }
        }
    }
    for (const auto &[socket, other] : peers)
        ::close(socket);
}

} // namespace testsupport
