// rackmere-cli's commands on real files: create, list, show, check, optimize, the usage and help texts,
// and what the program links.

#include "../support/TempInventory.h"
#include "CliProcess.h"

#include "db/Database.h"
#include "db/Statements.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// What check prints of an inventory that passes, before the nickname index.
const QString allPassed =
    u"integrity: ok\nforeign keys: ok\ntables: ok\ncolumns: ok\nvalues: ok\nschema version: ok\n"_s;

// Runs the program with its standard output on a pseudo-terminal, as in a terminal window;
// returns what reached the terminal, with the terminal's CR LF line ends made LF again.
CliResult runOnTerminal(const QStringList &arguments)
{
    // If no pseudo-terminal can be opened, this is returned as constructed, with no output.
    CliResult result;
    int controller = -1;
    int terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
        return result;
    QProcess process;
    // Qt calls the modifier in the child after setting up its own channels and before the program
    // starts, so dup2 replaces the pipe on standard output. Standard error stays on its pipe and
    // can be read apart.
    process.setChildProcessModifier([terminal] { ::dup2(terminal, STDOUT_FILENO); });
    process.start(cliProgram(), arguments);
    // A command that reads standard input meets its end at once instead of waiting.
    process.closeWriteChannel();
    // The terminal is read only after this wait, so what a row prints must fit the terminal's
    // buffer; a program stuck on a full one would run into the 60 seconds.
    const bool finished = process.waitForFinished(60000);
    ::close(terminal);
    ::fcntl(controller, F_SETFL, O_NONBLOCK);
    // With the terminal end closed and the controller non-blocking, read returns what is buffered
    // and then 0 or an error. Either ends the loop, so a silent program cannot hang the test.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(controller, buffer, sizeof buffer)) > 0)
        result.out.append(buffer, got);
    ::close(controller);
    result.out.replace("\r\n", "\n");
    result.err = process.readAllStandardError();
    // A timeout or a crash becomes -2, a value no row expects, so it cannot pass for an exit
    // status of the program.
    result.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return result;
}

// Runs the program in folder with the environment's HOME and XDG_DATA_HOME set (an empty
// value unsets it).
CliResult runWith(const QString &folder, const QString &home, const QString &dataHome,
                  const QStringList &arguments)
{
    // The environment and working folder are set on the child alone; the test's own stay as they
    // are for the runCli calls around it.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    // Removed rather than left out, as the environment copied above may carry the value of whoever
    // runs the tests.
    if (dataHome.isEmpty())
        environment.remove(u"XDG_DATA_HOME"_s);
    else
        environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(cliProgram(), arguments);
    return finishProcess(process);
}

} // namespace

// Qt Test calls each _data slot once and then the slot of the same name once per row. The slots
// build a fresh temporary inventory for each row, so no row sees another's changes. Relative names
// such as new.db are expected to resolve in that inventory's folder, which is why a TempInventory
// must be alive before runCli is given one.
class TestCliCommands : public QObject
{
    Q_OBJECT
private slots:
    void create_data();
    void create();
    void listAndShow_data();
    void listAndShow();
    void check_data();
    void check();
    void optimize_data();
    void optimize();
    void usageErrors_data();
    void usageErrors();
    void help_data();
    void help();
    void linksNeitherQtGuiNorWidgets();
    void controlCharactersOnATerminal_data();
    void controlCharactersOnATerminal();
    void menusInventoryWithoutOneHere_data();
    void menusInventoryWithoutOneHere();
    void noCommandOpensWhatIsNoRegularFile_data();
    void noCommandOpensWhatIsNoRegularFile();
};

void TestCliCommands::create_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The file that must exist afterwards, or empty where none may be made; the test then stops
    // before looking at it.
    QTest::addColumn<QString>("created");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("create FILE makes an empty inventory that passes the check")
        << QStringList{u"create"_s, u"new.db"_s} << u"new.db"_s << 0 << QString();
    QTest::newRow("-f before the command names the file too")
        << QStringList{u"-f"_s, u"other.db"_s, u"create"_s} << u"other.db"_s << 0 << QString();
    // The value is joined to the option here. Read as a cluster of single letters, -fother.db
    // would be a row of unknown options.
    QTest::newRow("-fFILE, as getopt takes it, names the file")
        << QStringList{u"-fother.db"_s, u"create"_s} << u"other.db"_s << 0 << QString();
    QTest::newRow("-fFILE after the command names the file too")
        << QStringList{u"create"_s, u"-fother.db"_s} << u"other.db"_s << 0 << QString();
    // Exit 1 is for a request that was understood but refused; the next row's 3 is for a file that
    // cannot be written.
    QTest::newRow("an existing file is left as it is, exit 1")
        << QStringList{u"create"_s, u"Rackmere.db"_s} << QString() << 1
        << u"Rackmere.db already exists; it was left as it is."_s;
    QTest::newRow("a missing folder cannot be written, exit 3")
        << QStringList{u"create"_s, u"missing/new.db"_s} << QString() << 3 << u"does not exist"_s;
}

void TestCliCommands::create()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, created);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    TempInventory folder;
    // Each row starts beside a filled Rackmere.db, so a create that ignored the given name would
    // show as a changed or refused file.
    addSample(folder);
    const QByteArray before = folder.fileBytes();

    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == exitCode, result.described());
    // Any text contains the empty string, so the rows without a message do not test standard
    // error.
    QVERIFY2(result.errText().contains(message), result.described());
    QCOMPARE(folder.fileBytes(), before);
    if (created.isEmpty())
        return;
    // The new file is judged twice: by the program's own check, and by a direct count of its
    // servers, which does not rely on the program.
    const CliResult check = runCli({u"check"_s, u"-f"_s, created});
    QVERIFY2(check.exitCode == 0, check.described());
    QCOMPARE(rowsOf(folder.path(created), u"SELECT count(*) FROM servers"_s), QStringList{u"0"_s});
}

