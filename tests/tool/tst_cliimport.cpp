// rackmere-cli import: every record is checked before anything is written, every problem is
// named with its line or record, and a refused or failed import leaves the file byte for
// byte as it was.

#include "../support/TempInventory.h"
#include "CliProcess.h"
#include "tool/Formats.h"

#include <QFile>
#include <QTest>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

const QByteArray serversHeader = "nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\n";
const QByteArray servicesHeader = "nickname,name,port,comment\r\n";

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
    folder.addService(existing, u"http"_s, u"80"_s);
    folder.addServer(u"twice"_s);
    folder.addServer(u"twice"_s);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a reading gave, a line a problem, then a line a record: every value and service.
QString described(const tool::ParsedFile &parsed)
{
    const auto shown = [](const tool::Field &field) { return field ? u'"' + *field + u'"' : u"null"_s; };
    QStringList lines = parsed.problems;
    for (const tool::ImportRecord &record : parsed.records) {
        QStringList parts{record.where, u'"' + record.server.nickname + u'"'};
        for (const tool::Field &field : record.server.fields)
            parts << shown(field);
        for (const tool::ServiceEntry &service : record.server.services)
            parts << u"{"_s + shown(service.name) + u' ' + shown(service.port) + u' ' +
                         shown(service.comment) + u'}';
        parts << (record.hasFields ? u"fields"_s : u"-"_s) << (record.hasServices ? u"services"_s : u"-"_s);
        lines << parts.join(u'|');
    }
    return lines.join(u'\n');
}

} // namespace

class TestCliImport : public QObject
{
    Q_OBJECT
private slots:
    void refusedImportWritesNothing_data();
    void refusedImportWritesNothing();
    void importWrites_data();
    void importWrites();
    void aFailureHalfwayWritesNothing();
    void jsonAsWrittenReadsAsThroughADocument_data();
    void jsonAsWrittenReadsAsThroughADocument();
};

void TestCliImport::refusedImportWritesNothing_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("messages"); // each after "in.file: "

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
    QTest::newRow("a nickname of blanks is refused")
        << u"json"_s << inventoryDocument(R"({"nickname":" \t\r\n"})") << QStringList{}
        << QStringList{u"record 1: the nickname is blank"_s};
    QTest::newRow("the same nickname twice in the file, trailing blanks aside, names both records")
        << u"json"_s << inventoryDocument(R"({"nickname":"a"},{"nickname":"b"},{"nickname":"a  "})")
        << QStringList{} << QStringList{uR"(record 3: the nickname "a" is already used by record 1)"_s};
    QTest::newRow(
        "a nickname that is already in the inventory is refused without --update or --skip-existing")
        << u"json"_s << inventoryDocument(good + R"(,{"nickname":"existing"})") << QStringList{}
        << QStringList{uR"(record 2: a server named "existing" is already in the inventory)"_s};
    QTest::newRow("a value of the wrong kind and an unknown key are named, every problem at once")
        << u"json"_s
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"ssh","port":{"n":22}}]},)"
                             R"({"nickname":"b","nick":"c"})")
        << QStringList{}
        << QStringList{uR"(record 1: service 1: "port" must be text, a whole number or null)"_s,
                       uR"(record 2: unknown key "nick")"_s};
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
    QTest::newRow("a CSV file that is not UTF-8 is refused")
        << u"csv"_s << serversHeader + "caf\xe9,,,,,\r\n"
        << QStringList{} << QStringList{u"line 2: the text is not UTF-8"_s};
    QTest::newRow("a CSV row with an empty nickname is refused")
        << u"csv"_s << serversHeader + "a,,,,,\r\n,x.example,,,,\r\n"
        << QStringList{} << QStringList{u"line 3: the nickname is missing"_s};
    QTest::newRow("a services row of a server that is already in the inventory is refused")
        << u"csv-services"_s << servicesHeader + "new,http,80,\r\nexisting,ssh,22,\r\n"
        << QStringList{}
        << QStringList{uR"(line 3: a server named "existing" is already in the inventory)"_s};
}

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

    for (const bool dryRun : {true, false}) {
        const QStringList arguments = QStringList{u"import"_s, u"--format"_s, format, u"in.file"_s} +
                                      options + (dryRun ? QStringList{u"--dry-run"_s} : QStringList{});
        const CliResult result = runCli(arguments);
        QVERIFY2(result.exitCode == 1, result.described());
        for (const QString &message : messages)
            QVERIFY2(result.errText().contains(u"in.file: "_s + message), result.described());
        QVERIFY2(result.errText().contains(u"Nothing was imported"_s), result.described());
        QVERIFY(result.out.isEmpty());
        QCOMPARE(folder.fileBytes(), before);
    }
}

