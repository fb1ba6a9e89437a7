// The SQLite layer against real database files in a temporary folder, and against a second
// program (the sqlite3 shell) that shares the file with us.

#include "OtherProgram.h"
#include "TempInventory.h"

#include "core/Records.h"
#include "db/Database.h"
#include "db/SqliteServerStore.h"
#include "db/Statements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <limits>
#include <vector>

using testsupport::OtherProgram;
using testsupport::TempInventory;

namespace {

// A lock that is refused must be refused without waiting; this bound only tells that apart
// from a busy wait of several seconds.
constexpr qint64 AtOnceMs = 2000;

// Three servers with fixed ids, the middle one (7) with two services, the last one with one.
void addThreeServers(const TempInventory &inventory)
{
    // The Comment values feed the cases of scalar(): NULL for alpha, 'abc' for web and ' 42' for
    // mail, whose leading blank survives reading, so the integer conversion has to cope with it.
    // The NULL comment of smtp prints as <NULL> in the row checks, while the empty comment of
    // https prints as nothing after the last bar.
    inventory.exec(QStringLiteral(
        "INSERT INTO servers (id, Nickname, PrimaryDomain, Comment) VALUES "
        "(6, 'alpha', 'alpha.example', NULL), (7, 'web', 'web.example', 'abc'), (8, 'mail', NULL, ' 42');"
        "INSERT INTO services (Name, Port, Comment, Server) VALUES "
        "('http', '80', 'front', 7), ('https', '443', '', 7), ('smtp', '25', NULL, 8);"));
}

// The record both save tests pass to saveServer. Nickname and all five fields differ from what
// addThreeServers stored for id 7, so a column that a save leaves out shows up in the row check.
db::ServerRecord server7(std::vector<db::ServiceRecord> services = {})
{
    db::ServerRecord server;
    server.id = 7;
    server.nickname = QStringLiteral("web2");
    // The values follow the column order of ServerRowSql after Nickname: PrimaryDomain, IPv4,
    // IPv6, OperatingSystem, Comment. A different order here would put texts into the wrong
    // columns.
    server.fields = {QStringLiteral("web2.example"), QStringLiteral("192.0.2.7"),
                     QStringLiteral("2001:db8::7"), QStringLiteral("Debian 12"),
                     QStringLiteral("moved to rack 3")};
    // The parameter is taken by value, so moving from it leaves the caller's list whole; the
    // failing save test passes the same vector twice.
    server.services = std::move(services);
    return server;
}

// fromLatin1 turns each byte into one character, so these literals must stay within Latin-1; a
// UTF-8 letter of two bytes would arrive as two characters.
db::ServiceRecord service(const char *name, const char *port, const char *comment)
{
    db::ServiceRecord record;
    record.name = QString::fromLatin1(name);
    record.port = QString::fromLatin1(port);
    record.comment = QString::fromLatin1(comment);
    return record;
}

// The results are compared as whole lists, and SQLite promises no row order without ORDER BY.
const QString ServerRowSql = QStringLiteral(
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers ORDER BY id");
// Services come sorted by name within their server, not in the order they were saved: a list saved
// as ssh, https, dns is expected back as dns, https, ssh.
const QString ServiceRowsSql =
    QStringLiteral("SELECT Server, Name, Port, Comment FROM services ORDER BY Server, Name");

} // namespace

// Qt Test runs the private slots as tests; a slot named like a test plus _data runs before it and
// supplies its rows. Tests that use a database declare their TempInventory before any connection,
// and since locals are destroyed in reverse order, the connection is gone before the inventory is.
class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void textsAreBoundWithoutTrailingBlanks_data();
    void textsAreBoundWithoutTrailingBlanks();
    void textsAreReadWithoutTrailingBlanks_data();
    void textsAreReadWithoutTrailingBlanks();
    void scalar_data();
    void scalar();
    void rowCountIsKnownBeforeTheFirstRow_data();
    void rowCountIsKnownBeforeTheFirstRow();
    void deleteByDecimalTextId_data();
    void deleteByDecimalTextId();
    void missingFileIsNeitherOpenedNorCreated();
    void secondConnectionInOurProcessSharesTheLock();
    void anotherProcessIsRefusedWhileWeHoldTheFile_data();
    void anotherProcessIsRefusedWhileWeHoldTheFile();
    void weAreRefusedWhileAnotherProcessHoldsTheFile_data();
    void weAreRefusedWhileAnotherProcessHoldsTheFile();
    void saveStoresFieldsAndReplacesServices_data();
    void saveStoresFieldsAndReplacesServices();
    void failedSaveKeepsEverythingAsBefore();
    void reusedQueryGivesRightResults();
    void serverNamesReadAsEveryTextIsRead_data();
    void serverNamesReadAsEveryTextIsRead();
    void serverNameListKeepsEveryId_data();
    void serverNameListKeepsEveryId();
};

