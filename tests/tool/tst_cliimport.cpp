// rackmere-cli import: every record is checked before anything is written, every problem is
// named with its line or record, and a refused or failed import leaves the file byte for
// byte as it was.

#include "../support/TempInventory.h"
#include "CliProcess.h"
#include "OtherProgram.h"
#include "export/Formats.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const QByteArray serversHeader = "nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\n";
const QByteArray servicesHeader = "nickname,name,port,comment\r\n";

// Pastes the servers text between the brackets unescaped, so the caller passes JSON objects joined
// by commas, or broken JSON on purpose. The text before it is 54 characters on one line, so the
// first character of servers is column 55; the columns expected in jsonReading_data count from
// there.
QByteArray inventoryDocument(const QByteArray &servers)
{
    return R"({"format":"rackmere-inventory","version":1,"servers":[)" + servers + "]}";
}

// Every server with its fields and its services (name and port) in name order.
const QString dumpSql =
    QStringLiteral("SELECT Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment, "
                   "(SELECT group_concat(ifnull(Name, '<NULL>') || ' ' || ifnull(Port, '<NULL>'), ', ') "
                   " FROM (SELECT Name, Port FROM services WHERE Server = servers.id ORDER BY Name)) "
                   "FROM servers ORDER BY Nickname, id");

void prepare(TempInventory &folder)
{
    const qint64 existing = folder.addServer(u"existing"_s, u"old.example"_s, u"192.0.2.1"_s);
    folder.addService(existing, u"ssh"_s, u"22"_s);
    // Added after ssh although it sorts before it, so "http 80, ssh 22" in a dump comes from the
    // ORDER BY in dumpSql and not from the order of insertion.
    folder.addService(existing, u"http"_s, u"80"_s);
    folder.addServer(u"twice"_s);
    folder.addServer(u"twice"_s);
}

// A failed check in here returns from this helper alone: the test is marked as failed, but its
// caller goes on. The file is closed when the function ends, so the bytes are on disk before a
// program is started to read them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a reading gave, a line a problem, then a line a record: every value and service.
QString described(const tool::ParsedFile &parsed)
{
    // Quotes a text and leaves a NULL bare, so an empty text (""), a missing value (null) and the
    // text "null" stay distinct in the comparison.
    const auto shown = [](const tool::Field &field) { return field ? u'"' + *field + u'"' : u"null"_s; };
    QStringList lines = parsed.problems;
    for (const tool::ImportRecord &record : parsed.records) {
        // The nickname is a plain string and not a Field: a record without one is reported as a
        // problem, so it has no null to show.
        QStringList parts{record.where, u'"' + record.server.nickname + u'"'};
        for (const tool::Field &field : record.server.fields)
            parts << shown(field);
        // Services keep the order in which they were read; nothing is sorted here, so a reader
        // that reorders them fails the comparison.
        for (const tool::ServiceEntry &service : record.server.services)
            parts << u"{"_s + shown(service.name) + u' ' + shown(service.port) + u' ' +
                         shown(service.comment) + u'}';
        // Tells a key that was absent from one that was empty. A JSON record without "services"
        // ends in "-", one with an empty list in "services"; with --update the first keeps the
        // stored services and the second removes them.
        parts << (record.hasFields ? u"fields"_s : u"-"_s) << (record.hasServices ? u"services"_s : u"-"_s);
        lines << parts.join(u'|');
    }
    return lines.join(u'\n');
}

