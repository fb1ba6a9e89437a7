// rackmere-cli create on a PostgreSQL database of the private test server: the tables of a
// file, the order of a file, the announcements of changes, the schema it is told, a refusal
// that changes nothing, failures told clearly without the password, and a URI of several
// hosts whose first one is down working as the plain URI does.

#include "../support/PgDatabase.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include "db/Statements.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const QString secret = u"Tr0ub4dor-s3cret"_s;

// The names and definitions of what the schema holds, and the servers when there is a table of
// them: what a refused create must leave as it was.
QStringList snapshotOf(const PgDatabase &db, const QString &schema = u"public"_s)
{
    QStringList rows = db.rows(uR"(
        SELECT x FROM (
            SELECT 'relation ' || relname || ' ' || relkind FROM pg_class
                WHERE relnamespace = '%1'::regnamespace
            UNION ALL SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type
                FROM information_schema.columns WHERE table_schema = '%1'
            UNION ALL SELECT 'function ' || proname || ' ' || prosrc FROM pg_proc
                WHERE pronamespace = '%1'::regnamespace
            UNION ALL SELECT 'type ' || typname FROM pg_type WHERE typnamespace = '%1'::regnamespace
            UNION ALL SELECT 'trigger ' || tgname FROM pg_trigger) s(x) ORDER BY x)"_s.arg(schema));
    rows += db.rows(u"SELECT * FROM %1.servers ORDER BY 1"_s.arg(schema));
    return rows;
}

QStringList tablesIn(const PgDatabase &db, const QString &schema)
{
    return db.rows(u"SELECT table_name FROM information_schema.tables WHERE table_schema = '%1' "
                   "ORDER BY 1"_s.arg(schema));
}

CliResult runWithoutPasswords(const QStringList &arguments, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"PGPASSWORD"_s, u"PGPASSFILE"_s, u"PGSERVICEFILE"_s, u"PGSERVICE"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, home);
    process.setProcessEnvironment(environment);
    process.start(cliProgram(), arguments);
    return finishProcess(process);
}

// The same database as db.uri(), named after a first host where nothing listens; libpq must
// pass on to the socket of the test server, the one host that takes writes.
QString pastAHostThatIsDown(const PgDatabase &db)
{
    const QUrlQuery query(QUrl(db.uri()));
    return u"postgresql://127.0.0.1:%1,%2:%3/%4?user=%5&target_session_attrs=read-write"_s.arg(
        QString::number(QUrl(PgDatabase::closedPortUri()).port()),
        QString::fromUtf8(QUrl::toPercentEncoding(query.queryItemValue(u"host"_s))),
        query.queryItemValue(u"port"_s), db.name(), query.queryItemValue(u"user"_s));
}

} // namespace

class TestCliPostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createMakesTheTablesOfAFile();
    void nicknamesSortAsInAFile();
    void changesAreAnnounced_data();
    void changesAreAnnounced();
    void createUsesTheSchemaOfTheSearchPath_data();
    void createUsesTheSchemaOfTheSearchPath();
    void createRefusesTakenNamesAndChangesNothing_data();
    void createRefusesTakenNamesAndChangesNothing();
    void failuresAreToldWithoutThePassword_data();
    void failuresAreToldWithoutThePassword();
    void severalHostsReachTheServerPastOneThatIsDown_data();
    void severalHostsReachTheServerPastOneThatIsDown();
    void onATerminalThePasswordIsAskedWithoutEcho_data();
    void onATerminalThePasswordIsAskedWithoutEcho();
};

void TestCliPostgres::initTestCase()
{
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
}