void TestCliImport::importWrites_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("plan");        // what --dry-run prints
    QTest::addColumn<QStringList>("servers"); // the servers afterwards, but for the two named "twice"

    const QString existingAsItWas = u"existing|old.example|192.0.2.1||||http 80, ssh 22"_s;
    QTest::newRow(
        "new servers come with their services; trailing blanks go, leading ones stay, NULL stays NULL")
        << u"json"_s
        << inventoryDocument(
               R"({"nickname":"  new  ","primary_domain":" a.example\t","ipv4":null,)"
               R"("services":[{"name":"ssh ","port":22,"comment":null},{"name":"","port":"x"}]})")
        << QStringList{} << u"add   new\n"_s
        << QStringList{u"  new| a.example|<NULL>|<NULL>|<NULL>|<NULL>| x, ssh 22"_s, existingAsItWas};
    QTest::newRow("--skip-existing leaves a known server as it is and adds the others")
        << u"json"_s << inventoryDocument(R"({"nickname":"existing","services":[]},{"nickname":"new"})")
        << QStringList{u"--skip-existing"_s} << u"skip existing\nadd new\n"_s
        << QStringList{existingAsItWas, u"new|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>|<NULL>"_s};
    QTest::newRow("--update replaces a known server's fields and services")
        << u"json"_s
        << inventoryDocument(
               R"({"nickname":"existing","primary_domain":"new.example","services":[{"name":"https"}]})")
        << QStringList{u"--update"_s} << u"update existing\n"_s
        << QStringList{u"existing|new.example|<NULL>|<NULL>|<NULL>|<NULL>|https <NULL>"_s};
    QTest::newRow("--update from a servers CSV replaces the fields and keeps the services")
        << u"csv"_s << serversHeader + "existing,new.example,,\"\",,\"a, b\"\r\n"
        << QStringList{u"--update"_s} << u"update existing\n"_s
        << QStringList{u"existing|new.example|<NULL>||<NULL>|a, b|http 80, ssh 22"_s};
    QTest::newRow(
        "--update from a services CSV replaces the services, keeps the fields and adds unknown servers")
        << u"csv-services"_s
        << servicesHeader + "existing,imaps,993,\r\nnew,http,,\"\"\r\nexisting,smtp,25,\r\nnew,https,443,\r\n"
        << QStringList{u"--update"_s} << u"update existing\nadd new\n"_s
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
    const QStringList arguments = QStringList{u"import"_s, u"--format"_s, format, u"-"_s} + options;

    const CliResult dryRun = runCli(arguments + QStringList{u"--dry-run"_s}, content);
    QVERIFY2(dryRun.exitCode == 0, dryRun.described());
    QCOMPARE(dryRun.outText(), plan);
    QVERIFY(dryRun.errText().contains(u"nothing was written"_s));
    QCOMPARE(folder.fileBytes(), before);

    const CliResult result = runCli(arguments, content);
    QVERIFY2(result.exitCode == 0, result.described());
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.errText().startsWith(u"Imported into Rackmere.db: "_s), result.described());
    QStringList stored = folder.rows(dumpSql);
    stored.removeAll(u"twice||||||<NULL>"_s);
    QCOMPARE(stored, servers);
}

void TestCliImport::aFailureHalfwayWritesNothing()
{
    TempInventory folder;
    prepare(folder);
    folder.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON services WHEN NEW.Name = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END"_s);
    const QByteArray before = folder.fileBytes();
    const QByteArray content =
        inventoryDocument(R"({"nickname":"first","services":[{"name":"ssh"}]},{"nickname":"second",)"
                          R"("services":[{"name":"boom"}]})");
    const CliResult result = runCli({u"import"_s, u"--format"_s, u"json"_s, u"-"_s}, content);
    QVERIFY2(result.exitCode == 3, result.described());
    QVERIFY2(result.errText().contains(u"refused by a trigger"_s), result.described());
    QCOMPARE(folder.fileBytes(), before);
}

