// rackmere-cli backup and restore as a person or a script meets them: the new copy survives a
// change of time zone, a source that is no sound inventory is never copied, leftovers of a
// killed backup go, a destination that cannot be written has its own status, and a restore
// checks the copy, leaves an open inventory alone and keeps the one it replaces.

#include "../support/TempInventory.h"
#include "CliProcess.h"
#include "OtherProgram.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const QString busyMessage = u"Rackmere.db is in use by another program (is Rackmere open?).\n"_s;
// Matches Rackmere-2026-12-15T143012Z.db and, with a number added,
// Rackmere-2026-12-15T143012Z-2.db. A name that ends in -replaced.db does not match.
const QRegularExpression datedName(u"^Rackmere-\\d{4}-\\d\\d-\\d\\dT\\d{6}Z(-\\d+)?\\.db$"_s);

// The real rackmere-cli in the working folder, in time zone zone (when given) and, with
// fileSizeLimit, unable to make any file larger: a disk that fills up, told by the system as
// "File too large" rather than by a signal (unless signalAsStarted, when the program gets the
// signal's default, as a shell with "ulimit -f" starts it).
CliResult runCliWith(const QStringList &arguments, const QByteArray &zone, qint64 fileSizeLimit = -1,
                     bool signalAsStarted = false)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!zone.isEmpty())
        environment.insert(u"TZ"_s, QString::fromLatin1(zone));
    process.setProcessEnvironment(environment);
    if (fileSizeLimit >= 0) {
        // Runs in the child between fork and exec, so the limit and the signal's setting touch the
        // started program and not the test itself. Both outlast the exec.
        process.setChildProcessModifier([fileSizeLimit, signalAsStarted] {
            std::signal(SIGXFSZ, signalAsStarted ? SIG_DFL : SIG_IGN);
            // The soft and the hard limit are the same, so an ordinary user's program cannot raise
            // its own limit again.
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(cliProgram(), arguments);
    return finishProcess(process);
}

QStringList filesIn(const QString &folder)
{
    // Hidden files are listed too, so a temporary file left behind shows up in every comparison
    // with this list. Folders are not listed, and a folder that does not exist gives an empty
    // list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList hiddenIn(const QString &folder)
{
    return filesIn(folder).filter(QRegularExpression(u"^\\."_s));
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be read apart from one of 0 bytes, so two failed reads
    // are visible in a failing comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // In a helper, a failed QVERIFY or QCOMPARE records the failure but returns from the helper
    // only; the test that called it goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A few hundred servers with long comments: a file of some hundred kilobytes.
void addManyServers(const TempInventory &folder)
{
    // 400 rows with a comment of 500 characters each make about 200,000 bytes of comments alone,
    // well above the file size limit of 65536 bytes that the tests set. The same bulk gives the
    // "damaged" kind pages to overwrite.
    folder.exec(
        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO servers (Nickname, Comment) SELECT 'server ' || i, printf('%.500c', 'x') FROM n;"_s);
}

void execOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // sqlite3_open() makes the file when there is none, which the "other" kind of spoil() relies
    // on after it has removed the inventory.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Turns the inventory at path into what kind names; every kind is no sound inventory.
void spoil(const QString &path, const QString &kind)
{
    if (kind == u"empty"_s) {
        writeBytes(path, {});
    } else if (kind == u"text"_s) {
        // 15 bytes repeated 300 times make 4500 bytes, so the file is refused for what it holds
        // and not for being short.
        writeBytes(path, QByteArray("not a database\n").repeated(300));
    } else if (kind == u"other"_s) {
        QVERIFY(QFile::remove(path));
        // A sound SQLite file with none of the inventory's tables, so only a look at the schema
        // can tell it from an inventory.
        execOn(path, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('hello');");
    } else if (kind == u"noservices"_s) {
        execOn(path, "DROP TABLE services");
    } else if (kind == u"fifo"_s) {
        QVERIFY(QFile::remove(path));
        // Opening a pipe for reading waits for a writer, and bytesOf() would wait as well. This
        // kind is therefore kept out of addUnsoundRows(), whose rows also serve a test that reads
        // the spoilt file.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"nocomment"_s) {
        execOn(path, "ALTER TABLE servers DROP COLUMN Comment");
    } else if (kind == u"orphan"_s) {
        // SQLite does not enforce foreign keys on a new connection unless told to, so this service
        // can name server 99999, which does not exist.
        execOn(path, "INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', '', 99999)");
    } else if (kind == u"nullnickname"_s) {
        // Rebuilds servers with a Nickname column that accepts NULL, then clears the nickname of
        // row 1. INSERT ... SELECT * copies by position, so the columns must stand in the same
        // order as in the real table.
        execOn(path,
               "CREATE TABLE loose (id INTEGER PRIMARY KEY AUTOINCREMENT, Nickname TEXT, PrimaryDomain "
               "TEXT, IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT); INSERT INTO loose SELECT * "
               "FROM servers; DROP TABLE servers; ALTER TABLE loose RENAME TO servers; "
               "UPDATE servers SET Nickname = NULL WHERE id = 1");
    } else if (kind == u"blobnickname"_s) {
        // A blob stays a blob in a text column, so the value is there but is not text.
        execOn(path, "UPDATE servers SET Nickname = x'00ff' WHERE id = 1");
    } else if (kind == u"version2"_s) {
        execOn(path, "UPDATE meta SET schema_ver = 2");
    } else if (kind == u"damaged"_s) {
        // Garbage over the middle of the servers' pages.
        QFile file(path);
        // ReadWrite keeps the content, where WriteOnly alone would cut the file to nothing.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file must be larger than 65536 bytes, so addManyServers() has to run before this
        // kind is used.
        QVERIFY(file.size() > 16 * 4096);
        // The garbage covers the bytes from 32968 up to 34968. With pages of 4096 bytes that lies
        // inside the ninth page, and the file's header on the first page stays whole.
        QVERIFY(file.seek(8 * 4096 + 200));
        file.write(QByteArray(2000, '\xA5'));
    } else {
        // Catches a data row whose kind has no branch here, which would otherwise leave the
        // inventory sound.
        QFAIL("unknown kind");
    }
}

void addUnsoundRows()
{
    // Shared by the backup and the restore tests, which put their own opening words before the
    // reason. The second column is part of a regular expression, hence the escaped brackets.
    QTest::newRow("a file of 0 bytes") << u"empty"_s << u"it is empty \\(0 bytes\\)"_s;
    QTest::newRow("a file of text") << u"text"_s << u"it is not an SQLite database"_s;
    QTest::newRow("another program's database")
        << u"other"_s
        << u"it is no Rackmere inventory \\(it has none of the tables meta, servers and services\\)"_s;
    QTest::newRow("an inventory without its services")
        << u"noservices"_s << u"it is no Rackmere inventory \\(the table services is missing\\)"_s;
    QTest::newRow("an inventory without the servers' Comment column")
        << u"nocomment"_s << u"it is no Rackmere inventory \\(the table servers has no column Comment\\)"_s;
    QTest::newRow("an inventory with a service of no server")
        << u"orphan"_s
        << u"it failed the foreign key check \\(1 services rows name a row of servers that does not exist"_s;
    QTest::newRow("an inventory with a server of no nickname")
        << u"nullnickname"_s << u"its values cannot be read \\(1 servers have no nickname of text"_s;
    QTest::newRow("an inventory with a nickname of binary data")
        << u"blobnickname"_s << u"its values cannot be read \\(1 servers have no nickname of text"_s;
    QTest::newRow("an inventory of schema version 2")
        << u"version2"_s << u"it has schema version 2; this program reads version 1"_s;
    // Garbage can surface as a failed check or as an error while reading, so either wording is
    // accepted.
    QTest::newRow("a damaged inventory")
        << u"damaged"_s << u"it (failed the integrity check|is damaged) \\("_s;
}

qint64 modifiedNs(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // In nanoseconds, so that a write within the same second still shows: 5 seconds and 20
    // nanoseconds give 5000000020. A file that cannot be examined gives -1.
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Leaves the inventory in write-ahead-log mode with its last server only in the log, as a
// program that crashed leaves it: the files are copied aside while the writer has them open.
void leaveServerInTheLog(const TempInventory &folder)
{
    const QStringList suffixes{QString(), u"-wal"_s, u"-shm"_s};
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(folder.dbPath().toUtf8().constData(), &db), SQLITE_OK);
    // Without automatic checkpoints the new row stays in the log and is not moved into the main
    // file.
    QCOMPARE(sqlite3_exec(db,
                          "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                          "INSERT INTO servers (Nickname) VALUES ('only in the log');",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Must happen before the close below: the last connection to close moves the log into the
    // database and deletes it.
    for (const QString &suffix : suffixes)
        QVERIFY(QFile::copy(folder.dbPath() + suffix, folder.path(u"crashed"_s + suffix)));
    sqlite3_close(db);
    for (const QString &suffix : suffixes) {
        // The result is not checked, because the close has normally deleted the log and its index
        // already; the rename after it needs the name to be free.
        QFile::remove(folder.dbPath() + suffix);
        QVERIFY(QFile::rename(folder.path(u"crashed"_s + suffix), folder.dbPath() + suffix));
    }
}

} // namespace

// Each test builds its own TempInventory, which is also the working folder, so relative names such
// as backups/ and saved.db belong to that test alone. A slot whose name ends in _data supplies the
// rows for the slot of the same name. The program runs as a separate process and is judged by its
// exit status, its output and the files it leaves.
class TestCliBackup : public QObject
{
    Q_OBJECT
private slots:
    void newCopySurvivesAChangeOfTimeZone();
    void unsoundSourceIsNotBackedUp_data();
    void unsoundSourceIsNotBackedUp();
    void leftoversOfKilledBackupsAreRemoved();
    void leftoversOfKilledRestoresAreRemoved();
    void leftoversOfKilledCopiesAreRemoved();
    void fullDiskNamesTheDestination_data();
    void fullDiskNamesTheDestination();
    void fileSizeLimitIsToldByEveryWriter_data();
    void fileSizeLimitIsToldByEveryWriter();
    void unwritableDestinationHasItsOwnStatus_data();
    void unwritableDestinationHasItsOwnStatus();
    void restoreReplacesAndKeepsTheReplaced_data();
    void restoreReplacesAndKeepsTheReplaced();
    void restoreRefusesAnUnsoundBackup_data();
    void restoreRefusesAnUnsoundBackup();
    void restoreRefusesWhileTheInventoryIsOpen_data();
    void restoreRefusesWhileTheInventoryIsOpen();
    void restoreKeepsAnUnsoundInventoryByteForByte_data();
    void restoreKeepsAnUnsoundInventoryByteForByte();
    void restoreLeavesNoWriteAheadLogBehind();
    void backupLeavesTheInventoryAsItWas_data();
    void backupLeavesTheInventoryAsItWas();
};

void TestCliBackup::newCopySurvivesAChangeOfTimeZone()
{
    TempInventory folder;
    addSample(folder);
    // From Tokyo to New York the local clock goes back 14 hours, as it goes back one in the
    // autumn: names in local time would put the new copy first to go.
    QStringList made;
    for (const QByteArray zone : {"Asia/Tokyo", "America/New_York"}) {
        // With --keep 1 the second run has to choose between its own copy and the first one, so
        // the folder must hold exactly the copy just made, whatever the zone.
        const CliResult result = runCliWith({u"backup"_s, u"backups/"_s, u"--keep"_s, u"1"_s}, zone);
        QVERIFY2(result.exitCode == 0, result.described());
        const QString path = result.outText().trimmed();
        QVERIFY2(QFileInfo::exists(path), result.described());
        made << QFileInfo(path).fileName();
        QCOMPARE(filesIn(u"backups"_s), QStringList{made.back()});
        QVERIFY2(datedName.match(made.back()).hasMatch(), qPrintable(made.back()));
    }
    const CliResult third = runCliWith({u"backup"_s, u"backups/"_s, u"--keep"_s, u"2"_s}, "Asia/Tokyo");
    QVERIFY2(third.exitCode == 0, third.described());
    // With --keep 2 the copy from the second run and the new one stay. They are sorted because
    // filesIn() lists by name, not by the time of making.
    QStringList expected{made.back(), QFileInfo(third.outText().trimmed()).fileName()};
    expected.sort();
    QCOMPARE(filesIn(u"backups"_s), expected);
}

void TestCliBackup::unsoundSourceIsNotBackedUp_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    addUnsoundRows();
}

void TestCliBackup::unsoundSourceIsNotBackedUp()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TempInventory folder;
    addSample(folder);
    addManyServers(folder);
    // A sound copy is made first, so that there is something which a rotation with --keep 1 could
    // wrongly delete.
    const CliResult good = runCli({u"backup"_s, u"backups/"_s});
    QVERIFY2(good.exitCode == 0, good.described());
    const QStringList before = filesIn(u"backups"_s);
    const QByteArray goodCopy = bytesOf(good.outText().trimmed());
    spoil(folder.dbPath(), kind);
    const QByteArray spoilt = bytesOf(folder.dbPath());

    const QRegularExpression told(u"^Rackmere\\.db is not backed up: %1"_s.arg(reason));
    // Tries both forms of destination, a folder with rotation and a single file, since neither may
    // get a copy of a spoilt source.
    for (const QStringList &arguments : {QStringList{u"backup"_s, u"backups"_s, u"--keep"_s, u"1"_s},
                                         QStringList{u"backup"_s, u"copy.db"_s}}) {
        const CliResult result = runCli(arguments);
        QVERIFY2(result.exitCode == 3, result.described());
        QVERIFY2(told.match(result.errText()).hasMatch(), result.described());
        QVERIFY(result.out.isEmpty());
    }
    // The good copy is still there, whole; nothing else was made, the source was left alone.
    QCOMPARE(filesIn(u"backups"_s), before);
    QCOMPARE(bytesOf(good.outText().trimmed()), goodCopy);
    // The single-file run would have shown here as copy.db or as a hidden temporary file.
    QCOMPARE(filesIn(folder.dir()), QStringList{u"Rackmere.db"_s});
    QCOMPARE(bytesOf(folder.dbPath()), spoilt);
}

void TestCliBackup::leftoversOfKilledBackupsAreRemoved()
{
    TempInventory folder;
    addSample(folder);
    QVERIFY(QDir().mkpath(u"backups"_s));
    // Names of unfinished copies: a dot, the dated name of the copy, a dot and six characters,
    // with -journal or -wal added for SQLite's companions. Another form of the date and the
    // -replaced ending count as well.
    const QStringList ours{
        u".Rackmere-2026-12-15T143012Z.db.AbC123"_s, u".Rackmere-2026-12-15T143012Z.db.AbC123-journal"_s,
        u".Rackmere-2026-12-15T143012Z-2.db.x9Y8z7-wal"_s, u".Rackmere-2025-01-01-101010-2.db.q1W2e3"_s,
        u".Rackmere-2026-12-15T143012Z-replaced.db.Zz9Zz9"_s};
    // Near misses that must stay: a name without a date, other stems with the same six characters,
    // and a leftover's name with .bak added.
    const QStringList others{u".Rackmere.db.swp"_s, u".notes.AbC123"_s,
                             u".Other-2026-12-15T143012Z.db.AbC123"_s,
                             u".Rackmere-2026-12-15T143012Z.db.AbC123.bak"_s};
    for (const QString &name : ours + others)
        writeBytes(u"backups/"_s + name, "partial");
    // One that a backup running beside this one is still making.
    const QString live = u".Rackmere-2026-12-15T150000Z.db.Live01"_s;
    writeBytes(u"backups/"_s + live, "being made");
    QFile liveFile(u"backups/"_s + live);
    QVERIFY(liveFile.open(QIODevice::ReadOnly));
    // The lock marks the file as still being made. It belongs to this open file, so the backup
    // process cannot take it as well, and it holds until liveFile is closed at the end of the
    // test.
    QCOMPARE(::flock(liveFile.handle(), LOCK_EX | LOCK_NB), 0);
    // Beside the inventory and not in backups/: these are the leftovers of a copy into copy.db,
    // for the second run below.
    writeBytes(u".copy.db.AbC123"_s, "partial");
    writeBytes(u".copy.db.AbC123-journal"_s, "partial");

    const CliResult result = runCli({u"backup"_s, u"backups/"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QStringList expected = others + QStringList{live};
    expected.sort();
    QCOMPARE(hiddenIn(u"backups"_s), expected);

    const CliResult single = runCli({u"backup"_s, u"copy.db"_s});
    QVERIFY2(single.exitCode == 0, single.described());
    // The run into copy.db has removed the unfinished file of that name together with its journal.
    QCOMPARE(filesIn(folder.dir()), (QStringList{u"Rackmere.db"_s, u"copy.db"_s}));
}

void TestCliBackup::leftoversOfKilledRestoresAreRemoved()
{
    TempInventory folder;
    addSample(folder);
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);
    QVERIFY(QDir().mkpath(u"backups"_s));
    // What a restore killed while it staged the copy beside the inventory, and while it kept
    // the replaced one, leaves.
    for (const QString &name : {u".Rackmere.db.AbC123"_s, u".Rackmere.db.AbC123-journal"_s})
        writeBytes(name, "partial");
    // The kept inventory is written in backups/, so a restore has two folders to clear: that one
    // and the inventory's own.
    writeBytes(u"backups/.Rackmere-2026-12-15T143012Z-replaced.db.Zz9Zz9"_s, "partial");
    // One that a restore running beside this one is still making, and a file of the user's.
    const QString live = u".Rackmere.db.Live01"_s;
    writeBytes(live, "being made");
    QFile liveFile(live);
    QVERIFY(liveFile.open(QIODevice::ReadOnly));
    // As in the backup test, the lock held here tells the program that another process still works
    // on the file.
    QCOMPARE(::flock(liveFile.handle(), LOCK_EX | LOCK_NB), 0);
    writeBytes(u".Rackmere.db.swp"_s, "the editor's");

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    // The locked file and the editor's stay; the latter has three characters after the last dot
    // where a leftover has six.
    QCOMPARE(hiddenIn(folder.dir()), (QStringList{u".Rackmere.db.Live01"_s, u".Rackmere.db.swp"_s}));
    QCOMPARE(hiddenIn(u"backups"_s), QStringList{});
}

void TestCliBackup::leftoversOfKilledCopiesAreRemoved()
{
    TempInventory folder;
    addSample(folder);
    // The folder a copy into new.db that was killed built it in, and one a copy running beside
    // this one still builds in.
    for (const QString &name : {u".new.db-AbC123"_s, u".new.db-Live01"_s}) {
        QVERIFY(QDir().mkdir(name));
        writeBytes(name + u"/Rackmere.db"_s, "partial");
        writeBytes(name + u"/Rackmere.db-journal"_s, "partial");
    }
    // A folder can be locked like a file, through a descriptor opened for reading. The descriptor
    // stays open until the copy has run, for closing it gives up the lock.
    const int live = ::open(".new.db-Live01", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(live >= 0);
    QCOMPARE(::flock(live, LOCK_EX | LOCK_NB), 0);
    // Starts like a leftover but ends in five characters where the leftovers have six, so it must
    // be taken for the user's own.
    QVERIFY(QDir().mkdir(u".new.db-notes"_s));

    const CliResult result = runCli({u"copy"_s, u"Rackmere.db"_s, u"new.db"_s});
    ::close(live);
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(QDir(folder.dir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{u".new.db-Live01"_s, u".new.db-notes"_s}));
}

void TestCliBackup::fullDiskNamesTheDestination_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Only the start is given, because a copy in a folder has the time of its making in its name.
    QTest::addColumn<QString>("destination"); // the start of the name told

    QTest::newRow("into a folder, with older copies to rotate")
        << QStringList{u"backup"_s, u"backups"_s, u"--keep"_s, u"1"_s} << u"backups/Rackmere-"_s;
    QTest::newRow("into a new file") << QStringList{u"backup"_s, u"copy.db"_s} << u"copy.db"_s;
    QTest::newRow("into a folder that it makes")
        << QStringList{u"backup"_s, u"new/deeper/"_s} << u"new/deeper/Rackmere-"_s;
}

void TestCliBackup::fullDiskNamesTheDestination()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, destination);
    TempInventory folder;
    addSample(folder);
    addManyServers(folder);
    const CliResult good = runCli({u"backup"_s, u"backups/"_s});
    QVERIFY2(good.exitCode == 0, good.described());
    const QByteArray goodCopy = bytesOf(good.outText().trimmed());
    // Makes sure that the copy cannot fit under the limit of 65536 bytes set below; with a smaller
    // inventory the backup would succeed and the test would show nothing.
    QVERIFY(QFileInfo(folder.dbPath()).size() > 200 * 1024);
    const QByteArray inventory = bytesOf(folder.dbPath());

    // The signal is ignored in this run, so a write beyond the limit fails with the error "File
    // too large" and the program carries on to report it.
    const CliResult result = runCliWith(arguments, {}, 64 * 1024);
    QVERIFY2(result.exitCode == 4, result.described());
    QVERIFY2(result.errText().startsWith(u"Cannot write "_s + destination), result.described());
    QVERIFY2(result.errText().contains(u": File too large."_s), result.described());
    // The source can be read without trouble, so blaming it would send the user to the wrong file.
    QVERIFY2(!result.errText().contains(u"Rackmere.db"_s), result.described());
    QVERIFY(result.out.isEmpty());
    // Nothing half-made is left, no folder made for it, the copy made before is whole.
    QCOMPARE(filesIn(u"backups"_s), QStringList{QFileInfo(good.outText().trimmed()).fileName()});
    QCOMPARE(bytesOf(good.outText().trimmed()), goodCopy);
    QCOMPARE(filesIn(folder.dir()), QStringList{u"Rackmere.db"_s});
    // Both levels made for new/deeper/ must be gone again.
    QVERIFY(!QFileInfo::exists(u"new"_s));
    QCOMPARE(bytesOf(folder.dbPath()), inventory);
}

void TestCliBackup::fileSizeLimitIsToldByEveryWriter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");

    // Status 4 stands for an output that cannot be written, as in backup and export. Status 3 is
    // expected where the file written is an inventory, or where a restore cannot keep the one it
    // replaces.
    QTest::newRow("a backup names its copy")
        << QStringList{u"backup"_s, u"copy.db"_s} << 4 << u"Cannot write copy.db: File too large."_s;
    QTest::newRow("an export names its output")
        << QStringList{u"export"_s, u"--format"_s, u"json"_s, u"-o"_s, u"out.json"_s} << 4
        << u"Cannot write out.json: File too large"_s;
    // The big inventory is the source and small.db the one to replace, so the limit is met while
    // the new content is written.
    QTest::newRow("a restore names the inventory it cannot replace")
        << QStringList{u"-f"_s, u"small.db"_s, u"restore"_s, u"Rackmere.db"_s} << 3
        << u"Cannot write small.db: File too large."_s;
    // The other way round: the source fits under the limit, but the inventory to be kept does not,
    // so the failure is in backups/.
    QTest::newRow("a restore that cannot keep the inventory it replaces has the same status")
        << QStringList{u"restore"_s, u"small.db"_s} << 3 << u"Cannot write ./backups/Rackmere-"_s;
    QTest::newRow("an import names the inventory it cannot write")
        << QStringList{u"-f"_s, u"small.db"_s, u"import"_s, u"--format"_s, u"json"_s, u"servers.json"_s} << 3
        << u"small.db: "_s;
    QTest::newRow("a copy names the inventory it cannot write")
        << QStringList{u"copy"_s, u"Rackmere.db"_s, u"copied.db"_s} << 3 << u"Cannot copy into copied.db: "_s;
}

void TestCliBackup::fileSizeLimitIsToldByEveryWriter()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempInventory folder;
    addSample(folder);
    addManyServers(folder);
    // Holds no servers, so it stays below the limit that the full inventory exceeds.
    QCOMPARE(runCli({u"create"_s, u"small.db"_s}).exitCode, 0);
    QCOMPARE(runCli({u"export"_s, u"--format"_s, u"json"_s, u"-o"_s, u"servers.json"_s}).exitCode, 0);
    // Taken after the set-up, so that any file more or less after the run is the doing of the
    // command under test.
    const QStringList files = filesIn(folder.dir());
    const QByteArray small = bytesOf(u"small.db"_s);

    // Started as a shell with "ulimit -f 64" starts it: the signal at its default.
    const CliResult result = runCliWith(arguments, {}, 64 * 1024, true);
    // Also catches a program ended by the signal: finishProcess() gives -2 for a run that did not
    // exit normally, and no row expects that.
    QVERIFY2(result.exitCode == exitCode, result.described());
    QVERIFY2(result.errText().startsWith(told), result.described());
    QCOMPARE(filesIn(folder.dir()), files);
    QCOMPARE(bytesOf(u"small.db"_s), small);
}

void TestCliBackup::unwritableDestinationHasItsOwnStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("a folder below a file")
        << QStringList{u"backup"_s, u"notes.txt/sub/"_s, u"--keep"_s, u"2"_s}
        << u"Cannot create the folder notes.txt/sub/: Not a directory.\n"_s;
    QTest::newRow("a file given as a folder")
        << QStringList{u"backup"_s, u"notes.txt/"_s}
        << u"Cannot write into notes.txt/: it is a file, not a folder.\n"_s;
    // The folder's full path is known only at run time; the test puts it in place of %1.
    QTest::newRow("a file in a folder that does not exist")
        << QStringList{u"backup"_s, u"missing/copy.db"_s}
        << u"Cannot write missing/copy.db: the folder %1/missing does not exist.\n"_s;
    // Without a newline at its end the text is only the beginning of the message, since the rest
    // holds the time.
    QTest::newRow("a folder that may not be written")
        << QStringList{u"backup"_s, u"locked/"_s} << u"Cannot write locked/Rackmere-"_s;
}

void TestCliBackup::unwritableDestinationHasItsOwnStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TempInventory folder;
    addSample(folder);
    writeBytes(u"notes.txt"_s, "notes");
    if (arguments.at(1) == u"locked/"_s) {
        if (::geteuid() == 0)
            QSKIP("root writes into any folder");
        QVERIFY(QDir().mkdir(u"locked"_s));
        // Read and enter, but no write: the folder can be found and listed, while no file can be
        // made in it.
        QVERIFY(QFile::setPermissions(u"locked"_s, QFile::ReadOwner | QFile::ExeOwner));
    }
    const CliResult result = runCli(arguments);
    // Given back before the checks, since a failing one leaves the test at once.
    if (QFileInfo::exists(u"locked"_s))
        QFile::setPermissions(u"locked"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(result.exitCode == 4, result.described());
    const QString expected = message.contains(u"%1"_s) ? message.arg(folder.dir()) : message;
    // A message that ends in a newline is compared whole, any other one as a beginning.
    QVERIFY2(expected.endsWith(u'\n') ? result.errText() == expected : result.errText().startsWith(expected),
             result.described());
    if (arguments.at(1) == u"locked/"_s)
        QVERIFY2(result.errText().endsWith(u": Permission denied.\n"_s), result.described());
    QCOMPARE(filesIn(folder.dir()), (QStringList{u"Rackmere.db"_s, u"notes.txt"_s}));
}

void TestCliBackup::restoreReplacesAndKeepsTheReplaced_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a plain file") << false;
    QTest::newRow("a link to the inventory, which stays a link") << true;
}