void TestCliPostgres::createMakesTheTablesOfAFile()
{
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const CliResult made = runCli({u"create"_s, db.uri()});
    QVERIFY2(made.exitCode == 0 && made.out.isEmpty() && made.err.isEmpty(), made.described());

    // The columns of a file made from the file's schema, as PostgreSQL names them; SQLite's
    // row number is services.rowid there.
    const TempInventory file;
    QStringList fileColumns;
    for (const QString &table : {u"meta"_s, u"servers"_s, u"services"_s})
        fileColumns +=
            file.rows(u"SELECT '%1', lower(name) FROM pragma_table_info('%1') ORDER BY cid"_s.arg(table));
    fileColumns << u"services|rowid"_s;
    QCOMPARE(db.rows(u"SELECT table_name, column_name FROM information_schema.columns "
                     "WHERE table_schema = 'public' ORDER BY table_name, ordinal_position"_s),
             fileColumns);

    QCOMPARE(db.rows(u"SELECT * FROM meta"_s), QStringList{u"1"_s});
    // Text compares byte by byte, as in a file; the ids are 64-bit and made by the database.
    QCOMPARE(db.rows(u"SELECT table_name || '.' || column_name FROM information_schema.columns "
                     "WHERE table_schema = 'public' AND data_type = 'text' "
                     "AND collation_name IS DISTINCT FROM 'C'"_s),
             QStringList());
    QCOMPARE(db.rows(u"SELECT table_name, column_name, data_type, is_nullable, is_identity "
                     "FROM information_schema.columns WHERE table_schema = 'public' "
                     "AND data_type <> 'text' ORDER BY 1, 2"_s),
             QStringList({u"meta|schema_ver|integer|NO|NO"_s, u"servers|id|bigint|NO|YES"_s,
                          u"services|rowid|bigint|NO|YES"_s, u"services|server|bigint|NO|NO"_s}));
    QCOMPARE(db.rows(u"SELECT is_nullable FROM information_schema.columns WHERE column_name = 'nickname'"_s),
             QStringList{u"NO"_s});

    // Ids beyond 32 bits; removing a server removes its services.
    QCOMPARE(db.execute(u"INSERT INTO servers (id, Nickname) VALUES (9000000000000000000, 'far')"_s),
             QString());
    QCOMPARE(db.execute(u"INSERT INTO servers (Nickname) VALUES ('near')"_s), QString());
    QCOMPARE(db.execute(u"INSERT INTO services (Name, Server) VALUES ('ssh', 9000000000000000000), "
                        "('https', 9000000000000000000), ('ssh', 1)"_s),
             QString());
    QCOMPARE(db.execute(u"DELETE FROM servers WHERE id = 9000000000000000000"_s), QString());
    QCOMPARE(db.rows(u"SELECT s.Nickname, v.Name FROM services v JOIN servers s ON s.id = v.Server"_s),
             QStringList{u"near|ssh"_s});
}

void TestCliPostgres::nicknamesSortAsInAFile()
{
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const CliResult made = runCli({u"create"_s, db.uri()});
    QVERIFY2(made.exitCode == 0, made.described());

    // The test server sorts by English rules unless told otherwise: there "a" comes before
    // "B" and "_x" before "9"; byte by byte it is the other way round.
    const QStringList nicknames{u"b"_s,      u"B"_s,     u"a"_s,     u"_x"_s,        u"Zeta"_s,
                                u"\u00e9"_s, u"e"_s,     u"10"_s,    u"9"_s,         u"web-01"_s,
                                u"Web-01"_s, u" lead"_s, u"web01"_s, u"\U0001F600"_s};
    const TempInventory file;
    for (const QString &nickname : nicknames) {
        file.addServer(nickname);
        QCOMPARE(db.execute(u"INSERT INTO servers (Nickname) VALUES ($q$%1$q$)"_s.arg(nickname)), QString());
    }
    const auto nicknamesIn = [](const QStringList &rows) {
        QStringList names;
        for (const QString &row : rows)
            names << row.section(u'|', 1);
        return names;
    };
    const QString treeOrder = QString::fromLatin1(db::sql::SelectServerNames);
    QCOMPARE(nicknamesIn(db.rows(treeOrder)), nicknamesIn(file.rows(treeOrder)));

    // The nickname index gives that order without a sort, as the file's index does.
    QCOMPARE(db.execute(u"SET enable_seqscan = off; SET enable_sort = off"_s), QString());
    const QString plan = db.rows(u"EXPLAIN "_s + treeOrder).join(u'\n');
    QVERIFY2(plan.contains(u"servers_by_nickname"_s), qPrintable(plan));
}

