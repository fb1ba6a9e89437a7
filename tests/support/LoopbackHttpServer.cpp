#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

LoopbackHttpServer::LoopbackHttpServer(Behaviour behaviour, QByteArray response)
    : m_behaviour(behaviour), m_response(std::move(response))
{
    // libcurl honours proxy variables; a server on this machine must be reached directly.
    qputenv("NO_PROXY", "127.0.0.1");
    qputenv("no_proxy", "127.0.0.1");

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot bind a socket on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    m_response.replace("%1", QByteArray::number(m_port));
    // A refusing server keeps its port bound, so that nothing else takes it meanwhile.
    if (behaviour == Behaviour::Refuse)
        return;
    if (::listen(m_listener, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        qFatal("cannot listen on 127.0.0.1");
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString LoopbackHttpServer::url(const char *path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
}

QList<QByteArray> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::stop()
{
    if (!m_thread.joinable())
        return;
    const char wake = 'x';
    [[maybe_unused]] const auto written = ::write(m_wake[1], &wake, 1);
    m_thread.join();
}

LoopbackHttpServer::Wait LoopbackHttpServer::waitFor(int fd, short events, int timeoutMs) const
{
    pollfd fds[2] = {{fd, events, 0}, {m_wake[0], POLLIN, 0}};
    int ready = 0;
    while ((ready = ::poll(fds, 2, timeoutMs)) < 0) {
        if (errno != EINTR)
            return Wait::Stopped;
    }
    if (fds[1].revents & POLLIN)
        return Wait::Stopped;
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

void LoopbackHttpServer::serve()
{
    while (waitFor(m_listener, POLLIN) == Wait::Ready) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        serveConnection(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::serveConnection(int connection)
{
    QByteArray request;
    const bool complete = readRequestHead(connection, request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests << request;
    }
    if (!complete)
        return;
    switch (m_behaviour) {
    case Behaviour::Answer:
        if (!send(connection, m_response.constData(), m_response.size()))
            return;
        break;
    case Behaviour::Trickle:
        for (qsizetype sent = 0; sent < m_response.size(); ++sent) {
            if (!send(connection, m_response.constData() + sent, 1))
                return;
            if (waitFor(connection, 0, 1000) == Wait::Stopped)
                return;
        }
        break;
    case Behaviour::NeverAnswer:
        drain(connection);
        return;
    case Behaviour::CloseWithoutAnswer:
    case Behaviour::Refuse:
        return;
    }
    ::shutdown(connection, SHUT_WR);
    // Reads on until the client hangs up, so that closing never resets a connection the
    // client is still reading from.
    drain(connection);
}

bool LoopbackHttpServer::readRequestHead(int connection, QByteArray &request) const
{
    char buffer[4096];
    while (!request.contains("\r\n\r\n")) {
        if (waitFor(connection, POLLIN) != Wait::Ready)
            return false;
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received == 0)
            return false;
        if (received > 0)
            request.append(buffer, received);
        else if (errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

bool LoopbackHttpServer::send(int connection, const char *data, qsizetype size) const
{
    qsizetype sent = 0;
    while (sent < size) {
        if (waitFor(connection, POLLOUT) != Wait::Ready)
            return false;
        const ssize_t result = ::send(connection, data + sent, size_t(size - sent), MSG_NOSIGNAL);
        if (result > 0)
            sent += result;
        else if (errno != EAGAIN && errno != EINTR)
            return false; // the client gave up, e.g. on a body that is too large
    }
    return true;
}

void LoopbackHttpServer::drain(int connection) const
{
    char buffer[4096];
    while (waitFor(connection, POLLIN) == Wait::Ready) {
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

QByteArray httpResponse(const QByteArray &statusLine, const QByteArray &headers, const QByteArray &body)
{
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

} // namespace testsupport
