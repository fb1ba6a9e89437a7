// The launcher's steps on real folders: the data folder and the inventory it prepares, the
// files it must leave alone, and where it finds the program.
#include "Launcher.h"
#include "core/OpenWindow.h"
#include "db/Database.h"
#include "db/Inventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The states of the disk that prepareInventory() is started on. Each row of
// prepareInventory_data() carries one, and the switch in prepareInventory() builds it.
// NoDataFolder and EmptyDataFolder need no case there, since the folders made before the switch
// are all they consist of.
enum class Before
{
    NoDataFolder,
    EmptyDataFolder,
    Inventory,
    LinkToInventory,
    LinkToNothing,
    FolderNamedRackmereDb,
    NamedPipe,
    FileNamedRackmere,
};

// The rows of a query on a database file, columns joined by '|'.
QStringList rowsOf(const QString &file, const char *sql)
{
    // Reports trouble as a row in angle brackets instead of through a QtTest macro: those macros
    // return without a value, which a function with a result cannot do. The marker then fails the
    // caller's comparison and shows up in its output. The file is opened read-only, so a missing
    // one gives "<cannot open>" and is not created.
    sqlite3 *db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // all the same; closing a null one does nothing.
        sqlite3_close(db);
        return {QStringLiteral("<cannot open>")};
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                columns << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            rows << columns.join(QLatin1Char('|'));
        }
    } else {
        rows << QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db));
    }
    // The statement goes before the connection, because sqlite3_close() refuses to close while a
    // statement is still open. After a failed prepare the pointer is null, which
    // sqlite3_finalize() accepts.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The one row, "already here", tells this inventory from a freshly made one, whose servers table
// is empty. A failed check in here only leaves this helper, so a caller that cannot go on has to
// ask QTest::currentTestFailed().
void makeInventoryWithOneServer(const QString &file)
{
    db::createInventory(file);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    QCOMPARE(
        sqlite3_exec(db, "INSERT INTO servers (Nickname) VALUES ('already here')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
}

// An unreadable file gives a marker and not an empty array, so it cannot pass for an empty file in
// a comparison.
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

// Every entry under folder, links not followed, as relative paths.
QStringList entriesUnder(const QString &folder)
{
    // Hidden and System matter here: without them a dot file left behind, a named pipe, a socket
    // or a link to nothing would be missing from the list, and the tests that compare it before
    // and after would not notice a change to one.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and the callers compare whole lists.
    entries.sort();
    return entries;
}

// Replaces whatever the file held. The permissions are set last, once the contents are written and
// the file is closed, so the file gets exactly the ones asked for whatever the umask is.
void writeFile(const QString &file, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(f.setPermissions(permissions));
}

// The two sets differ only in the owner's right to execute, which is what decides in findProgram()
// whether a file beside the launcher counts as the program.
const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions notExecutable = QFile::ReadOwner | QFile::WriteOwner;

// The real launcher copied into bin, beside a stand-in for the program it starts: a shell
// script that notes what the test wants to see.
void placeLauncherBeside(const QString &bin, const char *standIn)
{
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(QStringLiteral(RACKMERE_LAUNCHER), bin + QStringLiteral("/rackmere-launcher")));
    writeFile(bin + QStringLiteral("/rackmere"), standIn, executable);
}

// Runs the launcher in bin with its data and runtime folders under root; false when it did not
// end within a minute.
bool runLauncherIn(const QTemporaryDir &root, const QString &bin, const QStringList &arguments,
                   QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path());
    process.setProcessEnvironment(environment);
    process.start(bin + QStringLiteral("/rackmere-launcher"), arguments);
    // Also false when the launcher could not be started at all. The process belongs to the caller,
    // which reads its exit code and error output afterwards.
    return process.waitForFinished(60000);
}

} // namespace

