// rackmere-cli copy between files and PostgreSQL databases of the private test server, and the
// backup of a database into a file: ids and values kept so that a copy back is the same
// inventory, one transaction on the target, refusals that change nothing, and messages that
// never show a password.

#include "../support/PgDatabase.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// The reader role's password, also put into URIs. The wrong password in the failure rows is this
// text with "not-" before it, so one search of the output for it finds a leak of either.
const QString secret = u"Tr0ub4dor-s3cret"_s;

const QStringList formats = {u"text"_s,       u"json"_s,  u"csv"_s,    u"csv-services"_s,
                             u"ssh-config"_s, u"hosts"_s, u"ansible"_s};

// What a copy must keep: ids with gaps and above those handed out, two servers sharing a
// nickname, NULL beside empty text, line breaks and quotes, services of one name in the order
// they were added, a server without services. Trailing blanks go, as every save drops them.
void seed(const TempInventory &file)
{
    // The tests rely on these numbers: the copy must report 4 servers and 5 services, and the
    // highest id, 2000000000, decides which id the next added server gets. Server 8 is the one
    // without services. The last comment looks like an array followed by NULL, text that a
    // careless encoding on the way into a database could take for more than plain text.
    file.exec(uR"(
        INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) VALUES
            (3, 'web-01', 'web.example.org', '192.0.2.10', '2001:db8::10', 'Debian 12',
             'Front "web" server.' || char(13, 10) || 'Second line \ with a backslash'),
            (7, 'db', NULL, '192.0.2.20', '', NULL, 'trailing blanks   '),
            (8, 'db', 'db2.example.org', NULL, NULL, 'Debian', NULL),
            (2000000000, 'zz-last', '', '192.0.2.99', NULL, NULL, '{"a","b"},NULL');
        INSERT INTO services (Name, Port, Comment, Server) VALUES
            ('ssh', '22', 'second ssh is added first', 3), ('https', '443', NULL, 3),
            ('ssh', '2222', 'then this one', 3), ('', NULL, 'no name', 7), ('ssh', '22', NULL, 2000000000);
    )"_s);
}

QStringList serverRowsOf(const QString &file)
{
    // The typeof columns tell NULL from empty text, which can look alike in a printed row. Server
    // 7 has a NULL PrimaryDomain and an empty IPv6, the last server the reverse, so both columns
    // are checked in both states.
    return rowsOf(file, u"SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment, "
                        "typeof(PrimaryDomain), typeof(IPv6) FROM servers ORDER BY id"_s);
}

// The seeded servers as a copy stores them.
QStringList storedRowsOf(const TempInventory &seeded)
{
    QStringList rows = serverRowsOf(seeded.dbPath());
    // Only the comment of server 7 contains this text. Without the replacement the comparison
    // would fail on blanks that a copy is meant to drop.
    rows.replaceInStrings(u"trailing blanks   "_s, u"trailing blanks"_s);
    return rows;
}

// Services of one name in their order of adding: the order a copy keeps.
QStringList serviceRowsOf(const QString &file)
{
    // Only the order within one server and name is compared. For server 3 that is https, then ssh
    // on port 22, then ssh on 2222; rowid keeps the two ssh rows in the order they were added, so
    // a copy that swapped them fails here.
    return rowsOf(file, u"SELECT Server, Name, Port, Comment, typeof(Name), typeof(Comment) FROM services "
                        "ORDER BY Server, Name, rowid"_s);
}

QByteArray exportOf(const QString &inventory, const QString &format)
{
    const CliResult result = runCli({u"-f"_s, inventory, u"export"_s, u"--format"_s, format});
    // Exit code, output and messages go into one value, so a single comparison of two inventories
    // also catches a warning or an exit code that only one of them gives.
    return "exit " + QByteArray::number(result.exitCode) + '\n' + result.out + result.err;
}

// The tests' own inventories on the server: each a database of its own, with its tables.
struct Database
{
    PgDatabase db;
    // Call this before using uri() as an inventory: it has the program itself create the tables.
    // The error is looked at first, so create is not run when the database could not be made.
    bool ready() const { return db.error().isEmpty() && runCli({u"create"_s, db.uri()}).exitCode == 0; }
    QString uri() const { return db.uri(); }
};