// A file that cannot be opened gives a marker instead of failing, so a log that exists neither
// before nor after a run compares equal, while one that appears or vanishes in between does not.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Leaves the inventory in write-ahead-log mode with a server only in the log, as a program that
// crashed leaves it: the files are copied aside while the writer has them open.
void leaveServerInTheLog(const TempInventory &folder)
{
    // The database and its two companions have to move together: the log holds the committed row,
    // and a database without its log would lack the new server.
    const QStringList suffixes{QString(), u"-wal"_s, u"-shm"_s};
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(folder.dbPath().toUtf8().constData(), &db), SQLITE_OK);
    // Turning automatic checkpoints off keeps the commit in the log; otherwise SQLite could move
    // it into the database file by itself.
    QCOMPARE(sqlite3_exec(db,
                          "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                          "INSERT INTO servers (Nickname) VALUES ('only in the log');",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Has to happen before the close below. When the last connection closes, SQLite writes the log
    // back into the database and deletes it, which would leave nothing to test.
    for (const QString &suffix : suffixes)
        QVERIFY(QFile::copy(folder.dbPath() + suffix, folder.path(u"crashed"_s + suffix)));
    sqlite3_close(db);
    // Puts the copies in place of the originals. The removal comes first because QFile::rename
    // refuses to replace an existing file, and its result is not checked because the close may
    // already have deleted the log and its index.
    for (const QString &suffix : suffixes) {
        QFile::remove(folder.dbPath() + suffix);
        QVERIFY(QFile::rename(folder.path(u"crashed"_s + suffix), folder.dbPath() + suffix));
    }
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, and each
// run builds its own inventory, so rows do not affect one another. jsonReading calls the reader
// inside this process; the other tests start the program and judge it by exit code, output and the
// bytes of the file.
class TestCliImport : public QObject
{
    Q_OBJECT
private slots:
    void refusedImportWritesNothing_data();
    void refusedImportWritesNothing();
    void importWrites_data();
    void importWrites();
    void aFailureHalfwayWritesNothing();
    void anInventoryIsRestoredFromItsOwnExport_data();
    void anInventoryIsRestoredFromItsOwnExport();
    void inputBeyondTheLimitIsRefused_data();
    void inputBeyondTheLimitIsRefused();
    void jsonReading_data();
    void jsonReading();
    void dryRunOnlyReadsAndMeetsWhatTheImportMeets_data();
    void dryRunOnlyReadsAndMeetsWhatTheImportMeets();
    void anImportWaitsForAnotherWritersCommit();
};

// The values of a row are streamed in the order of the columns and must have their exact types,
// since QFETCH looks them up by name and type. A message may be just the beginning of the expected
// one, because the test looks for it within the error text.
void TestCliImport::refusedImportWritesNothing_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("messages"); // each after "in.file: "

    // A faultless record put in front of a bad one. It makes the bad one record 2, which shows
    // that records are counted, and it shows that one bad record keeps the good ones out as well.
    const QByteArray good = R"({"nickname":"good one"})";
    QTest::newRow("JSON that does not parse is named by line and column")
        << u"json"_s
        << QByteArray("{\"format\":\"rackmere-inventory\",\n\"version\":1,\n\"servers\":[{\"a\": 1,}]}")
        << QStringList{} << QStringList{u"line 3, column"_s};
    QTest::newRow("a JSON document of another format is refused")
        << u"json"_s << QByteArray(R"({"format":"something-else","version":1,"servers":[]})") << QStringList{}
        << QStringList{uR"("format" is "something-else", not "rackmere-inventory")"_s};
    QTest::newRow("a JSON document of another version is refused")
        << u"json"_s << QByteArray(R"({"format":"rackmere-inventory","version":2,"servers":[]})")
        << QStringList{} << QStringList{uR"("version" is 2; this program reads version 1)"_s};
    QTest::newRow("a record without a nickname is named by its number")
        << u"json"_s << inventoryDocument(good + R"(,{"primary_domain":"x.example"})") << QStringList{}
        << QStringList{u"record 2: the nickname is missing"_s};
    // In the raw string these are JSON escapes, so the parser turns them into a tab, a carriage
    // return and a line feed. The nickname is then present but blank, which has a message other
    // than the one for a missing nickname.
    QTest::newRow("a nickname of blanks is refused")
        << u"json"_s << inventoryDocument(R"({"nickname":" \t\r\n"})") << QStringList{}
        << QStringList{u"record 1: the nickname is blank"_s};
    QTest::newRow("a key given twice in a record is named with the record")
        << u"json"_s << inventoryDocument(good + R"(,{"nickname":"first","nickname":"second"})")
        << QStringList{} << QStringList{uR"(record 2: the key "nickname" is given twice)"_s};
    QTest::newRow("a second list of servers is refused, not read over the first")
        << u"json"_s
        << QByteArray(R"({"format":"rackmere-inventory","version":1,"servers":[{"nickname":"a"}],)"
                      R"("servers":[{"nickname":"b"}]})")
        << QStringList{} << QStringList{uR"(the key "servers" is given twice)"_s};
    // The service number starts again within its record: the service without a name is the second
    // one of record 2.
    QTest::newRow("a service without a name is refused, naming its record")
        << u"json"_s
        << inventoryDocument(good + R"(,{"nickname":"b","services":[{"name":"ssh"},{"port":"22"}]})")
        << QStringList{} << QStringList{u"record 2: service 2: the name is missing"_s};
    QTest::newRow("a services row without a name is refused, naming its line")
        << u"csv-services"_s << servicesHeader + "new,http,80,\r\nnew,,22,\r\n"
        << QStringList{} << QStringList{u"line 3: the service has no name"_s};
    // Trailing blanks are dropped before nicknames are compared, so "existing " in record 3 is the
    // same server as in record 1. The record between them shows that the message names the first
    // use and not merely the record before. For a nickname not yet in the inventory, repeats are
    // allowed; see the "dup" rows of importWrites_data.
    for (const QString &option : {u"--update"_s, u"--skip-existing"_s})
        QTest::addRow("%s is refused for a nickname in the inventory that the file gives twice",
                      qPrintable(option))
            << u"json"_s
            << inventoryDocument(R"({"nickname":"existing"},{"nickname":"new"},{"nickname":"existing "})")
            << QStringList{option}
            << QStringList{
                   uR"(record 3: the nickname "existing" is in the inventory and given by record 1 as well)"_s};
    QTest::newRow(
        "a nickname that is already in the inventory is refused without --update or --skip-existing")
        << u"json"_s << inventoryDocument(good + R"(,{"nickname":"existing"})") << QStringList{}
        << QStringList{uR"(record 2: a server named "existing" is already in the inventory)"_s};
    // Two faults in two records, both expected from one run: reading goes on after the first
    // problem so that a user can mend the file in one go.
    QTest::newRow("a value of the wrong kind and an unknown key are named, every problem at once")
        << u"json"_s
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"ssh","port":{"n":22}}]},)"
                             R"({"nickname":"b","nick":"c"})")
        << QStringList{}
        << QStringList{uR"(record 1: service 1: "port" must be text, a whole number or null)"_s,
                       uR"(record 2: unknown key "nick")"_s};
    // An update needs exactly one server to change. prepare() stored two of this nickname, and the
    // import refuses to choose between them.
    QTest::newRow("--update is refused when the inventory holds two servers of that nickname")
        << u"json"_s << inventoryDocument(R"({"nickname":"twice"})") << QStringList{u"--update"_s}
        << QStringList{uR"(record 1: the inventory holds 2 servers named "twice")"_s};
    QTest::newRow("a CSV row with too many fields is named by its line")
        << u"csv"_s << serversHeader + "a,,,,,\r\nb,,,,,,x\r\n"
        << QStringList{} << QStringList{u"line 3: 7 fields where the header has 6"_s};
    QTest::newRow("a CSV row with too few fields, after a field with a line break, is named by its line")
        << u"csv"_s << serversHeader + "a,,,,,\"two\r\nlines\"\r\nb,,,,\r\n"
        << QStringList{} << QStringList{u"line 4: 5 fields where the header has 6"_s};
    QTest::newRow("an unterminated quote is named by the line it opens on")
        << u"csv"_s << serversHeader + "a,,,,,\r\nb,\"never closed,,,,\r\nc,,,,,\r\n"
        << QStringList{} << QStringList{u"line 3: a quoted field is not closed"_s};
    QTest::newRow("a CSV file with another header is refused")
        << u"csv"_s << QByteArray("name,domain\r\na,b\r\n") << QStringList{}
        << QStringList{
               u"line 1: the header must be \"nickname,primary_domain,ipv4,ipv6,operating_system,comment\""_s};
    // The byte e9 announces a sequence of three bytes in UTF-8, but a comma follows, so the text
    // cannot be decoded.
    QTest::newRow("a CSV file that is not UTF-8 is refused")
        << u"csv"_s << serversHeader + "caf\xe9,,,,,\r\n"
        << QStringList{} << QStringList{u"line 2: the text is not UTF-8"_s};
    QTest::newRow("a CSV row with an empty nickname is refused")
        << u"csv"_s << serversHeader + "a,,,,,\r\n,x.example,,,,\r\n"
        << QStringList{} << QStringList{u"line 3: the nickname is missing"_s};
    // A services file names servers too: without --update, a row for a known server is refused and
    // its service is not added to that server.
    QTest::newRow("a services row of a server that is already in the inventory is refused")
        << u"csv-services"_s << servicesHeader + "new,http,80,\r\nexisting,ssh,22,\r\n"
        << QStringList{}
        << QStringList{uR"(line 3: a server named "existing" is already in the inventory)"_s};
}