// QtTest runs each private slot as a test, once for each row of the slot with the same name and
// _data at its end. The tests work in temporary folders of their own; what they share is the
// environment of this process, so a test that changes a variable has to put it back before the
// next one runs.
class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void prepareInventory_data();
    void prepareInventory();
    void createInventoryNeverReplacesAFile();
    void dataFolder_data();
    void dataFolder();
    void backUpInventoryKeepsTenDifferentStates();
    void backUpInventoryNeverCopiesAnUnsoundInventory_data();
    void backUpInventoryNeverCopiesAnUnsoundInventory();
    void findProgram_data();
    void findProgram();
    void openWindowSocket_data();
    void openWindowSocket();
    void raiseOpenWindowWithoutAWindow_data();
    void raiseOpenWindowWithoutAWindow();
    void addMissingNicknameIndex_data();
    void addMissingNicknameIndex();
    void launcherAddsTheNicknameIndexBeforeTheWindowStarts();
    void launcherWithTeamStartsTheWindowOnTheTeamServiceAndTouchesNoFile();

private:
    // Read when the test object is made, before a test can change PATH; findProgram() puts it back
    // after each row.
    QByteArray m_savedPath = qgetenv("PATH");
};

// An empty error means that the call must succeed. The %1 in a message stands for the temporary
// root, whose path is known only once the test runs; a single arg() call fills in both places
// where a message names it twice.
void TestLauncher::prepareInventory_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<QString>("error");

    QTest::newRow("a data folder that does not exist is made with an empty inventory")
        << Before::NoDataFolder << QString();
    QTest::newRow("an empty data folder gets an empty inventory") << Before::EmptyDataFolder << QString();
    QTest::newRow("an inventory that exists is used byte for byte as it is")
        << Before::Inventory << QString();
    QTest::newRow("a link to an inventory is used as it is") << Before::LinkToInventory << QString();
    QTest::newRow("a link to nothing is reported and left as it is")
        << Before::LinkToNothing
        << QStringLiteral("%1/home/Rackmere/Rackmere.db is a link to %1/elsewhere/missing.db, which does not "
                          "exist. It was left as it is.");
    QTest::newRow("a folder named Rackmere.db is reported and left as it is")
        << Before::FolderNamedRackmereDb
        << QStringLiteral(
               "%1/home/Rackmere/Rackmere.db is a folder, not an inventory. It was left as it is.");
    QTest::newRow("a named pipe named Rackmere.db is reported and left as it is, the start not held")
        << Before::NamedPipe
        << QStringLiteral(
               "%1/home/Rackmere/Rackmere.db is a named pipe (FIFO), not an inventory file. It was "
               "left as it is.");
    QTest::newRow("a file in the data folder's place is reported and left as it is")
        << Before::FileNamedRackmere
        << QStringLiteral("The data folder %1/home/Rackmere is a file, not a folder. It was left as it is.");
}

