// rackmere-cli's commands on an inventory in a PostgreSQL database of the private test server:
// the same bytes as from a file holding the same servers, imports that change both alike, the
// rights a team gives its readers and writers, and failures told as the server's without the
// password.

#include "../support/PgDatabase.h"
#include "../support/TcpRelay.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include "db/ServerStore.h"
#include "pg/OpenStore.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// The password newRole gives its roles. It is pasted unescaped between quotes in SQL and after
// password= in a URI, so it must hold no quote and nothing a URI would need encoded. The tests
// search a command's output for it, so it must also be text that does not turn up there by chance.
const QString secret = u"Tr0ub4dor-s3cret"_s;

// Servers that make every format work: two sharing a nickname, NULL beside empty text, line
// breaks, quotes and a formula, services of one name, ssh on another port, a server without
// an address, nicknames that sort differently by bytes than by a language's rules.
void seed(const TempInventory &file)
{
    // The ids leave a gap after 3, so a copy that numbered servers anew would show up when a test
    // asks for id 8. Other tests count on exactly six servers, and on web-01 being the name of one
    // server only. The char(13, 10) call puts a carriage return and a line feed inside one
    // comment.
    file.exec(uR"(
        INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) VALUES
            (3, 'web-01', 'web.example.org', '192.0.2.10', '2001:db8::10', 'Debian 12',
             'Front "web" server.' || char(13, 10) || 'Second line, with a comma'),
            (7, 'db', NULL, '192.0.2.20', '', NULL, '=1+1'),
            (8, 'db', 'db2.example.org', NULL, NULL, 'Debian', NULL),
            (9, 'Zeta', NULL, NULL, NULL, NULL, NULL),
            (10, 'alpha', '', '192.0.2.30', NULL, 'Ünïcode', 'ä'),
            (11, 'Ärger', 'x.example.org', NULL, '2001:db8::11', NULL, NULL);
        INSERT INTO services (Name, Port, Comment, Server) VALUES
            ('ssh', '2222', 'second ssh', 3), ('https', '443', NULL, 3), ('ssh', '22', NULL, 3),
            ('', NULL, 'no name', 7), ('SSH', '22', NULL, 10);
    )"_s);
}

// One seeded inventory held twice, as a file and as a database filled from that file by the CLI's
// own copy command. QVERIFY in a constructor would only leave the constructor, so failures go into
// error, and a test must check that it is empty before using either side.
struct Inventories
{
    TempInventory file;
    PgDatabase db;
    QString error;

    // Each step runs only if the one before it worked, so error keeps the first failure. The file
    // is seeded before copy reads it, and create makes the inventory that copy then fills.
    Inventories()
    {
        seed(file);
        if (!db.error().isEmpty())
            error = db.error();
        else if (const CliResult made = runCli({u"create"_s, db.uri()}); made.exitCode != 0)
            error = QString::fromUtf8(made.described());
        else if (const CliResult copied = runCli({u"copy"_s, file.dbPath(), db.uri()}); copied.exitCode != 0)
            error = QString::fromUtf8(copied.described());
    }
};

// A run's exit status, output and messages, with the inventory's name as INVENTORY.
QByteArray outcomeOf(const QStringList &arguments, const QString &inventory, const QByteArray &input = {})
{
    QStringList filled = arguments;
    // The replacement works inside each argument, so the same row of arguments serves for the
    // file's path and for the database's URI.
    filled.replaceInStrings(u"INVENTORY"_s, inventory);
    const CliResult result = runCli(filled, input);
    // Only the messages get the name turned back into INVENTORY. The output is compared as it
    // came, so a path or URI printed there would make file and database differ.
    return "exit " + QByteArray::number(result.exitCode) + "\nout:\n" + result.out + "err:\n" +
           QByteArray(result.err).replace(inventory.toUtf8(), "INVENTORY");
}

// Runs the CLI so that the URI has to bring the password itself: the variables through which libpq
// would find another are removed, and HOME points to the caller's directory, so that a .pgpass of
// the person running the tests is not used.
CliResult runWithoutPasswords(const QStringList &arguments, const QString &home, const QByteArray &input = {},
                              const QByteArray &pgOptions = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"PGPASSWORD"_s, u"PGPASSFILE"_s, u"PGSERVICEFILE"_s, u"PGSERVICE"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, home);
    // Without pgOptions the run keeps whatever PGOPTIONS the tests themselves were started with.
    if (!pgOptions.isEmpty())
        environment.insert(u"PGOPTIONS"_s, QString::fromUtf8(pgOptions));
    process.setProcessEnvironment(environment);
    process.start(cliProgram(), arguments);
    return finishProcess(process, input);
}