void TestDatabase::textsAreBoundWithoutTrailingBlanks_data()
{
    QTest::addColumn<QString>("bound");
    // What SQLite itself reports, as type, bar and text. The brackets make a blank at the end
    // visible: 'db01 ' would give text|[db01 ] and fail against text|[db01].
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("a text bound with trailing blanks is stored without them")
        << QStringLiteral("db01 \t\r\n") << QStringLiteral("text|[db01]") << QStringLiteral("db01");
    QTest::newRow("leading blanks of a bound text are kept")
        << QStringLiteral(" \tdb01") << QStringLiteral("text|[ \tdb01]") << QStringLiteral(" \tdb01");
    QTest::newRow("blanks inside a bound text are kept")
        << QStringLiteral("rack 3\tslot 4  ") << QStringLiteral("text|[rack 3\tslot 4]")
        << QStringLiteral("rack 3\tslot 4");
    QTest::newRow("trailing control characters are dropped like blanks")
        << QStringLiteral("db01\x01\x1f") << QStringLiteral("text|[db01]") << QStringLiteral("db01");
    // QString::trimmed() would remove this character, because QChar::isSpace() counts U+00A0 as a
    // space. The row fails if the trimming is ever replaced by that call.
    QTest::newRow("a trailing no-break space is not a blank and stays")
        << QStringLiteral("db01\u00a0") << QStringLiteral("text|[db01\u00a0]")
        << QStringLiteral("db01\u00a0");
    // QCOMPARE treats a null and an empty QString as equal, so the readBack column cannot tell
    // NULL from empty text. The typeof in the stored column and the isNull checks of the test do
    // that.
    QTest::newRow("an empty text is stored as empty text, not NULL")
        << QStringLiteral("") << QStringLiteral("text|[]") << QString();
    QTest::newRow("a null string is stored as empty text, not NULL")
        << QString() << QStringLiteral("text|[]") << QString();
    QTest::newRow("a text of blanks only is stored as empty text, not NULL")
        << QStringLiteral(" \t\r\n") << QStringLiteral("text|[]") << QString();
}

void TestDatabase::textsAreBoundWithoutTrailingBlanks()
{
    QFETCH(QString, bound);
    QFETCH(QString, stored);
    QFETCH(QString, readBack);

    TempInventory inventory;
    {
        // The scope ends the query and the connection before inventory.rows looks at the table, so
        // the last two checks see what reached the file and not what this connection sees.
        db::Connection connection;
        // Both ways of binding: positional through execute, named through a query.
        connection.execute(db::sql::InsertServer,
                           {QStringLiteral("host"), QString(), QString(), QString(), QString(), bound});
        db::Query query(connection);
        query.setSql(db::sql::InsertService);
        query.setParam("name", bound);
        query.setParam("port", QStringLiteral("22"));
        query.setParam("comment", QString());
        // The server inserted above is the first in a fresh inventory, and the test relies on it
        // getting id 1 here and in the two lookups below.
        query.setParam("server", 1);
        query.execute();

        // The same query goes on to another statement: setSql comes first, then the parameters of
        // the new statement, then open.
        query.setSql(db::sql::SelectServerById);
        query.setParam("id", 1);
        query.open();
        // After open the query already stands on its first row, so the fields can be read without
        // a call to next().
        QCOMPARE(query.rowCount(), 1);
        QVERIFY(!query.field(u"Comment").isNull());
        QCOMPARE(query.field(u"Comment").toText(u"Comment"), readBack);

        query.setSql(db::sql::SelectServicesOfServer);
        query.setParam("id", 1);
        query.open();
        QCOMPARE(query.rowCount(), 1);
        QVERIFY(!query.field(u"Name").isNull());
        QCOMPARE(query.field(u"Name").toText(u"Name"), readBack);
    }
    // A stored NULL cannot pass for empty text here: typeof would say null, and joining NULL with
    // the brackets gives NULL instead of [].
    QCOMPARE(inventory.rows(QStringLiteral("SELECT typeof(Comment), '[' || Comment || ']' FROM servers")),
             QStringList{stored});
    QCOMPARE(inventory.rows(QStringLiteral("SELECT typeof(Name), '[' || Name || ']' FROM services")),
             QStringList{stored});
}

void TestDatabase::textsAreReadWithoutTrailingBlanks_data()
{
    // An SQL expression, not a plain text: it goes into the INSERT unquoted, so char(9, 13, 10)
    // can produce tab, carriage return and line feed, and NULL can stand for itself.
    QTest::addColumn<QString>("storedLiteral");
    QTest::addColumn<bool>("readAsNull");
    QTest::addColumn<QString>("read");

    QTest::newRow("a stored text with trailing blanks is read without them")
        << QStringLiteral("'db01 ' || char(9, 13, 10)") << false << QStringLiteral("db01");
    QTest::newRow("leading blanks of a stored text are kept on read")
        << QStringLiteral("char(32, 9) || 'db01'") << false << QStringLiteral(" \tdb01");
    QTest::newRow("a stored empty text is read as empty text, not NULL")
        << QStringLiteral("''") << false << QString();
    QTest::newRow("a stored text of blanks only is read as empty text, not NULL")
        << QStringLiteral("char(32, 9, 13, 10)") << false << QString();
    QTest::newRow("a stored NULL is read as NULL, apart from empty text")
        << QStringLiteral("NULL") << true << QString();
}