// Builds the state the row asks for, notes what is on disk, makes the call, and then compares:
// with an error expected, the exact message and an unchanged tree; without one, either the same
// untouched file or a new, empty inventory.
void TestLauncher::prepareInventory()
{
    QFETCH(Before, before);
    QFETCH(QString, error);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString home = root.filePath(QStringLiteral("home"));
    const QString folder = home + QStringLiteral("/Rackmere");
    const QString inventory = folder + QStringLiteral("/Rackmere.db");
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("elsewhere"))));
    // For NoDataFolder not even the parent folder exists, so the call has two levels to make, home
    // and home/Rackmere. For FileNamedRackmere only the parent is made, which leaves the name
    // Rackmere free for the file.
    if (before != Before::NoDataFolder)
        QVERIFY(QDir().mkpath(home));
    if (before != Before::NoDataFolder && before != Before::FileNamedRackmere)
        QVERIFY(QDir().mkpath(folder));

    switch (before) {
    case Before::Inventory:
        makeInventoryWithOneServer(inventory);
        break;
    case Before::LinkToInventory:
        makeInventoryWithOneServer(root.filePath(QStringLiteral("elsewhere/kept.db")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere/kept.db")), inventory));
        break;
    case Before::LinkToNothing:
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere/missing.db")), inventory));
        break;
    case Before::FolderNamedRackmereDb:
        QVERIFY(QDir().mkpath(inventory));
        break;
    case Before::NamedPipe:
        QCOMPARE(::mkfifo(QFile::encodeName(inventory).constData(), 0600), 0);
        break;
    case Before::FileNamedRackmere:
        writeFile(folder, "not a folder\n", notExecutable);
        break;
    default:
        break;
    }
    // A failed check inside makeInventoryWithOneServer() or writeFile() returns from that helper
    // only. Without this the test would go on with a state that was never fully built.
    if (QTest::currentTestFailed())
        return;
    // Taken after the state is built and before the call, so a later difference can only come from
    // the call.
    const QStringList entriesBefore = entriesUnder(root.path());
    // Reading a named pipe would wait for a writer.
    const QByteArray bytesBefore = QFileInfo(inventory).isFile() ? bytesOf(inventory) : QByteArray();
    // stat() follows links. For LinkToInventory it therefore describes the inventory linked to,
    // and for LinkToNothing it fails, so existedBefore is false. A folder or a pipe also counts as
    // existing, but those rows end in the error branch below.
    struct stat statBefore = {};
    const bool existedBefore = ::stat(QFile::encodeName(inventory).constData(), &statBefore) == 0;

    // Stays empty unless a LaunchError is caught. A call that succeeds where an error was expected
    // is thus caught below, when the empty message is compared with the expected one.
    QString message;
    try {
        QCOMPARE(launcher::prepareInventory(folder), inventory);
    } catch (const launcher::LaunchError &e) {
        message = e.message();
    }

    // The list of entries shows that nothing was added, removed or renamed, but not what a file
    // holds; that is why the file in the data folder's place has its contents checked as well.
    if (!error.isEmpty()) {
        QCOMPARE(message, error.arg(root.path()));
        QCOMPARE(entriesUnder(root.path()), entriesBefore);
        if (before == Before::FileNamedRackmere)
            QCOMPARE(bytesOf(folder), QByteArray("not a folder\n"));
        return;
    }
    QCOMPARE(message, QString());
    if (existedBefore) {
        QCOMPARE(entriesUnder(root.path()), entriesBefore);
        QCOMPARE(bytesOf(inventory), bytesBefore);
        struct stat statAfter = {};
        QCOMPARE(::stat(QFile::encodeName(inventory).constData(), &statAfter), 0);
        // Equal bytes alone would also fit a copy put in the old file's place. The same inode
        // number shows that it is still the same file, and for a link that the name still leads to
        // the one it led to before.
        QCOMPARE(statAfter.st_ino, statBefore.st_ino);
        QCOMPARE(rowsOf(inventory, "SELECT Nickname FROM servers"),
                 QStringList{QStringLiteral("already here")});
    } else {
        // Nothing but the inventory: no half-made file is left beside it.
        QCOMPARE(entriesUnder(folder), QStringList{QStringLiteral("Rackmere.db")});
        // The new file has to be a usable inventory, with its schema version and both tables, and
        // not just a file of the right name. A missing table would give an "<error>" row from
        // rowsOf() and fail the comparison.
        QCOMPARE(rowsOf(inventory, "SELECT schema_ver FROM meta"), QStringList{QStringLiteral("1")});
        QCOMPARE(rowsOf(inventory, "SELECT count(*) FROM servers"), QStringList{QStringLiteral("0")});
        QCOMPARE(rowsOf(inventory, "SELECT count(*) FROM services"), QStringList{QStringLiteral("0")});
    }
}

void TestLauncher::createInventoryNeverReplacesAFile()
{
    // Another program may put a file there between the launcher's look and the creation.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("Rackmere.db"));
    writeFile(file, "someone else's\n", notExecutable);
    // Three things have to hold: the call reports the file in its way, that file keeps its
    // contents, and nothing half-made is left beside it.
    QVERIFY_THROWS_EXCEPTION(db::DbError, db::createInventory(file));
    QCOMPARE(bytesOf(file), QByteArray("someone else's\n"));
    QCOMPARE(entriesUnder(folder.path()), QStringList{QStringLiteral("Rackmere.db")});
}

// An empty value stands for a variable that is not set; dataFolder() then unsets it instead of
// setting it to nothing.
void TestLauncher::dataFolder_data()
{
    QTest::addColumn<QByteArray>("xdgDataHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_DATA_HOME holds the data folder")
        << QByteArray("/srv/people/ann/data") << QStringLiteral("/srv/people/ann/data/Rackmere");
    QTest::newRow("without XDG_DATA_HOME it is in ~/.local/share")
        << QByteArray() << QDir::homePath() + QStringLiteral("/.local/share/Rackmere");
    QTest::newRow("a relative XDG_DATA_HOME is ignored")
        << QByteArray("data") << QDir::homePath() + QStringLiteral("/.local/share/Rackmere");
}

void TestLauncher::dataFolder()
{
    QFETCH(QByteArray, xdgDataHome);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // qgetenv() gives an empty array both for a variable that is not set and for one set to
    // nothing. The flag keeps the two apart, so the test can restore exactly what it found.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    if (xdgDataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", xdgDataHome);
    const QString folder = launcher::dataFolder();
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
    // Compared only after the variable is back as it was: a failing QCOMPARE returns at once and
    // would leave the changed value to the tests that follow.
    QCOMPARE(folder, expected);
}

// The column beside says what lies next to the launcher: nothing when empty, otherwise a file that
// can or cannot be executed. The expected text is a path relative to the temporary root or, with
// "error: " in front, the message of the LaunchError.
void TestLauncher::findProgram_data()
{
    QTest::addColumn<QString>("beside");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the program beside the launcher comes before the one on PATH")
        << QStringLiteral("executable") << true << QStringLiteral("launcher/rackmere");
    QTest::newRow("the program on PATH is taken when none is beside the launcher")
        << QString() << true << QStringLiteral("path/rackmere");
    QTest::newRow("a file beside the launcher that cannot run is passed over")
        << QStringLiteral("not executable") << true << QStringLiteral("path/rackmere");
    QTest::newRow("no program anywhere is reported with the places looked in")
        << QString() << false
        << QStringLiteral("error: The program rackmere was found neither beside the launcher in "
                          "%1/launcher nor on the search path (PATH).");
}

void TestLauncher::findProgram()
{
    QFETCH(QString, beside);
    QFETCH(bool, onPath);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("launcher")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("path")));
    if (!beside.isEmpty())
        writeFile(root.filePath(QStringLiteral("launcher/rackmere")), "#!/bin/sh\n",
                  beside == QLatin1String("executable") ? executable : notExecutable);
    if (onPath)
        writeFile(root.filePath(QStringLiteral("path/rackmere")), "#!/bin/sh\n", executable);

    // PATH is replaced and not extended, so a rackmere installed on the machine cannot be found.
    // The folder exists in each row but is empty when onPath is false.
    qputenv("PATH", QFile::encodeName(root.filePath(QStringLiteral("path"))));
    QString found;
    try {
        found = QDir(root.path())
                    .relativeFilePath(launcher::findProgram(root.filePath(QStringLiteral("launcher"))));
    } catch (const launcher::LaunchError &e) {
        found = QStringLiteral("error: ") + e.message();
    }
    qputenv("PATH", m_savedPath);
    // Only the error row has a place for the root's path. Calling arg() on a text without one
    // would print a warning from Qt.
    QCOMPARE(found, expected.contains(QLatin1String("%1")) ? expected.arg(root.path()) : expected);
}