void TestCliCommands::listAndShow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The order is by character code, not by alphabet: the Z of Zeta (0x5A) comes before the a of
    // alpha (0x61). web-01 appears twice because the test adds a second server of that name.
    QTest::newRow("list prints the nicknames in the tree's order, one a line")
        << QStringList{u"list"_s} << 0 << u"Zeta\nalpha\nweb-01\nweb-01\n"_s << QString();
    // Indented output with one nickname to a line, unlike the inventory document that show --json
    // writes.
    QTest::newRow("list --json prints them as a JSON list")
        << QStringList{u"list"_s, u"--json"_s} << 0
        << u"[\n    \"Zeta\",\n    \"alpha\",\n    \"web-01\",\n    \"web-01\"\n]\n"_s << QString();
    // Values start in column 20, counted from 0: "  Operating system  " is 2 + 16 + 2 characters,
    // and the shorter labels are padded to match. The second line of a comment is indented as far.
    // Service names are padded to the longest, so ssh gets two more spaces than https, and a blank
    // line parts the two servers.
    QTest::newRow("show prints a server and its services as a person reads them, each of a shared nickname")
        << QStringList{u"show"_s, u"web-01"_s} << 0
        << u"web-01\n"
           "  Primary domain    example.org\n"
           "  IPv4 address      192.0.2.10\n"
           "  IPv6 address      (not set)\n"
           "  Operating system  Debian 12\n"
           "  Comment           Front web server.\n"
           "                    Second line.\n"
           "  Services          https  443  certificate renews monthly\n"
           "                    ssh    22\n"
           "\n"
           "web-01\n"
           "  Primary domain    (not set)\n"
           "  IPv4 address      (not set)\n"
           "  IPv6 address      (not set)\n"
           "  Operating system  (not set)\n"
           "  Comment           (not set)\n"
           "  Services          (none)\n"_s
        << QString();
    // Fields without a value are written as empty strings and the services as an empty list, so
    // each key is present whatever the server holds.
    QTest::newRow("show --json prints an inventory document")
        << QStringList{u"show"_s, u"alpha"_s, u"--json"_s} << 0
        << u"{\"format\":\"rackmere-inventory\",\"version\":1,\"servers\":[\n"
           "{\"nickname\":\"alpha\",\"primary_domain\":\"\",\"ipv4\":\"\",\"ipv6\":\"\",\"operating_system\":\"\",\"comment\":\"\",\"services\":[]}\n]}\n"_s
        << QString();
    // The sample has three servers, so the one the test adds gets id 4. It has nothing but a
    // nickname, which tells it from the sample's web-01.
    QTest::newRow("show --id prints the server with that id alone, of those sharing its nickname")
        << QStringList{u"show"_s, u"--id"_s, u"4"_s} << 0
        << u"web-01\n"
           "  Primary domain    (not set)\n"
           "  IPv4 address      (not set)\n"
           "  IPv6 address      (not set)\n"
           "  Operating system  (not set)\n"
           "  Comment           (not set)\n"
           "  Services          (none)\n"_s
        << QString();
    // A leading minus must be taken as part of the value of --id, not as another option: the
    // result is exit 1 for an unknown id, not the usage error 2.
    QTest::newRow("show --id of an id no server has is exit 1")
        << QStringList{u"show"_s, u"--id"_s, u"-4"_s} << 1 << QString()
        << u"No server has the id -4 in Rackmere.db.\n"_s;
    // "web" is the beginning of web-01, so this row also shows that nicknames are compared whole.
    QTest::newRow("show of a nickname nobody has is exit 1")
        << QStringList{u"show"_s, u"web"_s} << 1 << QString()
        << u"No server is named \"web\" in Rackmere.db.\n"_s;
    QTest::newRow("list -fFILE reads that file")
        << QStringList{u"list"_s, u"-fnone.db"_s} << 3 << QString()
        << u"none.db does not exist (rackmere-cli create none.db makes a new, empty inventory).\n"_s;
    // The same message and status as for the joined form above: both spellings must reach the same
    // file name.
    QTest::newRow("a missing inventory is exit 3")
        << QStringList{u"list"_s, u"-f"_s, u"none.db"_s} << 3 << QString()
        << u"none.db does not exist (rackmere-cli create none.db makes a new, empty inventory).\n"_s;
}

void TestCliCommands::listAndShow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempInventory folder;
    addSample(folder);
    // Adds the second web-01 that the list rows, the shared nickname and id 4 count on; without it
    // those rows fail.
    folder.addServer(u"web-01"_s);
    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == exitCode, result.described());
    // Both streams are compared whole, so a stray line or a change of spacing fails, and text on
    // the wrong stream fails twice.
    QCOMPARE(result.outText(), out);
    QCOMPARE(result.errText(), err);
}