void TestCliPostgres::changesAreAnnounced_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("announced");

    QTest::newRow("Adding a server announces its id")
        << u"INSERT INTO servers (id, Nickname) VALUES (7, 'db-07')"_s << QStringList{u"7"_s};
    QTest::newRow("Changing a server announces its id")
        << u"UPDATE servers SET Comment = 'moved' WHERE id = 2"_s << QStringList{u"2"_s};
    QTest::newRow("Removing a server with its services announces its id once")
        << u"DELETE FROM servers WHERE id = 1"_s << QStringList{u"1"_s};
    QTest::newRow("Adding a service announces its server")
        << u"INSERT INTO services (Name, Port, Server) VALUES ('https', '443', 2)"_s << QStringList{u"2"_s};
    QTest::newRow("Changing a service announces its server")
        << u"UPDATE services SET Port = '2222' WHERE Server = 1"_s << QStringList{u"1"_s};
    QTest::newRow("Moving a service to another server announces both")
        << u"UPDATE services SET Server = 2 WHERE Server = 1"_s << QStringList{u"1"_s, u"2"_s};
    QTest::newRow("Removing a service announces its server")
        << u"DELETE FROM services WHERE Name = 'ssh'"_s << QStringList{u"1"_s};
    QTest::newRow("A change rolled back announces nothing")
        << u"BEGIN; UPDATE servers SET Comment = 'x'; ROLLBACK"_s << QStringList();
}

void TestCliPostgres::changesAreAnnounced()
{
    QFETCH(QString, change);
    QFETCH(QStringList, announced);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const CliResult made = runCli({u"create"_s, db.uri()});
    QVERIFY2(made.exitCode == 0, made.described());
    QCOMPARE(db.execute(u"INSERT INTO servers (id, Nickname) VALUES (1, 'web-01'), (2, 'web-02'); "
                        "INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1)"_s),
             QString());
    QCOMPARE(db.listen(u"rackmere_inventory"_s), QString());

    QCOMPARE(db.execute(change), QString());
    // Announcements arrive in the order of the commits: the last one tells that all came.
    QCOMPARE(db.execute(u"SELECT pg_notify('rackmere_inventory', 'end')"_s), QString());
    QStringList received;
    QTRY_VERIFY_WITH_TIMEOUT((received += db.takeNotifications(), received.endsWith(u"end"_s)), 10000);
    received.removeLast();
    QCOMPARE(received, announced);
}

void TestCliPostgres::createUsesTheSchemaOfTheSearchPath_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("inventoryInPublic");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("tablesInTeam");

    const QStringList tables{u"meta"_s, u"servers"_s, u"services"_s};
    QTest::newRow("The schema the URI names gets the tables, public none")
        << u"CREATE SCHEMA team"_s << false << 0 << QString() << tables;
    QTest::newRow("A schema beside an inventory in public gets one of its own")
        << u"CREATE SCHEMA team"_s << true << 0 << QString() << tables;
    QTest::newRow("A schema that does not exist is told, and nothing is made")
        << QString() << false << 3 << u"no schema of the search path (team) exists"_s << QStringList();
}

void TestCliPostgres::createUsesTheSchemaOfTheSearchPath()
{
    QFETCH(QString, setup);
    QFETCH(bool, inventoryInPublic);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, tablesInTeam);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    if (!setup.isEmpty())
        QCOMPARE(db.execute(setup), QString());
    if (inventoryInPublic)
        QCOMPARE(runCli({u"create"_s, db.uri()}).exitCode, 0);
    const QStringList publicBefore = snapshotOf(db);

    const CliResult result = runCli({u"create"_s, db.uri(u"options=-csearch_path%3Dteam"_s)});
    QVERIFY2(result.exitCode == exitCode && result.errText().contains(said), result.described());
    QCOMPARE(tablesIn(db, u"team"_s), tablesInTeam);
    QCOMPARE(snapshotOf(db), publicBefore);
}