void TestLauncher::backUpInventoryKeepsTenDifferentStates()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Rackmere"));
    const QString inventory = launcher::prepareInventory(folder);
    const QDir backups(QDir(folder).filePath(QStringLiteral("backups")));
    // Opens and closes a connection of its own for each server, so the row is committed to the
    // file before the next backup looks at it.
    const auto addServer = [&](int number) {
        sqlite3 *db = nullptr;
        QCOMPARE(
            sqlite3_open_v2(QFile::encodeName(inventory).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        const QByteArray sql =
            "INSERT INTO servers (Nickname) VALUES ('server " + QByteArray::number(number) + "')";
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };

    // Starts without a change in between add nothing: the copies kept are different states.
    for (int start = 0; start < 3; ++start)
        QCOMPARE(launcher::backUpInventory(inventory, folder), QString());
    QCOMPARE(backups.entryList(QDir::Files).size(), 1);
    // The first three starts saved the state with no servers, and each round adds a server and so
    // a new state. If backupsKept is 10, there are 12 rounds and 13 states, from 0 to 12 servers,
    // of which 10 may remain. The second backup in a round finds nothing changed and must add no
    // copy.
    for (int change = 1; change <= launcher::backupsKept + 2; ++change) {
        addServer(change);
        QCOMPARE(launcher::backUpInventory(inventory, folder), QString());
        QCOMPARE(launcher::backUpInventory(inventory, folder), QString());
    }
    const QByteArray before = bytesOf(inventory);
    const QStringList copies = backups.entryList(QDir::Files);
    QCOMPARE(copies.size(), launcher::backupsKept);
    QStringList counts;
    for (const QString &copy : copies) {
        QVERIFY2(copy.startsWith(QLatin1String("Rackmere-")), qPrintable(copy));
        QCOMPARE(rowsOf(backups.filePath(copy), "SELECT schema_ver FROM meta"),
                 QStringList{QStringLiteral("1")});
        // Each change added exactly one server, so the number of servers in a copy tells which
        // state it holds.
        counts << rowsOf(backups.filePath(copy), "SELECT count(*) FROM servers");
    }
    counts.sort();
    QCOMPARE(counts.size(), launcher::backupsKept);
    // removeDuplicates() returns how many entries it took out, so 0 means that no two copies hold
    // the same state. The check after it makes sure that the newest state is among them, the one
    // with backupsKept + 2 servers.
    QCOMPARE(counts.removeDuplicates(), 0);
    QVERIFY2(counts.contains(QString::number(launcher::backupsKept + 2)), qPrintable(counts.join(u' ')));
    QCOMPARE(bytesOf(inventory), before);

    // A backups folder that cannot be made is told; the inventory is left as it was.
    QVERIFY(QDir(backups.path()).removeRecursively());
    // A plain file under the name of the folder keeps the folder from being made. The failure has
    // to come back as text, like the other problems of a backup, and not as an exception.
    writeFile(backups.path(), "a file in the way", QFile::ReadOwner | QFile::WriteOwner);
    const QString problem = launcher::backUpInventory(inventory, folder);
    QVERIFY2(problem.startsWith(QLatin1String("No backup of the inventory could be made in")),
             qPrintable(problem));
    QCOMPARE(bytesOf(inventory), before);
}

// Each change is SQL that turns a good inventory into one that must not be copied, and told is the
// part of the returned text that names the reason.
void TestLauncher::backUpInventoryNeverCopiesAnUnsoundInventory_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QString>("told");
    QTest::newRow("a file of a later version") << QByteArray("UPDATE meta SET schema_ver = 2")
                                               << QStringLiteral("is not backed up: it has schema version 2");
    // SQLite checks foreign keys only on connections that ask for it, so by default the test's own
    // connection can insert this row. It is the first one in an empty table, hence row id 1 in the
    // message.
    QTest::newRow("a service of a server that does not exist")
        << QByteArray("INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', '', 99)")
        << QStringLiteral("is not backed up: it failed the foreign key check (1 services rows name a row of "
                          "servers that does not exist (row ids 1))");
    // SQLite keeps a blob as a blob even in a text column, so the nickname really is stored as
    // binary data.
    QTest::newRow("a nickname of binary data")
        << QByteArray("INSERT INTO servers (Nickname) VALUES (x'00ff')")
        << QStringLiteral("is not backed up: its values cannot be read (1 servers have no nickname of text");
}

