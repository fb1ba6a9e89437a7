#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

struct pg_conn;

namespace pg {

// A failure of PostgreSQL or of the connection to it. The message is the server's or libpq's
// own text; the SQLSTATE is the server's five-character code, empty when libpq failed alone.
class PgError : public std::runtime_error
{
public:
    explicit PgError(const QString &message, const QString &sqlState = {});
    QString message() const { return QString::fromUtf8(what()); }
    QString sqlState() const { return m_sqlState; }

private:
    QString m_sqlState;
};

// The server could not be reached, or did not let us in.
class ConnectionFailed : public PgError
{
public:
    using PgError::PgError;
};

// One connection to a PostgreSQL database, in UTF-8 whatever the URI asks.
class Connection
{
public:
    // Connects to what uri names, in any form libpq takes, with the password from libpq's own
    // sources. Throws ConnectionFailed with libpq's reason when it cannot.
    explicit Connection(const QString &uri);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs sql (one statement or several); throws PgError when it fails.
    void execute(const char *sql);
    // The first column of every row sql gives, NULL as a null string.
    QStringList column(const char *sql);

private:
    pg_conn *m_connection = nullptr;
};

} // namespace pg