void TestCliCommands::check_data()
{
    // SQL to run on the sample, empty for none, or one of two words the test handles itself:
    // "text" and "damage".
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("present");

    QTest::newRow("a sound inventory passes every check")
        << QString() << 0 << QStringList{allPassed + u"nickname index: ok\n"_s};
    // The index affects speed alone, so its absence is reported and the exit status stays 0.
    QTest::newRow("a file without the nickname index passes, told what the index is for")
        << u"DROP INDEX servers_by_nickname"_s << 0
        << QStringList{allPassed +
                       u"nickname index: missing; the window then takes several times as long to show many "
                       "servers (rackmere-cli optimize adds it)\n"_s};
    // Later checks depend on earlier ones: with a table gone, reading values would end in an SQL
    // error, so the report says they were not read.
    QTest::newRow("a file without the services table fails, its values not read")
        << u"DROP TABLE services"_s << 1
        << QStringList{u"tables: the table services is missing\n"_s,
                       u"values: not read, as tables or columns are missing\n"_s};
    QTest::newRow("a servers table without the Comment column fails")
        << u"ALTER TABLE servers DROP COLUMN Comment"_s << 1
        << QStringList{u"tables: ok\ncolumns: the table servers has no column Comment\n"_s};
    // The table is rebuilt with a Nickname column that has no NOT NULL, which lets the last
    // statement store NULL. SELECT * copies by position, so loose must list its columns in the
    // order servers has them. The expected text stops before the row id, leaving the number open.
    QTest::newRow("a nickname of no value fails, as the tree could not show it")
        << u"CREATE TABLE loose (id INTEGER PRIMARY KEY AUTOINCREMENT, Nickname TEXT, PrimaryDomain TEXT, "
           "IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT); INSERT INTO loose SELECT * FROM "
           "servers; "
           "DROP TABLE servers; ALTER TABLE loose RENAME TO servers; INSERT INTO servers (Nickname) VALUES (NULL)"_s
        << 1 << QStringList{u"values: 1 servers have no nickname of text (NULL or binary data) (row ids "_s};
    // SQLite keeps a blob as a blob even in a TEXT column, so x'00ff' is not turned into text.
    // Server 1 is counted for its nickname and server 2 for a field, each on a line of its own,
    // and the service on a third.
    QTest::newRow("binary data in a nickname, a field and a service fails each")
        << u"UPDATE servers SET Nickname = x'00ff' WHERE id = 1; UPDATE servers SET IPv4 = x'01' WHERE id = "
           u"2; "
           "INSERT INTO services (Name, Port, Server) VALUES (x'02', '22', 2)"_s
        << 1
        << QStringList{u"values: 1 servers have no nickname of text (NULL or binary data) (row ids 1)\n"
                       "values: 1 servers hold binary data in a field (row ids 2)\n"
                       "values: 1 services hold binary data (row ids "_s};
    // The text value is shown in quotes, while the number 2 in a later row is shown without, so
    // the reader can tell the type from the message.
    QTest::newRow("a schema version that is no number fails")
        << u"UPDATE meta SET schema_ver = 'one'"_s << 1
        << QStringList{u"schema version: 'one', where the whole number 1 is expected\n"_s};
    // The insert relies on foreign keys not being enforced on the connection that runs it. The
    // sample's two services have row ids 1 and 2, so the orphan is row 3. The integrity line stays
    // ok, as SQLite's integrity check does not cover foreign keys.
    QTest::newRow("a service of a server that does not exist fails the foreign keys")
        << u"INSERT INTO services VALUES ('ssh', '22', '', 99)"_s << 1
        << QStringList{
               u"integrity: ok\n"_s,
               u"foreign keys: 1 services rows name a row of servers that does not exist (row ids 3)\n"_s};
    QTest::newRow("another schema version fails")
        << u"UPDATE meta SET schema_ver = 2"_s << 1
        << QStringList{u"schema version: 2, where 1 is expected\n"_s};
    // The SQL error is passed on as the result of this check instead of ending the run without a
    // report.
    QTest::newRow("a missing meta table fails")
        << u"DROP TABLE meta"_s << 1 << QStringList{u"schema version: [Rackmere DB] no such table: meta\n"_s};
    QTest::newRow("a text file is no inventory")
        << u"text"_s << 1 << QStringList{u"file is not a database"_s};
    // What follows "integrity: " is left open, as the wording comes from SQLite and depends on the
    // damage. Exit status 1 and the tests on allPassed and standard error tell this row from
    // "integrity: ok".
    QTest::newRow("a damaged page fails the integrity check")
        << u"damage"_s << 1 << QStringList{u"integrity: "_s};
}