void TestCliBackup::restoreReplacesAndKeepsTheReplaced()
{
    QFETCH(bool, throughLink);
    TempInventory folder;
    folder.addServer(u"alpha"_s);
    QString inventory = folder.dbPath();
    if (throughLink) {
        QVERIFY(QDir().mkdir(u"real"_s));
        QVERIFY(QFile::rename(folder.dbPath(), u"real/inventory.db"_s));
        // The link's target is relative and resolves from the folder of the link, which is the
        // working folder here.
        QVERIFY(QFile::link(u"real/inventory.db"_s, folder.dbPath()));
        inventory = folder.path(u"real/inventory.db"_s);
    }
    // An unusual setting on purpose, with reading allowed to the group, so that the check below
    // can tell whether the restored file took it over.
    QVERIFY(QFile::setPermissions(inventory, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);
    // Added after the backup, so the two states differ: the restored inventory must have alpha
    // alone and the kept one alpha and beta.
    folder.exec(u"INSERT INTO servers (Nickname) VALUES ('beta')"_s);

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    const QRegularExpression told(
        u"^Restored Rackmere\\.db from saved\\.db; the inventory it replaced is kept as "
        "backups/(Rackmere-[^/]*)\\.\n$"_s);
    // The captured part is the name of the kept file, which holds the time and so has to be taken
    // from the message.
    const QRegularExpressionMatch match = told.match(result.errText());
    QVERIFY2(match.hasMatch(), result.described());
    QVERIFY(result.out.isEmpty());

    QCOMPARE(rowsOf(folder.dbPath(), u"SELECT Nickname FROM servers ORDER BY Nickname"_s),
             QStringList{u"alpha"_s});
    QCOMPARE(runCli({u"check"_s}).exitCode, 0);
    QCOMPARE(QFileInfo(folder.dbPath()).isSymLink(), throughLink);
    // The mask leaves out the owner's bits. Of the three bits that remain, only the group's
    // reading may be set.
    QCOMPARE(QFileInfo(inventory).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther),
             QFile::Permissions(QFile::ReadGroup));
    const QString kept = u"backups/"_s + match.captured(1);
    QVERIFY2(datedName.match(QFileInfo(kept).fileName()).hasMatch(), qPrintable(kept));
    QCOMPARE(rowsOf(kept, u"SELECT Nickname FROM servers ORDER BY Nickname"_s),
             (QStringList{u"alpha"_s, u"beta"_s}));
    QCOMPARE(hiddenIn(folder.dir()), QStringList{});
    // With a link the real file lies in another folder than Rackmere.db, and that folder must be
    // free of temporary files as well.
    QCOMPARE(hiddenIn(QFileInfo(inventory).absolutePath()), QStringList{});
    QCOMPARE(filesIn(u"backups"_s), QStringList{QFileInfo(kept).fileName()});
}