// Runs the program so that the PostgreSQL client library finds no password or service settings in
// the environment. Whether a connection succeeds then rests on the URIs in the arguments.
CliResult runWithoutPasswords(const QStringList &arguments, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"PGPASSWORD"_s, u"PGPASSFILE"_s, u"PGSERVICEFILE"_s, u"PGSERVICE"_s})
        environment.remove(name);
    // The client library also looks for a password file in the home folder, so the caller passes
    // an empty one.
    environment.insert(u"HOME"_s, home);
    process.setProcessEnvironment(environment);
    process.start(cliProgram(), arguments);
    return finishProcess(process);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table, and the slot of the same name without that ending runs once for each row. Each
// test makes its own inventories, so none needs another to have run before it.
class TestCliCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aCopyBackIsTheSameInventory_data();
    void aCopyBackIsTheSameInventory();
    void anAddAfterACopyIntoADatabaseGetsANewId();
    void aTargetHoldingServersIsRefusedUnlessReplaced_data();
    void aTargetHoldingServersIsRefusedUnlessReplaced();
    void aCopyThatCannotBeMadeChangesNothing_data();
    void aCopyThatCannotBeMadeChangesNothing();
    void aBackupOfADatabaseIsADatedFileThatNeedsNoServer();
    void aRoleThatMayOnlyReadMakesBackups();
    void aRestoreIntoADatabaseIsRefusedNamingTheCopy();
};

void TestCliCopy::initTestCase()
{
    // A skip in initTestCase skips the whole class, so without a test server the tests count as
    // skipped and not as failed.
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
}

void TestCliCopy::aCopyBackIsTheSameInventory_data()
{
    // Each hop copies the inventory named so far into the next: F the seeded file, D1 and D2
    // databases, N1 and N2 new files.
    QTest::addColumn<QStringList>("hops");
    // The last hop of a row must end in a file, N1 or N2, because the result is read back with
    // SQLite queries.
    QTest::newRow("a file into a database and back into a new file") << QStringList{u"F>D1"_s, u"D1>N1"_s};
    QTest::newRow("a file into a new file") << QStringList{u"F>N1"_s};
    QTest::newRow("a database into another database and from there into a new file")
        << QStringList{u"F>D1"_s, u"D1>D2"_s, u"D2>N1"_s};
    // Here the middle file was written by a copy and then serves as a source, so a file the
    // program made must be as complete as the seeded one.
    QTest::newRow("a new file made from a file into a database and back")
        << QStringList{u"F>N1"_s, u"N1>D1"_s, u"D1>N2"_s};
}

void TestCliCopy::aCopyBackIsTheSameInventory()
{
    QFETCH(QStringList, hops);

    TempInventory source;
    seed(source);
    const QTemporaryDir folder;
    Database first;
    Database second;
    QVERIFY(first.ready() && second.ready());
    // N1 and N2 are only paths at this point; the copy has to create the files. The map is const,
    // so a letter it does not hold gives an empty argument and adds no entry.
    const QMap<QString, QString> named{{u"F"_s, source.dbPath()},
                                       {u"D1"_s, first.uri()},
                                       {u"D2"_s, second.uri()},
                                       {u"N1"_s, folder.filePath(u"one.db"_s)},
                                       {u"N2"_s, folder.filePath(u"two.db"_s)}};
    QString last;
    for (const QString &hop : hops) {
        // For "F>D1" the first section is "F" and the rest from section 1 on is "D1", so the
        // seeded file is copied into the first database.
        const CliResult result =
            runCli({u"copy"_s, named[hop.section(u'>', 0, 0)], named[hop.section(u'>', 1)]});
        QVERIFY2(result.exitCode == 0, result.described());
        // The counts are checked after each hop, so a lost row shows at the hop that lost it and
        // not only at the end of the chain.
        QVERIFY2(result.errText().startsWith(u"Copied 4 servers and 5 services from "_s), result.described());
        last = named[hop.section(u'>', 1)];
    }

    QCOMPARE(serverRowsOf(last), storedRowsOf(source));
    QCOMPARE(serviceRowsOf(last), serviceRowsOf(source.dbPath()));
    // The source still has the trailing blanks in one comment while the copy has not, so equal
    // exports also mean that the blanks make no difference in these formats.
    for (const QString &format : formats)
        QCOMPARE(exportOf(last, format), exportOf(source.dbPath(), format));
}

