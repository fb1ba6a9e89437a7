// rackmere-cli sharing the file: a backup while another program writes is one consistent
// snapshot, dated copies in a folder are pruned to the newest, and a file held by the window or
// another program is told as such and left alone.

#include "../support/TempInventory.h"
#include "CliProcess.h"
#include "OtherProgram.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// Compared with the whole of standard error, the final newline included, so a further warning
// beside this line fails the test as well.
const QString busyMessage = u"Rackmere.db is in use by another program (is Rackmere open?).\n"_s;

// The file's modification time in nanoseconds, read with stat only.
qint64 modifiedNs(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The seconds are widened to qint64 before the multiplication: 1700000000 seconds become
    // 1700000000000000000 ns, well within 64 bits. A failed stat gives -1, which no present-day
    // file time equals.
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

} // namespace

// Each test builds its own TempInventory and hands the command relative names such as copy-0.db,
// then looks for the results under folder.path(), so the tests depend on the processes working
// inside that temporary folder.
class TestCliSharing : public QObject
{
    Q_OBJECT
private slots:
    void backupIsConsistentWhileAnotherProgramWrites();
    void backupIntoAFolderKeepsTheNewest();
    void busyFileIsToldAndLeftAlone_data();
    void busyFileIsToldAndLeftAlone();
    void readingLeavesTheFileAsItWas_data();
    void readingLeavesTheFileAsItWas();
};

// A writer thread with its own SQLite connection keeps committing while four backups run one after
// another. Only when the writer has ended are the copies examined, first with the check command
// and then by comparing the generation marks inside each one.
void TestCliSharing::backupIsConsistentWhileAnotherProgramWrites()
{
    TempInventory folder;
    addSample(folder);
    // The other program rewrites one server's 300 services again and again, each time with a
    // new generation in the server's comment and in every service's.
    std::atomic<bool> stop{false};
    // Counted by the writer and read by the test's loop, hence atomic. It rises only after a
    // COMMIT has succeeded, so it measures generations that a backup can really meet.
    std::atomic<int> commits{0};
    std::thread writer([&] {
        sqlite3 *db = nullptr;
        sqlite3_open(folder.dbPath().toUtf8().constData(), &db);
        // A backup may hold a lock when the writer wants its own; the writer then waits up to 20
        // seconds instead of failing at once.
        sqlite3_busy_timeout(db, 20000);
        for (int generation = 1; !stop; ++generation) {
            // Everything lies in one transaction, so a reader sees a generation whole or not at
            // all: at generation 7 the server and its 300 services all say 'gen 7'. A copy pieced
            // together from two moments would show two different marks.
            const QByteArray sql =
                "BEGIN IMMEDIATE; UPDATE servers SET Comment = 'gen " + QByteArray::number(generation) +
                "' WHERE id = 1; DELETE FROM services WHERE Server = 1; "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                "INSERT INTO services (Name, Port, Comment, Server) SELECT 'svc ' || i, i, 'gen " +
                QByteArray::number(generation) + "', 1 FROM n; COMMIT;";
            // sqlite3_exec stops at the first statement that fails, which can leave the
            // transaction open. The rollback ends it, since the next round's BEGIN would otherwise
            // be refused inside it.
            if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
                ++commits;
            else
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            QThread::msleep(2);
        }
        sqlite3_close(db);
    });
    QList<CliResult> results;
    QStringList copies;
    for (int i = 0; i < 4; ++i) {
        // Backup 0 waits for 3 commits, backup 1 for 6, backup 2 for 9 and backup 3 for 12, so the
        // writer is known to be active and new generations lie between the copies.
        while (commits < 3 * (i + 1))
            QThread::msleep(5);
        copies << u"copy-%1.db"_s.arg(i);
        results << runCli({u"backup"_s, copies.back()});
    }
    // The writer is stopped and joined before the first QVERIFY. A failing check returns from the
    // function, and destroying a std::thread that is still joinable would terminate the whole test
    // program.
    stop = true;
    writer.join();

    for (qsizetype i = 0; i < copies.size(); ++i) {
        QVERIFY2(results[i].exitCode == 0, results[i].described());
        QCOMPARE(results[i].outText(), copies[i] + u'\n');
        const CliResult check = runCli({u"check"_s, u"-f"_s, copies[i]});
        QVERIFY2(check.exitCode == 0, check.described());
        // One generation throughout: the server's comment and all 300 services agree.
        const QString path = folder.path(copies[i]);
        const QString generation = rowsOf(path, u"SELECT Comment FROM servers WHERE id = 1"_s).value(0);
        QVERIFY(generation.startsWith(u"gen "_s));
        // Equal minimum and maximum mean that all the comments are the same. For 'gen 7' the
        // expected row is "300|gen 7|gen 7", as arg() fills in both places marked %1.
        QCOMPARE(
            rowsOf(path, u"SELECT count(*), min(Comment), max(Comment) FROM services WHERE Server = 1"_s),
            QStringList{u"300|%1|%1"_s.arg(generation)});
    }
    // The last backup started at 12 commits or more; a higher total shows that the writer still
    // got its changes in from then on.
    QVERIFY(commits > 12);
}