void TestLauncher::backUpInventoryNeverCopiesAnUnsoundInventory()
{
    QFETCH(QByteArray, change);
    QFETCH(QString, told);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("Rackmere"));
    const QString inventory = launcher::prepareInventory(folder);
    QCOMPARE(launcher::backUpInventory(inventory, folder), QString());
    const QDir backups(QDir(folder).filePath(QStringLiteral("backups")));
    const QStringList good = backups.entryList(QDir::Files);
    QCOMPARE(good.size(), 1);

    // Each start says why there is no backup and rotates nothing out.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(inventory).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, change.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // One start more than there are copies kept: if a refused backup still pushed out an old copy
    // or added one, the list would no longer be the single good copy by the end. Hidden files are
    // listed too, so a leftover under a dot name would show.
    for (int start = 0; start < launcher::backupsKept + 1; ++start) {
        const QString problem = launcher::backUpInventory(inventory, folder);
        QVERIFY2(problem.contains(told), qPrintable(problem));
    }
    QCOMPARE(backups.entryList(QDir::Files | QDir::Hidden), good);
}

namespace {

// Sets an environment variable for as long as it lives; an empty value unsets it.
class ScopedEnvironment
{
public:
    // The old state is saved in the initialisers, which run before the body changes the variable.
    // Only the pointer to the name is kept, so the name has to outlive the object; the string
    // literals passed in this file do.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs on each way out of a test, including the early return of a failed QVERIFY, so the tests
    // that use this class need no restoring code before their checks.
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

} // namespace

void TestLauncher::openWindowSocket_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::newRow("the socket is in the user's runtime folder") << true;
    QTest::newRow("without a runtime folder it is in the temporary folder, named with the user's id")
        << false;
}