// Makes a role that may log in with secret and returns its name: kind, an underscore and 16
// hexadecimal digits padded with zeros, so 0x2a gives reader_000000000000002a. The name goes
// unquoted into SQL, where PostgreSQL folds it to lower case, so kind must be lower case for the
// name to match in a URI.
QString newRole(const PgDatabase &db, const QString &kind)
{
    // Roles belong to the whole server: each test's own.
    const QString role =
        u"%1_%2"_s.arg(kind).arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    db.execute(u"CREATE ROLE %1 LOGIN PASSWORD '%2'"_s.arg(role, secret));
    return role;
}

// Removes roles along with their rights. The callers run it from a scope guard declared after the
// database object, so it runs before that object is destroyed, and also when a failed check
// returns early.
void dropRoles(const PgDatabase &db, const QStringList &roles)
{
    for (const QString &role : roles) {
        // PostgreSQL refuses to drop a role that still holds rights, so these go first. DROP OWNED
        // reaches only the objects of the current database and shared ones, which is why it needs
        // the connection to the test's own database.
        db.execute(u"DROP OWNED BY %1"_s.arg(role));
        db.execute(u"DROP ROLE %1"_s.arg(role));
    }
}

// One server the seed knows and one it does not. With --update the import changes web-01 and adds
// new-one, so six servers become seven; with neither --update nor --skip-existing the known
// nickname is refused.
const QByteArray importJson = R"({"format": "rackmere-inventory", "version": 1, "servers": [
    {"nickname": "web-01", "comment": "replaced", "services": [{"name": "http", "port": "80"}]},
    {"nickname": "new-one", "ipv4": "192.0.2.99"}]})";

// What the README's team section gives an administrator to run, read from the README itself:
// the SQL block fed to psql, and for a schema of the team's own the statement that makes it and
// the end of every URI.
struct ReadmeTeamSetUp
{
    QString sql;
    QString makeSchema;
    // Starts at options= without the question mark, so it can follow either ? or & in a URI.
    QString uriOptions;
    QString error;

    // Cuts the team section out of the README, collects the lines of its first SQL block, then
    // finds the two other pieces by pattern. Changing the README's headings, indentation or
    // quoting can therefore make these tests fail.
    ReadmeTeamSetUp()
    {
        QFile readme(QStringLiteral(RACKMERE_README));
        if (!readme.open(QIODevice::ReadOnly)) {
            error = u"Cannot read "_s + readme.fileName();
            return;
        }
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype section = text.indexOf(u"\n## A team inventory\n"_s);
        // The search starts one character after the section's own heading, which would otherwise
        // be found again. The blank after the two signs keeps a deeper heading, with three, from
        // ending the section.
        const qsizetype sectionEnd = text.indexOf(u"\n## "_s, section + 1);
        const QStringList lines = text.mid(section, sectionEnd - section).split(u'\n');
        bool inBlock = false;
        for (const QString &line : lines) {
            // The closing marker is looked for first and the opening one last, so neither line
            // gets into sql. Leaving the loop here means that later blocks of the section are not
            // read.
            if (inBlock && line == u"    SQL"_s)
                break;
            // Takes off the four blanks that indent a code block in the README; an empty line
            // stays empty.
            if (inBlock)
                sql += line.mid(4) + u'\n';
            inBlock = inBlock || line.endsWith(u"<<'SQL'"_s);
        }
        // Both patterns capture up to the next single quote: -c 'CREATE SCHEMA crew' gives CREATE
        // SCHEMA crew, and a create command whose quoted URI ends in ?options=abc gives
        // options=abc.
        static const QRegularExpression schema(u"-c '(CREATE SCHEMA [^']+)'"_s);
        static const QRegularExpression options(u"rackmere-cli create '[^'?]*\\?(options=[^']+)'"_s);
        makeSchema = schema.match(text.mid(section, sectionEnd - section)).captured(1);
        uriOptions = options.match(text.mid(section, sectionEnd - section)).captured(1);
        // A pattern that finds nothing captures an empty text, so a README that has changed its
        // shape fails the test here instead of running it with no SQL.
        if (sql.isEmpty() || makeSchema.isEmpty() || uriOptions.isEmpty())
            error = u"The README's team section has no SQL block, or no schema of its own"_s;
    }
};