void TestCliBackup::restoreRefusesAnUnsoundBackup_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    addUnsoundRows();
    // These two kinds come on top of the shared rows: a file that is not there and a pipe concern
    // only the copy to be restored.
    QTest::newRow("a copy that does not exist") << u"missing"_s << u"it does not exist"_s;
    QTest::newRow("a named pipe, never waited on")
        << u"fifo"_s << u"it is a named pipe \\(FIFO\\), not an inventory file"_s;
}

void TestCliBackup::restoreRefusesAnUnsoundBackup()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TempInventory folder;
    addSample(folder);
    addManyServers(folder);
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);
    if (kind == u"missing"_s)
        QVERIFY(QFile::remove(u"saved.db"_s));
    else
        spoil(folder.path(u"saved.db"_s), kind);
    const QByteArray before = bytesOf(folder.dbPath());

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    // A copy that cannot be used gives status 1, while backup gives 3 for a spoilt inventory.
    QVERIFY2(result.exitCode == 1, result.described());
    QVERIFY2(QRegularExpression(u"^saved\\.db cannot be restored: %1"_s.arg(reason))
                 .match(result.errText())
                 .hasMatch(),
             result.described());
    QCOMPARE(bytesOf(folder.dbPath()), before);
    // The copy is judged before anything is kept, so a refused restore does not even make the
    // folder.
    QVERIFY(!QFileInfo::exists(u"backups"_s));
    QCOMPARE(hiddenIn(folder.dir()), QStringList{});
}

