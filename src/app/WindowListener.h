#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

// One window per inventory: the window listens on its inventory's socket (db::openWindowSocket),
// and a later start from the menu on the same file asks it to come to the front instead of
// opening a second window, which the first one's lock would leave empty.
class WindowListener : public QObject
{
    Q_OBJECT
public:
    explicit WindowListener(QWidget *window);

    // Takes the name over from a copy that ended without giving it up, and leaves it to a copy
    // that still answers. Says on standard error why it cannot listen; the window works all
    // the same.
    void listen(const QString &socketName);
    bool isListening() const;

private:
    void takeConnection();
    void readRequest(QLocalSocket *socket);
    void bringToFront();

    QWidget *m_window;
    QLocalServer *m_server;
};