void TestDatabase::textsAreReadWithoutTrailingBlanks()
{
    QFETCH(QString, storedLiteral);
    QFETCH(bool, readAsNull);
    QFETCH(QString, read);

    TempInventory inventory;
    // The row is written through the inventory and not through db::Connection, because binding
    // would already strip the trailing blanks and the read would have nothing left to remove.
    inventory.exec(QStringLiteral("INSERT INTO servers (id, Nickname, Comment) VALUES (3, 'host', %1)")
                       .arg(storedLiteral));

    db::Connection connection;
    db::Query query(connection);
    query.setSql(db::sql::SelectServerById);
    query.setParam("id", 3);
    query.open();
    QCOMPARE(query.rowCount(), 1);
    const db::Value &comment = query.field(u"Comment");
    QCOMPARE(comment.isNull(), readAsNull);
    QCOMPARE(comment.textOrEmpty(u"Comment"), read);
    // NULL is where the two readers differ: textOrEmpty turns it into an empty text, toText
    // refuses it with a ConversionError. For other values both must give the same text.
    if (readAsNull)
        QVERIFY_THROWS_EXCEPTION(db::ConversionError, comment.toText(u"Comment"));
    else
        QCOMPARE(comment.toText(u"Comment"), read);
}

void TestDatabase::scalar_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<bool>("conversionError");
    QTest::addColumn<int>("expected");

    const QByteArray idByNickname(db::sql::SelectServerIdByNickname);
    const QByteArray commentByNickname("SELECT Comment FROM servers WHERE Nickname = ?");

    // For an id lookup 0 therefore means that there is no such server; the test of the second
    // connection relies on this when it asks for an id above 0.
    QTest::newRow("looking up a nickname no server has gives 0")
        << idByNickname << QStringLiteral("ghost") << false << 0;
    QTest::newRow("looking up a nickname gives the id of its server")
        << idByNickname << QStringLiteral("web") << false << 7;
    // Binding strips the two blanks, so the statement looks for 'web' and finds id 7. Without
    // that, the comparison with the stored 'web' would fail and give 0.
    QTest::newRow("a nickname typed with trailing blanks still finds its server")
        << idByNickname << QStringLiteral("web  ") << false << 7;
    QTest::newRow("a query without rows gives 0")
        << commentByNickname << QStringLiteral("ghost") << false << 0;
    // Unlike a missing row, a row holding NULL does not count as 0. The expected number is not
    // looked at in the rows that end in a conversion error.
    QTest::newRow("a NULL value is a conversion error")
        << commentByNickname << QStringLiteral("alpha") << true << 0;
    QTest::newRow("a text that is not an integer is a conversion error")
        << commentByNickname << QStringLiteral("web") << true << 0;
    QTest::newRow("a text holding a whole number gives that number")
        << commentByNickname << QStringLiteral("mail") << false << 42;
}

void TestDatabase::scalar()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, nickname);
    QFETCH(bool, conversionError);
    QFETCH(int, expected);

    TempInventory inventory;
    addThreeServers(inventory);
    db::Connection connection;
    // The two outcomes need separate checks, since the call gives no number to compare when it
    // throws.
    if (conversionError) {
        QVERIFY_THROWS_EXCEPTION(db::ConversionError, connection.executeScalar(sql.constData(), {nickname}));
    } else {
        QCOMPARE(connection.executeScalar(sql.constData(), {nickname}), expected);
    }
    // The statement is usable again after an error.
    QCOMPARE(connection.executeScalar(db::sql::SelectServerIdByNickname, {QStringLiteral("mail")}), 8);
}

void TestDatabase::rowCountIsKnownBeforeTheFirstRow_data()
{
    QTest::addColumn<int>("servers");

    QTest::newRow("an empty result counts no rows and is at its end at once") << 0;
    QTest::newRow("a one-row result counts one row") << 1;
    QTest::newRow("a 120-row result counts 120 rows before the first is taken") << 120;
}