void TestCliBackup::restoreRefusesWhileTheInventoryIsOpen_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("the window after a save") << u"saved"_s;
    QTest::newRow("the window after reading only") << u"read"_s;
    QTest::newRow("the sqlite3 shell in a transaction") << u"shell"_s;
}

void TestCliBackup::restoreRefusesWhileTheInventoryIsOpen()
{
    QFETCH(QString, holder);
    TempInventory folder;
    addSample(folder);
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);

    std::unique_ptr<db::Connection> window;
    std::unique_ptr<OtherProgram> shell;
    if (holder == u"shell"_s) {
        shell = std::make_unique<OtherProgram>(folder.dbPath());
        QVERIFY(shell->started());
        // BEGIN alone takes no lock. The SELECT takes the read lock, and the open transaction
        // keeps it while the restore is tried.
        QCOMPARE(shell->run("BEGIN; SELECT count(*) FROM servers;"), u"3"_s);
    } else {
        // The window's connection keeps the file in exclusive locking mode.
        window = std::make_unique<db::Connection>(folder.dbPath());
        // Writing and mere reading are tried apart, because SQLite reaches its locks by different
        // steps in the two cases; the restore must be refused after either.
        if (holder == u"saved"_s)
            window->execute(db::sql::UpdateServer,
                            {u"alpha"_s, u""_s, u""_s, u""_s, u""_s, u"saved"_s, qint64(2)});
        else
            QCOMPARE(window->executeScalar(db::sql::SelectSchemaVersion), 1);
    }
    // Read by another process, since this one may hold locks on the file through window. Listing
    // the folder opens no file and can be done here.
    const QByteArray before = bytesReadElsewhere(folder.dbPath());
    const QStringList files = filesIn(folder.dir());

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    QVERIFY2(result.exitCode == 3, result.described());
    QCOMPARE(result.errText(), busyMessage);
    QCOMPARE(bytesReadElsewhere(folder.dbPath()), before);
    QVERIFY(!QFileInfo::exists(u"backups"_s));
    // No temporary file is left beside the inventory, and SQLite's own companions are the same as
    // before.
    QCOMPARE(filesIn(folder.dir()), files);
}

