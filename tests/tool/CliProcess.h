#pragma once

// Runs the real rackmere-cli in the working folder (a TempInventory's) and collects what it
// wrote and its exit status.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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

inline CliResult runCli(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(cliProgram(), arguments);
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

} // namespace testsupport