void TestDatabase::rowCountIsKnownBeforeTheFirstRow()
{
    QFETCH(int, servers);

    TempInventory inventory;
    // The recursion yields its first row, 1, before the WHERE is tested, so with 0 it would still
    // insert one server; hence the guard. With 120 it goes on while i is below 120 and ends with
    // srv120.
    if (servers > 0)
        inventory.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO servers (Nickname) SELECT printf('srv%03d', i) FROM n")
                .arg(servers));

    db::Connection connection;
    db::Query query(connection);
    query.setSql(db::sql::SelectAllServers);
    query.open();
    QCOMPARE(query.rowCount(), servers);
    // An empty result must be at its end right after open, or the loop below would read a field of
    // a row that does not exist.
    QCOMPARE(query.eof(), servers == 0);

    int walked = 0;
    for (; !query.eof(); query.next()) {
        ++walked;
        // Padding to three digits makes text order and insertion order agree: srv002 comes before
        // srv010, while srv10 would sort before srv2. The first row expects srv001, because walked
        // is raised before the comparison.
        QCOMPARE(query.field(u"Nickname").toText(u"Nickname"),
                 QStringLiteral("srv%1").arg(walked, 3, 10, QLatin1Char('0')));
        // The count stays the total while the rows are walked; it is not the number of rows still
        // to come.
        QCOMPARE(query.rowCount(), servers);
    }
    QCOMPARE(walked, servers);
}

void TestDatabase::deleteByDecimalTextId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("serversLeft");
    QTest::addColumn<QStringList>("servicesLeft");

    QTest::newRow("the decimal text 7 deletes server 7 and, through the cascade, its services")
        << QStringLiteral("7") << QStringList{QStringLiteral("6"), QStringLiteral("8")}
        << QStringList{QStringLiteral("8|smtp|25|<NULL>")};
    QTest::newRow("an id no server has deletes nothing")
        << QStringLiteral("70") << QStringList{QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}
        << QStringList{QStringLiteral("7|http|80|front"), QStringLiteral("7|https|443|"),
                       QStringLiteral("8|smtp|25|<NULL>")};
}

void TestDatabase::deleteByDecimalTextId()
{
    QFETCH(QString, id);
    QFETCH(QStringList, serversLeft);
    QFETCH(QStringList, servicesLeft);

    TempInventory inventory;
    addThreeServers(inventory);
    {
        db::Connection connection;
        // The id is bound as text and still has to match the integer key. The cascade also needs
        // foreign keys enforced on this connection, which SQLite decides per connection and
        // normally leaves off; without it the rows of http and https would stay behind.
        connection.execute(db::sql::DeleteServerById, {id});
    }
    QCOMPARE(inventory.rows(QStringLiteral("SELECT id FROM servers ORDER BY id")), serversLeft);
    QCOMPARE(inventory.rows(ServiceRowsSql), servicesLeft);
}

void TestDatabase::missingFileIsNeitherOpenedNorCreated()
{
    TempInventory inventory(TempInventory::Content::Nothing);
    // Constructing a connection does not open the file; the first statement does. That is why the
    // error is expected from executeScalar inside the try block.
    db::Connection connection;

    // Twice: a failed open must leave nothing behind that a second attempt would trip over.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            connection.executeScalar(db::sql::SelectSchemaVersion);
            // QFAIL records the failure and returns from the test function, so the catch below
            // does not swallow it.
            QFAIL("a missing database file was opened");
        } catch (const db::DbError &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("[Rackmere DB] ")),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(QLatin1String("unable to open database file")),
                     qPrintable(error.message()));
        }
        QVERIFY(!connection.isOpen());
        QVERIFY(!QFile::exists(inventory.dbPath()));
        // A plain SQLite open creates a missing database, so the folder is checked as well as the
        // file. Listing hidden entries too means that a journal or another leftover under any name
        // would be noticed.
        QCOMPARE(QDir(inventory.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
}

void TestDatabase::secondConnectionInOurProcessSharesTheLock()
{
    TempInventory inventory;
    addThreeServers(inventory);

    db::Connection window;
    // This first statement opens the file and takes the lock, and the connection keeps it after
    // the statement is done. Without it the dialog below would meet a file nobody holds.
    window.execute(db::sql::DeleteServerById, {QStringLiteral("6")});

    // The add dialog's own connection, while the window's still holds the file.
    db::Connection dialog;
    // Two of three servers: the dialog already sees the delete made through the window's
    // connection.
    QCOMPARE(dialog.executeScalar("SELECT count(*) FROM servers"), 2);
    dialog.execute(db::sql::InsertServer,
                   {QStringLiteral("new"), QString(), QString(), QString(), QString(), QString()});
    QVERIFY(dialog.executeScalar(db::sql::SelectServerIdByNickname, {QStringLiteral("new")}) > 0);
    // Sharing works in the other direction too: three servers, less the deleted one, plus the one
    // the dialog added.
    QCOMPARE(window.executeScalar("SELECT count(*) FROM servers"), 3);

    window.close();
    dialog.close();
    // Sorted by nickname because the id given to the new server is not fixed by the test.
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname FROM servers ORDER BY Nickname")),
             (QStringList{QStringLiteral("mail"), QStringLiteral("new"), QStringLiteral("web")}));
}

