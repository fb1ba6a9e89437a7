// Writing the export file, both as the export writes it while reading the inventory and from a
// list built first: the folder may refuse what the file allows, and a write that fails names the
// system's reason and keeps the old file.

#include "TempInventory.h"

#include "db/Database.h"
#include "db/SqliteServerStore.h"
#include "export/ServerListExport.h"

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
    void aWritableFileInAReadOnlyFolderIsReplaced_data();
    void aWritableFileInAReadOnlyFolderIsReplaced();
    void aFailedWriteNamesTheCauseAndKeepsTheOldFile_data();
    void aFailedWriteNamesTheCauseAndKeepsTheOldFile();
};

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The two ways the list reaches its file.
enum class Way
{
    WhileReading, // the export, writing the list as it reads the inventory
    BuiltFirst,   // a list built in full, then written
};

// Writes the inventory in the working folder to path; throws what the writing throws.
void writeList(Way way, const QString &path)
{
    db::Connection connection;
    db::SqliteServerStore store(connection);
    if (way == Way::WhileReading)
        exportServerList(store, path);
    else
        writeServerListFile(path, buildServerListText(store));
}

// The file the list gives, read the way the export does not write it.
QByteArray expectedFile()
{
    db::Connection connection;
    db::SqliteServerStore store(connection);
    return (buildServerListText(store) + QStringLiteral("\r\n")).toUtf8();
}

// Runs the write as a user who may not create files in the folder: as an unprivileged child
// when the test runs as root (root may create files anywhere), in this process otherwise.
// Returns the error's message, empty when the write succeeded.
QString writeAsUnprivilegedUser(Way way, const QString &path)
{
    if (::geteuid() != 0) {
        try {
            writeList(way, path);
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
            writeList(way, path);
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

void TestExportFile::aWritableFileInAReadOnlyFolderIsReplaced_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<bool>("unreadableLast");
    QTest::newRow("the export, writing as it reads, replaces the file's content")
        << int(Way::WhileReading) << false;
    QTest::newRow("a list built first, then written, replaces the file's content")
        << int(Way::BuiltFirst) << false;
    QTest::newRow("a value that cannot be read far down the list leaves the file as it was")
        << int(Way::WhileReading) << true;
}

void TestExportFile::aWritableFileInAReadOnlyFolderIsReplaced()
{
    QFETCH(int, way);
    QFETCH(bool, unreadableLast);
    testsupport::TempInventory inventory;
    inventory.addService(inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example")),
                         QStringLiteral("ssh"), QStringLiteral("22"));
    // Far more than one block of the list before a nickname stored as binary data, which sorts
    // after every text.
    if (unreadableLast)
        inventory.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                           " INSERT INTO servers (Nickname, Comment) SELECT printf('server %04d', i), "
                           "printf('%.300c', 'x') FROM n;"
                           "INSERT INTO servers (Nickname) VALUES (X'7A7A')"));
    // An unprivileged user may read the inventory, but not make files beside the list.
    QVERIFY(QFile::setPermissions(inventory.dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(inventory.dbPath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Serverlist.txt"));
    const QByteArray oldContent = QByteArray(4096, 'o') + "\r\nan older and longer list than the new one\r\n";
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldContent);
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther));
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther));

    const QString error = writeAsUnprivilegedUser(Way(way), path);

    QFile::setPermissions(folder.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (unreadableLast) {
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentOf(path), oldContent);
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(contentOf(path), expectedFile());
    }
}

void TestExportFile::aFailedWriteNamesTheCauseAndKeepsTheOldFile_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<bool>("folderTakesFiles");
    QTest::newRow("the export, writing as it reads, beside the old file") << int(Way::WhileReading) << true;
    QTest::newRow("a list built first, then written, beside the old file") << int(Way::BuiltFirst) << true;
    QTest::newRow("the export over the old file's content, in a folder that takes no new file")
        << int(Way::WhileReading) << false;
    QTest::newRow("a list built first, then written over the old file's content, in a folder that takes no "
                  "new file")
        << int(Way::BuiltFirst) << false;
}

void TestExportFile::aFailedWriteNamesTheCauseAndKeepsTheOldFile()
{
    QFETCH(int, way);
    QFETCH(bool, folderTakesFiles);
    testsupport::TempInventory inventory;
    // A list of about a megabyte.
    inventory.exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                       " INSERT INTO servers (Nickname, Comment) SELECT printf('server %04d', i),"
                       " printf('%.300c', 'x') FROM n"));
    QVERIFY(QFile::setPermissions(inventory.dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(inventory.dbPath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Serverlist.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old list\r\n");
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther));
    // Any user may write the file; the folder takes new files from its owner alone, or from no
    // one.
    QVERIFY(QFile::setPermissions(folder.path(),
                                  (folderTakesFiles ? QFileDevice::WriteOwner : QFileDevice::Permissions()) |
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther));

    // In a child, as a full disk would fail it: a file size limit, with the system's own reason.
    // Where the folder is to take no new file, a child running as root (who may make files
    // anywhere) becomes another user.
    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (!folderTakesFiles) {
            const uid_t nobody = 65534;
            if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(3);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            ::_exit(4);
        QByteArray message;
        try {
            writeList(Way(way), path);
        } catch (const FileWriteError &error) {
            message = error.what();
        } catch (const std::exception &error) {
            message = QByteArray("not a write error: ") + error.what();
        }
        if (::write(channel[1], message.constData(), size_t(message.size())) != message.size())
            ::_exit(5);
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray message;
    char piece[512];
    for (ssize_t got; (got = ::read(channel[0], piece, sizeof piece)) > 0;)
        message.append(piece, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QFile::setPermissions(folder.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));

    QCOMPARE(QString::fromUtf8(message), QStringLiteral("Cannot write %1: File too large").arg(path));
    QCOMPARE(contentOf(path), QByteArray("the old list\r\n"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Serverlist.txt")});
}

QTEST_GUILESS_MAIN(TestExportFile)
#include "tst_exportfile.moc"
