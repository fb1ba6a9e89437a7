#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct pg_conn;

namespace testsupport {

// A PostgreSQL server of a test's own (scripts/pg-server), in a temporary folder with a socket
// folder of its own and a free port of 127.0.0.1: for what the shared test server must not go
// through, such as being stopped. Stopped and removed at the end.
class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Empty when the server runs; else why not.
    QString error() const { return m_error; }
    // The database postgres over the server's socket as its superuser.
    QString uri() const;

    // Stops the server as an administrator does (pg_ctl's fast mode: every session is ended,
    // its transaction rolled back); starts it again on the same port. Empty when it worked.
    // Safe to call from another thread while the test's own thread waits on the server.
    QString stop();
    QString start();

    // On one session of the test's own, kept between calls and made again after a restart:
    // runs sql, returning the server's error, empty when it worked; or returns every row,
    // columns joined by '|', the error as one row "ERROR: ...".
    QString execute(const QString &sql);
    QStringList rows(const QString &sql);
    // The same on a session made for the one call, usable beside the kept one.
    QStringList rowsElsewhere(const QString &sql) const;

private:
    QString script(const QStringList &arguments, QString *out = nullptr) const;
    pg_conn *session();

    QTemporaryDir m_dir;
    QString m_port;
    QString m_error;
    pg_conn *m_session = nullptr;
};

} // namespace testsupport