// One inventory must give one name however it is reached, or a second start would look for the
// open window under another name. The paths tried are a link to the file, a link to its folder and
// a path with "..". A different file must get a different name, even though it is also called
// Rackmere.db.
void TestLauncher::openWindowSocket()
{
    QFETCH(bool, runtimeFolder);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    const ScopedEnvironment environment("XDG_RUNTIME_DIR",
                                        runtimeFolder ? QFile::encodeName(runtime) : QByteArray());
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("a"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("b"))));
    const QString file = root.filePath(QStringLiteral("a/Rackmere.db"));
    const QString other = root.filePath(QStringLiteral("b/Rackmere.db"));
    writeFile(file, "inventory", notExecutable);
    writeFile(other, "another inventory", notExecutable);
    QVERIFY(QFile::link(file, root.filePath(QStringLiteral("b/link.db"))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("a")), root.filePath(QStringLiteral("folder-link"))));

    const QString name = db::openWindowSocket(file);
    const QString expectedStart = runtimeFolder
                                      ? runtime + QStringLiteral("/rackmere-")
                                      : QDir::tempPath() + QStringLiteral("/rackmere-%1-").arg(::getuid());
    // The name has a fixed length after its start, however deep the inventory lies. With
    // /run/user/1000 as the runtime folder the start has 24 characters and the whole name 56,
    // while a socket address on Linux has room for 108 bytes.
    QVERIFY2(name.startsWith(expectedStart), qPrintable(name));
    // Short enough for any socket, made of the hash alone.
    QCOMPARE(name.size(), expectedStart.size() + 32);
    QCOMPARE(db::openWindowSocket(root.filePath(QStringLiteral("b/link.db"))), name);
    QCOMPARE(db::openWindowSocket(root.filePath(QStringLiteral("folder-link/Rackmere.db"))), name);
    QCOMPARE(db::openWindowSocket(root.filePath(QStringLiteral("a/../a/Rackmere.db"))), name);
    QVERIFY(db::openWindowSocket(other) != name);
    // The folder c was never made, so there is no file to name a socket for, and the result is an
    // empty string.
    QCOMPARE(db::openWindowSocket(root.filePath(QStringLiteral("c/Rackmere.db"))), QString());
}

void TestLauncher::raiseOpenWindowWithoutAWindow_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("no inventory yet: the start goes on") << QStringLiteral("no inventory");
    QTest::newRow("no window listens: the start goes on") << QStringLiteral("nothing");
    QTest::newRow("a name left behind by a window that crashed: the start goes on")
        << QStringLiteral("stale socket");
}