void TestDatabase::anotherProcessIsRefusedWhileWeHoldTheFile_data()
{
    QTest::addColumn<QString>("sql");

    QTest::newRow("another program cannot write while we hold the file")
        << QStringLiteral("INSERT INTO servers (Nickname) VALUES ('intruder');");
    // Readers are refused only by an exclusive lock; a lock that merely kept writers out would let
    // this SELECT through.
    QTest::newRow("another program cannot even read while we hold the file")
        << QStringLiteral("SELECT count(*) FROM servers;");
}

void TestDatabase::anotherProcessIsRefusedWhileWeHoldTheFile()
{
    QFETCH(QString, sql);

    TempInventory inventory;
    addThreeServers(inventory);
    db::Connection connection;
    // The lock comes with the first statement, so one has to run before the other program is
    // started. It also changes the count from 3 to 2, which the later checks use.
    connection.execute(db::sql::DeleteServerById, {QStringLiteral("6")});

    QElapsedTimer timer;
    timer.start();
    const OtherProgram::Outcome other = OtherProgram::runOnce(inventory.dbPath(), sql);
    const qint64 took = timer.elapsed();
    const QString &output = other.output;

    // The checks go from whether the program ended at all to why it failed, since an exit code
    // means something only after a normal exit. The message then makes sure that the refusal came
    // from the lock and not from some other error.
    QVERIFY2(other.finished, qPrintable(output));
    QVERIFY(other.normalExit);
    QVERIFY2(other.exitCode != 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("database is locked")), qPrintable(output));
    QVERIFY2(took < AtOnceMs, qPrintable(QStringLiteral("the other program waited %1 ms").arg(took)));

    // Our own connection goes on as before.
    QCOMPARE(connection.executeScalar("SELECT count(*) FROM servers"), 2);
    connection.close();
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname FROM servers ORDER BY id")),
             (QStringList{QStringLiteral("web"), QStringLiteral("mail")}));
}

void TestDatabase::weAreRefusedWhileAnotherProcessHoldsTheFile_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QByteArray>("letGo"); // empty: the other program quits

    QTest::newRow("a delete is refused at once and succeeds after the other program commits")
        << true << QByteArray("COMMIT;");
    QTest::newRow("a delete is refused at once and succeeds after the other program quits")
        << true << QByteArray();
    QTest::newRow("a read is refused at once and succeeds after the other program rolls back")
        << false << QByteArray("ROLLBACK;");
}

void TestDatabase::weAreRefusedWhileAnotherProcessHoldsTheFile()
{
    QFETCH(bool, write);
    QFETCH(QByteArray, letGo);

    TempInventory inventory;
    addThreeServers(inventory);

    OtherProgram other(inventory.dbPath());
    QVERIFY2(other.started(), "the sqlite3 shell is not installed (scripts/install-deps)");
    // BEGIN EXCLUSIVE takes the full lock at once without writing anything, so it does not matter
    // for the data whether the other program later commits, rolls back or quits. Empty output
    // means that the shell reported no error.
    QCOMPARE(other.run("BEGIN EXCLUSIVE;"), QString());

    db::Connection connection;
    // The same call both times: the first statement this connection ever runs.
    const auto call = [&]() {
        if (!write)
            return connection.executeScalar("SELECT count(*) FROM servers");
        // A delete has no result of its own, so 0 stands for having finished without an exception;
        // the retry below expects 0 for a write and the count 3 for a read.
        connection.execute(db::sql::DeleteServerById, {QStringLiteral("7")});
        return 0;
    };

    QElapsedTimer timer;
    timer.start();
    try {
        call();
        QFAIL("our statement ran while another program held the file");
    } catch (const db::DbError &error) {
        QVERIFY2(error.message().startsWith(QLatin1String("[Rackmere DB] ")), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("database is locked")), qPrintable(error.message()));
    }
    // Measured after the exception was caught, so a busy wait inside SQLite before the refusal
    // would be included.
    const qint64 took = timer.elapsed();
    QVERIFY2(took < AtOnceMs, qPrintable(QStringLiteral("our statement waited %1 ms").arg(took)));

    // Nothing changed, as seen by the program that still holds the file.
    QCOMPARE(other.run("SELECT count(*) FROM servers;"), QStringLiteral("3"));

    if (letGo.isEmpty())
        QVERIFY(other.quit());
    else
        QCOMPARE(other.run(letGo), QString());

    // The same connection object must get over the refusal: its first attempt failed, and the
    // retry has to open and lock the file without any reset by the caller.
    QCOMPARE(call(), write ? 0 : 3);
    if (write) {
        connection.close();
        QCOMPARE(inventory.rows(QStringLiteral("SELECT id FROM servers ORDER BY id")),
                 (QStringList{QStringLiteral("6"), QStringLiteral("8")}));
    }
}