// A login role's password as the README's block gives it.
QString passwordIn(const QString &sql, const QString &role)
{
    // The role's name goes into the pattern unescaped, which works for names of letters, digits
    // and underscores. For bob_0000002a it finds CREATE ROLE bob_0000002a LOGIN PASSWORD 'abc' and
    // returns abc; a role that is not in sql gives an empty text.
    const QRegularExpression given(u"CREATE ROLE %1 LOGIN PASSWORD '([^']*)'"_s.arg(role));
    return given.match(sql).captured(1);
}

// Runs psql on the database uri names with sql as its input, stopping at the first error;
// returns what it said on failure, nothing when it worked.
QString runPsql(const QString &uri, const QStringList &arguments, const QString &sql = {})
{
    const QString psql = QStandardPaths::findExecutable(u"psql"_s);
    // A missing psql is returned like any other failure, so the test that needs it fails with this
    // message.
    if (psql.isEmpty())
        return u"psql is not installed (Debian's package postgresql-client)"_s;
    QProcess process;
    // -X keeps the user's own psqlrc out of the run. Without ON_ERROR_STOP psql would go on after
    // a failed statement and could still exit with 0, and the exit status is all that is looked at
    // below.
    process.start(psql, QStringList{u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, uri} + arguments);
    const CliResult result = finishProcess(process, sql.toUtf8());
    return result.exitCode == 0 ? QString() : QString::fromUtf8(result.described());
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The tests share no state: each makes its own database and roles, so one can be
// run alone or in another order.
class TestCliOnServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aCommandThatReadsGivesAFilesBytes_data();
    void aCommandThatReadsGivesAFilesBytes();
    void anImportChangesADatabaseAsAFile_data();
    void anImportChangesADatabaseAsAFile();
    void theRightsOfReadersAndWritersAreEnough();
    void theReadmesTeamSetUpHoldsOnAFreshDatabase_data();
    void theReadmesTeamSetUpHoldsOnAFreshDatabase();
    void aRoleWithoutTheReadersRightsMayNotRead_data();
    void aRoleWithoutTheReadersRightsMayNotRead();
    void failuresAreTheServersAndNeverShowThePassword_data();
    void failuresAreTheServersAndNeverShowThePassword();
    void aCommandWaitsForTheServerNoLongerThanItsBounds_data();
    void aCommandWaitsForTheServerNoLongerThanItsBounds();
};

void TestCliOnServer::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, so a machine without the private
    // server reports a skip and not a failure.
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
}

void TestCliOnServer::aCommandThatReadsGivesAFilesBytes_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Puts the inventory in front of the command's own arguments; outcomeOf later fills in the
    // path or the URI.
    const auto row = [](const char *name, const QStringList &arguments) {
        QTest::newRow(name) << (QStringList{u"-f"_s, u"INVENTORY"_s} + arguments);
    };
    for (const QString &format :
         {u"text"_s, u"json"_s, u"csv"_s, u"csv-services"_s, u"ssh-config"_s, u"hosts"_s, u"ansible"_s})
        QTest::newRow(qPrintable(u"the %1 export"_s.arg(format)))
            << QStringList{u"-f"_s, u"INVENTORY"_s, u"export"_s, u"--format"_s, format};
    row("the csv export made safe for spreadsheets",
        {u"export"_s, u"--format"_s, u"csv"_s, u"--safe-for-spreadsheets"_s});
    row("the list", {u"list"_s});
    row("the list as JSON", {u"list"_s, u"--json"_s});
    row("a server shown", {u"show"_s, u"web-01"_s});
    // The seed has two servers called db, with the ids 7 and 8.
    row("two servers of one nickname shown as JSON", {u"show"_s, u"db"_s, u"--json"_s});
    // The one row that is meant to fail. The test below exempts it by its nickname from the check
    // for exit status 0.
    row("a server that is not there", {u"show"_s, u"nobody"_s});
    row("one of two servers of one nickname shown by its id", {u"show"_s, u"--id"_s, u"8"_s});
    // The last argument, a single dash, makes the import read standard input, where the test
    // passes importJson.
    row("the dry run of an import",
        {u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"--dry-run"_s, u"-"_s});
}

void TestCliOnServer::aCommandThatReadsGivesAFilesBytes()
{
    QFETCH(QStringList, arguments);

    Inventories inventories;
    QVERIFY2(inventories.error.isEmpty(), qPrintable(inventories.error));

    // The file's result is the yardstick, and no expected text is written down here. The input is
    // given to every run, though only the dry run's arguments ask for it.
    const QByteArray fromFile = outcomeOf(arguments, inventories.file.dbPath(), importJson);
    // Two runs that failed alike would also compare equal, so the file's run must first have
    // worked.
    QVERIFY2(fromFile.startsWith("exit 0\n") || arguments.contains(u"nobody"_s), fromFile.constData());
    QCOMPARE(outcomeOf(arguments, inventories.db.uri(), importJson), fromFile);
}