// In each row no window answers, so raiseOpenWindow() has to return false, which lets the start go
// on. It must also leave the disk alone: the entries are the same afterwards, the stale socket
// included.
void TestLauncher::raiseOpenWindowWithoutAWindow()
{
    QFETCH(QString, before);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const ScopedEnvironment environment("XDG_RUNTIME_DIR", QFile::encodeName(root.path()));
    const QString folder = root.filePath(QStringLiteral("Rackmere"));
    const QString inventory = folder + QStringLiteral("/Rackmere.db");
    if (before != QLatin1String("no inventory"))
        launcher::prepareInventory(folder);
    if (before == QLatin1String("stale socket")) {
        // What a copy that crashed leaves: a socket file nobody listens on.
        const QByteArray path = QFile::encodeName(db::openWindowSocket(inventory));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Strictly smaller, so that at least one byte stays free after the path. The address was
        // zeroed when it was declared, so that byte ends the string.
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        // bind() creates the socket file. As listen() is never called and the descriptor is closed
        // right after, the name stays on disk while a connection to it is refused.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(QFile::decodeName(path)));
    }
    const QStringList entriesBefore = entriesUnder(root.path());
    QVERIFY(!launcher::raiseOpenWindow(inventory));
    QCOMPARE(entriesUnder(root.path()), entriesBefore);
}

namespace {

// Takes several statements in one string and stops at the first that fails. The message is copied
// before the connection closes, since SQLite's text does not outlive it, and the result is checked
// only after that, so a failure leaves no connection open.
void execOn(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
             SQLITE_OK);
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// Gives one row for each index on servers: its name, a space, and its columns joined by commas,
// for example "servers_by_nickname Nickname". Naming the columns tells a proper index from one
// that only has the right name. When the table has no index or does not exist, there are no rows.
const char *const indexesOnServers =
    "SELECT name || ' ' || (SELECT group_concat(name) FROM pragma_index_info(list.name)) "
    "FROM pragma_index_list('servers') AS list ORDER BY name";

} // namespace

// The column before is SQL run on a good inventory, and indexes is what indexesOnServers must give
// after the call. The column changed says whether the file may differ by even a byte, and problem
// is a part of the returned text, empty when nothing is to be said.
void TestLauncher::addMissingNicknameIndex_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("indexes");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("problem");

    const QString dropIndex = QStringLiteral("DROP INDEX servers_by_nickname;");
    const QStringList withIndex{QStringLiteral("servers_by_nickname Nickname")};
    QTest::newRow("a file without the nickname index gets it, and fresh statistics")
        << dropIndex << withIndex << true << QString();
    QTest::newRow("a file with the index is left as it is") << QString() << withIndex << false << QString();
    QTest::newRow("an index of another name on the nicknames serves as well and is left as it is")
        << dropIndex + QStringLiteral("CREATE INDEX by_name ON servers (Nickname);")
        << QStringList{QStringLiteral("by_name Nickname")} << false << QString();
    // Returns no problem although no index is added: the row expects an empty list of indexes, an
    // unchanged file and an empty text.
    QTest::newRow("a file of another schema version is the window's to refuse and is left as it is")
        << dropIndex + QStringLiteral("UPDATE meta SET schema_ver = 2;") << QStringList() << false
        << QString();
    QTest::newRow("an index of that name on another column keeps it out, and that is said")
        << dropIndex + QStringLiteral("CREATE INDEX servers_by_nickname ON servers (IPv4);")
        << QStringList{QStringLiteral("servers_by_nickname IPv4")} << false
        << QStringLiteral("has an index named servers_by_nickname that is not on the servers' nicknames");
    QTest::newRow("a file without the servers' table is changed in nothing, and that is said")
        << QStringLiteral("DROP TABLE services; DROP TABLE servers;") << QStringList() << false
        << QStringLiteral("The nickname index could not be added to");
}

