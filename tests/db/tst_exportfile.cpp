// Writing the export file: the folder may refuse what the file allows, and a write that fails
// names the system's reason.

#include "db/ServerListExport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class TestExportFile : public QObject
{
    Q_OBJECT
private slots:
    void aWritableFileInAReadOnlyFolderIsReplaced();
    void aFailedWriteNamesTheCauseAndKeepsTheOldFile();
};

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the write as a user who may not create files in the folder: as an unprivileged child
// when the test runs as root (root may create files anywhere), in this process otherwise.
// Returns the error's message, empty when the write succeeded.
QString writeAsUnprivilegedUser(const QString &path, const QString &text)
{
    if (::geteuid() != 0) {
        try {
            writeServerListFile(path, text);
            return {};
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        try {
            writeServerListFile(path, text);
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString()
                                                         : QStringLiteral("the child failed: %1").arg(status);
}

} // namespace

void TestExportFile::aWritableFileInAReadOnlyFolderIsReplaced()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Serverlist.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and longer list than the new one\r\n");
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther));

    const QString error = writeAsUnprivilegedUser(path, QStringLiteral("Servers"));

    QFile::setPermissions(folder.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(contentOf(path), QByteArray("Servers\r\n"));
}

void TestExportFile::aFailedWriteNamesTheCauseAndKeepsTheOldFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Serverlist.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old list\r\n");
    }

    // A file size limit fails the write as a full disk would, with the system's own reason.
    struct rlimit previous = {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {64 * 1024, previous.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        writeServerListFile(path, QString(1024 * 1024, QLatin1Char('x')));
    } catch (const FileWriteError &error) {
        message = QString::fromUtf8(error.what());
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(message, QStringLiteral("Cannot write %1: File too large").arg(path));
    QCOMPARE(contentOf(path), QByteArray("the old list\r\n"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Serverlist.txt")});
}

QTEST_GUILESS_MAIN(TestExportFile)
#include "tst_exportfile.moc"