void TestCliCopy::anAddAfterACopyIntoADatabaseGetsANewId()
{
    TempInventory source;
    seed(source);
    Database target;
    QVERIFY(target.ready());
    QCOMPARE(runCli({u"copy"_s, source.dbPath(), target.uri()}).exitCode, 0);

    // The row names no id, so the database hands one out. The highest copied id is 2000000000, so
    // the next must be 2000000001. If the copy wrote the ids without moving the numbering on, a
    // low number would come back, and later adds could run into the ids 3, 7 and 8 that are taken.
    QCOMPARE(target.db.rows(u"INSERT INTO servers (Nickname) VALUES ('new') RETURNING id"_s),
             QStringList{u"2000000001"_s});
}

void TestCliCopy::aTargetHoldingServersIsRefusedUnlessReplaced_data()
{
    QTest::addColumn<bool>("toDatabase");
    QTest::newRow("a file") << false;
    QTest::newRow("a database") << true;
}

void TestCliCopy::aTargetHoldingServersIsRefusedUnlessReplaced()
{
    QFETCH(bool, toDatabase);

    TempInventory source;
    seed(source);
    TempInventory held;
    held.addServer(u"kept"_s);
    Database database;
    QVERIFY(database.ready());
    const QString target = toDatabase ? database.uri() : held.dbPath();
    // Both possible targets now hold the same single server, so the checks below are the same for
    // a file and for a database.
    QCOMPARE(runCli({u"copy"_s, held.dbPath(), database.uri()}).exitCode, 0);
    const QString servers = u"SELECT id, Nickname FROM servers ORDER BY id"_s;
    // Reads the chosen target afresh at each call, so the same query serves before the copy, after
    // the refusal and after the replacement.
    const auto serversOfTarget = [&] { return toDatabase ? database.db.rows(servers) : held.rows(servers); };
    QCOMPARE(serversOfTarget(), QStringList{u"1|kept"_s});

    const CliResult refused = runCli({u"copy"_s, source.dbPath(), target});
    QVERIFY2(refused.exitCode == 1, refused.described());
    QVERIFY2(
        refused.errText().contains(u"holds servers already; nothing was copied (--replace replaces them)."_s),
        refused.described());
    // The exit code and message alone would not show that the target was left as it was, so the
    // rows are read again.
    QCOMPARE(serversOfTarget(), QStringList{u"1|kept"_s});

    const CliResult replaced = runCli({u"copy"_s, source.dbPath(), target, u"--replace"_s});
    QVERIFY2(replaced.exitCode == 0, replaced.described());
    // Replacing leaves exactly the source's servers under their own ids, 3, 7, 8 and 2000000000.
    // The server "kept" with id 1 must be gone, not merged with them.
    QCOMPARE(serversOfTarget(), source.rows(servers));
}