void TestCliCommands::check()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QStringList, present);
    TempInventory folder;
    addSample(folder);
    if (damage == QLatin1String("text")) {
        // Truncated first, so nothing of the SQLite header survives and the file cannot be taken
        // for a damaged database.
        QFile file(folder.dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not an inventory\n");
    } else if (damage == QLatin1String("damage")) {
        // Makes the file long enough to damage in the middle: 40 random bytes are 80 hex
        // characters, so with the nicknames 2000 rows take over 160,000 bytes, about 40 pages of
        // 4096.
        folder.exec(
            u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO servers (Nickname, Comment) SELECT 'server ' || i, hex(randomblob(40)) FROM n"_s);
        QFile file(folder.dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The write below covers bytes 81920 to 86015. Asking for more than 90112 makes sure it
        // replaces stored content and does not merely lengthen the file.
        QVERIFY(file.size() > 22 * 4096);
        QVERIFY(file.seek(20 * 4096));
        // 0xff is no valid type for a b-tree page, so the page cannot be read as an intact one.
        // The header at the start of the file is untouched, so it still opens as a database. The
        // QFile closes with this block, before the program runs.
        file.write(QByteArray(4096, '\xff'));
    } else if (!damage.isEmpty()) {
        folder.exec(damage);
    }
    // Taken after the damage, so the comparison at the end is with the file as check found it.
    const QByteArray before = folder.fileBytes();
    const CliResult result = runCli({u"check"_s});
    QVERIFY2(result.exitCode == exitCode, result.described());
    for (const QString &part : present)
        QVERIFY2(result.outText().contains(part), result.described());
    if (exitCode != 0) {
        // allPassed is one block of six lines, so a single line that differs is enough for it not
        // to be found. This catches a failure that is counted but not shown.
        QVERIFY(!result.outText().contains(allPassed));
        QCOMPARE(result.errText(), u"Rackmere.db failed the check.\n"_s);
    }
    // Holds for sound and damaged files alike: check reports and leaves each byte as it was, with
    // no repair.
    QCOMPARE(folder.fileBytes(), before);
}

void TestCliCommands::optimize_data()
{
    QTest::addColumn<QString>("before"); // SQL run on the sample inventory first
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("indexes"); // the servers' indexes afterwards, as sqlite_schema has them

    // sqlite_schema keeps the text of a CREATE INDEX statement, so this pins the spelling as well
    // as the columns. An index made by optimize must match it exactly.
    const QString created = u"servers_by_nickname|CREATE INDEX servers_by_nickname ON servers (Nickname)"_s;
    QTest::newRow("a file without the index gets the one create makes")
        << u"DROP INDEX servers_by_nickname"_s << 0
        << u"Added the nickname index to Rackmere.db and refreshed its statistics.\n"_s
        << QStringList{created};
    QTest::newRow("a file with the index keeps it as it is")
        << QString() << 0 << u"Rackmere.db has its nickname index already; its statistics were refreshed.\n"_s
        << QStringList{created};
    // What counts is the first column, not the name: an index on (Nickname, IPv4) is sorted by
    // nickname first and can give the same order. No second index may appear beside it.
    QTest::newRow("an index on the nicknames under another name is enough")
        << u"DROP INDEX servers_by_nickname; CREATE INDEX by_name ON servers (Nickname, IPv4)"_s << 0
        << u"Rackmere.db has its nickname index already; its statistics were refreshed.\n"_s
        << QStringList{u"by_name|CREATE INDEX by_name ON servers (Nickname, IPv4)"_s};
    // Under NOCASE alpha sorts before Zeta, while the tree has Zeta first. The existing index
    // stays, and both are listed by name, folded before servers_by_nickname.
    QTest::newRow("an index that folds case does not give the tree's order, so the index is added")
        << u"DROP INDEX servers_by_nickname; CREATE INDEX folded ON servers (Nickname COLLATE NOCASE)"_s << 0
        << u"Added the nickname index to Rackmere.db and refreshed its statistics.\n"_s
        << QStringList{u"folded|CREATE INDEX folded ON servers (Nickname COLLATE NOCASE)"_s, created};
    // Looking at the name alone would take this for the wanted index. The name is in use, so the
    // right one cannot be added, and the file is left alone with exit 1.
    QTest::newRow("an index of that name on other columns is told and nothing is changed")
        << u"DROP INDEX servers_by_nickname; CREATE INDEX servers_by_nickname ON servers (IPv4)"_s << 1
        << u"Nothing was changed: Rackmere.db has an index named servers_by_nickname that is not on the "
           "servers' nicknames.\n"_s
        << QStringList{u"servers_by_nickname|CREATE INDEX servers_by_nickname ON servers (IPv4)"_s};
    // Refused before anything is done, although the index is gone and could be added. The list of
    // indexes is not read for failing rows; the test compares the file's bytes instead.
    QTest::newRow("a file of another schema version is refused")
        << u"DROP INDEX servers_by_nickname; UPDATE meta SET schema_ver = 2"_s << 3
        << u"Rackmere.db has schema version 2; this program reads version 1.\n"_s << QStringList{};
}

void TestCliCommands::optimize()
{
    QFETCH(QString, before);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QStringList, indexes);
    TempInventory folder;
    addSample(folder);
    if (!before.isEmpty())
        folder.exec(before);
    // Taken after the row's SQL, so for a refused file it shows what optimize itself left or
    // changed.
    const QByteArray bytesBefore = folder.fileBytes();

    const CliResult result = runCli({u"optimize"_s});
    QVERIFY2(result.exitCode == exitCode, result.described());
    // The report goes to standard error even on success, and standard output stays empty.
    QCOMPARE(result.errText(), message);
    QVERIFY(result.out.isEmpty());
    // Sorted by name so the result does not depend on the order of creation. Each row comes back
    // as name|sql, the form the expected lists use.
    const QString servers =
        u"SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'servers' "
        "ORDER BY name"_s;
    if (exitCode != 0) {
        QCOMPARE(folder.fileBytes(), bytesBefore);
        return;
    }
    QCOMPARE(folder.rows(servers), indexes);
    // The statistics are there, and the check is content.
    QVERIFY(!folder.rows(u"SELECT stat FROM sqlite_stat1 WHERE tbl = 'servers'"_s).isEmpty());
    // check has its own view of whether the index is there. Asking it after optimize makes sure
    // the two commands agree, also for the index under another name.
    const CliResult check = runCli({u"check"_s});
    QVERIFY2(check.exitCode == 0, check.described());
    QVERIFY2(check.outText().endsWith(u"nickname index: ok\n"_s), check.described());
    // Once more the tree's order, now that the index and its statistics can change how SQLite
    // reads the table.
    QCOMPARE(runCli({u"list"_s}).outText(), u"Zeta\nalpha\nweb-01\n"_s);
}

void TestCliCommands::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Part of the message. The exit status has no column, as it is 2 in each row.
    QTest::addColumn<QString>("message");

    QTest::newRow("no command") << QStringList{} << u"rackmere-cli: no command given"_s;
    QTest::newRow("an unknown command") << QStringList{u"frobnicate"_s} << u"unknown command 'frobnicate'"_s;
    QTest::newRow("an unknown option") << QStringList{u"list"_s, u"--frob"_s} << u"Unknown option 'frob'"_s;
    QTest::newRow("export without a format")
        << QStringList{u"export"_s}
        << u"--format is required: text, json, csv, csv-services, ssh-config, hosts, ansible"_s;
    // The value of an option is checked as strictly as its name; the file must not be opened for a
    // format that does not exist.
    QTest::newRow("export to an unknown format")
        << QStringList{u"export"_s, u"--format"_s, u"xml"_s} << u"unknown format 'xml'"_s;
    QTest::newRow("--safe-for-spreadsheets for JSON")
        << QStringList{u"export"_s, u"--format"_s, u"json"_s, u"--safe-for-spreadsheets"_s}
        << u"--safe-for-spreadsheets is for csv and csv-services only"_s;
    // hosts is in the list for export above, so this row shows that import has a list of its own.
    QTest::newRow("import from an export-only format")
        << QStringList{u"import"_s, u"--format"_s, u"hosts"_s, u"in.csv"_s} << u"unknown format 'hosts'"_s;
    QTest::newRow("--update with --skip-existing")
        << QStringList{u"import"_s, u"--format"_s, u"csv"_s, u"--update"_s, u"--skip-existing"_s, u"in.csv"_s}
        << u"--update and --skip-existing exclude each other"_s;
    QTest::newRow("import without its file")
        << QStringList{u"import"_s, u"--format"_s, u"csv"_s} << u"an argument is missing"_s;
    // The trailing slash makes DEST a folder, so the number is what is wrong here. In the next row
    // the number is fine and DEST names a file.
    QTest::newRow("--keep of no copy") << QStringList{u"backup"_s, u"backups/"_s, u"--keep"_s, u"0"_s}
                                       << u"--keep takes a whole number of 1 or more"_s;
    QTest::newRow("--keep with a file")
        << QStringList{u"backup"_s, u"copy.db"_s, u"--keep"_s, u"3"_s} << u"--keep is for a folder as DEST"_s;
    // optimize takes its file through -f alone. Ignoring the extra word would be risky with any
    // other name, as Rackmere.db would be changed in its place.
    QTest::newRow("optimize of a file named as an argument")
        << QStringList{u"optimize"_s, u"Rackmere.db"_s} << u"unexpected argument 'Rackmere.db'"_s;
    QTest::newRow("show of two nicknames")
        << QStringList{u"show"_s, u"a"_s, u"b"_s} << u"unexpected argument 'b'"_s;
    QTest::newRow("show --id of no whole number")
        << QStringList{u"show"_s, u"--id"_s, u"two"_s}
        << u"--id takes a whole number from -9223372036854775808 to 9223372036854775807, not 'two'"_s;
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit number. It must be
    // refused, not wrapped round to the smallest one or cut to the largest.
    QTest::newRow("show --id beyond 64 bits")
        << QStringList{u"show"_s, u"--id"_s, u"9223372036854775808"_s}
        << u"--id takes a whole number from -9223372036854775808 to 9223372036854775807, not "
           "'9223372036854775808'"_s;
    // A nickname and an id could name different servers, so with --id the nickname counts as an
    // argument too many.
    QTest::newRow("show of a nickname and an id")
        << QStringList{u"show"_s, u"web-01"_s, u"--id"_s, u"1"_s} << u"unexpected argument 'web-01'"_s;
    // Qt's command line parser can add --help-all by itself with its standard help option; these
    // two rows hold that the commands do not accept it.
    QTest::newRow("--help-all is no option of create")
        << QStringList{u"create"_s, u"--help-all"_s} << u"Unknown option 'help-all'"_s;
    QTest::newRow("--help-all is no option of list")
        << QStringList{u"list"_s, u"--help-all"_s} << u"Unknown option 'help-all'"_s;
    QTest::newRow("help of an unknown command")
        << QStringList{u"help"_s, u"frobnicate"_s} << u"unknown command 'frobnicate'"_s;
    // Each way of naming the new file is valid alone, as the create test shows; together they
    // leave open which one is meant.
    QTest::newRow("create of two different files")
        << QStringList{u"create"_s, u"a.db"_s, u"-f"_s, u"b.db"_s} << u"give the new file once"_s;
}