// Exit code 1 stands for input that was refused; a database that cannot take the import gives 3,
// as aFailureHalfwayWritesNothing shows.
void TestCliImport::refusedImportWritesNothing()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(QStringList, messages);
    TempInventory folder;
    prepare(folder);
    writeFile(folder.path(u"in.file"_s), content);
    const QByteArray before = folder.fileBytes();

    // The dry run has to report the same problems as the import. Both can use one inventory
    // because neither may change it, which is checked at the end of each pass.
    for (const bool dryRun : {true, false}) {
        const QStringList arguments = QStringList{u"import"_s, u"--format"_s, format, u"in.file"_s} +
                                      options + (dryRun ? QStringList{u"--dry-run"_s} : QStringList{});
        const CliResult result = runCli(arguments);
        QVERIFY2(result.exitCode == 1, result.described());
        for (const QString &message : messages)
            QVERIFY2(result.errText().contains(u"in.file: "_s + message), result.described());
        QVERIFY2(result.errText().contains(u"Nothing was imported"_s), result.described());
        // Standard output is kept for the plan, so a refused dry run must not print part of one
        // there.
        QVERIFY(result.out.isEmpty());
        QCOMPARE(folder.fileBytes(), before);
    }
}

// Each row gives the plan and the stored result of one import. The servers are expected in the
// order of dumpSql, by nickname and then by id, with <NULL> for a NULL and nothing for an empty
// text.
void TestCliImport::importWrites_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("plan");        // what --dry-run prints
    QTest::addColumn<QStringList>("servers"); // the servers afterwards, but for the two named "twice"

    // The three empty places after the address are the IPv6 address, operating system and comment,
    // stored as empty texts and not as NULL. Rows that change one of them to NULL therefore count
    // it as a change.
    const QString existingAsItWas = u"existing|old.example|192.0.2.1||||http 80, ssh 22"_s;
    // The nickname "  new  " becomes "  new", which sorts before "existing" and gives the plan its
    // three blanks after "add". The number 22 is stored as the text 22. The service with an empty
    // name and port x dumps as " x", in front of "ssh 22".
    QTest::newRow(
        "new servers come with their services; trailing blanks go, leading ones stay, NULL stays NULL")
        << u"json"_s
        << inventoryDocument(
               R"({"nickname":"  new  ","primary_domain":" a.example\t","ipv4":null,)"
               R"("services":[{"name":"ssh ","port":22,"comment":null},{"name":"","port":"x"}]})")
        << QStringList{} << u"add   new\n"_s
        << QStringList{u"  new| a.example|<NULL>|<NULL>|<NULL>|<NULL>| x, ssh 22"_s, existingAsItWas};
    // With --update the empty list of services would clear those of "existing"; here the record is
    // passed over as a whole, so they stay.
    QTest::newRow("--skip-existing leaves a known server as it is and adds the others")
        << u"json"_s << inventoryDocument(R"({"nickname":"existing","services":[]},{"nickname":"new"})")
        << QStringList{u"--skip-existing"_s} << u"skip existing\nadd new\n"_s
        << QStringList{existingAsItWas, u"new|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>"_s};
    // The IPv4 address and operating system are absent and stay. IPv6 goes from an empty text to
    // NULL, which counts as a change. The comment loses its trailing blanks. The ssh service
    // equals the stored one, so http going and https coming make 1 removed and 1 added, not 2 and
    // 2.
    QTest::newRow("--update changes the keys a JSON record has: an absent key keeps, null clears, services "
                  "replace")
        << u"json"_s
        << inventoryDocument(
               R"({"nickname":"existing","primary_domain":"new.example","ipv6":null,)"
               R"("comment":"c  ","services":[{"name":"https"},{"name":"ssh","port":"22","comment":""}]})")
        << QStringList{u"--update"_s}
        << u"update existing\n  fields: primary_domain, ipv6, comment\n  services: 1 removed, 1 added\n"_s
        << QStringList{u"existing|new.example|192.0.2.1|<NULL>||c|https <NULL>, ssh 22"_s};
    // The domain is compared after its trailing blanks are dropped, so it equals the stored one
    // and no field is listed.
    QTest::newRow("--update keeps the services of a JSON record without them and says when nothing changes")
        << u"json"_s << inventoryDocument(R"({"nickname":"existing","primary_domain":"old.example  "})")
        << QStringList{u"--update"_s} << u"update existing\n  no change\n"_s << QStringList{existingAsItWas};
    QTest::newRow("--update with an empty list of services removes them all")
        << u"json"_s << inventoryDocument(R"({"nickname":"existing","services":[]})")
        << QStringList{u"--update"_s} << u"update existing\n  services: 2 removed, 0 added\n"_s
        << QStringList{u"existing|old.example|192.0.2.1||||<NULL>"_s};
    // Both nicknames are "dup" once the trailing blanks are gone. Neither is in the inventory, so
    // there is no doubt about which server is meant and both are added.
    QTest::newRow("records that repeat a nickname are all added, as the window allows")
        << u"json"_s << inventoryDocument(R"({"nickname":"dup","ipv4":"192.0.2.7"},{"nickname":"dup  "})")
        << QStringList{} << u"add dup\nadd dup\n"_s
        << QStringList{u"dup|<NULL>|192.0.2.7|<NULL>|<NULL>|<NULL>|<NULL>"_s,
                       u"dup|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>"_s, existingAsItWas};
    QTest::newRow("CSV rows that repeat a nickname are all added, also with --skip-existing")
        << u"csv"_s << serversHeader + "dup,a.example,,,,\r\nexisting,,,,,\r\ndup,b.example,,,,\r\n"
        << QStringList{u"--skip-existing"_s} << u"add dup\nskip existing\nadd dup\n"_s
        << QStringList{u"dup|a.example|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>"_s,
                       u"dup|b.example|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>"_s, existingAsItWas};
    // A servers row has every field, so none can be left out to keep it. Nothing between commas
    // means NULL and "" means an empty text: the IPv4 address and operating system become NULL and
    // are listed, while IPv6 was already an empty text and is not.
    QTest::newRow("--update from a servers CSV replaces the fields and keeps the services")
        << u"csv"_s << serversHeader + "existing,new.example,,\"\",,\"a, b\"\r\n"
        << QStringList{u"--update"_s}
        << u"update existing\n  fields: primary_domain, ipv4, operating_system, comment\n"_s
        << QStringList{u"existing|new.example|<NULL>||<NULL>|a, b|http 80, ssh 22"_s};
    QTest::newRow(
        "--update from a services CSV replaces the services, keeps the fields and adds unknown servers")
        << u"csv-services"_s
        << servicesHeader + "existing,imaps,993,\r\nnew,http,,\"\"\r\nexisting,smtp,25,\r\nnew,https,443,\r\n"
        << QStringList{u"--update"_s} << u"update existing\n  services: 2 removed, 2 added\nadd new\n"_s
        << QStringList{u"existing|old.example|192.0.2.1||||imaps 993, smtp 25"_s,
                       u"new||||||http <NULL>, https 443"_s};
}