void TestCliCopy::aCopyThatCannotBeMadeChangesNothing_data()
{
    // FILE is the seeded file, DB the database (with a password in the URI), EMPTYDB a database
    // without tables, READER a role that may only read it, WRONG a wrong password, NOTINVENTORY a
    // file that is no inventory, WORDVERSION an inventory file whose schema version is a word,
    // MISSING a file that is not there, NOFOLDER a file in a folder that is not there.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("failOnSecondService"); // a trigger in the database stops the copy midway
    // In these rows 1 goes with a target the copy refuses, 2 with wrongly combined arguments, and
    // 3 with an inventory that is not there, lacks its tables, or cannot be opened or written.
    QTest::addColumn<int>("exitCode");
    // A part of the message that must appear in the error output; the rest of the message is left
    // open.
    QTest::addColumn<QString>("said");

    QTest::newRow("a target file that is no inventory")
        << QStringList{u"copy"_s, u"FILE"_s, u"NOTINVENTORY"_s} << false << 1
        << u"exists and is no Rackmere inventory"_s;
    // --replace is given to show that it does not override this refusal: it replaces the servers
    // of an inventory, not a file that fails to be one.
    QTest::newRow("a target file whose schema version is a word is named")
        << QStringList{u"copy"_s, u"FILE"_s, u"WORDVERSION"_s, u"--replace"_s} << false << 1
        << u"words.db exists and is no Rackmere inventory (The column schema_ver holds 'one'"_s;
    QTest::newRow("a database without an inventory's tables")
        << QStringList{u"copy"_s, u"FILE"_s, u"EMPTYDB"_s} << false << 3
        << u"(rackmere-cli create postgresql:///"_s;
    // DB holds a server and --replace is absent, so the target would be refused as well. The row
    // expects the missing source to be the thing reported.
    QTest::newRow("a source that does not exist")
        << QStringList{u"copy"_s, u"MISSING"_s, u"DB"_s} << false << 3 << u"does not exist."_s;
    QTest::newRow("a new file in a folder that does not exist")
        << QStringList{u"copy"_s, u"DB"_s, u"NOFOLDER"_s} << false << 3 << u"does not exist."_s;
    QTest::newRow("the source as its own target")
        << QStringList{u"copy"_s, u"DB"_s, u"DB"_s} << false << 1 << u"is the inventory copied from"_s;
    // The database behind READER already holds a server. Without --replace the copy could be
    // refused for that reason and never reach the missing right to write.
    QTest::newRow("a role that may only read the target")
        << QStringList{u"copy"_s, u"FILE"_s, u"READER"_s, u"--replace"_s} << false << 3
        << u"You may read this inventory but not change it; nothing was written there."_s;
    // The expected text is the middle of a URI: the password is shown as three asterisks while the
    // host stays readable.
    QTest::newRow("a wrong password for the source")
        << QStringList{u"copy"_s, u"WRONG"_s, u"FILE"_s} << false << 3 << u":***@127.0.0.1:"_s;
    // --replace lets the copy get past the server already held, so that it fails while writing.
    // The old server and the half-written new ones are then at stake, and only a rollback brings
    // back the rows noted before the run.
    QTest::newRow("a failure after the servers were written")
        << QStringList{u"copy"_s, u"FILE"_s, u"DB"_s, u"--replace"_s} << true << 3
        << u"stopped by the test"_s;
    QTest::newRow("-f besides FROM and TO")
        << QStringList{u"-f"_s, u"FILE"_s, u"copy"_s, u"FILE"_s, u"DB"_s} << false << 2
        << u"copy names both inventories as FROM and TO, without -f"_s;
}