void TestCliBackup::restoreKeepsAnUnsoundInventoryByteForByte_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file of text") << u"text"_s;
    QTest::newRow("a file of 0 bytes") << u"empty"_s;
    QTest::newRow("an inventory of schema version 2") << u"version2"_s;
}

void TestCliBackup::restoreKeepsAnUnsoundInventoryByteForByte()
{
    QFETCH(QString, kind);
    TempInventory folder;
    addSample(folder);
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);
    spoil(folder.dbPath(), kind);
    // What has to be kept is the spoilt file, so it is read after spoil() and not before.
    const QByteArray replaced = bytesOf(folder.dbPath());

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(runCli({u"check"_s}).exitCode, 0);
    const QStringList kept = filesIn(u"backups"_s);
    QCOMPARE(kept.size(), 1);
    // An inventory that cannot be read as one is kept under a name ending in -replaced.db, where a
    // sound one gets the plain dated name.
    QVERIFY2(QRegularExpression(u"^Rackmere-\\d{4}-\\d\\d-\\d\\dT\\d{6}Z-replaced\\.db$"_s)
                 .match(kept.front())
                 .hasMatch(),
             qPrintable(kept.front()));
    QVERIFY2(result.errText().contains(u"backups/"_s + kept.front()), result.described());
    // A copy made through SQLite could not hold a file of text or of 0 bytes, so the comparison is
    // on the raw bytes.
    QCOMPARE(bytesOf(u"backups/"_s + kept.front()), replaced);
}

