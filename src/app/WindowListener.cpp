#include "WindowListener.h"

#include "core/OpenWindow.h"
#include "core/Secrets.h"

#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cstdio>

WindowListener::WindowListener(QWidget *window)
    : QObject(window), m_window(window), m_server(new QLocalServer(this))
{
    // Only this user may connect, also where the socket is not in the user's own folder.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &WindowListener::takeConnection);
}

bool WindowListener::isListening() const
{
    return m_server->isListening();
}

void WindowListener::listen(const QString &socketName)
{
    if (socketName.isEmpty())
        return;
    // Another copy on the same file keeps the name, and this one meets its lock. Asked first,
    // as listening would take the name from it.
    QLocalSocket probe;
    probe.connectToServer(socketName);
    if (probe.waitForConnected(1000))
        return;
    // A copy that crashed may have left the name behind with nobody answering.
    QLocalServer::removeServer(socketName);
    if (m_server->listen(socketName))
        return;
    std::fprintf(stderr,
                 "rackmere: a later start from the menu will open a second window, as %s cannot be "
                 "listened on: %s\n",
                 QFile::encodeName(db::withoutSecrets(socketName)).constData(),
                 db::withoutSecrets(m_server->errorString()).toLocal8Bit().constData());
}

void WindowListener::takeConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readRequest(socket); });
        // The request may have come with the connection.
        readRequest(socket);
    }
}

void WindowListener::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(64);
    if (line == db::RaiseRequest) {
        bringToFront();
        socket->write(db::RaiseAnswer);
        socket->flush();
    }
    socket->disconnectFromServer();
}

void WindowListener::bringToFront()
{
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // An open box or the add dialog stays in front of the window it belongs to.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != m_window) {
        modal->raise();
        modal->activateWindow();
    }
    // A desktop that keeps other programs from taking the focus marks the window instead, until
    // the person turns to it.
    QApplication::alert(m_window);
}