void TestCliCopy::aCopyThatCannotBeMadeChangesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, failOnSecondService);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    TempInventory source;
    seed(source);
    Database database;
    QVERIFY(database.ready());
    database.db.execute(u"INSERT INTO servers (Nickname) VALUES ('kept')"_s);
    // Left without tables on purpose, so only its error is checked; Database::ready() would have
    // created them.
    PgDatabase empty;
    QVERIFY(empty.error().isEmpty());
    const PgRole testRole(database.db, u"reader"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    // This grant covers only tables that exist when it runs, so it has to come after ready() has
    // created them.
    QCOMPARE(database.db.execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role)),
             QString());
    // The services table starts empty. If services are added one at a time, the first gives a
    // count of 1 and passes, and the second gives 2 and raises the error. If one statement adds
    // them all, the trigger runs after it and already counts more than 1. Either way the servers
    // have been written before the copy stops.
    if (failOnSecondService)
        QCOMPARE(database.db.execute(uR"(
            CREATE FUNCTION stop_copy() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
                IF (SELECT count(*) FROM services) > 1 THEN RAISE EXCEPTION 'stopped by the test'; END IF;
                RETURN NULL;
            END $$;
            CREATE TRIGGER stop_copy AFTER INSERT ON services FOR EACH ROW EXECUTE FUNCTION stop_copy();
        )"_s),
                 QString());
    const QTemporaryDir folder;
    QFile notInventory(folder.filePath(u"notes.db"_s));
    QVERIFY(notInventory.open(QIODevice::WriteOnly) && notInventory.write("my notes\n") > 0);
    // Closed so that the text is on disk before the program looks at the file.
    notInventory.close();
    const QString wordVersion = folder.filePath(u"words.db"_s);
    sqlite3 *words = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(wordVersion).constData(), &words), SQLITE_OK);
    // Built with SQLite directly. The servers and services tables are there, so the word in
    // schema_ver is what the program has to object to; it is stored as text because the column has
    // no type.
    QCOMPARE(
        sqlite3_exec(words,
                     "CREATE TABLE meta (schema_ver); INSERT INTO meta VALUES ('one'); "
                     "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname TEXT NOT NULL, PrimaryDomain "
                     "TEXT, IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT); CREATE TABLE services "
                     "(Name TEXT, Port TEXT, Comment TEXT, Server INTEGER NOT NULL REFERENCES servers(id));",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(words);

    const QMap<QString, QString> named{
        {u"FILE"_s, source.dbPath()},
        {u"DB"_s, database.db.uri(u"password="_s + secret)},
        {u"EMPTYDB"_s, empty.uri(u"password="_s + secret)},
        {u"READER"_s, database.db.loopbackUri(role, secret)},
        {u"WRONG"_s, database.db.loopbackUri(role, u"not-"_s + secret)},
        {u"NOTINVENTORY"_s, notInventory.fileName()},
        {u"WORDVERSION"_s, wordVersion},
        {u"MISSING"_s, folder.filePath(u"missing.db"_s)},
        {u"NOFOLDER"_s, folder.filePath(u"none/new.db"_s)},
    };
    // Words found in the map become paths or URIs; others, such as "copy", "-f" and "--replace",
    // stay as they are.
    for (QString &argument : arguments)
        argument = named.value(argument, argument);
    // The three states are noted after all the preparation and right before the run, so any later
    // difference comes from the command.
    const QStringList serversBefore = database.db.rows(u"SELECT * FROM servers ORDER BY id"_s);
    const QByteArray fileBefore = source.fileBytes();
    // Hidden entries count too, so a temporary file left behind by a failed copy would be noticed.
    const QStringList folderBefore = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden);

    const QTemporaryDir home;
    const CliResult result = runWithoutPasswords(arguments, home.path());
    QVERIFY2(result.exitCode == exitCode, result.described());
    QVERIFY2(result.errText().contains(said), result.described());
    // The secret is checked in every row, also in those that fail for reasons that have nothing to
    // do with a login.
    QVERIFY2(!result.err.contains(secret.toUtf8()) && !result.out.contains(secret.toUtf8()),
             result.described());
    // From here on every inventory of the test is checked, whichever one the row named, so a write
    // to the wrong place is found as well.
    QCOMPARE(database.db.rows(u"SELECT * FROM servers ORDER BY id"_s), serversBefore);
    // A refused copy must not create the tables on its own; the count of tables in the public
    // schema stays 0.
    QCOMPARE(empty.rows(u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"_s),
             QStringList{u"0"_s});
    QCOMPARE(source.fileBytes(), fileBefore);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden), folderBefore);
    QCOMPARE(bytesReadElsewhere(notInventory.fileName()), QByteArray("my notes\n"));
}