void TestCliOnServer::anImportChangesADatabaseAsAFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("new servers from JSON, known ones updated")
        << QStringList{u"--format"_s, u"json"_s, u"--update"_s, u"-"_s} << importJson;
    QTest::newRow("known servers skipped")
        << QStringList{u"--format"_s, u"json"_s, u"--skip-existing"_s, u"-"_s} << importJson;
    // Neither --update nor --skip-existing is given, and web-01 is already there, so new-one must
    // not be written either.
    QTest::newRow("a known nickname refused, nothing written")
        << QStringList{u"--format"_s, u"json"_s, u"-"_s} << importJson;
    // In COPY's text format a tab separates columns, a line break ends a row, \N is NULL, a row of
    // \. ends the data and a backslash escapes. JSON halves each doubled backslash, so the texts
    // stored hold exactly those signs. One port is null and the other a tab, so the two can be
    // told apart.
    QTest::newRow("texts that mean something in COPY's rows kept byte for byte")
        << QStringList{u"--format"_s, u"json"_s, u"-"_s}
        << QByteArray(R"({"format": "rackmere-inventory", "version": 1, "servers": [
            {"nickname": "tab\there", "primary_domain": "line\nbreak", "ipv4": "\\N", "ipv6": "back\\slash\\",
             "operating_system": "cr\rlf\r\n", "comment": "",
             "services": [{"name": "\\.", "port": null, "comment": "trailing  "}, {"name": "\\", "port": "\t"}]},
            {"nickname": "\\.", "services": [{"name": "ssh", "port": "22"}]}]})");
    QTest::newRow("services from CSV")
        << QStringList{u"--format"_s, u"csv-services"_s, u"--update"_s, u"-"_s}
        << QByteArray("nickname,name,port,comment\nalpha,ssh,2200,moved\nalpha,dns,53,\n");
}

void TestCliOnServer::anImportChangesADatabaseAsAFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);

    Inventories inventories;
    QVERIFY2(inventories.error.isEmpty(), qPrintable(inventories.error));
    const QStringList import = QStringList{u"-f"_s, u"INVENTORY"_s, u"import"_s} + arguments;
    const QStringList exportJson{u"-f"_s, u"INVENTORY"_s, u"export"_s, u"--format"_s, u"json"_s};

    // The command's report is compared first, then what was stored, since two equal reports could
    // hide different contents. The export reads each inventory back after both imports are done.
    const QByteArray intoFile = outcomeOf(import, inventories.file.dbPath(), input);
    QCOMPARE(outcomeOf(import, inventories.db.uri(), input), intoFile);
    QCOMPARE(outcomeOf(exportJson, inventories.db.uri()), outcomeOf(exportJson, inventories.file.dbPath()));
}

