#include "OtherProgram.h"

#include <QStandardPaths>
#include <QStringList>

namespace testsupport {

namespace {

QString shellProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
}

QStringList shellArguments(const QString &databaseFile)
{
    return {QStringLiteral("-init"), QStringLiteral("/dev/null"), databaseFile};
}

} // namespace

OtherProgram::OtherProgram(const QString &databaseFile)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = shellProgram();
    if (!program.isEmpty())
        m_process.start(program, shellArguments(databaseFile));
}

OtherProgram::~OtherProgram()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool OtherProgram::started()
{
    return m_process.state() != QProcess::NotRunning && m_process.waitForStarted(5000);
}

QString OtherProgram::run(const QByteArray &sql)
{
    // A query for a marker that follows shows that sql has finished.
    const QByteArray marker = "finished " + QByteArray::number(++m_runs);
    m_process.write(sql + "\nSELECT '" + marker + "';\n");
    QByteArray output;
    while (!output.contains(marker + '\n')) {
        if (!m_process.waitForReadyRead(10000))
            return QStringLiteral("(no answer from the sqlite3 shell)");
        output += m_process.readAll();
    }
    return QString::fromUtf8(output.left(output.indexOf(marker))).trimmed();
}

bool OtherProgram::quit()
{
    m_process.write(".quit\n");
    m_process.closeWriteChannel();
    return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

OtherProgram::Outcome OtherProgram::runOnce(const QString &databaseFile, const QString &sql)
{
    Outcome outcome;
    const QString program = shellProgram();
    if (program.isEmpty()) {
        outcome.output = QStringLiteral("(the sqlite3 shell is not installed)");
        return outcome;
    }
    QProcess shell;
    shell.start(program, shellArguments(databaseFile) << sql);
    outcome.finished = shell.waitForFinished(30000);
    outcome.normalExit = shell.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = shell.exitCode();
    outcome.output = QString::fromLocal8Bit(shell.readAllStandardOutput() + shell.readAllStandardError());
    return outcome;
}

} // namespace testsupport