void TestDatabase::saveStoresFieldsAndReplacesServices_data()
{
    QTest::addColumn<std::vector<db::ServiceRecord>>("services");
    QTest::addColumn<QStringList>("servicesAfter");

    // The port '8443  ' and the comment 'udp' with a tab go in with trailing blanks and are
    // expected without them. The old http row must vanish, the old https row must give way to the
    // new port, and smtp of server 8 must stay.
    QTest::newRow("a save replaces the whole service list of the server and no other")
        << std::vector<db::ServiceRecord>{service("ssh", "22", "admin only"), service("https", "8443  ", ""),
                                          service("dns", "53", "udp\t")}
        << QStringList{QStringLiteral("7|dns|53|udp"), QStringLiteral("7|https|8443|"),
                       QStringLiteral("7|ssh|22|admin only"), QStringLiteral("8|smtp|25|<NULL>")};
    QTest::newRow("a save without services leaves the server with none")
        << std::vector<db::ServiceRecord>{} << QStringList{QStringLiteral("8|smtp|25|<NULL>")};
}

void TestDatabase::saveStoresFieldsAndReplacesServices()
{
    QFETCH(std::vector<db::ServiceRecord>, services);
    QFETCH(QStringList, servicesAfter);

    TempInventory inventory;
    addThreeServers(inventory);
    {
        // The store is built here from a file name, while the failing save test hands it an
        // existing connection, so both ways of creating one are covered. The scope ends it before
        // the file is read.
        db::SqliteServerStore store(QStringLiteral("Rackmere.db"));
        store.saveServer(server7(services));
    }
    // The NULL columns of alpha and mail show that the save wrote to row 7 only: empty texts bound
    // for them would be stored as '' and print as nothing instead of <NULL>.
    QCOMPARE(
        inventory.rows(ServerRowSql),
        (QStringList{QStringLiteral("6|alpha|alpha.example|<NULL>|<NULL>|<NULL>|<NULL>"),
                     QStringLiteral("7|web2|web2.example|192.0.2.7|2001:db8::7|Debian 12|moved to rack 3"),
                     QStringLiteral("8|mail|<NULL>|<NULL>|<NULL>|<NULL>| 42")}));
    QCOMPARE(inventory.rows(ServiceRowsSql), servicesAfter);
}

void TestDatabase::failedSaveKeepsEverythingAsBefore()
{
    TempInventory inventory;
    addThreeServers(inventory);
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves an open transaction
    // open. Taking back the earlier steps of the save is therefore up to the store, which is what
    // this test is about.
    inventory.exec(QStringLiteral("CREATE TRIGGER no_boom BEFORE INSERT ON services WHEN NEW.Name = 'boom' "
                                  "BEGIN SELECT RAISE(ABORT, 'no boom'); END"));
    const QStringList serversBefore = inventory.rows(ServerRowSql);
    const QStringList servicesBefore = inventory.rows(ServiceRowsSql);

    // The refused service stands in the middle, so in list order one service goes in before the
    // failure and one is still waiting. A save without a rollback would leave ssh in the table.
    const std::vector<db::ServiceRecord> services{service("ssh", "22", ""), service("boom", "1", ""),
                                                  service("smtp", "25", "")};
    db::Connection connection;
    db::SqliteServerStore store(connection);
    // Twice on the same connection: a save left half open would make the second one fail
    // differently ("cannot start a transaction within a transaction").
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            store.saveServer(server7(services));
            QFAIL("the save went through despite the trigger");
        } catch (const db::DbError &error) {
            // Compared whole and not by a part, so the second attempt must fail for the same
            // reason as the first.
            QCOMPARE(error.message(), QStringLiteral("[Rackmere DB] no boom"));
        }
    }

    // What this connection sees, then what is in the file.
    db::Query check(connection);
    check.setSql(db::sql::SelectServicesOfServer);
    check.setParam("id", 7);
    check.open();
    // The two old services, http and https, are back; the deleted list or a leftover ssh would
    // give another count or another first name.
    QCOMPARE(check.rowCount(), 2);
    QCOMPARE(check.field(u"Name").toText(u"Name"), QStringLiteral("http"));
    connection.close();
    QCOMPARE(inventory.rows(ServerRowSql), serversBefore);
    QCOMPARE(inventory.rows(ServiceRowsSql), servicesBefore);

    // The same objects save fine once the offending service is gone.
    store.saveServer(server7({services.front(), services.back()}));
    connection.close();
    QCOMPARE(inventory.rows(ServiceRowsSql),
             (QStringList{QStringLiteral("7|smtp|25|"), QStringLiteral("7|ssh|22|"),
                          QStringLiteral("8|smtp|25|<NULL>")}));
}