// Builds the chain reader to readers, and writer to writers to readers, then tries commands from
// both ends of it. Counts are read through the database's own connection, so they do not depend on
// the rights under test.
void TestCliOnServer::theRightsOfReadersAndWritersAreEnough()
{
    Inventories inventories;
    QVERIFY2(inventories.error.isEmpty(), qPrintable(inventories.error));
    const PgDatabase &db = inventories.db;
    const QString reader = newRole(db, u"reader"_s);
    const QString writer = newRole(db, u"writer"_s);
    const QString readers = newRole(db, u"readers"_s);
    const QString writers = newRole(db, u"writers"_s);
    const auto drop = qScopeGuard([&] { dropRoles(db, {reader, writer, readers, writers}); });
    // The rights the README gives, with the test's own role names.
    for (const QString &statement : {
             // Writers become members of readers, so they inherit the right to use the schema and
             // to read, and need only the rights to change granted to them. The two sequences are
             // granted as well because an insert draws its new ids from them.
             u"GRANT %1 TO %2"_s.arg(readers, writers),
             u"GRANT USAGE ON SCHEMA public TO %1"_s.arg(readers),
             u"GRANT SELECT ON meta, servers, services TO %1"_s.arg(readers),
             u"GRANT INSERT, UPDATE, DELETE ON servers, services TO %1"_s.arg(writers),
             u"GRANT USAGE ON SEQUENCE servers_id_seq, services_rowid_seq TO %1"_s.arg(writers),
             u"GRANT %1 TO %2"_s.arg(writers, writer),
             u"GRANT %1 TO %2"_s.arg(readers, reader),
         })
        QCOMPARE(db.execute(statement), QString());
    const QTemporaryDir home;
    const QString asReader = db.loopbackUri(reader, secret);
    const QString asWriter = db.loopbackUri(writer, secret);

    const CliResult listed = runWithoutPasswords({u"-f"_s, asReader, u"list"_s}, home.path());
    // Zeta comes before alpha because nicknames sort by bytes, and Z (0x5A) is below a (0x61). A
    // language's collation would turn the two round.
    QVERIFY2(listed.exitCode == 0 && listed.out.startsWith("Zeta\nalpha\n"), listed.described());
    const CliResult backedUp =
        runWithoutPasswords({u"-f"_s, asReader, u"backup"_s, home.filePath(u"copy.db"_s)}, home.path());
    QVERIFY2(backedUp.exitCode == 0, backedUp.described());
    const CliResult refused =
        runWithoutPasswords({u"-f"_s, asReader, u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"-"_s},
                            home.path(), importJson);
    QVERIFY2(refused.exitCode == 3, refused.described());
    QVERIFY2(refused.errText().contains(u"You may read this inventory but not change it."_s),
             refused.described());
    QVERIFY2(!refused.err.contains(secret.toUtf8()), refused.described());
    // Still the six seeded servers, so the refused import left no new-one behind.
    QCOMPARE(db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"6"_s});

    const CliResult imported =
        runWithoutPasswords({u"-f"_s, asWriter, u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"-"_s},
                            home.path(), importJson);
    QVERIFY2(imported.exitCode == 0, imported.described());
    // Seven now: new-one was added, while web-01 was changed in place.
    QCOMPARE(db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"7"_s});
    // A copy keeps the servers' ids, where later adds' ids go on: only the tables' owner sets that.
    const CliResult notTheWriters =
        runWithoutPasswords({u"copy"_s, inventories.file.dbPath(), asWriter, u"--replace"_s}, home.path());
    QVERIFY2(notTheWriters.exitCode == 3 &&
                 notTheWriters.errText().contains(
                     u"keeps the servers' ids, which only the owner of its tables may set"_s),
             notTheWriters.described());
    // The refused copy was asked to replace everything, so the count also shows that it had not
    // emptied the tables before it failed.
    QCOMPARE(db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"7"_s});
    // The same copy works through the URI that created the tables, and brings back the file's six
    // servers.
    const CliResult replaced = runCli({u"copy"_s, inventories.file.dbPath(), db.uri(), u"--replace"_s});
    QVERIFY2(replaced.exitCode == 0, replaced.described());
    QCOMPARE(db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"6"_s});
}

void TestCliOnServer::theReadmesTeamSetUpHoldsOnAFreshDatabase_data()
{
    QTest::addColumn<bool>("schemaOfItsOwn");
    QTest::newRow("The tables in the schema public") << false;
    QTest::newRow("The tables in a schema of the team's own, as the README says") << true;
}