void TestCliImport::importWrites()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(QString, plan);
    QFETCH(QStringList, servers);
    TempInventory folder;
    prepare(folder);
    const QByteArray before = folder.fileBytes();
    // The name "-" makes the program read standard input, which is how content reaches it here;
    // refusedImportWritesNothing covers reading from a file.
    const QStringList arguments = QStringList{u"import"_s, u"--format"_s, format, u"-"_s} + options;

    // Runs before the import on the same inventory, so the byte comparison below also ensures that
    // the import starts from the prepared state.
    const CliResult dryRun = runCli(arguments + QStringList{u"--dry-run"_s}, content);
    QVERIFY2(dryRun.exitCode == 0, dryRun.described());
    QCOMPARE(dryRun.outText(), plan);
    QVERIFY(dryRun.errText().contains(u"nothing was written"_s));
    QCOMPARE(folder.fileBytes(), before);

    const CliResult result = runCli(arguments, content);
    QVERIFY2(result.exitCode == 0, result.described());
    // The import itself reports on standard error; the plan on standard output belongs to the dry
    // run.
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.errText().startsWith(u"Imported into Rackmere.db: "_s), result.described());
    QStringList stored = folder.rows(dumpSql);
    // Takes out both servers named "twice" that prepare() stored, so rows need not repeat them.
    // The match is on the whole line: if an import changed one of them, it would stay in the list
    // and fail the comparison.
    stored.removeAll(u"twice||||||<NULL>"_s);
    QCOMPARE(stored, servers);
}