void TestLauncher::addMissingNicknameIndex()
{
    QFETCH(QString, before);
    QFETCH(QStringList, indexes);
    QFETCH(bool, changed);
    QFETCH(QString, problem);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString inventory = root.filePath(QStringLiteral("Rackmere.db"));
    makeInventoryWithOneServer(inventory);
    if (!before.isEmpty())
        execOn(inventory, before);
    // Taken after the row's SQL has run, so that only what addMissingNicknameIndex() does counts
    // as a change.
    const QByteArray bytesBefore = bytesOf(inventory);

    const QString said = launcher::addMissingNicknameIndex(inventory);
    if (problem.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(problem) && said.contains(inventory), qPrintable(said));
    QCOMPARE(rowsOf(inventory, indexesOnServers), indexes);
    // Works both ways: a row that expects a change fails when the file stayed the same, and the
    // other rows fail when a single byte differs.
    QCOMPARE(bytesOf(inventory) != bytesBefore, changed);
    if (changed) {
        // ANALYZE fills sqlite_stat1 with a row for each index it measured, so one row for servers
        // means that statistics exist for its only index. Without any statistics the table itself
        // would be missing, and rowsOf() would give an "<error>" row.
        QCOMPARE(rowsOf(inventory, "SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'servers'"),
                 QStringList{QStringLiteral("1")});
        QCOMPARE(rowsOf(inventory, "SELECT Nickname FROM servers"),
                 QStringList{QStringLiteral("already here")});
    }
}

void TestLauncher::launcherAddsTheNicknameIndexBeforeTheWindowStarts()
{
    // The real launcher, with a stand-in beside it for the program it starts, which notes how it
    // was started and which indexes the inventory had by then.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(QStringLiteral("bin"));
    // The script writes its arguments one to a line, then asks the sqlite3 command for the indexes
    // of Rackmere.db in the folder given as its second argument, the one after --inventory. Both
    // results go beside the script, into bin, where the test reads them.
    placeLauncherBeside(bin, "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                             "sqlite3 \"$2/Rackmere.db\" \"SELECT name FROM pragma_index_list('servers')\" "
                             "> \"$(dirname \"$0\")/indexes\"\n");
    if (QTest::currentTestFailed())
        return;
    const QString folder = root.filePath(QStringLiteral("data/Rackmere"));
    const QString inventory = folder + QStringLiteral("/Rackmere.db");
    QVERIFY(QDir().mkpath(folder));
    makeInventoryWithOneServer(inventory);
    // Takes away the index that a new inventory has, so that the launcher has something to add.
    execOn(inventory, QStringLiteral("DROP INDEX servers_by_nickname"));

    QProcess process;
    QVERIFY(runLauncherIn(root, bin, {}, process));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);

    QCOMPARE(bytesOf(bin + QStringLiteral("/arguments")), "--inventory\n" + QFile::encodeName(folder) + '\n');
    QCOMPARE(bytesOf(bin + QStringLiteral("/indexes")), QByteArray("servers_by_nickname\n"));
    QCOMPARE(rowsOf(inventory, "SELECT Nickname FROM servers"), QStringList{QStringLiteral("already here")});
    // The backup holds the file as it was before the launcher changed it.
    const QStringList copies = QDir(folder + QStringLiteral("/backups")).entryList(QDir::Files);
    // Checked before first() is used, which needs a list that is not empty.
    QCOMPARE(copies.size(), 1);
    const QString copy = folder + QStringLiteral("/backups/") + copies.first();
    QCOMPARE(rowsOf(copy, indexesOnServers), QStringList());
    QCOMPARE(rowsOf(copy, "SELECT Nickname FROM servers"), QStringList{QStringLiteral("already here")});
}

void TestLauncher::launcherWithTeamStartsTheWindowOnTheTeamServiceAndTouchesNoFile()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(QStringLiteral("bin"));
    placeLauncherBeside(bin, "#!/bin/sh\n"
                             "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
    if (QTest::currentTestFailed())
        return;

    QProcess process;
    QVERIFY(runLauncherIn(
        root, bin, {QStringLiteral("--team"), QStringLiteral("-platform"), QStringLiteral("offscreen")},
        process));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);

    QCOMPARE(bytesOf(bin + QStringLiteral("/arguments")),
             QByteArray("--inventory\npostgresql://?service=rackmere\n-platform\noffscreen\n"));
    // No personal inventory was made, and nothing was backed up.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("data"))));
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
