#pragma once

// Runs the real rackmere-cli in the working folder (a TempInventory's) and collects what it
// wrote and its exit status.

#include "TempInventory.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

namespace testsupport {

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString errText() const { return QString::fromUtf8(err); }
    QString outText() const { return QString::fromUtf8(out); }
    // For QVERIFY2: what the run said.
    QByteArray described() const
    {
        return "exit " + QByteArray::number(exitCode) + "; stderr: " + err + "; stdout: " + out.left(2000);
    }
};

inline QString cliProgram()
{
    return QStringLiteral(RACKMERE_CLI);
}

// Feeds input to a started process and collects what it wrote and how it ended; a process
// that does not start or end in time gives the default result.
inline CliResult finishProcess(QProcess &process, const QByteArray &input = {})
{
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return result;
}

inline CliResult runCli(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(cliProgram(), arguments);
    return finishProcess(process, input);
}

// A file's bytes read by another process: opening and closing it in this one would drop the
// POSIX locks an SQLite connection of this process holds on it.
inline QByteArray bytesReadElsewhere(const QString &path)
{
    QProcess cat;
    cat.start(QStringLiteral("cat"), {path});
    if (!cat.waitForFinished(10000))
        return QByteArrayLiteral("(cat did not finish)");
    return cat.readAllStandardOutput();
}

// The rows of a query on any file, straight through SQLite, columns joined by '|'.
inline QStringList rowsOf(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                QStringList columns;
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    columns << QString::fromUtf8(
                        reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
                rows << columns.join(u'|');
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Three servers, one with a multi-line comment and two services: the inventory most command
// tests start from.
inline void addSample(const TempInventory &folder)
{
    const qint64 web = folder.addServer(QStringLiteral("web-01"), QStringLiteral("example.org"),
                                        QStringLiteral("192.0.2.10"), QString(), QStringLiteral("Debian 12"),
                                        QStringLiteral("Front web server.\r\nSecond line."));
    folder.addService(web, QStringLiteral("https"), QStringLiteral("443"),
                      QStringLiteral("certificate renews monthly"));
    folder.addService(web, QStringLiteral("ssh"), QStringLiteral("22"));
    folder.addServer(QStringLiteral("alpha"));
    folder.addServer(QStringLiteral("Zeta"));
}

} // namespace testsupport