void TestCliImport::aFailureHalfwayWritesNothing()
{
    TempInventory folder;
    prepare(folder);
    // Makes the database refuse a service in the second record, a failure that checking the file
    // beforehand cannot foresee. RAISE(ABORT) undoes just the failing statement and leaves the
    // transaction open, so the file stays as it was only if the program gives up the whole
    // transaction.
    folder.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON services WHEN NEW.Name = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END"_s);
    // Taken after the trigger is created, since the trigger itself changes the file.
    const QByteArray before = folder.fileBytes();
    const QByteArray content =
        inventoryDocument(R"({"nickname":"first","services":[{"name":"ssh"}]},{"nickname":"second",)"
                          R"("services":[{"name":"boom"}]})");
    const CliResult result = runCli({u"import"_s, u"--format"_s, u"json"_s, u"-"_s}, content);
    QVERIFY2(result.exitCode == 3, result.described());
    QVERIFY2(result.errText().contains(u"refused by a trigger"_s), result.described());
    QCOMPARE(folder.fileBytes(), before);
}

void TestCliImport::anInventoryIsRestoredFromItsOwnExport_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("from its JSON export") << u"json"_s;
    QTest::newRow("from its CSV export") << u"csv"_s;
}

// Exports, imports into a second inventory, exports again and compares the bytes. A CSV export of
// servers holds no services, so their return is covered by the JSON row alone.
void TestCliImport::anInventoryIsRestoredFromItsOwnExport()
{
    // The window saves servers of the same nickname: such an inventory comes back whole.
    QFETCH(QString, format);
    TempInventory source;
    prepare(source);
    // Differs from the other two "twice" servers in its domain, so a changed order among servers
    // of one nickname would show in the second export.
    source.addServer(u"twice"_s, u"third.example"_s);
    const QString exported = source.path(u"export.file"_s);
    // Two inventories exist at once here, so -f names the one that is meant in each call.
    const CliResult exporting =
        runCli({u"-f"_s, source.dbPath(), u"export"_s, u"--format"_s, format, u"-o"_s, exported});
    QVERIFY2(exporting.exitCode == 0, exporting.described());

    TempInventory target;
    const CliResult importing =
        runCli({u"-f"_s, target.dbPath(), u"import"_s, u"--format"_s, format, exported});
    QVERIFY2(importing.exitCode == 0, importing.described());
    // One "existing" and three "twice" servers: none is merged or dropped for sharing a nickname.
    QVERIFY2(importing.errText().contains(u"4 servers added"_s), importing.described());
    const CliResult again = runCli({u"-f"_s, target.dbPath(), u"export"_s, u"--format"_s, format});
    QVERIFY2(again.exitCode == 0, again.described());
    QFile first(exported);
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(again.out, first.readAll());
}

// The second column is how the message names the input: a file by its name, "-" as standard input.
void TestCliImport::inputBeyondTheLimitIsRefused_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("named");
    QTest::newRow("a file one byte larger than 1 GiB") << u"big.json"_s << u"big.json"_s;
    QTest::newRow("standard input that never ends") << u"-"_s << u"standard input"_s;
}