void TestCliCommands::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TempInventory folder;
    addSample(folder);
    const QByteArray before = folder.fileBytes();
    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == 2, result.described());
    QVERIFY2(result.errText().contains(message), result.described());
    // Cut off before the end of the quoted command, so it fits whether or not the name of a
    // command follows.
    QVERIFY2(result.errText().contains(u"Try 'rackmere-cli"_s), result.described());
    QVERIFY(result.out.isEmpty());
    QCOMPARE(folder.fileBytes(), before);
    // A usage error must come before any file is touched: no a.db, b.db, copy.db or backups folder
    // may turn up beside the inventory.
    QCOMPARE(QDir(folder.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{u"Rackmere.db"_s});
}

void TestCliCommands::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("present");

    // The two leading spaces tie each name to its line in the list of commands; a mention within a
    // sentence would not match.
    QTest::newRow("--help names every command and the exit statuses")
        << QStringList{u"--help"_s}
        << QStringList{u"Usage: rackmere-cli COMMAND [options]"_s,
                       u"  create "_s,
                       u"  list "_s,
                       u"  show "_s,
                       u"  export "_s,
                       u"  import "_s,
                       u"  backup "_s,
                       u"  check"_s,
                       u"  optimize"_s,
                       u"3 the inventory could not"_s};
    // Stops after the major version, so a new minor version does not break the row.
    QTest::newRow("--version names the program")
        << QStringList{u"--version"_s} << QStringList{u"rackmere-cli 1."_s};
    QTest::newRow("-V names the program too") << QStringList{u"-V"_s} << QStringList{u"rackmere-cli 1."_s};
    QTest::newRow("help alone is --help")
        << QStringList{u"help"_s}
        << QStringList{u"Usage: rackmere-cli COMMAND [options]"_s, u"4 the output"_s};
    QTest::newRow("help COMMAND is COMMAND --help")
        << QStringList{u"help"_s, u"export"_s}
        << QStringList{u"Usage: rackmere-cli export --format FORMAT"_s, u"-f, --file <FILE>"_s};
    // One row per command, named through a printf format. export is left out because its usage
    // line goes on with --format FORMAT and has rows of its own.
    for (const QString &command :
         {u"create"_s, u"list"_s, u"show"_s, u"import"_s, u"backup"_s, u"check"_s, u"optimize"_s})
        QTest::addRow("%s --help has its usage and -f", qPrintable(command))
            << QStringList{command, u"--help"_s}
            << QStringList{u"Usage: rackmere-cli %1"_s.arg(command), u"-f, --file <FILE>"_s};
    QTest::newRow("export --help names every format and the spreadsheet option")
        << QStringList{u"export"_s, u"--help"_s}
        << QStringList{u"Usage: rackmere-cli export --format FORMAT"_s, u"ssh-config"_s, u"ansible"_s,
                       u"--safe-for-spreadsheets"_s};
}

