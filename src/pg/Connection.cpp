#include "Connection.h"

#include "Libpq.h"
#include "core/Secrets.h"

#include <QByteArray>

#include <poll.h>

#include <algorithm>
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

TextHoldsNul::TextHoldsNul(int parameter)
    : PgError(QStringLiteral("a text holds a NUL character, which PostgreSQL cannot store")),
      m_parameter(parameter)
{
}

Connection::Connection(const QString &uri, const QString &password)
{
    // libpq's messages quote what it could not read of the URI, a password's pieces among
    // them: every message the program shows hides those it remembers.
    db::rememberSecretsOf(uri);
    // Loading the library may fail as a connection does, and is told the same way.
    const Libpq &pq = libpq();
    const QByteArray name = uri.toUtf8();
    const QByteArray secret = password.toUtf8();
    // Later options win: the URI names the program and the time to wait for a server only when
    // it wants to, and every text is exchanged in UTF-8. Without a limit libpq would wait for an
    // unreachable host as long as the system does, minutes with the window frozen.
    std::vector<const char *> keywords = {"fallback_application_name"};
    std::vector<const char *> values = {"rackmere"};
    if (!qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back("10");
    }
    keywords.insert(keywords.end(), {"dbname", "client_encoding"});
    values.insert(values.end(), {name.constData(), "UTF8"});
    if (!password.isEmpty()) {
        keywords.push_back("password");
        values.push_back(secret.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    m_connection = pq.connectdbParams(keywords.data(), values.data(), 1);
    if (!m_connection)
        throw ConnectionFailed(QStringLiteral("out of memory"));
    if (pq.status(m_connection) != CONNECTION_OK) {
        const QString reason = trimmed(pq.errorMessage(m_connection));
        const bool needsPassword = pq.connectionNeedsPassword(m_connection);
        const bool refused = !password.isEmpty() && pq.connectionUsedPassword(m_connection);
        const QString user = QString::fromUtf8(pq.user(m_connection));
        pq.finish(m_connection);
        m_connection = nullptr;
        if (needsPassword)
            throw PasswordNeeded(reason +
                                     QStringLiteral(" (The server asks for a password: put it in ~/.pgpass, "
                                                    "in the file PGPASSFILE names, in a service file or "
                                                    "in PGPASSWORD.)"),
                                 user);
        if (refused)
            throw PasswordRefused(reason);
        throw ConnectionFailed(reason);
    }
    // The server's notices (such as a NOTICE a trigger raises) are not for the user's terminal.
    // One thing is taken from them: a server that ends the connection while it is idle says so
    // as such a notice, before it closes the socket.
    pq.setNoticeReceiver(
        m_connection,
        [](void *connection, const PGresult *notice) {
            const char *severity = libpq().resultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity && (qstrcmp(severity, "FATAL") == 0 || qstrcmp(severity, "PANIC") == 0))
                static_cast<Connection *>(connection)->m_ended = true;
        },
        this);
}

Connection::~Connection()
{
    if (m_connection)
        libpq().finish(m_connection);
}

namespace {

Result checked(pg_conn *connection, PGresult *raw)
{
    const Libpq &pq = libpq();
    Result result(raw);
    const ExecStatusType status = raw ? pq.resultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    if (pq.status(connection) == CONNECTION_BAD)
        throw ConnectionLost(trimmed(raw ? pq.resultErrorMessage(raw) : pq.errorMessage(connection)));
    if (!raw)
        throw PgError(trimmed(pq.errorMessage(connection)));
    // The server's own sentence, without libpq's "ERROR:" and line breaks around it.
    const char *primary = pq.resultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
    throw PgError(trimmed(primary ? primary : pq.resultErrorMessage(raw)),
                  QString::fromLatin1(pq.resultErrorField(raw, PG_DIAG_SQLSTATE)));
}

Result run(pg_conn *connection, const char *sql)
{
    return checked(connection, libpq().exec(connection, sql));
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
        // The one place every value passes on its way to the server.
        if (param && param->contains('\0'))
            throw TextHoldsNul(int(values.size()));
        values.push_back(param ? param->constData() : nullptr);
        lengths.push_back(param ? int(param->size()) : 0);
    }
    return checked(m_connection, libpq().execParams(m_connection, sql, int(params.size()), nullptr,
                                                    values.data(), lengths.data(), nullptr, 0));
}

void Connection::copyIn(const char *sql, QByteArrayView rows)
{
    if (rows.contains('\0'))
        throw TextHoldsNul(-1);
    const Libpq &pq = libpq();
    PGresult *started = pq.exec(m_connection, sql);
    if (!started || pq.resultStatus(started) != PGRES_COPY_IN) {
        checked(m_connection, started);
        throw PgError(QStringLiteral("the server did not take the rows of %1").arg(QString::fromUtf8(sql)));
    }
    pq.clear(started);
    // In pieces of a megabyte: libpq keeps what it has not sent yet in a buffer of its own.
    constexpr qsizetype piece = qsizetype(1) << 20;
    bool sent = true;
    for (qsizetype at = 0; sent && at < rows.size(); at += piece) {
        const qsizetype length = std::min(piece, rows.size() - at);
        sent = pq.putCopyData(m_connection, rows.data() + at, int(length)) == 1;
    }
    if (pq.putCopyEnd(m_connection, sent ? nullptr : "the rows could not be sent") != 1)
        throw ConnectionLost(trimmed(pq.errorMessage(m_connection)));
    // The statement's own result, then the end of its results; the first failure is told.
    PGresult *result = pq.getResult(m_connection);
    while (PGresult *more = pq.getResult(m_connection))
        pq.clear(more);
    checked(m_connection, result);
}

bool Connection::isUsable() const
{
    return m_connection && libpq().status(m_connection) == CONNECTION_OK && !m_ended;
}

int Connection::socket() const
{
    return libpq().socket(m_connection);
}

int Connection::takeNotifications()
{
    int count = 0;
    const int own = libpq().backendPID(m_connection);
    while (PGnotify *notification = libpq().notifies(m_connection)) {
        if (notification->be_pid != own)
            ++count;
        libpq().freemem(notification);
    }
    return count;
}

bool Connection::isAlive()
{
    // A server that ends a connection sends why and then closes it: reading up to the close
    // takes more than one read. What arrives meanwhile (a notification) stays in libpq.
    for (int read = 0; read < 16 && isUsable(); ++read) {
        pollfd readable = {libpq().socket(m_connection), POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0)
            break;
        if (libpq().consumeInput(m_connection) != 1)
            return false;
        // Hands what was read to the notice receiver.
        libpq().isBusy(m_connection);
    }
    return isUsable();
}

Result::Result(pg_result *result) : m_result(result) {}

Result::~Result()
{
    if (m_result)
        libpq().clear(m_result);
}

Result::Result(Result &&other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

Result &Result::operator=(Result &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            libpq().clear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const
{
    return m_result ? libpq().ntuples(m_result) : 0;
}

int Result::columns() const
{
    return m_result ? libpq().nfields(m_result) : 0;
}

bool Result::isNull(int row, int column) const
{
    return libpq().getisnull(m_result, row, column) != 0;
}

QByteArrayView Result::bytes(int row, int column) const
{
    return QByteArrayView(libpq().getvalue(m_result, row, column), libpq().getlength(m_result, row, column));
}

bool Result::isInteger(int column) const
{
    // The types' fixed ids in every PostgreSQL: int8, int2, int4.
    const Oid type = libpq().ftype(m_result, column);
    return type == 20 || type == 21 || type == 23;
}

qint64 Result::rowsAffected() const
{
    return QByteArray(libpq().cmdTuples(m_result)).toLongLong();
}

} // namespace pg