void TestCliPostgres::createRefusesTakenNamesAndChangesNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("inventoryFirst");
    QTest::addColumn<QString>("said");

    QTest::newRow("An inventory made before is left as it is, with its servers")
        << u"INSERT INTO servers (Nickname) VALUES ('web-01')"_s << true
        << u"already holds meta, servers, services, rackmere_inventory_changed() in the schema public"_s;
    QTest::newRow("Another program's table named servers is left alone and nothing else made")
        << u"CREATE TABLE servers (name text); INSERT INTO servers VALUES ('theirs')"_s << false
        << u"already holds servers in the schema public"_s;
    QTest::newRow("A view named meta is left alone")
        << u"CREATE VIEW meta AS SELECT 1 AS schema_ver"_s << false << u"already holds meta in"_s;
    QTest::newRow("A function of the announcing trigger's name is left alone")
        << u"CREATE FUNCTION rackmere_inventory_changed() RETURNS integer LANGUAGE sql AS 'SELECT 1'"_s
        << false << u"already holds rackmere_inventory_changed()"_s;
    QTest::newRow("An index of the nickname index's name is left alone")
        << u"CREATE TABLE hosts (name text); CREATE INDEX servers_by_nickname ON hosts (name)"_s << false
        << u"already holds servers_by_nickname in"_s;
    QTest::newRow("A type named services is found by the server's own refusal")
        << u"CREATE TYPE services AS ENUM ('web')"_s << false << u"type \"services\" already exists"_s;
}

void TestCliPostgres::createRefusesTakenNamesAndChangesNothing()
{
    QFETCH(QString, setup);
    QFETCH(bool, inventoryFirst);
    QFETCH(QString, said);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    if (inventoryFirst)
        QCOMPARE(runCli({u"create"_s, db.uri()}).exitCode, 0);
    QCOMPARE(db.execute(setup), QString());
    const QStringList before = snapshotOf(db);

    const CliResult result = runCli({u"-f"_s, db.uri(), u"create"_s});
    QVERIFY2(result.exitCode == 1 && result.errText().contains(said) &&
                 result.errText().contains(u"it was left as it is."_s) && result.out.isEmpty(),
             result.described());
    QCOMPARE(snapshotOf(db), before);
}

void TestCliPostgres::failuresAreToldWithoutThePassword_data()
{
    QTest::addColumn<QStringList>("arguments"); // DB, ROLE, WRONG, NOPASSWORD and so on stand for URIs
    QTest::addColumn<bool>("inventoryFirst");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("Tables in the way: the refusal names the inventory with its password hidden")
        << QStringList{u"create"_s, u"DB"_s} << true << 1 << QStringList{u"&password=*** already holds"_s};
    QTest::newRow("A wrong password: the server's refusal")
        << QStringList{u"create"_s, u"WRONG"_s} << false << 3
        << QStringList{u"Cannot connect to postgresql://writer"_s, u":***@127.0.0.1:"_s,
                       u"password authentication failed"_s};
    QTest::newRow("The right password for a database that is not there: the server's refusal")
        << QStringList{u"-f"_s, u"GONE"_s, u"backup"_s, u"HOME"_s} << false << 3
        << QStringList{u"Cannot read postgresql://writer"_s, u":***@127.0.0.1:"_s,
                       u"_gone\" does not exist"_s};
    QTest::newRow("The right password for a database without an inventory: what is missing")
        << QStringList{u"copy"_s, u"ROLE"_s, u"HOME/copy.db"_s} << false << 3
        << QStringList{u"postgresql://writer"_s, u":***@127.0.0.1:"_s};
    QTest::newRow("A wrong password among several hosts, the first one down: both reasons")
        << QStringList{u"copy"_s, u"WRONGPASTDOWN"_s, u"HOME/copy.db"_s} << false << 3
        << QStringList{u"Cannot read postgresql://writer"_s, u":***@127.0.0.1:"_s, u"Connection refused"_s,
                       u"password authentication failed"_s};
    QTest::newRow("A role that may not make tables: the server's reason, nothing made")
        << QStringList{u"create"_s, u"ROLE"_s} << false << 3
        << QStringList{u"Cannot create an inventory in"_s,
                       u"permission denied for schema public; nothing was changed."_s};
    QTest::newRow("A server that asks for a password none gives: where to put one")
        << QStringList{u"create"_s, u"NOPASSWORD"_s} << false << 3
        << QStringList{u"The server asks for a password: put it in ~/.pgpass, in the file PGPASSFILE names, "
                       u"in a service "
                       "file or in PGPASSWORD."_s};
    QTest::newRow("Nothing listens at the address: libpq's reason")
        << QStringList{u"create"_s, u"CLOSED"_s} << false << 3
        << QStringList{u"Cannot connect to postgresql://127.0.0.1:"_s, u"?password=***"_s, u"refused"_s};
    QTest::newRow("No server in the socket folder: libpq's reason")
        << QStringList{u"create"_s, u"NOSOCKET"_s} << false << 3
        << QStringList{u"Cannot connect to postgresql:///inventory?host="_s, u"No such file or directory"_s};
    QTest::newRow("A command for files only is refused by name")
        << QStringList{u"-f"_s, u"DB"_s, u"check"_s} << true << 2
        << QStringList{u"check works on inventory files; postgresql:///"_s,
                       u"&password=*** is a PostgreSQL database"_s};
    QTest::newRow("An argument too many is named with its password hidden")
        << QStringList{u"create"_s, u"DB"_s, u"DB"_s} << false << 2
        << QStringList{u"unexpected argument 'postgresql:///"_s, u"&password=***'"_s};
}