void TestCliImport::inputBeyondTheLimitIsRefused()
{
    QFETCH(QString, input);
    QFETCH(QString, named);
    TempInventory folder;
    prepare(folder);
    const QByteArray before = folder.fileBytes();
    {
        // Sparse: it takes no room on the disk.
        QFile big(folder.path(u"big.json"_s));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 1 << 30 is 1073741824, the limit itself, so this is the smallest size that has to be
        // refused. The file is closed at the end of the block, before the program starts.
        QVERIFY(big.resize((qint64(1) << 30) + 1));
    }

    QProcess cli;
    // Set for both rows, though just the "-" row reads it. /dev/zero has no end, so the program
    // can finish only by stopping at the limit itself.
    cli.setStandardInputFile(u"/dev/zero"_s);
    cli.start(cliProgram(), {u"import"_s, u"--format"_s, u"json"_s, input});
    // Allows two minutes, since up to 1 GiB may have to be read before the limit is met.
    QVERIFY(cli.waitForFinished(120000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // Checked before the exit code, which means nothing if the program crashed, for example for
    // lack of memory.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == 1, qPrintable(err));
    QVERIFY2(err.contains(u"Cannot read "_s + named + u": it is larger than 1 GiB (1073741824 bytes)"_s),
             qPrintable(err));
    QCOMPARE(folder.fileBytes(), before);
}

void TestCliImport::jsonReading_data()
{
    // Every file is read by one reading, as it is parsed: what it gives for each kind of file,
    // a line a problem, then a line a record.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("read");

    // For rows that vary the outer object itself, which inventoryDocument() would otherwise supply
    // in its fixed form.
    const auto document = [](const char *root) { return QByteArray(root); };
    // The expected text has the characters themselves where the file has UTF-8 bytes or escapes:
    // the bytes d7 a2 become U+05E2 and f0 9f 98 80 become U+1F600. NULLs and empty texts
    // alternate to show that they are kept apart.
    QTest::newRow("texts of every kind, NULLs, empty texts and services, as the export writes them")
        << inventoryDocument(
               "{\"nickname\":\"<i>web</i> & \\\"quotes\\\", commas\",\"primary_domain\":\"=x\","
               "\"ipv4\":null,\"ipv6\":\"\",\"operating_system\":\"\xd7\xa2\xd7\x91\",\"comment\":"
               "\"line one\\r\\nline\\ttwo \xf0\x9f\x98\x80 \\u0001 \\\\ end\",\"services\":["
               "{\"name\":\"ssh\",\"port\":\"22\",\"comment\":null},{\"name\":\"\",\"port\":null,"
               "\"comment\":\"\"}]},\n{\"nickname\":\"b\",\"primary_domain\":null,\"ipv4\":null,"
               "\"ipv6\":null,\"operating_system\":null,\"comment\":null,\"services\":[]}")
        << u"record 1|\"<i>web</i> & \"quotes\", commas\"|\"=x\"|null|\"\"|\"\u05E2\u05D1\"|\"line one\r\n"
           u"line\ttwo \U0001F600 \u0001 \\ end\"|{\"ssh\" \"22\" null}|{\"\" null \"\"}|fields|services\n"
           u"record 2|\"b\"|null|null|null|null|null|fields|services"_s;
    // The servers come before the format and version, so records are read before it is known
    // whether the document is an inventory, and the verdict has to wait for the end.
    QTest::newRow("keys in another order, missing ones and whitespace of every kind between tokens")
        << document(
               " \r\n\t{ \"servers\" : [ { \"services\" : [ { \"port\" : \"80\", \"name\" : \"http\" } ] ,\n"
               "\"nickname\" : \"a\" } ] , \"version\" : 1 , \"format\" : \"rackmere-inventory\" }\n")
        << uR"(record 1|"a"|null|null|null|null|null|{"http" "80" null}|fields|services)"_s;
    // The escaped NUL is part of the text. Code that treated the nickname as ended by a zero would
    // lose " end", which is why the expected text continues after QChar(0).
    QTest::newRow("every escape, a surrogate pair and an escaped NUL")
        << inventoryDocument(R"({"nickname":"\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000 end"})")
        << u"record 1|\"\" \\ / \b \f \n \r \t \u00E9 \U0001F600 "_s + QChar(0) +
               u" end\"|null|null|null|null|null|fields|-"_s;
    // The number is judged by its value and not its spelling: -0 gives "0", 22.0 gives "22" and
    // 1e1 gives "10". The record holds the port as text in plain digits.
    QTest::newRow("a port written as a whole number from 0 to 65535, however it is written")
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"a","port":0},{"name":"b","port":22},)"
                             R"({"name":"c","port":65535},{"name":"d","port":-0},{"name":"e","port":22.0},)"
                             R"({"name":"f","port":1e1}]})")
        << uR"(record 1|"a"|null|null|null|null|null|{"a" "0" null}|{"b" "22" null}|{"c" "65535" null}|)"
           uR"({"d" "0" null}|{"e" "22" null}|{"f" "10" null}|fields|services)"_s;
    // Just below and just above the range, a number too large for 32 bits, a fraction, and values
    // of other kinds. The one line expected also shows that the record is dropped and that a
    // nested value adds no problems of its own.
    for (const char *port : {"-1", "65536", "12345678901", "22.5", "true", "[]", "{\"n\":[1]}"})
        QTest::addRow("a port written as %s", port)
            << inventoryDocument(R"({"nickname":"a","services":[{"name":"x","port":)" + QByteArray(port) +
                                 "}]}")
            << uR"(record 1: service 1: "port" must be text, a whole number or null)"_s;
    // The second list is skipped and the first stays readable, so its record is still listed. The
    // import is refused all the same, because there is a problem.
    QTest::newRow("the servers given twice")
        << document(R"({"format":"rackmere-inventory","version":1,"servers":[{"nickname":"a"}],)"
                    R"("servers":[{"nickname":"b"}]})")
        << u"the key \"servers\" is given twice\nrecord 1|\"a\"|null|null|null|null|null|fields|-"_s;
    // Repeats are reported in the order they are met and the records holding them are dropped, so
    // no record line follows. A null given first counts as given, as the comment of record 2
    // shows.
    QTest::newRow("a server's nickname, services and comment given twice")
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"x"}],"nickname":"b",)"
                             R"("services":[{"name":"y"}]},{"nickname":"c","comment":null,"comment":"d"})")
        << u"record 1: the key \"nickname\" is given twice\nrecord 1: the key \"services\" is given twice\n"
           u"record 2: the key \"comment\" is given twice"_s;
    QTest::newRow("a service's name given twice")
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"x","name":"y"}]})")
        << uR"(record 1: service 1: the key "name" is given twice)"_s;
    // Refused although both values are the same and right: the repeat itself is the problem.
    QTest::newRow("the format given twice")
        << document(
               R"({"format":"rackmere-inventory","format":"rackmere-inventory","version":1,"servers":[]})")
        << uR"(the key "format" is given twice)"_s;
    QTest::newRow("a service without a name, or with a null one")
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"ssh"},{"port":"80"},{"name":null}]})")
        << u"record 1: service 2: the name is missing\nrecord 1: service 3: the name is missing"_s;
    // Each pair is the one server of a document and the problem expected for it. The loop below
    // puts "record 1: " in front just once, so a pair with two problems writes that prefix out for
    // its second line.
    const std::pair<const char *, const char *> servers[] = {
        {R"({"nickname":null})", "the nickname is missing"},
        {R"({"comment":"c"})", "the nickname is missing"},
        {R"({"nickname":5})", R"("nickname" must be text)"},
        {R"({"nickname":"a","nick":"b"})", R"(unknown key "nick")"},
        {R"({"nickname":"a","services":[{"nam":"x"}]})",
         "service 1: unknown key \"nam\"\nrecord 1: service 1: the name is missing"},
        {R"({"nickname":"a","services":{}})", R"("services" must be a list)"},
        {R"({"nickname":"a","services":null})", R"("services" must be a list)"},
        {R"({"nickname":"a","services":[1]})", "service 1: not an object"},
        {R"({"nickname":"a","services":[[]]})", "service 1: not an object"},
        {R"({"nickname":"a","comment":{"x":[1]}})", R"("comment" must be text or null)"},
        {R"({"nickname":"a","ipv4":false})", R"("ipv4" must be text or null)"},
        {R"("text")", "not an object"},
        {"null", "not an object"},
        {"[]", "not an object"},
    };
    for (const auto &[server, problem] : servers)
        QTest::addRow("a server written as %s", server)
            << inventoryDocument(server) << u"record 1: "_s + QString::fromUtf8(problem);
    // Problems come first and the surviving records after them. The good record keeps number 2,
    // its place in the file, although record 1 was dropped.
    QTest::newRow("problems in several records are all named, the good records kept")
        << inventoryDocument(R"({"nickname":"a","x":[{"y":1}]},{"nickname":"b"},{"nickname":1,"ipv6":2})")
        << u"record 1: unknown key \"x\"\nrecord 3: \"nickname\" must be text\n"
           u"record 3: \"ipv6\" must be text or null\nrecord 2|\"b\"|null|null|null|null|null|fields|-"_s;
    // A reader that called itself for each level would run out of stack here, even though the
    // value is only being skipped. Depth must not cost stack, in parsing or in skipping.
    QTest::newRow("lists nested a million deep under an unknown key")
        << inventoryDocument(R"({"nickname":"a","x":)" + QByteArray(1000000, '[') + QByteArray(1000000, ']') +
                             "}")
        << uR"(record 1: unknown key "x")"_s;
    // The "servers" inside the unknown key must not be taken for the document's own list;
    // otherwise the real list after it would be reported as given twice.
    QTest::newRow("an unknown key in the document")
        << document(R"({"format":"rackmere-inventory","version":1,"extra":{"servers":[]},"servers":[]})")
        << uR"(unknown key "extra")"_s;
    // The 54 characters before the record and the 14 of {"nickname":"a put the backslash of the
    // escape at column 69.
    QTest::newRow("a lone high surrogate escaped")
        << inventoryDocument(R"({"nickname":"a\ud800"})")
        << u"line 1, column 69: the surrogate pair in string is invalid (not valid JSON)"_s;
    // Unlike a lone high surrogate, this one gets through the parser, so the reader has to catch
    // it. Its message names the record and key instead of a line and column, and reading goes on
    // to the next record.
    QTest::newRow("a lone low surrogate escaped")
        << inventoryDocument(R"({"nickname":"b\udc00"},{"nickname":"c","comment":"\udfff x"})")
        << uR"(record 1: "nickname" holds a lone UTF-16 surrogate (\udc00 to \udfff), which is not text)"
           u"\n"
           uR"(record 2: "comment" holds a lone UTF-16 surrogate (\udc00 to \udfff), which is not text)"_s;
    // The bad byte is the 17th of the record, after {"nickname":"caf, and 54 + 17 gives column 71.
    QTest::newRow("bytes that are not UTF-8 in a text")
        << inventoryDocument("{\"nickname\":\"caf\xe9\"}")
        << u"line 1, column 71: invalid encoding in string (not valid JSON)"_s;
    QTest::newRow("a byte-order mark before the document")
        << QByteArray("\xef\xbb\xbf") + inventoryDocument(R"({"nickname":"a"})")
        << uR"(record 1|"a"|null|null|null|null|null|fields|-)"_s;
    // The document takes 54 + 16 + 2 = 72 characters and the blank is the 73rd, so the stray text
    // starts at column 74.
    QTest::newRow("text after the document")
        << inventoryDocument(R"({"nickname":"a"})") + " trailing"
        << u"line 1, column 74: the document root must not be followed by other values (not valid JSON)"_s;
    QTest::newRow("a parse error on a later line")
        << document("{\"format\":\"rackmere-inventory\",\n\"version\":1,\n\"servers\":[{\"a\": 1,}]}")
        << u"line 3, column 20: missing a name for object member (not valid JSON)"_s;
    QTest::newRow("the version written as 1.0")
        << document(R"({"format":"rackmere-inventory","version":1.0,"servers":[{"nickname":"a"}]})")
        << uR"(record 1|"a"|null|null|null|null|null|fields|-)"_s;
    // Each pair is the version as written and as the message shows it. A text keeps its quotes, so
    // "1" is visibly not the number 1; a list is described rather than repeated.
    const std::pair<const char *, const char *> versions[] = {
        {"\"1\"", "\"1\""}, {"2", "2"},       {"1.5", "1.5"},
        {"null", "null"},   {"true", "true"}, {"[1]", "not a number"},
    };
    for (const auto &[version, shown] : versions)
        QTest::addRow("the version written as %s", version)
            << QByteArray(R"({"format":"rackmere-inventory","version":)" + QByteArray(version) +
                          R"(,"servers":[]})")
            << uR"("version" is )"_s + QString::fromUtf8(shown) + u"; this program reads version 1"_s;
    QTest::newRow("no version") << document(R"({"format":"rackmere-inventory","servers":[]})")
                                << uR"("version" is missing; this program reads version 1)"_s;
    // The bad nickname is not reported. Once the document proves to be something else, problems in
    // its records would only distract, so the format is the one line expected.
    QTest::newRow("another format, after the servers")
        << document(R"({"servers":[{"nickname":5}],"version":1,"format":"something-else"})")
        << uR"("format" is "something-else", not "rackmere-inventory": this is not a Rackmere inventory)"_s;
    QTest::newRow("a format that is not text")
        << document(R"({"format":["rackmere-inventory"],"version":1,"servers":[]})")
        << uR"("format" is not text, not "rackmere-inventory": this is not a Rackmere inventory)"_s;
    QTest::newRow("no format")
        << document(R"({"version":1,"servers":[]})")
        << uR"("format" is missing, not "rackmere-inventory": this is not a Rackmere inventory)"_s;
    // An empty input is a parse error with a position, and not an inventory without servers.
    QTest::newRow("an empty file") << document("")
                                   << u"line 1, column 1: the document is empty (not valid JSON)"_s;
    QTest::newRow("a document that is a list") << document("[]") << u"the document is not a JSON object"_s;
    QTest::newRow("a document without servers") << document(R"({"format":"rackmere-inventory","version":1})")
                                                << uR"("servers" is missing or not a list)"_s;
    QTest::newRow("servers that are not a list")
        << document(R"({"format":"rackmere-inventory","version":1,"servers":{"nickname":"a"}})")
        << uR"("servers" is missing or not a list)"_s;
    // A list without records is valid: it gives neither a problem nor a record.
    QTest::newRow("no servers at all") << inventoryDocument("") << u""_s;
}