void TestCliCopy::aBackupOfADatabaseIsADatedFileThatNeedsNoServer()
{
    TempInventory source;
    seed(source);
    Database database;
    QVERIFY(database.ready());
    QCOMPARE(runCli({u"copy"_s, source.dbPath(), database.uri()}).exitCode, 0);
    const QTemporaryDir folder;
    // The folder does not exist yet, so the backup has to make it. The slash at the end marks it
    // as a folder; further down a path without one names the backup file itself.
    const QString backups = folder.filePath(u"backups/"_s);

    QStringList made;
    for (int run = 0; run < 3; ++run) {
        const CliResult result = runCli({u"-f"_s, database.uri(), u"backup"_s, backups, u"--keep"_s, u"2"_s});
        QVERIFY2(result.exitCode == 0, result.described());
        // The output of a backup into a folder is the path of the file it made, which is how the
        // test learns the dated names.
        made << result.outText().trimmed();
    }
    // The time in the name goes down to seconds, and three runs can fall within one second. The
    // optional number before ".db" allows for names that would otherwise be the same.
    static const QRegularExpression dated(u"^Rackmere-\\d{4}-\\d\\d-\\d\\dT\\d{6}Z(-\\d+)?\\.db$"_s);
    for (const QString &path : made)
        QVERIFY2(dated.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
    // The newest two are kept, as a file's backups are rotated.
    QStringList kept = QDir(backups).entryList(QDir::Files);
    // With --keep 2 the third run removes the first file, leaving made[1] and made[2]. The newest
    // are taken from the order of the runs, since numbered names need not sort by age; both lists
    // are sorted only to compare them.
    QStringList newest{QFileInfo(made[1]).fileName(), QFileInfo(made[2]).fileName()};
    kept.sort();
    newest.sort();
    QCOMPARE(kept, newest);

    // A backup is an inventory file: it is read with no server named anywhere.
    QCOMPARE(serverRowsOf(made[2]), storedRowsOf(source));
    for (const QString &format : formats)
        QCOMPARE(exportOf(made[2], format), exportOf(source.dbPath(), format));

    const QString named = folder.filePath(u"team.db"_s);
    const CliResult toFile = runCli({u"-f"_s, database.uri(), u"backup"_s, named});
    QVERIFY2(toFile.exitCode == 0, toFile.described());
    QCOMPARE(serviceRowsOf(named), serviceRowsOf(source.dbPath()));
    // The same file name a second time is refused with exit code 1, unlike a folder, where each
    // run adds a new file.
    const CliResult again = runCli({u"-f"_s, database.uri(), u"backup"_s, named});
    QVERIFY2(again.exitCode == 1, again.described());
}

void TestCliCopy::aRoleThatMayOnlyReadMakesBackups()
{
    TempInventory source;
    seed(source);
    Database database;
    QVERIFY(database.ready());
    QCOMPARE(runCli({u"copy"_s, source.dbPath(), database.uri()}).exitCode, 0);
    const PgRole testRole(database.db, u"reader"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    // SELECT on the tables is the only right granted here, so a backup that needed to write to its
    // source would fail.
    QCOMPARE(database.db.execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role)),
             QString());
    const QTemporaryDir folder;

    // The role logs in with its password through the loopback address, so the secret is in the
    // arguments and could reach the output even when the backup succeeds.
    const CliResult result =
        runCli({u"-f"_s, database.db.loopbackUri(role, secret), u"backup"_s, folder.filePath(u"copy.db"_s)});
    QVERIFY2(result.exitCode == 0, result.described());
    QVERIFY2(!result.err.contains(secret.toUtf8()) && !result.out.contains(secret.toUtf8()),
             result.described());
    QCOMPARE(serverRowsOf(folder.filePath(u"copy.db"_s)), storedRowsOf(source));
}

void TestCliCopy::aRestoreIntoADatabaseIsRefusedNamingTheCopy()
{
    TempInventory source;
    seed(source);
    Database database;
    QVERIFY(database.ready());
    const QString uri = database.db.uri(u"password="_s + secret);

    // The target holds no servers, so the refusal is about restoring into a database at all and
    // not about what it would overwrite.
    const CliResult result = runCli({u"-f"_s, uri, u"restore"_s, source.dbPath()});
    QVERIFY2(result.exitCode == 1, result.described());
    QVERIFY2(result.errText().contains(u"rackmere-cli copy '%1' 'postgresql:///"_s.arg(source.dbPath())),
             result.described());
    // The suggested command repeats the URI with the password masked, followed by the option a
    // copy needs when the target holds servers.
    QVERIFY2(result.errText().contains(u"password=***' --replace"_s), result.described());
    QVERIFY2(!result.err.contains(secret.toUtf8()), result.described());
    QCOMPARE(database.db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"0"_s});
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestCliCopy)
#include "tst_clicopy.moc"