// Runs the README's own SQL with changed names, then checks what a writer, a reader and an
// outsider may do. The order matters: the schema must exist before create puts tables into it, and
// the tables must exist before the SQL grants rights on them.
void TestCliOnServer::theReadmesTeamSetUpHoldsOnAFreshDatabase()
{
    QFETCH(bool, schemaOfItsOwn);
    ReadmeTeamSetUp readme;
    QVERIFY2(readme.error.isEmpty(), qPrintable(readme.error));
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));

    // The README's names, each made the test's own: roles belong to the whole server.
    const QString suffix = u"_%1"_s.arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    QString sql = readme.sql;
    QStringList roles;
    for (const QString &name : {u"alice"_s, u"bob"_s, u"team_writers"_s, u"team_readers"_s}) {
        // Underscores and digits count as parts of a word, so \balice\b does not match within
        // alice_0000002a, and names already changed stay as they are.
        sql.replace(QRegularExpression(u"\\b%1\\b"_s.arg(name)), name + suffix);
        roles << name + suffix;
    }
    // Only the database's name after the word DATABASE is changed; the word inventory elsewhere in
    // the SQL stays.
    sql.replace(u"DATABASE inventory "_s, u"DATABASE %1 "_s.arg(db.name()));
    // Takes everything from the third word on, so CREATE SCHEMA crew gives crew.
    const QString schema = readme.makeSchema.section(u' ', 2);
    if (schemaOfItsOwn)
        sql.replace(QRegularExpression(u"\\bpublic\\b"_s), schema);
    const QString outsider = newRole(db, u"outsider"_s);
    roles << outsider;
    // The guard refers to the list and is set before the SQL makes the team's roles, so a check
    // that fails in between still cleans up.
    const auto drop = qScopeGuard([&] { dropRoles(db, roles); });
    // Joins the README's options to a URI with & if it already has a query and with ? if not. For
    // the schema public the URI is returned unchanged.
    const auto onTheTeamsSchema = [&](QString uri) {
        return schemaOfItsOwn ? uri + (uri.contains(u'?') ? u'&' : u'?') + readme.uriOptions : uri;
    };

    if (schemaOfItsOwn)
        QCOMPARE(runPsql(db.uri(), {u"-c"_s, readme.makeSchema}), QString());
    const CliResult made = runCli({u"create"_s, onTheTeamsSchema(db.uri())});
    QVERIFY2(made.exitCode == 0, made.described());
    QCOMPARE(runPsql(onTheTeamsSchema(db.uri()), {}, sql), QString());
    // The three are meta, servers and services. Finding them under the schema's name shows that
    // the options in the URI decided where create put them.
    if (schemaOfItsOwn)
        QCOMPARE(db.rows(u"SELECT count(*) FROM pg_tables WHERE schemaname = '%1'"_s.arg(schema)),
                 QStringList{u"3"_s});

    const QTemporaryDir home;
    // The passwords are looked up in the changed SQL, where the roles already carry the suffix.
    const QString writer =
        onTheTeamsSchema(db.loopbackUri(u"alice"_s + suffix, passwordIn(sql, u"alice"_s + suffix)));
    const QString reader =
        onTheTeamsSchema(db.loopbackUri(u"bob"_s + suffix, passwordIn(sql, u"bob"_s + suffix)));
    const auto run = [&](const QString &uri, const QStringList &arguments, const QByteArray &input = {}) {
        return runWithoutPasswords(QStringList{u"-f"_s, uri} + arguments, home.path(), input);
    };

    // The writer adds a server, then saves it changed, through rackmere-cli.
    const QStringList import = {u"import"_s, u"--format"_s, u"json"_s, u"-"_s};
    const CliResult added = run(writer, import, R"({"format": "rackmere-inventory", "version": 1, "servers": [
        {"nickname": "mail", "services": [{"name": "smtp", "port": "25"}]}, {"nickname": "web"}]})");
    QVERIFY2(added.exitCode == 0, added.described());
    const CliResult saved = run(writer, import + QStringList{u"--update"_s},
                                R"({"format": "rackmere-inventory", "version": 1, "servers": [
        {"nickname": "mail", "primary_domain": "mail.example", "services": [{"name": "imap", "port": "143"}]}]})");
    QVERIFY2(saved.exitCode == 0, saved.described());
    const CliResult shown = run(writer, {u"show"_s, u"mail"_s});
    // An update replaces a server's services as a whole: imap is there and smtp, from the first
    // import, is gone.
    QVERIFY2(shown.exitCode == 0 && shown.out.contains("mail.example") && shown.out.contains("imap") &&
                 !shown.out.contains("smtp"),
             shown.described());
    // rackmere-cli removes no server: the window's store does, with the writer's rights.
    try {
        // Opened within the test's own process, with the writer's URI. It throws on failure, and
        // the catch below turns that into a failed test with the message, where an escaping
        // exception would end the run.
        const std::unique_ptr<db::ServerStore> store = pg::openStore(writer);
        const std::vector<qint64> ids = store->serverIdsNamed(u"web"_s);
        QCOMPARE(ids.size(), size_t(1));
        store->removeServer(ids.front());
    } catch (const std::exception &failure) {
        QFAIL(failure.what());
    }

    // The reader reads, and is refused a change.
    const CliResult listed = run(reader, {u"list"_s});
    // The exact output shows two things: the reader may list, and web was really removed.
    QVERIFY2(listed.exitCode == 0 && listed.out == "mail\n", listed.described());
    const CliResult backedUp = run(reader, {u"backup"_s, home.filePath(u"copy.db"_s)});
    QVERIFY2(backedUp.exitCode == 0, backedUp.described());
    const CliResult refused = run(reader, import + QStringList{u"--update"_s}, importJson);
    QVERIFY2(refused.exitCode == 3 &&
                 refused.errText().contains(u"You may read this inventory but not change it."_s),
             refused.described());

    // A login role outside the team is not let in.
    const CliResult outside = run(onTheTeamsSchema(db.loopbackUri(outsider, secret)), {u"list"_s});
    // The outsider is stopped at connecting, before any table is asked for.
    QVERIFY2(outside.exitCode == 3 && outside.errText().contains(u"permission denied for database"_s),
             outside.described());
    QVERIFY2(outside.out.isEmpty(), outside.described());
}