void TestCliImport::jsonReading()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, read);

    // Compares the whole description, so an extra problem or record fails the row just as a
    // missing one does.
    QCOMPARE(described(tool::readJson(json)), read);
}

// The change is SQL to run on the inventory, or the word "wal" for the log left by
// leaveServerInTheLog(). For a refusal, told is the whole error text with its line break, since
// the import's text is compared for equality.
void TestCliImport::dryRunOnlyReadsAndMeetsWhatTheImportMeets_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");

    QTest::newRow("a write-ahead log stays beside the file, unread into it")
        << u"wal"_s << 0 << u"Dry run, nothing was written; it would be: 1 server added"_s;
    QTest::newRow("a file without the services table is refused as the import refuses it")
        << u"DROP TABLE services"_s << 3
        << u"Rackmere.db cannot be imported into: it is no Rackmere inventory (the table services is missing).\n"_s;
    QTest::newRow("a services table without the Comment column is refused as the import refuses it")
        << u"ALTER TABLE services DROP COLUMN Comment"_s << 3
        << u"Rackmere.db cannot be imported into: it is no Rackmere inventory (the table services has no "
           u"column "
           "Comment).\n"_s;
}

void TestCliImport::dryRunOnlyReadsAndMeetsWhatTheImportMeets()
{
    QFETCH(QString, change);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    TempInventory folder;
    prepare(folder);
    if (change == u"wal"_s)
        leaveServerInTheLog(folder);
    else
        folder.exec(change);
    // The database and its log are compared separately: a checkpoint would move the row from one
    // to the other without changing what a query returns.
    const QByteArray before = bytesOf(folder.dbPath());
    const QByteArray log = bytesOf(folder.dbPath() + u"-wal"_s);
    const QByteArray content = inventoryDocument(R"({"nickname":"new","services":[{"name":"ssh"}]})");

    const CliResult dryRun = runCli({u"import"_s, u"--format"_s, u"json"_s, u"-"_s, u"--dry-run"_s}, content);
    QVERIFY2(dryRun.exitCode == exitCode && dryRun.errText().contains(told), dryRun.described());
    QCOMPARE(bytesOf(folder.dbPath()), before);
    // Opening such a database in the ordinary way and closing it again would fold the log into the
    // file and delete it. An unchanged log shows that the dry run did not.
    QCOMPARE(bytesOf(folder.dbPath() + u"-wal"_s), log);

    // The import itself meets the same.
    const CliResult result = runCli({u"import"_s, u"--format"_s, u"json"_s, u"-"_s}, content);
    QVERIFY2(result.exitCode == exitCode, result.described());
    // In the row that succeeds, the import is meant to change the file and its message is not the
    // dry run's, so both comparisons apply to the refusals alone.
    if (exitCode != 0) {
        QCOMPARE(result.errText(), told);
        QCOMPARE(bytesOf(folder.dbPath()), before);
    }
}