void TestCliPostgres::failuresAreToldWithoutThePassword()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, inventoryFirst);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const PgRole testRole(db, u"writer"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    if (inventoryFirst)
        QCOMPARE(runCli({u"create"_s, db.uri()}).exitCode, 0);
    const QStringList before = snapshotOf(db);

    const QTemporaryDir home;
    const QTemporaryDir noServer;
    const QString passwordParameter = u"password="_s + secret;
    for (QString &argument : arguments) {
        if (argument == u"DB"_s)
            argument = db.uri(passwordParameter);
        else if (argument == u"ROLE"_s)
            argument = db.loopbackUri(role, secret);
        else if (argument == u"WRONG"_s)
            argument = db.loopbackUri(role, u"not-"_s + secret);
        else if (argument == u"GONE"_s)
            argument = db.loopbackUri(role, secret) + u"_gone"_s;
        else if (argument == u"WRONGPASTDOWN"_s)
            argument =
                db.loopbackUri(role, u"not-"_s + secret)
                    .replace(u"@127.0.0.1:"_s,
                             u"@127.0.0.1:%1,127.0.0.1:"_s.arg(QUrl(PgDatabase::closedPortUri()).port())) +
                u"?target_session_attrs=read-write"_s;
        else if (argument.startsWith(u"HOME"_s))
            argument.replace(0, 4, home.path());
        else if (argument == u"NOPASSWORD"_s)
            argument = db.loopbackUri(role, QString());
        else if (argument == u"CLOSED"_s)
            argument = PgDatabase::closedPortUri() + u'?' + passwordParameter;
        else if (argument == u"NOSOCKET"_s)
            argument = u"postgresql:///inventory?host=%1&"_s.arg(noServer.path()) + passwordParameter;
    }
    const CliResult result = runWithoutPasswords(arguments, home.path());
    QVERIFY2(result.exitCode == exitCode, result.described());
    for (const QString &part : said)
        QVERIFY2(result.errText().contains(part), result.described());
    QVERIFY2(!result.err.contains(secret.toUtf8()) && !result.out.contains(secret.toUtf8()),
             result.described());
    QCOMPARE(snapshotOf(db), before);
}

void TestCliPostgres::severalHostsReachTheServerPastOneThatIsDown_data()
{
    // URI stands for the database, FOLDER for an empty folder of each run, SAMPLE for a file
    // of three servers.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("Copying the inventory into a file")
        << QStringList{u"copy"_s, u"URI"_s, u"FOLDER/copy.db"_s};
    QTest::newRow("A backup of the inventory into a folder")
        << QStringList{u"-f"_s, u"URI"_s, u"backup"_s, u"FOLDER"_s};
    QTest::newRow("Copying a file over the inventory writes through the host that takes writes")
        << QStringList{u"copy"_s, u"SAMPLE"_s, u"URI"_s, u"--replace"_s};
}

