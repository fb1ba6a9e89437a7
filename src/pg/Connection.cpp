#include "Connection.h"

#include <QByteArray>

#include <libpq-fe.h>

#include <poll.h>

#include <utility>
#include <vector>

namespace pg {

namespace {

QString trimmed(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

} // namespace

PgError::PgError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState)
{
}

Connection::Connection(const QString &uri)
{
    const QByteArray name = uri.toUtf8();
    // Later options win: the URI names the program and the time to wait for a server only when
    // it wants to, and every text is exchanged in UTF-8. Without a limit libpq would wait for an
    // unreachable host as long as the system does, minutes with the window frozen.
    std::vector<const char *> keywords = {"fallback_application_name"};
    std::vector<const char *> values = {"rackmere"};
    if (!qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back("10");
    }
    keywords.insert(keywords.end(), {"dbname", "client_encoding", nullptr});
    values.insert(values.end(), {name.constData(), "UTF8", nullptr});
    m_connection = PQconnectdbParams(keywords.data(), values.data(), 1);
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
    // One thing is taken from them: a server that ends the connection while it is idle says so
    // as such a notice, before it closes the socket.
    PQsetNoticeReceiver(
        m_connection,
        [](void *connection, const PGresult *notice) {
            const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity && (qstrcmp(severity, "FATAL") == 0 || qstrcmp(severity, "PANIC") == 0))
                static_cast<Connection *>(connection)->m_ended = true;
        },
        this);
}

Connection::~Connection()
{
    PQfinish(m_connection);
}

namespace {

Result checked(pg_conn *connection, PGresult *raw)
{
    Result result(raw);
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    if (PQstatus(connection) == CONNECTION_BAD)
        throw ConnectionLost(trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(connection)));
    if (!raw)
        throw PgError(trimmed(PQerrorMessage(connection)));
    // The server's own sentence, without libpq's "ERROR:" and line breaks around it.
    const char *primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
    throw PgError(trimmed(primary ? primary : PQresultErrorMessage(raw)),
                  QString::fromLatin1(PQresultErrorField(raw, PG_DIAG_SQLSTATE)));
}

Result run(pg_conn *connection, const char *sql)
{
    return checked(connection, PQexec(connection, sql));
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
    for (int row = 0; row < result.rows(); ++row)
        values << (result.isNull(row, 0) ? QString() : QString::fromUtf8(result.bytes(row, 0)));
    return values;
}

Result Connection::query(const char *sql, const std::vector<Param> &params)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const Param &param : params) {
        values.push_back(param ? param->constData() : nullptr);
        lengths.push_back(param ? int(param->size()) : 0);
    }
    return checked(m_connection, PQexecParams(m_connection, sql, int(params.size()), nullptr, values.data(),
                                              lengths.data(), nullptr, 0));
}

bool Connection::isUsable() const
{
    return m_connection && PQstatus(m_connection) == CONNECTION_OK && !m_ended;
}

int Connection::socket() const
{
    return PQsocket(m_connection);
}

int Connection::takeNotifications()
{
    int count = 0;
    const int own = PQbackendPID(m_connection);
    while (PGnotify *notification = PQnotifies(m_connection)) {
        if (notification->be_pid != own)
            ++count;
        PQfreemem(notification);
    }
    return count;
}

bool Connection::isAlive()
{
    // A server that ends a connection sends why and then closes it: reading up to the close
    // takes more than one read. What arrives meanwhile (a notification) stays in libpq.
    for (int read = 0; read < 16 && isUsable(); ++read) {
        pollfd readable = {PQsocket(m_connection), POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0)
            break;
        if (PQconsumeInput(m_connection) != 1)
            return false;
        // Hands what was read to the notice receiver.
        PQisBusy(m_connection);
    }
    return isUsable();
}

Result::Result(pg_result *result) : m_result(result) {}

Result::~Result()
{
    PQclear(m_result);
}

Result::Result(Result &&other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

Result &Result::operator=(Result &&other) noexcept
{
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}

int Result::columns() const
{
    return m_result ? PQnfields(m_result) : 0;
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}

QByteArrayView Result::bytes(int row, int column) const
{
    return QByteArrayView(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

bool Result::isInteger(int column) const
{
    // The types' fixed ids in every PostgreSQL: int8, int2, int4.
    const Oid type = PQftype(m_result, column);
    return type == 20 || type == 21 || type == 23;
}

qint64 Result::rowsAffected() const
{
    return QByteArray(PQcmdTuples(m_result)).toLongLong();
}

} // namespace pg
