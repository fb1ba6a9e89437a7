#pragma once

#include <QString>
#include <QStringList>

struct pg_conn;

namespace testsupport {

// A database of its own on the private PostgreSQL server that scripts/with-postgres starts and
// names in RACKMERE_TEST_PG, dropped again at the end. Test-side SQL goes straight through
// libpq, outside the program's own layer.
class PgDatabase
{
public:
    // The server's URI, empty when no server was started for the tests.
    static QString serverUri();
    // Why PostgreSQL tests are skipped when serverUri() is empty.
    static const char *skipReason();

    PgDatabase();
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;

    // Empty when the database was made; else why not.
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    // The database over the server's socket, as its superuser; query is added after '?'.
    QString uri(const QString &query = {}) const;
    // The database over 127.0.0.1 as user with password (empty: none in the URI).
    QString loopbackUri(const QString &user, const QString &password) const;
    // A loopback URI of a port where nothing listens.
    static QString closedPortUri();

    // Runs sql; returns the server's error message, empty when it worked.
    QString execute(const QString &sql) const;
    // Every row of a query, columns joined by '|', NULL shown as <NULL>; the error as one row
    // "ERROR: ..." when it fails.
    QStringList rows(const QString &sql) const;
    // The same on a connection made for the one call: it sees what others committed while this
    // object's own connection is inside a transaction.
    QStringList rowsElsewhere(const QString &sql) const;
    // rows() on a connection of the caller's, as every fixture on the server reads them.
    static QStringList rowsOn(pg_conn *connection, const QString &sql);

    // Listens on channel on a connection of its own, kept until the object ends.
    QString listen(const QString &channel);
    // The payloads of the notifications received so far, in order; each taken once.
    QStringList takeNotifications();

private:
    static QString part(const char *keyword);
    QString m_name;
    QString m_error;
    pg_conn *m_connection = nullptr;
    pg_conn *m_listener = nullptr;
};

// A login role of a test's own on the server, named kind_ and a random suffix (roles belong to
// the whole server, not to one database), with what it owns in db and itself dropped at the end.
class PgRole
{
public:
    PgRole(const PgDatabase &db, const QString &kind, const QString &password);
    ~PgRole();
    PgRole(const PgRole &) = delete;
    PgRole &operator=(const PgRole &) = delete;

    QString name() const { return m_name; }
    // Empty when the role was made; else the server's error.
    QString error() const { return m_error; }

private:
    const PgDatabase &m_db;
    QString m_name;
    QString m_error;
};

} // namespace testsupport