// Holds the write lock from another process while the import runs, to show that a busy database
// makes it wait and not fail.
void TestCliImport::anImportWaitsForAnotherWritersCommit()
{
    TempInventory folder;
    prepare(folder);
    OtherProgram other(folder.dbPath());
    if (!other.started())
        QSKIP("The sqlite3 shell is needed (scripts/install-deps installs it).");
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT below, so the
    // import finds the inventory locked for as long as the test wants.
    QCOMPARE(other.run("BEGIN IMMEDIATE; INSERT INTO servers (Nickname) VALUES ('other writer');"),
             QString());

    // Started directly and not through runCli(), because the test has to go on and commit while
    // the import is still running.
    QProcess import;
    import.start(cliProgram(), {u"import"_s, u"--format"_s, u"json"_s, u"-"_s});
    QVERIFY(import.waitForStarted(10000));
    import.write(inventoryDocument(R"({"nickname":"imported"})"));
    import.closeWriteChannel();
    // Still waiting for the lock after a second, then done once the other writer commits.
    QVERIFY(!import.waitForFinished(1000));
    QCOMPARE(other.run("COMMIT;"), QString());
    QVERIFY(import.waitForFinished(30000));
    QVERIFY2(import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0,
             import.readAllStandardError().constData());
    // The order by id shows who wrote first: the import's server comes after the one it waited
    // for, and neither write is lost.
    QCOMPARE(folder.rows(u"SELECT Nickname FROM servers WHERE Nickname IN ('other writer', 'imported') "
                         "ORDER BY id"_s),
             (QStringList{u"other writer"_s, u"imported"_s}));
}

// Supplies a main() with a core application and no window system, so the tests run without a
// display. The class is declared in this source file, so the moc output has to be included below
// it.
QTEST_GUILESS_MAIN(TestCliImport)
#include "tst_cliimport.moc"