void TestCliPostgres::severalHostsReachTheServerPastOneThatIsDown()
{
    QFETCH(QStringList, arguments);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    QCOMPARE(runCli({u"create"_s, db.uri()}).exitCode, 0);
    QCOMPARE(db.execute(u"INSERT INTO servers (id, Nickname, PrimaryDomain) VALUES (1, 'web-01', "
                        "'example.org'), (2, 'alpha', ''); "
                        "INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1)"_s),
             QString());
    TempInventory sample;
    addSample(sample);

    // What a command said and left behind, with the URI and the folder named alike for both.
    const auto outcomeThrough = [&](const QString &uri) {
        const QTemporaryDir folder;
        QStringList filled = arguments;
        for (QString &argument : filled) {
            argument.replace(u"URI"_s, uri).replace(u"FOLDER"_s, folder.path());
            argument.replace(u"SAMPLE"_s, sample.dbPath());
        }
        const CliResult result = runCli(filled);
        const auto named = [&](const QByteArray &text) {
            return QString::fromUtf8(text).replace(uri, u"URI"_s).replace(folder.path(), u"FOLDER"_s);
        };
        QStringList outcome{u"exit %1"_s.arg(result.exitCode), named(result.out), named(result.err)};
        // A copy keeps the servers' ids but numbers services anew.
        const QString servers = u"SELECT * FROM servers ORDER BY id"_s;
        const QString services = u"SELECT Server, Name, Port, Comment FROM services ORDER BY 1, 2, 3, 4"_s;
        outcome += db.rows(servers) + db.rows(services);
        for (const QString &file : QDir(folder.path()).entryList(QDir::Files))
            outcome << file << rowsOf(folder.filePath(file), servers)
                    << rowsOf(folder.filePath(file), services);
        // A backup is named by the second it was made.
        outcome.replaceInStrings(QRegularExpression(u"Rackmere-[0-9TZ-]+\\.db"_s), u"Rackmere-TIME.db"_s);
        return outcome;
    };

    const QStringList plain = outcomeThrough(db.uri());
    QVERIFY2(plain.first() == u"exit 0"_s, qPrintable(plain.join(u'\n')));
    QCOMPARE(outcomeThrough(pastAHostThatIsDown(db)), plain);
}

void TestCliPostgres::onATerminalThePasswordIsAskedWithoutEcho_data()
{
    QTest::addColumn<bool>("right"); // else a wrong password is typed
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    QTest::newRow("The right password lists the inventory") << true << 0 << u"web"_s;
    QTest::newRow("A wrong password: the server's refusal")
        << false << 3 << u"password authentication failed"_s;
}

void TestCliPostgres::onATerminalThePasswordIsAskedWithoutEcho()
{
    QFETCH(bool, right);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const PgRole role(db, u"reader"_s, secret);
    QCOMPARE(role.error(), QString());
    QCOMPARE(runCli({u"create"_s, db.uri()}).exitCode, 0);
    QCOMPARE(db.execute(u"INSERT INTO servers (Nickname) VALUES ('web')"_s), QString());
    QCOMPARE(db.execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role.name())), QString());
    const QString typed = right ? secret : u"not-"_s + secret;

    // script(1) gives the program a terminal of its own; the password is typed once asked for.
    const QTemporaryDir home;
    QProcess terminal;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"PGPASSWORD"_s, u"PGPASSFILE"_s, u"PGSERVICEFILE"_s, u"PGSERVICE"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, home.path());
    terminal.setProcessEnvironment(environment);
    terminal.start(u"script"_s,
                   {u"-qec"_s,
                    u"'%1' -f '%2' list"_s.arg(cliProgram(), db.loopbackUri(role.name(), QString())),
                    u"/dev/null"_s});
    QVERIFY(terminal.waitForStarted());
    QByteArray shown;
    const QByteArray prompt = u"Password for user %1: "_s.arg(role.name()).toUtf8();
    QTRY_VERIFY2_WITH_TIMEOUT((shown += terminal.readAllStandardOutput()).contains(prompt), shown.constData(),
                              30000);
    terminal.write(typed.toUtf8() + '\n');
    QVERIFY(terminal.waitForFinished(60000));
    shown += terminal.readAllStandardOutput() + terminal.readAllStandardError();
    QVERIFY2(terminal.exitCode() == exitCode, shown.constData());
    QVERIFY2(shown.contains(said.toUtf8()), shown.constData());
    QVERIFY2(!shown.contains(typed.toUtf8()), shown.constData());
}

QTEST_GUILESS_MAIN(TestCliPostgres)
#include "tst_clipostgres.moc"
