#include "PgDatabase.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUrl>

#include <libpq-fe.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

QString errorOf(pg_conn *connection)
{
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

pg_conn *connect(const QString &uri)
{
    return PQconnectdb(uri.toUtf8().constData());
}

QString quotedName(const QString &name)
{
    return u'"' + name + u'"';
}

} // namespace

QString PgDatabase::serverUri()
{
    return qEnvironmentVariable("RACKMERE_TEST_PG");
}

const char *PgDatabase::skipReason()
{
    return "No PostgreSQL server for the tests: RACKMERE_TEST_PG is not set. scripts/test sets it; "
           "run scripts/with-postgres ctest to include these tests.";
}

QString PgDatabase::part(const char *keyword)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(serverUri().toUtf8().constData(), &error);
    PQfreemem(error);
    QString value;
    for (const PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, keyword) == 0 && option->val)
            value = QString::fromUtf8(option->val);
    }
    PQconninfoFree(options);
    return value;
}

PgDatabase::PgDatabase()
{
    m_name =
        QStringLiteral("rackmere_test_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    pg_conn *server = connect(serverUri());
    if (PQstatus(server) != CONNECTION_OK) {
        m_error = errorOf(server);
        PQfinish(server);
        return;
    }
    PGresult *result = PQexec(server, QStringLiteral("CREATE DATABASE %1").arg(quotedName(m_name)).toUtf8());
    if (PQresultStatus(result) != PGRES_COMMAND_OK)
        m_error = errorOf(server);
    PQclear(result);
    PQfinish(server);
    if (!m_error.isEmpty())
        return;
    m_connection = connect(uri());
    if (PQstatus(m_connection) != CONNECTION_OK)
        m_error = errorOf(m_connection);
}

PgDatabase::~PgDatabase()
{
    PQfinish(m_listener);
    PQfinish(m_connection);
    if (m_name.isEmpty() || serverUri().isEmpty())
        return;
    pg_conn *server = connect(serverUri());
    PQclear(PQexec(
        server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quotedName(m_name)).toUtf8()));
    PQfinish(server);
}

QString PgDatabase::uri(const QString &query) const
{
    QString text = QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
                       .arg(m_name, QString::fromUtf8(QUrl::toPercentEncoding(part("host"), "/")),
                            part("port"), part("user"));
    if (!query.isEmpty())
        text += u'&' + query;
    return text;
}

QString PgDatabase::loopbackUri(const QString &user, const QString &password) const
{
    const QString credentials =
        password.isEmpty() ? user : user + u':' + QString::fromUtf8(QUrl::toPercentEncoding(password));
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(credentials, part("port"), m_name);
}

QString PgDatabase::closedPortUri()
{
    // A port the system hands out and takes back: nothing listens on it for a while.
    int port = 1;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return QStringLiteral("postgresql://127.0.0.1:%1/inventory").arg(port);
}

QString PgDatabase::execute(const QString &sql) const
{
    PGresult *result = PQexec(m_connection, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? QString() : errorOf(m_connection);
}

PgRole::PgRole(const PgDatabase &db, const QString &kind, const QString &password)
    : m_db(db), m_name(QStringLiteral("%1_%2").arg(kind).arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                             QChar(u'0'))),
      m_error(db.execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(m_name, password)))
{
}

PgRole::~PgRole()
{
    m_db.execute(QStringLiteral("DROP OWNED BY %1").arg(m_name));
    m_db.execute(QStringLiteral("DROP ROLE %1").arg(m_name));
}

QStringList PgDatabase::rowsElsewhere(const QString &sql) const
{
    pg_conn *connection = connect(uri());
    const QStringList result = rowsOn(connection, sql);
    PQfinish(connection);
    return result;
}

QStringList PgDatabase::rows(const QString &sql) const
{
    return rowsOn(m_connection, sql);
}

QStringList PgDatabase::rowsOn(pg_conn *connection, const QString &sql)
{
    PGresult *result = PQexec(connection, sql.toUtf8().constData());
    QStringList rows;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        rows << QStringLiteral("ERROR: ") + errorOf(connection);
    } else {
        for (int row = 0; row < PQntuples(result); ++row) {
            QStringList columns;
            for (int column = 0; column < PQnfields(result); ++column)
                columns << (PQgetisnull(result, row, column)
                                ? QStringLiteral("<NULL>")
                                : QString::fromUtf8(PQgetvalue(result, row, column)));
            rows << columns.join(u'|');
        }
    }
    PQclear(result);
    return rows;
}

QString PgDatabase::listen(const QString &channel)
{
    m_listener = connect(uri());
    if (PQstatus(m_listener) != CONNECTION_OK)
        return errorOf(m_listener);
    PGresult *result = PQexec(m_listener, QStringLiteral("LISTEN %1").arg(quotedName(channel)).toUtf8());
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return done ? QString() : errorOf(m_listener);
}

QStringList PgDatabase::takeNotifications()
{
    QStringList payloads;
    if (!m_listener)
        return payloads;
    // A notification is sent at the writer's commit; a round trip on this connection, after
    // that commit, is sure to have brought it.
    PQclear(PQexec(m_listener, "SELECT 1"));
    while (PGnotify *notification = PQnotifies(m_listener)) {
        payloads << QString::fromUtf8(notification->extra);
        PQfreemem(notification);
    }
    return payloads;
}

} // namespace testsupport
