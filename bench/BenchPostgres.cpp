#include "BenchPostgres.h"

#include "BenchFloors.h"
#include "BenchProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace bench {

namespace {

QString errorsIn(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("errors"));
}

} // namespace

BenchServer::BenchServer()
    : m_socketUri(qEnvironmentVariable("RACKMERE_BENCH_PG")),
      m_psql(QStandardPaths::findExecutable(QStringLiteral("psql")))
{
}

QString BenchServer::whyNot() const
{
    if (m_socketUri.isEmpty())
        return QStringLiteral("RACKMERE_BENCH_PG names no server (scripts/bench starts one)");
    if (m_psql.isEmpty())
        return QStringLiteral("psql is missing");
    return QString();
}

ProcessRun BenchServer::psql(const QString &uri, const QStringList &arguments, const QString &dir,
                             const QString &outputPath) const
{
    return runProcess(m_psql, QStringList{QStringLiteral("-X"), QStringLiteral("-q"), uri} + arguments, dir,
                      {}, outputPath, errorsIn(dir), timeoutMs);
}

void BenchServer::run(const QString &uri, const QString &sql, const QString &dir) const
{
    psql(uri, {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql}, dir);
}

QString BenchServer::loopbackUri(const QString &dir)
{
    if (!m_loopbackUri.isEmpty())
        return m_loopbackUri;
    const QUrlQuery query(QUrl(m_socketUri).query());
    const QString port = query.queryItemValue(QStringLiteral("port"));
    const QString user = query.queryItemValue(QStringLiteral("user"));
    require(!port.isEmpty() && !user.isEmpty(), "RACKMERE_BENCH_PG names the server's port and user");
    run(m_socketUri, QStringLiteral("ALTER ROLE %1 PASSWORD 'bench'").arg(user), dir);
    m_loopbackUri = QStringLiteral("postgresql://%1:bench@127.0.0.1:%2/postgres").arg(user, port);
    return m_loopbackUri;
}

void BenchServer::createInventory(const QString &cli, const QString &uri, const QString &dir) const
{
    run(uri,
        QStringLiteral("DROP TABLE IF EXISTS meta, servers, services CASCADE; "
                       "DROP FUNCTION IF EXISTS rackmere_inventory_changed()"),
        dir);
    runProcess(cli, {QStringLiteral("create"), uri}, dir, {}, QStringLiteral("/dev/null"), errorsIn(dir),
               timeoutMs);
}

double BenchServer::copyInto(const QString &cli, const QString &path, const QString &uri,
                             const QString &dir) const
{
    return runProcess(cli, {QStringLiteral("copy"), path, uri, QStringLiteral("--replace")}, dir, {},
                      QStringLiteral("/dev/null"), errorsIn(dir), timeoutMs)
        .wallMs;
}

void BenchServer::analyse(const QString &uri, const QString &dir) const
{
    run(uri, QStringLiteral("VACUUM ANALYZE"), dir);
}

} // namespace bench