void TestCliCommands::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, present);
    // No inventory is made here: help must work without one, whatever the working folder holds.
    const CliResult result = runCli(arguments);
    QVERIFY2(result.exitCode == 0, result.described());
    for (const QString &part : present)
        QVERIFY2(result.outText().contains(part), result.described());
    // Only options the command takes are offered.
    QVERIFY2(!result.outText().contains(u"--help-all"_s), result.described());
    QVERIFY(result.err.isEmpty());
}

void TestCliCommands::linksNeitherQtGuiNorWidgets()
{
    QProcess ldd;
    // ldd lists indirect dependencies too, so a library that itself pulls in Qt's GUI module would
    // be noticed as well.
    ldd.start(u"ldd"_s, {cliProgram()});
    QVERIFY(ldd.waitForFinished(10000));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    // Comes first so that empty output, as when ldd cannot read the program, does not pass the two
    // negative checks below.
    QVERIFY2(libraries.contains(u"libQt6Core"_s), qPrintable(libraries));
    QVERIFY2(!libraries.contains(u"libQt6Gui"_s), qPrintable(libraries));
    QVERIFY2(!libraries.contains(u"libQt6Widgets"_s), qPrintable(libraries));
}

void TestCliCommands::controlCharactersOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");

    // Holds sequences that act on a terminal: ESC ]0; up to BEL sets the window title, and ESC [2J
    // clears the screen. The line break could pass for a second server, and the bytes c2 9b are
    // U+009B in UTF-8, a single character that begins a control sequence as ESC [ does.
    const QByteArray nickname = "\x1b]0;owned\x07\x1b[2Jweb\nfake\x7f\xc2\x9b\tend";
    QTest::newRow("list on a terminal shows control characters escaped, one server a line")
        << true << QStringList{u"list"_s}
        << QByteArray("\\e]0;owned\\x07\\e[2Jweb\\nfake\\x7F\\u009B\\tend\n");
    // A pipe feeds other programs, so the bytes go out unchanged, with the line break inside the
    // nickname.
    QTest::newRow("list into a pipe writes the nicknames as stored")
        << false << QStringList{u"list"_s} << nickname + '\n';
    // JSON has its own escapes for characters below 0x20. 0x7f and U+009B need none in JSON and
    // stay as they are; the terminal's escapes would change the data.
    QTest::newRow("list --json on a terminal stays exact JSON")
        << true << QStringList{u"list"_s, u"--json"_s}
        << QByteArray("[\n    \"\\u001b]0;owned\\u0007\\u001b[2Jweb\\nfake\x7f\xc2\x9b\\tend\"\n]\n");
    // The nickname is escaped whole, while the comment is first split into lines: its CR LF
    // becomes a new indented line and is not shown as \r\n, but the backspace before it is shown
    // as \x08.
    QTest::newRow("show on a terminal escapes the nickname and each line of a value")
        << true << QStringList{u"show"_s, QString::fromUtf8(nickname)}
        << QByteArray("\\e]0;owned\\x07\\e[2Jweb\\nfake\\x7F\\u009B\\tend\n"
                      "  Primary domain    \\e[31mred\n"
                      "  IPv4 address      (not set)\n"
                      "  IPv6 address      (not set)\n"
                      "  Operating system  (not set)\n"
                      "  Comment           first\\x08\n"
                      "                    second\n"
                      "  Services          s\\esh  22\n");
    // Control characters stay as stored, yet the layout is the same: the CR LF in the comment
    // still becomes a line break with an indent.
    QTest::newRow("show into a pipe writes the values as stored")
        << false << QStringList{u"show"_s, QString::fromUtf8(nickname)}
        << nickname + "\n  Primary domain    \x1b[31mred\n"
                      "  IPv4 address      (not set)\n"
                      "  IPv6 address      (not set)\n"
                      "  Operating system  (not set)\n"
                      "  Comment           first\x08\n"
                      "                    second\n"
                      "  Services          s\x1bsh  22\n";
}

void TestCliCommands::controlCharactersOnATerminal()
{
    QFETCH(bool, terminal);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    TempInventory folder;
    // Must be the same bytes as nickname in the data slot: the show rows pass that one as an
    // argument, and a difference would end in "No server is named".
    const qint64 server =
        folder.addServer(QString::fromUtf8("\x1b]0;owned\x07\x1b[2Jweb\nfake\x7f\xc2\x9b\tend"),
                         u"\x1b[31mred"_s, {}, {}, {}, u"first\x08\r\nsecond"_s);
    folder.addService(server, u"s\x1bsh"_s, u"22"_s);
    const CliResult result = terminal ? runOnTerminal(arguments) : runCli(arguments);
    QVERIFY2(result.exitCode == 0, result.described());
    // Raw bytes are compared, as decoding first could blur what reached the terminal.
    QCOMPARE(result.out, out);
}