void TestCliBackup::restoreLeavesNoWriteAheadLogBehind()
{
    TempInventory folder;
    addSample(folder);
    QCOMPARE(runCli({u"backup"_s, u"saved.db"_s}).exitCode, 0);
    // An inventory in write-ahead-log mode whose last server is only in the log, as a program
    // that crashed leaves it: copied aside while the writer still had it open.
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(folder.dbPath().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                              "INSERT INTO servers (Nickname) VALUES ('only in the log');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(QFile::copy(folder.dbPath(), u"crashed.db"_s));
        // The log is copied while the connection is open, as closing it would empty the log into
        // the database. The -shm file is left out; SQLite builds it anew from the log.
        QVERIFY(QFile::copy(folder.dbPath() + u"-wal"_s, u"crashed.db-wal"_s));
        sqlite3_close(db);
    }
    QVERIFY(QFile::remove(folder.dbPath()));
    QVERIFY(QFile::rename(u"crashed.db"_s, folder.dbPath()));
    QVERIFY(QFile::rename(u"crashed.db-wal"_s, folder.dbPath() + u"-wal"_s));

    const CliResult result = runCli({u"restore"_s, u"saved.db"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    // A log of the replaced inventory must not stay beside the new file, for it belongs to another
    // database.
    QCOMPARE(filesIn(folder.dir()), (QStringList{u"Rackmere.db"_s, u"saved.db"_s}));
    QCOMPARE(rowsOf(folder.dbPath(), u"SELECT count(*) FROM servers"_s), QStringList{u"3"_s});
    QCOMPARE(runCli({u"check"_s}).exitCode, 0);
    const QStringList kept = filesIn(u"backups"_s);
    QCOMPARE(kept.size(), 1);
    // The server found only in the log was committed, so the kept copy must have it: it has to be
    // made from the file and its log together.
    QCOMPARE(rowsOf(u"backups/"_s + kept.front(),
                    u"SELECT count(*) FROM servers WHERE Nickname = 'only in the log'"_s),
             QStringList{u"1"_s});
}

void TestCliBackup::backupLeavesTheInventoryAsItWas_data()
{
    QTest::addColumn<QString>("file");        // how the inventory is kept
    QTest::addColumn<QString>("destination"); // in a folder of its own

    QTest::newRow("a copy of a WAL file whose log holds committed servers") << u"wal"_s << u"copy.db"_s;
    QTest::newRow("a dated copy of the same into a folder") << u"wal"_s << u"backups/"_s;
    QTest::newRow("a copy of a WAL file in a folder the user may not write")
        << u"wal, read-only folder"_s << u"copy.db"_s;
    QTest::newRow("a file left half-way through a write is copied as it was before the write")
        << u"journal"_s << u"copy.db"_s;
}

void TestCliBackup::backupLeavesTheInventoryAsItWas()
{
    QFETCH(QString, file);
    QFETCH(QString, destination);
    TempInventory folder;
    addSample(folder);
    // The destination lies outside the inventory's folder, which one of the rows makes read-only.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(destination);
    // How many servers of that name the copy must hold: 1 when the insert was committed to the
    // log, 0 when its transaction never ended.
    QString expectedInLog = u"1"_s;
    if (file == QLatin1String("journal")) {
        // A writer killed half-way through a transaction that spilled changed pages into the file:
        // the sqlite3 shell ends itself with SIGKILL.
        QProcess writer;
        writer.start(u"sqlite3"_s, {u"-batch"_s, u"Rackmere.db"_s});
        if (!writer.waitForStarted(10000))
            QSKIP("The sqlite3 shell is needed (scripts/install-deps installs it).");
        // A cache of one page makes SQLite write changed pages to the file before any commit. 2000
        // nicknames of 1000 hex digits give about 2 MB to spill. $PPID is the sqlite3 shell, as
        // the parent of the command that .system runs, so the kill leaves the journal in place.
        writer.write(
            "PRAGMA cache_size = 1;\nBEGIN;\nINSERT INTO servers (Nickname) VALUES ('only in the log');\n"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)\n"
            "INSERT INTO servers (Nickname) SELECT hex(randomblob(500)) FROM n;\n"
            ".system kill -9 $PPID\n");
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished(30000));
        // A journal with content shows that the writer died in the middle; without one the row
        // would test an ordinary file.
        QVERIFY(QFileInfo(folder.path(u"Rackmere.db-journal"_s)).size() > 0);
        expectedInLog = u"0"_s;
    } else {
        leaveServerInTheLog(folder);
    }
    QStringList runner;
    if (file.endsWith(u"read-only folder"_s)) {
        if (::geteuid() == 0) {
            // Root may write into any folder: the files become nobody's, and the backup runs as
            // nobody, beside them in a folder only root may write.
            for (const QString &name : filesIn(folder.dir()))
                QCOMPARE(::chown(QFile::encodeName(folder.path(name)).constData(), 65534, 65534), 0);
            // In Qt's permission flags each hex digit stands for one class of user, so this allows
            // everything to everyone and lets nobody write the copy there.
            QVERIFY(QFile::setPermissions(elsewhere.path(), QFile::Permissions(0x7777)));
            runner = {u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
            QProcess probe;
            probe.start(runner.front(), runner.mid(1) + QStringList{u"true"_s});
            // Tried first with a harmless command, so that a system where setpriv cannot change
            // the user skips the row and does not fail it.
            if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
                QSKIP("setpriv cannot run a command as nobody here.");
        }
        // Set last, when the files are in place and have their owner. Without the right to write
        // here, the backup cannot make or remove companions beside the inventory.
        QVERIFY(QFile::setPermissions(folder.dir(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                        QFile::ExeGroup | QFile::ReadOther |
                                                        QFile::ExeOther));
    }
    const QByteArray before = bytesReadElsewhere(folder.dbPath());
    const QByteArray logBefore = bytesReadElsewhere(folder.dbPath() + u"-wal"_s);
    // Together with the bytes this also catches a write that puts the same content back.
    const qint64 modified = modifiedNs(folder.dbPath());

    const QStringList arguments{u"backup"_s, target};
    CliResult result;
    if (runner.isEmpty()) {
        result = runCli(arguments);
    } else {
        QProcess process;
        process.start(runner.front(), runner.mid(1) + QStringList{cliProgram()} + arguments);
        result = finishProcess(process);
    }
    // Given back before the first check, so that the temporary folder can be removed even when a
    // check fails.
    QFile::setPermissions(folder.dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(result.exitCode == 0, result.described());
    const QString copy = result.outText().trimmed();
    QVERIFY2(copy.startsWith(elsewhere.path()), result.described());
    QCOMPARE(rowsOf(copy, u"SELECT count(*) FROM servers WHERE Nickname = 'only in the log'"_s),
             QStringList{expectedInLog});
    // The sample has 3 servers, so 3 + 1 = 4 are expected with the log and 3 + 0 = 3 after the
    // rollback.
    QCOMPARE(rowsOf(copy, u"SELECT count(*) FROM servers"_s),
             QStringList{u"%1"_s.arg(3 + expectedInLog.toInt())});
    if (file == QLatin1String("journal"))
        return; // rolled back, as any reader must first
    QCOMPARE(bytesReadElsewhere(folder.dbPath()), before);
    QCOMPARE(modifiedNs(folder.dbPath()), modified);
    // An absent log would read as empty before and after and make the next comparison pass for
    // nothing.
    QVERIFY(!logBefore.isEmpty());
    QCOMPARE(bytesReadElsewhere(folder.dbPath() + u"-wal"_s), logBefore);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_clibackup.moc"