void TestDatabase::reusedQueryGivesRightResults()
{
    TempInventory inventory;
    addThreeServers(inventory);

    db::Connection connection;
    db::Query query(connection);
    const QString nicknames[] = {QStringLiteral("alpha"), QStringLiteral("web"), QStringLiteral("mail")};
    // These match addThreeServers: none for alpha (6), two for web (7), one for mail (8).
    const int serviceCounts[] = {0, 2, 1};
    // The one query switches between two statements 600 times with no close in between. Cycle 4,
    // for example, picks index 1 and so id 7, and must give web and 2 services; a parameter or
    // count left over from the cycle before would give those of alpha.
    for (int cycle = 0; cycle < 300; ++cycle) {
        const int pick = cycle % 3;
        query.setSql(db::sql::SelectServerById);
        query.setParam("id", 6 + pick);
        query.open();
        QCOMPARE(query.rowCount(), 1);
        QCOMPARE(query.field(u"Nickname").toText(u"Nickname"), nicknames[pick]);

        query.setSql(db::sql::SelectServicesOfServer);
        query.setParam("id", 6 + pick);
        query.open();
        QCOMPARE(query.rowCount(), serviceCounts[pick]);
    }
}

void TestDatabase::serverNameListKeepsEveryId_data()
{
    QTest::addColumn<QList<qint64>>("ids");

    // The list keeps ids in 32 bits until one does not fit.
    QTest::newRow("ids that fit 32 bits") << QList<qint64>{3, -7, 0, std::numeric_limits<qint32>::min()};
    // The third id is 2147483648, the smallest positive one that does not fit; the cast comes
    // before the addition, which would overflow in 32 bits. The ids 1 and 2 must survive the
    // change to wider storage, and 3 must still be accepted after it.
    QTest::newRow("an id beyond 32 bits after ordinary ones")
        << QList<qint64>{1, 2, qint64(std::numeric_limits<qint32>::max()) + 1, 3};
    // Here the change is due on an empty list, and both ends of the 64-bit range must come back
    // unaltered.
    QTest::newRow("an id beyond 32 bits first")
        << QList<qint64>{std::numeric_limits<qint64>::min(), 1, std::numeric_limits<qint64>::max()};
}

void TestDatabase::serverNameListKeepsEveryId()
{
    QFETCH(QList<qint64>, ids);

    db::ServerNameList list;
    for (qint64 id : ids)
        list.append(id, QString::number(id));
    const auto idsOf = [](const db::ServerNameList &servers) {
        QList<qint64> kept;
        for (size_t row = 0; row < servers.size(); ++row)
            kept << servers.idAt(row);
        return kept;
    };
    QCOMPARE(idsOf(list), ids);
    // A copy must carry over whichever width the list has reached.
    QCOMPARE(idsOf(db::ServerNameList(list)), ids);

    // A list made room for as the last one, as a rebuild makes it, then filled anew.
    db::ServerNameList next;
    // reserveLike may only make room. If it also took over rows, the ids would come out twice.
    next.reserveLike(list);
    for (qint64 id : ids)
        next.append(id, QString::number(id));
    QCOMPARE(idsOf(next), ids);

    // In the second case this drops the only id beyond 32 bits, leaving 1 and 2, and the append
    // then adds 3. In the third case the wide minimum stays and the wide maximum is appended, so
    // both kinds of list must go on working after being cut.
    list.truncate(2);
    QCOMPARE(idsOf(list), ids.mid(0, 2));
    list.append(ids.back(), QString::number(ids.back()));
    QCOMPARE(idsOf(list), ids.mid(0, 2) << ids.back());
}

void TestDatabase::serverNamesReadAsEveryTextIsRead_data()
{
    QTest::addColumn<QString>("collation");
    QTest::addColumn<bool>("hostile");

    // Binary collation lists plain nicknames in byte order, where a search can halve the list;
    // a file prepared elsewhere may sort them otherwise, and texts that decoding changes fall
    // out of that order: the search must not rely on it.
    QTest::newRow("plain nicknames with the binary collation of our schema") << QString() << false;
    QTest::newRow("plain nicknames with a case-blind collation, which is not byte order")
        << QStringLiteral("COLLATE NOCASE") << false;
    QTest::newRow("marks, invalid UTF-8, blanks and numbers with the binary collation") << QString() << true;
    QTest::newRow("marks, invalid UTF-8, blanks and numbers with a case-blind collation")
        << QStringLiteral("COLLATE NOCASE") << true;
}