void TestCliImport::jsonAsWrittenReadsAsThroughADocument_data()
{
    // readJson() reads a file as the export writes it without a document, and hands anything
    // else to the document's reading: both must read every file alike. Qt's reading takes a
    // repeated key (the last one counts) and keeps lone surrogates.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("clean"); // read without a problem

    QTest::newRow("texts of every kind, NULLs, empty texts and services, as the export writes them")
        << inventoryDocument(
               "{\"nickname\":\"<i>web</i> & \\\"quotes\\\", commas\",\"primary_domain\":\"=x\","
               "\"ipv4\":null,\"ipv6\":\"\",\"operating_system\":\"\xd7\xa2\xd7\x91\",\"comment\":"
               "\"line one\\r\\nline\\ttwo \xf0\x9f\x98\x80 \\u0001 \\\\ end\",\"services\":["
               "{\"name\":\"ssh\",\"port\":\"22\",\"comment\":null},{\"name\":null,\"port\":null,"
               "\"comment\":\"\"}]},\n{\"nickname\":\"b\",\"primary_domain\":null,\"ipv4\":null,"
               "\"ipv6\":null,\"operating_system\":null,\"comment\":null,\"services\":[]}")
        << true;
    QTest::newRow("keys in another order, missing ones and whitespace of every kind between tokens")
        << QByteArray(" \r\n\t{ \"servers\" : [ { \"services\" : [ { \"port\" : \"80\" } ] ,\n"
                      "\"nickname\" : \"a\" } ] , \"version\" : 1 , \"format\" : \"rackmere-inventory\" }\n")
        << true;
    QTest::newRow("every escape, a surrogate pair and an escaped NUL")
        << inventoryDocument(R"({"nickname":"\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u0000 end"})")
        << true;
    QTest::newRow("a port written as a whole number from 0 to 65535")
        << inventoryDocument(
               R"({"nickname":"a","services":[{"port":0},{"port":22},{"port":65535},{"port":-0}]})")
        << true;
    // One document each, so that each one is met by the reading without a document.
    // Qt's reading takes a whole number however it is written.
    for (const char *port : {"22.0", "1e1", "-1", "65536", "12345678901", "true", "[]"})
        QTest::addRow("a port written as %s", port)
            << inventoryDocument(R"({"nickname":"a","services":[{"port":)" + QByteArray(port) + "}]}")
            << (qstrcmp(port, "22.0") == 0 || qstrcmp(port, "1e1") == 0);
    QTest::newRow("the servers given twice")
        << QByteArray(R"({"format":"rackmere-inventory","version":1,"servers":[{"nickname":"a"}],)"
                      R"("servers":[{"nickname":"b"}]})")
        << true;
    QTest::newRow("a server's nickname and services given twice")
        << inventoryDocument(
               R"({"nickname":"a","services":[{"name":"x"}],"nickname":"b","services":[{"name":"y"}]})")
        << true;
    QTest::newRow("a service's name given twice")
        << inventoryDocument(R"({"nickname":"a","services":[{"name":"x","name":"y"}]})") << true;
    for (const char *server :
         {R"({"nickname":null})", R"({"comment":"c"})", R"({"nickname":5})", R"({"nickname":"a","nick":"b"})",
          R"({"nickname":"a","services":[{"nam":"x"}]})", R"({"nickname":"a","services":{}})",
          R"({"nickname":"a","services":[1]})", R"({"nickname":"a","services":[[]]})",
          R"({"nickname":"a","comment":{"x":[1]}})", R"("text")", "null", "[]"})
        QTest::addRow("a server written as %s", server) << inventoryDocument(server) << false;
    QTest::newRow("an unknown key in the document")
        << QByteArray(R"({"format":"rackmere-inventory","version":1,"extra":0,"servers":[]})") << false;
    QTest::newRow("a lone high surrogate escaped") << inventoryDocument(R"({"nickname":"a\ud800"})") << true;
    QTest::newRow("a lone low surrogate escaped")
        << inventoryDocument(R"({"nickname":"b\udc00"},{"nickname":"c","comment":"\udfff x"})") << true;
    QTest::newRow("bytes that are not UTF-8 in a text")
        << inventoryDocument("{\"nickname\":\"caf\xe9\"}") << false;
    QTest::newRow("a byte-order mark before the document")
        << QByteArray("\xef\xbb\xbf") + inventoryDocument(R"({"nickname":"a"})") << true;
    QTest::newRow("text after the document")
        << inventoryDocument(R"({"nickname":"a"})") + " trailing" << false;
    QTest::newRow("the version written as 1.0")
        << QByteArray(R"({"format":"rackmere-inventory","version":1.0,"servers":[{"nickname":"a"}]})")
        << true;
    QTest::newRow("a version in quotes")
        << QByteArray(R"({"format":"rackmere-inventory","version":"1","servers":[]})") << false;
    QTest::newRow("another format") << QByteArray(R"({"format":"something-else","version":1,"servers":[]})")
                                    << false;
    QTest::newRow("an empty file") << QByteArray("") << false;
    QTest::newRow("a document that is a list") << QByteArray("[]") << false;
    QTest::newRow("a document without servers")
        << QByteArray(R"({"format":"rackmere-inventory","version":1})") << false;
    QTest::newRow("no servers at all") << inventoryDocument("") << true;
}

void TestCliImport::jsonAsWrittenReadsAsThroughADocument()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, clean);

    const tool::ParsedFile asWritten = tool::readJson(json);
    QCOMPARE(described(asWritten), described(tool::readJsonDocument(json)));
    QCOMPARE(asWritten.problems.isEmpty(), clean);
}

QTEST_GUILESS_MAIN(TestCliImport)
#include "tst_cliimport.moc"
