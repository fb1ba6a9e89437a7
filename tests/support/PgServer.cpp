#include "PgServer.h"

#include "PgDatabase.h"

#include <QProcess>
#include <QUrl>

#include <libpq-fe.h>

namespace testsupport {

PgServer::PgServer()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    m_error = script({QStringLiteral("init"), m_dir.path()});
    if (m_error.isEmpty())
        m_error = script({QStringLiteral("start"), m_dir.path()}, &m_port);
}

PgServer::~PgServer()
{
    PQfinish(m_session);
    if (m_dir.isValid())
        script({QStringLiteral("stop"), m_dir.path(), QStringLiteral("immediate")});
}

QString PgServer::script(const QStringList &arguments, QString *out) const
{
    QProcess process;
    process.start(QStringLiteral(RACKMERE_PG_SERVER), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("scripts/pg-server %1 did not finish").arg(arguments.join(u' '));
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("scripts/pg-server %1 failed: %2")
            .arg(arguments.join(u' '), QString::fromUtf8(process.readAllStandardError()));
    return {};
}

QString PgServer::uri() const
{
    return QStringLiteral("postgresql:///postgres?host=%1&port=%2&user=rackmere")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(m_dir.filePath(QStringLiteral("socket")), "/")),
             m_port);
}

QString PgServer::stop()
{
    return script({QStringLiteral("stop"), m_dir.path(), QStringLiteral("fast")});
}

QString PgServer::start()
{
    return script({QStringLiteral("start"), m_dir.path(), m_port});
}

pg_conn *PgServer::session()
{
    if (!m_session)
        m_session = PQconnectdb(uri().toUtf8().constData());
    else if (PQstatus(m_session) != CONNECTION_OK)
        PQreset(m_session);
    return m_session;
}

QString PgServer::execute(const QString &sql)
{
    const QStringList result = rows(sql);
    return !result.isEmpty() && result.first().startsWith(QLatin1String("ERROR: ")) ? result.first()
                                                                                    : QString();
}

QStringList PgServer::rows(const QString &sql)
{
    pg_conn *connection = session();
    QStringList result = PgDatabase::rowsOn(connection, sql);
    // A session the restart ended says so at its first use: once made again, it runs.
    if (PQstatus(connection) != CONNECTION_OK) {
        PQreset(connection);
        result = PgDatabase::rowsOn(connection, sql);
    }
    return result;
}

QStringList PgServer::rowsElsewhere(const QString &sql) const
{
    pg_conn *connection = PQconnectdb(uri().toUtf8().constData());
    // A connection that failed says why as the statement's error.
    const QStringList result = PgDatabase::rowsOn(connection, sql);
    PQfinish(connection);
    return result;
}

} // namespace testsupport