void TestCliOnServer::aRoleWithoutTheReadersRightsMayNotRead_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{u"list"_s};
    QTest::newRow("show") << QStringList{u"show"_s, u"web-01"_s};
    QTest::newRow("export") << QStringList{u"export"_s, u"--format"_s, u"json"_s};
    // HOME stands for the test's temporary directory, filled in before the run.
    QTest::newRow("backup") << QStringList{u"backup"_s, u"HOME/copy.db"_s};
    // An import changes data, yet the message expected is the one about reading, as for the other
    // rows.
    QTest::newRow("import") << QStringList{u"import"_s, u"--format"_s, u"json"_s, u"-"_s};
}

void TestCliOnServer::aRoleWithoutTheReadersRightsMayNotRead()
{
    QFETCH(QStringList, arguments);
    Inventories inventories;
    QVERIFY2(inventories.error.isEmpty(), qPrintable(inventories.error));
    // It may connect, as any role may where the database was not closed to others.
    const QString stranger = newRole(inventories.db, u"stranger"_s);
    const auto drop = qScopeGuard([&] { dropRoles(inventories.db, {stranger}); });
    const QTemporaryDir home;
    arguments.replaceInStrings(u"HOME"_s, home.path());

    const CliResult result =
        runWithoutPasswords(QStringList{u"-f"_s, inventories.db.loopbackUri(stranger, secret)} + arguments,
                            home.path(), importJson);
    // The message for someone who may read but not change must be absent, so the two cases cannot
    // be confused.
    QVERIFY2(result.exitCode == 3 && result.errText().contains(u"You may not read this inventory"_s) &&
                 !result.errText().contains(u"but not change it"_s) && result.out.isEmpty(),
             result.described());
    // A backup refused by the server must not leave a file at its target.
    QVERIFY(!QFile::exists(home.filePath(u"copy.db"_s)));
}

void TestCliOnServer::failuresAreTheServersAndNeverShowThePassword_data()
{
    // CLOSED is a port where nothing listens, WRONG a wrong password, NOTABLES a database
    // without an inventory.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    // The rows expect 3 where the server or the connection fails, and 2 where the command does not
    // work on a database at all.
    QTest::newRow("list where no server listens")
        << QStringList{u"-f"_s, u"CLOSED"_s, u"list"_s} << 3 << u"cannot connect to postgresql://"_s;
    // The expected text shows the password masked between the user and the host. The rows on a
    // database without an inventory carry it in the query instead, where it must read
    // password=***.
    QTest::newRow("an export with a wrong password")
        << QStringList{u"-f"_s, u"WRONG"_s, u"export"_s, u"--format"_s, u"hosts"_s} << 3
        << u":***@127.0.0.1:"_s;
    QTest::newRow("an import with a wrong password")
        << QStringList{u"-f"_s, u"WRONG"_s, u"import"_s, u"--format"_s, u"json"_s, u"-"_s} << 3
        << u":***@127.0.0.1:"_s;
    QTest::newRow("show on a database without an inventory")
        << QStringList{u"-f"_s, u"NOTABLES"_s, u"show"_s, u"web-01"_s} << 3 << u"password=***"_s;
    QTest::newRow("check, which is for files")
        << QStringList{u"-f"_s, u"NOTABLES"_s, u"check"_s} << 2 << u"check works on inventory files"_s;
    QTest::newRow("optimize, which is for files")
        << QStringList{u"-f"_s, u"NOTABLES"_s, u"optimize"_s} << 2 << u"optimize works on inventory files"_s;
}

