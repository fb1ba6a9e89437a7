#include "Connection.h"

#include <QByteArray>

#include <libpq-fe.h>

#include <memory>

namespace pg {

namespace {

QString trimmed(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

struct ResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

} // namespace

PgError::PgError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState)
{
}

Connection::Connection(const QString &uri)
{
    const QByteArray name = uri.toUtf8();
    // Later options win: the URI names the program only when it wants to, and every text is
    // exchanged in UTF-8.
    const char *const keywords[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
    const char *const values[] = {"rackmere", name.constData(), "UTF8", nullptr};
    m_connection = PQconnectdbParams(keywords, values, 1);
    if (!m_connection)
        throw ConnectionFailed(QStringLiteral("out of memory"));
    if (PQstatus(m_connection) != CONNECTION_OK) {
        QString reason = trimmed(PQerrorMessage(m_connection));
        if (PQconnectionNeedsPassword(m_connection))
            reason += QStringLiteral(" (The server asks for a password: put it in ~/.pgpass or in "
                                     "PGPASSWORD.)");
        PQfinish(m_connection);
        m_connection = nullptr;
        throw ConnectionFailed(reason);
    }
    // The server's notices (such as a NOTICE a trigger raises) are not for the user's terminal.
    PQsetNoticeProcessor(
        m_connection, [](void *, const char *) {}, nullptr);
}

Connection::~Connection()
{
    PQfinish(m_connection);
}

namespace {

Result run(pg_conn *connection, const char *sql)
{
    Result result(PQexec(connection, sql));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    if (!result)
        throw PgError(trimmed(PQerrorMessage(connection)));
    // The server's own sentence, without libpq's "ERROR:" and line breaks around it.
    const char *primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
    throw PgError(trimmed(primary ? primary : PQresultErrorMessage(result.get())),
                  QString::fromLatin1(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)));
}

} // namespace

void Connection::execute(const char *sql)
{
    run(m_connection, sql);
}

QStringList Connection::column(const char *sql)
{
    const Result result = run(m_connection, sql);
    QStringList values;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        values << (PQgetisnull(result.get(), row, 0) ? QString()
                                                     : QString::fromUtf8(PQgetvalue(result.get(), row, 0)));
    return values;
}

} // namespace pg