void TestCliCommands::menusInventoryWithoutOneHere_data()
{
    QTest::addColumn<QString>("here");     // "inventory" when the working folder holds Rackmere.db
    QTest::addColumn<QString>("dataHome"); // XDG_DATA_HOME: "absolute", "relative" or unset
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // %1 is the menu's inventory

    // %1 stays in the text here, because the path lies in a temporary folder that the test makes
    // later.
    const QString told =
        u"rackmere-cli: no Rackmere.db in the working folder; using the menu's inventory %1.\n"_s;
    QTest::newRow("without Rackmere.db here, the menu's inventory is read and named")
        << QString() << u"absolute"_s << QStringList{u"list"_s} << u"menu-server\n"_s << told;
    QTest::newRow("without XDG_DATA_HOME it is in ~/.local/share/Rackmere")
        << QString() << QString() << QStringList{u"list"_s} << u"menu-server\n"_s << told;
    // The base directory specification tells programs to ignore relative paths in this variable,
    // so ~/.local/share applies as if it were unset.
    QTest::newRow("a relative XDG_DATA_HOME is ignored, as the launcher ignores it")
        << QString() << u"relative"_s << QStringList{u"list"_s} << u"menu-server\n"_s << told;
    QTest::newRow("Rackmere.db here is read, and nothing is said")
        << u"inventory"_s << u"absolute"_s << QStringList{u"list"_s} << u"here-server\n"_s << QString();
    // The path is relative to the working folder. Naming a file with -f also does away with the
    // notice, as nothing was chosen for the user.
    QTest::newRow("-f names the file, whatever else there is")
        << QString() << u"absolute"_s << QStringList{u"list"_s, u"-f"_s, u"../other/Rackmere.db"_s}
        << u"here-server\n"_s << QString();
    // Falling back is for reading what exists. If create did so too, it would meet the menu's file
    // and fail as "already exists".
    QTest::newRow("create makes Rackmere.db here, never the menu's")
        << QString() << u"absolute"_s << QStringList{u"create"_s} << QString() << QString();
}

void TestCliCommands::menusInventoryWithoutOneHere()
{
    QFETCH(QString, here);
    QFETCH(QString, dataHome);
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempInventory folder(TempInventory::Content::Nothing);
    QDir root(folder.dir());
    // work becomes the working folder and home the HOME of the run; other holds an inventory that
    // only -f may reach.
    QVERIFY(root.mkpath(u"work"_s) && root.mkpath(u"home"_s) && root.mkpath(u"other"_s));
    const QString home = root.filePath(u"home"_s);
    // Where the menu's inventory is: under XDG_DATA_HOME when it is absolute, else ~/.local/share.
    const QString dataFolder =
        dataHome == QLatin1String("absolute") ? root.filePath(u"data"_s) : home + u"/.local/share"_s;
    const QString menus = dataFolder + u"/Rackmere/Rackmere.db"_s;
    QVERIFY(QDir().mkpath(dataFolder + u"/Rackmere"_s));
    QCOMPARE(runCli({u"create"_s, menus}).exitCode, 0);
    // The two inventories differ in their one server, menu-server here and here-server below, so
    // the output of list tells which file was read.
    QVERIFY(runCli({u"import"_s, u"-f"_s, menus, u"--format"_s, u"csv"_s, u"-"_s},
                   "nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\nmenu-server,,,,,\r\n")
                .exitCode == 0);
    // The second inventory is made in each row; the row decides whether it lies in the working
    // folder or out of the way in other.
    const QString other = root.filePath(here.isEmpty() ? u"other/Rackmere.db"_s : u"work/Rackmere.db"_s);
    QCOMPARE(runCli({u"create"_s, other}).exitCode, 0);
    QVERIFY(runCli({u"import"_s, u"-f"_s, other, u"--format"_s, u"csv"_s, u"-"_s},
                   "nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\nhere-server,,,,,\r\n")
                .exitCode == 0);
    const QByteArray menusBefore = bytesReadElsewhere(menus);
    const QString xdg = dataHome == QLatin1String("absolute")   ? root.filePath(u"data"_s)
                        : dataHome == QLatin1String("relative") ? u"data"_s
                                                                : QString();
    // The decoy holds here-server. A program that followed the relative path from work would print
    // that name instead of menu-server, and the row would fail.
    if (dataHome == QLatin1String("relative")) {
        // A folder that would be found relative to the working folder, if it were taken.
        QVERIFY(root.mkpath(u"work/data/Rackmere"_s));
        QVERIFY(QFile::copy(other, root.filePath(u"work/data/Rackmere/Rackmere.db"_s)));
    }

    const CliResult result = runWith(root.filePath(u"work"_s), home, xdg, arguments);
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(result.outText(), out);
    // The program is expected to print the path in clean form, so the expected one is cleaned the
    // same way before it goes into %1.
    QCOMPARE(result.errText(), err.isEmpty() ? QString() : err.arg(QDir::cleanPath(menus)));
    // Reading through the fallback must leave the menu's file unchanged, and so must create.
    QCOMPARE(bytesReadElsewhere(menus), menusBefore);
    // In the create row the other inventory lies in other, so a Rackmere.db in work can come only
    // from the command under test.
    if (arguments.front() == QLatin1String("create"))
        QVERIFY(QFileInfo::exists(root.filePath(u"work/Rackmere.db"_s)));
}

void TestCliCommands::noCommandOpensWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    // Whether Rackmere.db is a link to the node instead of the node itself. Replacing by name
    // would then hit the link or its target, and neither may happen.
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<QString>("told");

    QTest::newRow("a named pipe holds no command and is told as such")
        << u"fifo"_s << false << u"a named pipe (FIFO)"_s;
    QTest::newRow("a link to a named pipe is told as the pipe")
        << u"fifo"_s << true << u"a named pipe (FIFO)"_s;
    QTest::newRow("a character device is never read or replaced")
        << u"device"_s << false << u"a character device"_s;
    QTest::newRow("a link to a character device keeps the device")
        << u"device"_s << true << u"a character device"_s;
    QTest::newRow("a socket is told as such") << u"socket"_s << false << u"a socket"_s;
    QTest::newRow("a folder is told as such") << u"folder"_s << false << u"a folder"_s;
}