void TestCliSharing::backupIntoAFolderKeepsTheNewest()
{
    TempInventory folder;
    addSample(folder);
    QDir backups(folder.path(u"backups"_s));
    QVERIFY(QDir().mkpath(backups.path()));
    // Near misses for the pruning: a dated name with another beginning, a file of another kind,
    // and the right beginning without a date. All three must outlive it.
    const QStringList untouched{u"Other-2019-01-01-000000.db"_s, u"notes.txt"_s, u"Rackmere-old.db"_s};
    for (const QString &name :
         untouched + QStringList{u"Rackmere-2020-01-01-000000.db"_s, u"Rackmere-2021-06-01-120000.db"_s,
                                 u"Rackmere-2021-06-01-120000-2.db"_s}) {
        QFile file(backups.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Three dated files exist and two more are made with --keep 2, so just the two new ones may
    // remain beside the untouched three. Both runs can fall within one second, yet two names are
    // expected, so the second copy needs a name of its own.
    QStringList made;
    for (int i = 0; i < 2; ++i) {
        const CliResult result = runCli({u"backup"_s, u"backups"_s, u"--keep"_s, u"2"_s});
        QVERIFY2(result.exitCode == 0, result.described());
        const QString path = result.outText().trimmed();
        QVERIFY2(QFileInfo(path).fileName().startsWith(u"Rackmere-20"_s), qPrintable(path));
        QCOMPARE(QFileInfo(path).absolutePath(), backups.absolutePath());
        QCOMPARE(runCli({u"check"_s, u"-f"_s, path}).exitCode, 0);
        made << QFileInfo(path).fileName();
    }
    QStringList expected = untouched + made;
    expected.sort();
    // Hidden files are listed too, so a temporary dot file left behind by a backup would show up
    // here as an extra entry.
    QCOMPARE(backups.entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

    // A folder named with a trailing slash is made; a file that exists is never replaced.
    QCOMPARE(runCli({u"backup"_s, u"new/deeper/"_s, u"--keep"_s, u"1"_s}).exitCode, 0);
    QCOMPARE(QDir(folder.path(u"new/deeper"_s)).entryList(QDir::Files).size(), 1);
    const CliResult taken = runCli({u"backup"_s, u"backups/notes.txt"_s});
    QCOMPARE(taken.exitCode, 1);
    QVERIFY2(taken.errText().contains(u"already exists"_s), taken.described());
    QCOMPARE(QFileInfo(backups.filePath(u"notes.txt"_s)).size(), 0);
}

// Eight commands, each against two kinds of holder, give 16 rows. They cover reading, writing and
// exporting, because all of them must report a busy file in the same way.
void TestCliSharing::busyFileIsToldAndLeftAlone_data()
{
    QTest::addColumn<bool>("window"); // the window's kind of connection after a save; else the sqlite3 shell
    QTest::addColumn<QStringList>("arguments");

    const QList<QPair<QString, QStringList>> commands{
        {u"list"_s, {u"list"_s}},
        {u"show"_s, {u"show"_s, u"alpha"_s}},
        {u"a JSON export"_s, {u"export"_s, u"--format"_s, u"json"_s, u"-o"_s, u"out.json"_s}},
        {u"the text export"_s, {u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"out.txt"_s}},
        {u"an import"_s, {u"import"_s, u"--format"_s, u"csv"_s, u"in.csv"_s}},
        {u"a backup"_s, {u"backup"_s, u"out.db"_s}},
        {u"check"_s, {u"check"_s}},
        {u"optimize"_s, {u"optimize"_s}},
    };
    for (const auto &[name, arguments] : commands) {
        QTest::addRow("%s while the sqlite3 shell holds the file", qPrintable(name)) << false << arguments;
        QTest::addRow("%s while the window holds the file", qPrintable(name)) << true << arguments;
    }
}

void TestCliSharing::busyFileIsToldAndLeftAlone()
{
    QFETCH(bool, window);
    QFETCH(QStringList, arguments);
    TempInventory folder;
    addSample(folder);
    // A valid file with one new server, its other five fields empty, so that the import has
    // nothing to complain of but the lock.
    QFile input(folder.path(u"in.csv"_s));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write("nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\nnew,,,,,\r\n");
    input.close();

    // Declared outside the branches so that whichever holder is made keeps its lock until the test
    // ends, through the command and the comparisons after it.
    std::unique_ptr<OtherProgram> shell;
    std::unique_ptr<db::Connection> windowConnection;
    if (window) {
        // The window's connection keeps the file to itself once it has saved.
        windowConnection = std::make_unique<db::Connection>(folder.dbPath());
        windowConnection->execute(db::sql::UpdateServer,
                                  {u"alpha"_s, u""_s, u""_s, u""_s, u""_s, u"saved"_s, qint64(2)});
    } else {
        shell = std::make_unique<OtherProgram>(folder.dbPath());
        QVERIFY(shell->started());
        // The transaction is left open on purpose: in rollback-journal mode an exclusive lock
        // keeps other connections even from reading.
        QCOMPARE(shell->run("BEGIN EXCLUSIVE; UPDATE servers SET Comment = 'held' WHERE id = 2;"), QString());
    }
    // In the window rows this very process holds the locks. POSIX drops a process's locks on a
    // file when it closes any descriptor of that file, so a plain read here could let the command
    // in.
    const QByteArray before = bytesReadElsewhere(folder.dbPath());
    QVERIFY(!before.isEmpty());

    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == 3, result.described());
    QCOMPARE(result.errText(), busyMessage);
    QVERIFY(result.out.isEmpty());
    QCOMPARE(bytesReadElsewhere(folder.dbPath()), before);
    for (const QString &output : {u"out.json"_s, u"out.txt"_s, u"out.db"_s})
        QVERIFY2(!QFileInfo::exists(folder.path(output)), qPrintable(output));
}

void TestCliSharing::readingLeavesTheFileAsItWas_data()
{
    QTest::addColumn<QString>("file"); // how the inventory is kept
    QTest::addColumn<QStringList>("arguments");

    const QList<QPair<QString, QStringList>> commands{
        {u"list"_s, {u"list"_s}},
        {u"show"_s, {u"show"_s, u"alpha"_s}},
        {u"check"_s, {u"check"_s}},
        {u"a JSON export"_s, {u"export"_s, u"--format"_s, u"json"_s}},
        {u"the text export"_s, {u"export"_s, u"--format"_s, u"text"_s}},
        {u"a CSV export"_s, {u"export"_s, u"--format"_s, u"csv"_s}},
    };
    for (const auto &[name, arguments] : commands) {
        QTest::addRow("%s of a WAL file keeps its journal mode and time", qPrintable(name))
            << u"wal"_s << arguments;
        QTest::addRow("%s of a WAL file the user may only read", qPrintable(name))
            << u"wal, read-only"_s << arguments;
        QTest::addRow("%s of a file the user may only read", qPrintable(name)) << u"read-only"_s << arguments;
    }
    QTest::newRow("list of a file left in the middle of a write reads it as it was before")
        << u"journal"_s << QStringList{u"list"_s};
}

// The kind of file is matched by its beginning and its end, so "wal, read-only" goes through both
// preparations. The state to compare with is taken after all of them, just before the command
// runs.
void TestCliSharing::readingLeavesTheFileAsItWas()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    TempInventory folder;
    addSample(folder);
    if (file.startsWith(u"wal"_s))
        QCOMPARE(folder.rows(u"PRAGMA journal_mode = WAL"_s), QStringList{u"wal"_s});
    if (file == QLatin1String("journal")) {
        // A writer killed half-way through a transaction that spilled changed pages into the file:
        // the sqlite3 shell ends itself with SIGKILL.
        QProcess writer;
        writer.start(u"sqlite3"_s, {u"-batch"_s, u"Rackmere.db"_s});
        if (!writer.waitForStarted(10000))
            QSKIP("The sqlite3 shell is needed (scripts/install-deps installs it).");
        // With a cache of one page, 2000 names of 1000 hex digits each, about 2 MB, overflow into
        // the database file before any commit. The .system command runs in a child shell whose
        // parent is sqlite3, so $PPID names the process to kill.
        writer.write("PRAGMA cache_size = 1;\nBEGIN;\nUPDATE servers SET Nickname = 'changed';\n"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)\n"
                     "INSERT INTO servers (Nickname) SELECT hex(randomblob(500)) FROM n;\n"
                     ".system kill -9 $PPID\n");
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        // A journal with content is what tells the next reader to roll back; without it the row
        // would test an ordinary file.
        QVERIFY(QFileInfo(folder.path(u"Rackmere.db-journal"_s)).size() > 0);
    }
    const QString expectedList = u"Zeta\nalpha\nweb-01\n"_s;
    QStringList runner;
    if (file.endsWith(u"read-only"_s)) {
        QVERIFY(QFile::setPermissions(folder.dbPath(), QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup |
                                                           QFile::ReadOther));
        if (::geteuid() == 0) {
            // Root may write any file: the command runs as nobody, in a folder anyone may write,
            // as a user's own folder beside a file they may only read.
            QVERIFY(QFile::setPermissions(folder.dir(), QFile::Permissions(0x7777)));
            runner = {u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
            // Tried first with the harmless command true, so that a missing setpriv or a forbidden
            // change of user skips the row instead of looking like a failure of the command under
            // test.
            QProcess probe;
            probe.start(runner.front(), runner.mid(1) + QStringList{u"true"_s});
            if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
                QSKIP("setpriv cannot run a command as nobody here.");
        }
    }
    const QByteArray before = folder.fileBytes();
    const qint64 modified = modifiedNs(folder.dbPath());

    CliResult result;
    if (runner.isEmpty()) {
        result = runCli(arguments);
    } else {
        QProcess process;
        process.start(runner.front(), runner.mid(1) + QStringList{cliProgram()} + arguments);
        result = finishProcess(process);
    }
    QVERIFY2(result.exitCode == 0, result.described());
    QVERIFY2(result.err.isEmpty(), result.described());
    QVERIFY(!result.out.isEmpty());
    if (arguments.front() == QLatin1String("list"))
        QCOMPARE(result.outText(), expectedList);
    if (file == QLatin1String("journal")) {
        // Rolled back: the file is what it was before the write began.
        QCOMPARE(folder.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"3"_s});
        // Rolling back has to write to the file, so its bytes and time rightly differ from those
        // taken while it was half-written.
        return;
    }
    QCOMPARE(folder.fileBytes(), before);
    QCOMPARE(modifiedNs(folder.dbPath()), modified);
    // Bytes 18 and 19 of an SQLite header are the write and read format versions, and 2 means WAL.
    // This proves that the file was in WAL mode to begin with, and the equal bytes above carry
    // that over to the end.
    if (file.startsWith(u"wal"_s))
        QCOMPARE(before.mid(18, 2), QByteArray("\x02\x02"));
}

QTEST_GUILESS_MAIN(TestCliSharing)
#include "tst_clisharing.moc"
