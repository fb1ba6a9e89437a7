#pragma once

#include "BenchProcess.h"

#include <QString>
#include <QStringList>

namespace bench {

// A PostgreSQL server of the bench's own, as scripts/bench starts one (scripts/with-postgres)
// and names in RACKMERE_BENCH_PG: a URI of its superuser over a socket. The bench reaches it
// over 127.0.0.1, as a team reaches its server, so that every figure includes the network's
// round trips.
class BenchServer
{
public:
    // Reads RACKMERE_BENCH_PG; when it names no server or psql is missing, isAvailable() is
    // false and whyNot() says why.
    BenchServer();

    bool isAvailable() const { return !m_socketUri.isEmpty() && !m_psql.isEmpty(); }
    QString whyNot() const;

    // A URI of the superuser over 127.0.0.1, with a password the server then asks for; set on
    // the first call. dir holds the psql's error output.
    QString loopbackUri(const QString &dir);

    // Runs one statement with psql on uri; throws when it fails.
    void run(const QString &uri, const QString &sql, const QString &dir) const;
    // Runs psql with arguments after the URI, its output into outputPath.
    ProcessRun psql(const QString &uri, const QStringList &arguments, const QString &dir,
                    const QString &outputPath = QStringLiteral("/dev/null")) const;

    // Makes a new inventory in the database uri names with cli (rackmere-cli create), dropping
    // the tables of an earlier one.
    void createInventory(const QString &cli, const QString &uri, const QString &dir) const;
    // Copies the file at path into it (rackmere-cli copy --replace); returns the time on the clock.
    double copyInto(const QString &cli, const QString &path, const QString &uri, const QString &dir) const;
    // Lets the server's planner learn the copied rows, as its autovacuum soon would.
    void analyse(const QString &uri, const QString &dir) const;

    static constexpr int timeoutMs = 30 * 60 * 1000;

private:
    QString m_socketUri;
    QString m_psql;
    QString m_loopbackUri;
};

} // namespace bench