void TestCliOnServer::failuresAreTheServersAndNeverShowThePassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const QString role = newRole(db, u"user"_s);
    const auto drop = qScopeGuard([&] { dropRoles(db, {role}); });
    // A placeholder must be the whole argument. The wrong password is not- followed by secret, so
    // the search for secret below would find it too. No create is run on the database, so NOTABLES
    // has no tables.
    for (QString &argument : arguments) {
        if (argument == u"CLOSED"_s)
            argument = PgDatabase::closedPortUri() + u"?password="_s + secret;
        else if (argument == u"WRONG"_s)
            argument = db.loopbackUri(role, u"not-"_s + secret);
        else if (argument == u"NOTABLES"_s)
            argument = db.uri(u"password="_s + secret);
    }
    const QTemporaryDir home;
    const CliResult result = runWithoutPasswords(arguments, home.path(), importJson);
    QVERIFY2(result.exitCode == exitCode, result.described());
    QVERIFY2(result.errText().contains(said), result.described());
    QVERIFY2(!result.err.contains(secret.toUtf8()) && !result.out.contains(secret.toUtf8()),
             result.described());
    QVERIFY(result.out.isEmpty());
}

void TestCliOnServer::aCommandWaitsForTheServerNoLongerThanItsBounds_data()
{
    QTest::addColumn<QStringList>("arguments"); // INVENTORY: the writer's URI
    QTest::addColumn<QString>("held");          // by a colleague's open transaction
    QTest::addColumn<bool>("dark");             // the link to the server goes dark first
    QTest::addColumn<QString>("said");

    // A SHARE lock lets others read the table but blocks inserts, updates and deletes, so the
    // import has to wait once it writes. The test sets 500 milliseconds, which the message gives
    // as 0.5 seconds.
    QTest::newRow("An import behind a colleague's lock of the servers, lock_timeout from PGOPTIONS")
        << QStringList{u"-f"_s, u"INVENTORY"_s, u"import"_s, u"--format"_s, u"json"_s, u"--update"_s, u"-"_s}
        << u"LOCK TABLE servers IN SHARE MODE"_s << false
        << u"another change to the inventory held what this action needs for longer than 0.5 seconds "
           "(lock_timeout). Nothing of this action was stored"_s;
    // The query is added directly behind the URI, so the URI put in for INVENTORY must have none
    // of its own. No lock is held here; the wait comes from the silent link.
    QTest::newRow("A list through a link gone dark, connect_timeout from the URI")
        << QStringList{u"-f"_s, u"INVENTORY?connect_timeout=2"_s, u"list"_s} << QString() << true
        << u"no connection within 2 seconds (connect_timeout)"_s;
}

void TestCliOnServer::aCommandWaitsForTheServerNoLongerThanItsBounds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, held);
    QFETCH(bool, dark);
    QFETCH(QString, said);

    Inventories inventories;
    QVERIFY2(inventories.error.isEmpty(), qPrintable(inventories.error));
    PgDatabase &db = inventories.db;
    const QString role = newRole(db, u"writer"_s);
    const auto drop = qScopeGuard([&] { dropRoles(db, {role}); });
    for (const QString &grant :
         {u"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1"_s,
          u"GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1"_s})
        QCOMPARE(db.execute(grant.arg(role)), QString());
    const QString direct = db.loopbackUri(role, secret);
    // The relay takes its target from the URI, which must therefore name its port: QUrl gives -1
    // for one that does not.
    TcpRelay relay(QUrl(direct).port());
    QVERIFY2(relay.error().isEmpty(), qPrintable(relay.error()));
    // Only the command goes through the relay. The database object connected before, directly, and
    // still works for the clean-up and the final count.
    if (dark)
        relay.stopForwarding();
    arguments.replaceInStrings(u"INVENTORY"_s, relay.through(direct));
    // The transaction stays open after this call and holds its lock while the command runs, so
    // execute must use the same connection here and for the ROLLBACK.
    if (!held.isEmpty())
        QCOMPARE(db.execute(u"BEGIN; "_s + held), QString());

    const QTemporaryDir home;
    // PostgreSQL reads a lock_timeout without a unit as milliseconds.
    const CliResult result = runWithoutPasswords(arguments, home.path(), importJson, "-c lock_timeout=500");
    // Released before the checks, since a failed QVERIFY returns at once and would leave the lock
    // held while the guard drops the role.
    if (!held.isEmpty())
        QCOMPARE(db.execute(u"ROLLBACK"_s), QString());
    QVERIFY2(result.exitCode == 3, result.described());
    QVERIFY2(result.errText().contains(said), result.described());
    QVERIFY(result.out.isEmpty());
    // In both rows nothing may have been stored, so the six seeded servers remain.
    QCOMPARE(db.rows(u"SELECT count(*) FROM servers"_s), QStringList{u"6"_s});
}

// Needs no display: the tests run with a QCoreApplication. The class is declared in this source
// file, so its moc output is included below.
QTEST_GUILESS_MAIN(TestCliOnServer)
#include "tst_clionserver.moc"