void TestDatabase::serverNamesReadAsEveryTextIsRead()
{
    QFETCH(QString, collation);
    QFETCH(bool, hostile);

    TempInventory inventory;
    // Nickname is declared without a type, so SQLite converts nothing on insert and 42 and 1.5
    // stay numbers in the hostile rows. The index takes over the column's collation. Three servers
    // share the name 'beta', which gives the search duplicates to choose from.
    inventory.exec(QStringLiteral("DROP TABLE services; DROP TABLE servers;"
                                  "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname %1, PrimaryDomain,"
                                  " IPv4, IPv6, OperatingSystem, Comment);"
                                  "CREATE INDEX servers_by_nickname ON servers (Nickname);"
                                  "INSERT INTO servers (id, Nickname) VALUES (1, 'Gamma'), (2, 'beta'),"
                                  " (3, 'alpha'), (4, 'beta'), (5, 'GAMMA'), (6, 'сервер'), (7, 'Сервер'),"
                                  " (8, 'beta'), (9, '')")
                       .arg(collation));
    // Nicknames as a file may hold them: trailing blanks, a byte-order mark (which decoding
    // drops) and two of them (the second stays), invalid and cut UTF-8, an encoded surrogate,
    // a NUL inside, numbers.
    if (hostile)
        inventory.exec(QStringLiteral(
            "INSERT INTO servers (id, Nickname) VALUES (10, 'beta  '), (11, 'beta' || char(9, 13, 10)),"
            " (12, CAST(X'EFBBBF62657461' AS TEXT)), (13, CAST(X'EFBBBFEFBBBF62657461' AS TEXT)),"
            " (14, CAST(X'62FF6574' AS TEXT)), (15, CAST(X'6265E294' AS TEXT)), (16, CAST(X'62EDA08061' AS "
            "TEXT)),"
            " (17, CAST(X'620061' AS TEXT)), (18, 42), (19, 1.5), (20, '   '), (21, CAST(X'62FF6574' AS "
            "TEXT))"));

    db::Connection connection;
    db::Query query(connection);
    // What every other read of the same rows gives: the texts the tree showed before.
    std::vector<qint64> ids;
    QStringList texts;
    query.setSql(db::sql::SelectServerNames);
    query.open();
    for (; !query.eof(); query.next()) {
        ids.push_back(query.field(u"id").toInt64(u"id"));
        texts << query.field(u"Nickname").toText(u"Nickname");
    }
    query.close();
    // Nine plain rows, plus ids 10 to 21 in the hostile case.
    QCOMPARE(texts.size(), hostile ? 21 : 9);

    db::SqliteServerStore store(connection);
    const db::ServerNamesRead read = store.readServerNames();
    QVERIFY(!read.stoppedBy);
    QCOMPARE(read.servers.size(), size_t(texts.size()));
    for (qsizetype row = 0; row < texts.size(); ++row) {
        QCOMPARE(read.servers.idAt(size_t(row)), ids[size_t(row)]);
        QCOMPARE(read.servers.nicknameAt(size_t(row)), texts[row]);
        // Each text finds the first row that shows it, as a walk from the top would.
        QCOMPARE(read.servers.firstRowOf(texts[row]),
                 std::optional<size_t>(size_t(texts.indexOf(texts[row]))));
    }
    // Near misses: other case, which must not match even under NOCASE; a trailing blank, which no
    // text keeps after reading; a mere prefix; two byte-order marks, of which decoding leaves one;
    // and an unpaired surrogate, which has no valid UTF-8 form to search for.
    for (const QString &absent :
         {QStringLiteral("gamma"), QStringLiteral("beta "), QStringLiteral("b"),
          QStringLiteral("\uFEFF\uFEFFbeta"), QString(QChar(0xD800)) + QStringLiteral("a")})
        QCOMPARE(read.servers.firstRowOf(absent), std::nullopt);

    // Read in steps, with other queries of the same connection run between the steps (a whole
    // read of the same statement among them), the list comes out the same.
    for (const size_t step : {size_t(1), size_t(4)}) {
        const std::unique_ptr<db::ServerNamesReader> reader = store.readServerNamesInSteps();
        int steps = 0;
        // readMore returns true once the end is reached, so the body runs only between steps,
        // while the reader is still in the middle of its rows.
        while (!reader->readMore(step)) {
            qsizetype stored = 0;
            store.readRows(db::Rows::ServersAsStored, [&stored](const db::StoredRow &) { ++stored; });
            QCOMPARE(stored, texts.size());
            // This runs the reader's own statement from start to end while the reader is part-way
            // through it. If the two shared a position, the reader would then skip or repeat rows.
            QCOMPARE(store.readServerNames().servers.size(), read.servers.size());
            ++steps;
        }
        // The end is noticed only by a call that finds fewer rows than it asked for. Nine rows in
        // steps of 4 give 4, 4 and 1, so two calls return false; in steps of 1, nine calls return
        // false and the tenth finds nothing.
        QCOMPARE(steps, int(texts.size() / qsizetype(step)));
        // Taken only after readMore has returned true, when the list is complete.
        const db::ServerNamesRead stepped = reader->take();
        QVERIFY(!stepped.stoppedBy);
        QCOMPARE(stepped.servers.size(), read.servers.size());
        for (size_t row = 0; row < read.servers.size(); ++row) {
            QCOMPARE(stepped.servers.idAt(row), read.servers.idAt(row));
            QCOMPARE(stepped.servers.nicknameAt(row), read.servers.nicknameAt(row));
        }
    }
}

// Supplies a main() with a QCoreApplication and no GUI, so the tests need no display. The include
// below it is needed because a class with Q_OBJECT is defined in this source file and its
// generated code must be compiled along with it.
QTEST_GUILESS_MAIN(TestDatabase)

#include "tst_database.moc"