void TestCliCommands::noCommandOpensWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, told);
    TempInventory folder;
    // The helpers good.db and servers.json are made while Rackmere.db is still a normal file.
    // import, restore and copy need valid input, or they could fail for a reason other than the
    // node.
    QCOMPARE(runCli({u"create"_s, u"good.db"_s}).exitCode, 0);
    QCOMPARE(runCli({u"import"_s, u"-f"_s, u"good.db"_s, u"--format"_s, u"csv"_s, u"-"_s},
                    "nickname,primary_domain,ipv4,ipv6,operating_system,comment\nweb-01,,,,,\n")
                 .exitCode,
             0);
    QCOMPARE(
        runCli({u"export"_s, u"-f"_s, u"good.db"_s, u"--format"_s, u"json"_s, u"-o"_s, u"servers.json"_s})
            .exitCode,
        0);
    // Frees the name: the node or the link below takes its place.
    QVERIFY(QFile::remove(folder.dbPath()));

    // The node itself, as the inventory's name or in a folder of its own behind a link.
    QVERIFY(QDir(folder.dir()).mkdir(u"nodes"_s));
    const QString node = throughLink ? folder.path(u"nodes/node"_s) : folder.dbPath();
    const QByteArray nodeName = QFile::encodeName(node);
    if (kind == u"fifo"_s) {
        QCOMPARE(::mkfifo(nodeName.constData(), 0600), 0);
    } else if (kind == u"device"_s) {
        // A null device node of our own, which nothing misses if it is replaced; only root may
        // make one. Anyone else gets a link to the system's, which they cannot replace.
        if (::mknod(nodeName.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            // Without a link, a skip is all that is left, as the row needs the device itself under
            // this name. Root can be refused as well, in a container for instance, and is skipped
            // too, because root could replace the system's device.
            if (!throughLink || ::geteuid() == 0)
                QSKIP("no device node can be made here");
            QVERIFY(QFile::link(u"/dev/null"_s, node));
        }
    } else if (kind == u"socket"_s) {
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // Strictly less leaves a byte for the ending zero, which the zeroed address already holds.
        // A longer path, from a deep temporary folder, fails here and not by writing past the
        // array.
        QVERIFY(size_t(nodeName.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, nodeName.constData(), size_t(nodeName.size()));
        // bind makes the node in the file system, and it stays after the descriptor is closed.
        // Nobody listens on it, which does not matter, as only its type is tested.
        QCOMPARE(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        ::close(listening);
    } else {
        QVERIFY(QDir().mkdir(node));
    }
    // The relative target is resolved from the folder the link lies in, so it leads to nodes/node
    // beside it.
    if (throughLink)
        QVERIFY(QFile::link(u"nodes/node"_s, folder.dbPath()));
    // stat follows links, so for a node that is itself a link to /dev/null this describes the
    // device, not the link.
    struct stat before = {};
    QCOMPARE(::stat(nodeName.constData(), &before), 0);
    // QDir leaves out pipes, sockets and devices unless System is given, and Hidden brings in
    // temporary files with a leading dot. The list is taken after all preparation, so it is the
    // state each command must leave.
    const QStringList entries = QDir(folder.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    // Covers reading, writing and replacing the inventory, with copy once from it and once onto
    // it. They run one after another on the same node, so damage by one would be met by the next.
    const QList<QStringList> commands = {
        {u"list"_s},
        {u"show"_s, u"web-01"_s},
        {u"export"_s, u"--format"_s, u"json"_s},
        {u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"out.txt"_s},
        {u"check"_s},
        {u"optimize"_s},
        {u"import"_s, u"--format"_s, u"json"_s, u"servers.json"_s},
        {u"import"_s, u"--dry-run"_s, u"--format"_s, u"json"_s, u"servers.json"_s},
        {u"backup"_s, u"copy.db"_s},
        {u"backup"_s, u"backups/"_s},
        {u"restore"_s, u"good.db"_s},
        {u"copy"_s, u"Rackmere.db"_s, u"copied.db"_s},
        {u"copy"_s, u"good.db"_s, u"Rackmere.db"_s, u"--replace"_s},
    };
    // Taken by value, as -f is added to the row's own copy.
    for (QStringList arguments : commands) {
        // copy names both its files as arguments, so Rackmere.db is in its list already.
        if (arguments.front() != u"copy"_s)
            arguments << u"-f"_s << u"Rackmere.db"_s;
        // Started here and not through runCli, so that a command that hangs can be stopped after
        // 10 seconds and named in the failure.
        QProcess process;
        process.start(cliProgram(), arguments);
        QVERIFY(process.waitForStarted(10000));
        // A command that opened the pipe would wait for a writer for ever.
        if (!process.waitForFinished(10000)) {
            process.kill();
            // Waits for the killed process to end, so the QProcess is not destroyed while it still
            // runs.
            process.waitForFinished(5000);
            QFAIL(qPrintable(u"rackmere-cli %1 did not end"_s.arg(arguments.join(u' '))));
        }
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString shown =
            u"rackmere-cli %1: exit %2; %3"_s.arg(arguments.join(u' ')).arg(process.exitCode()).arg(err);
        // 1 and 3 are both accepted, since the commands class this failure differently. 0 would
        // mean the node was used, and 2 a usage error, so the command would not have got as far as
        // the file.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit &&
                     (process.exitCode() == 1 || process.exitCode() == 3),
                 qPrintable(shown));
        // The message must give the name the user knows, also behind a link, together with the
        // kind of node found there.
        QVERIFY2(err.contains(u"Rackmere.db"_s) && err.contains(told), qPrintable(shown));
        struct stat after = {};
        // A file written elsewhere and renamed over the node would have another inode, and one
        // made in its place normally another type, so the pair shows that the node is still the
        // same one.
        QVERIFY2(::stat(nodeName.constData(), &after) == 0 && after.st_ino == before.st_ino &&
                     (after.st_mode & S_IFMT) == (before.st_mode & S_IFMT),
                 qPrintable(shown));
        // Nothing made beside it, nothing left half-made.
        QCOMPARE(QDir(folder.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), entries);
    }
}

// The guiless main makes a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_clicommands.moc"
