// rackmere-cli's export formats: round trips through import, the shapes of JSON and CSV, the
// text tree byte for byte, and the host formats read back by ssh and a YAML parser.

#include "../support/TempInventory.h"
#include "CliProcess.h"

#include "db/Database.h"
#include "db/ServerListExport.h"
#include "db/Statements.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <yaml-cpp/yaml.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// A server as a test row gives it: nickname, domain, IPv4, IPv6, system, comment; "<NULL>" stands
// for NULL.
// Services follow as name, port, comment triples.
using ServerRow = QStringList;

db::Param param(const QString &text)
{
    return text == QLatin1String("<NULL>") ? db::Param::null() : db::Param(text);
}

void addServers(const QString &path, const QList<ServerRow> &servers)
{
    db::Connection connection(path);
    db::Transaction transaction(connection);
    for (const ServerRow &row : servers) {
        const qint32 id =
            connection.executeScalar(db::sql::InsertServerReturningId,
                                     {row.value(0), param(row.value(1)), param(row.value(2)),
                                      param(row.value(3)), param(row.value(4)), param(row.value(5))});
        for (qsizetype s = 6; s + 2 < row.size(); s += 3)
            connection.execute(db::sql::InsertService,
                               {param(row[s]), param(row[s + 1]), param(row[s + 2]), id});
    }
    transaction.commit();
}

// Every kind of text an inventory can hold, NULL and empty columns, and a server with 5,000
// services. No text ends in blanks: the layer drops those when it stores.
QList<ServerRow> hostileInventory(bool nullServiceName = true)
{
    const QString comment =
        QStringLiteral("line one, \"quoted\"\r\nline two <b>bold</b> & 'apos'\r\n"
                       "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 right to left; "
                       "emoji \U0001F600 \U0001D11E, tab\tback\\slash \x01\x1f\x7f control");
    QList<ServerRow> servers{
        {QStringLiteral("<i>markup</i> & \"quotes\", commas"), QStringLiteral("=HYPERLINK(\"http://x\")"),
         QStringLiteral("<NULL>"), QString(), QStringLiteral("\u05E2\u05D1\u05E8\u05D9\u05EA"), comment,
         QStringLiteral("ssh"), QStringLiteral("22"), comment, QStringLiteral("web, \"front\""),
         QStringLiteral("+443"), QStringLiteral("-flag"),
         nullServiceName ? QStringLiteral("<NULL>") : QStringLiteral("unnamed"), QStringLiteral("<NULL>"),
         QStringLiteral("<NULL>"), QString(), QString(), QString()},
        {QStringLiteral("@risky"), QStringLiteral("-dash.example"), QStringLiteral("+1"),
         QStringLiteral("@at"), QStringLiteral("  leading spaces"),
         QStringLiteral("\r\nstarts with a line break")},
        {QStringLiteral("  leading nickname"), QStringLiteral("<NULL>"), QStringLiteral("<NULL>"),
         QStringLiteral("<NULL>"), QStringLiteral("<NULL>"), QStringLiteral("<NULL>")},
        {QStringLiteral("empty"), QString(), QString(), QString(), QString(), QString()},
    };
    ServerRow many{QStringLiteral("many services"), QStringLiteral("many.example.org"),
                   QStringLiteral("192.0.2.5"),     QString(),
                   QStringLiteral("Debian"),        QString()};
    for (int i = 0; i < 5000; ++i)
        many << QStringLiteral("svc-%1").arg(i % 4000, 4, 10, QLatin1Char('0')) << QString::number(1000 + i)
             << (i % 3 == 0 ? QStringLiteral("<NULL>") : QStringLiteral("comment %1 \U0001F680").arg(i));
    servers << many;
    return servers;
}

void requireDone(const CliResult &result)
{
    if (result.exitCode != 0)
        QTest::qFail(result.described().constData(), __FILE__, __LINE__);
}

} // namespace

class TestCliFormats : public QObject
{
    Q_OBJECT
private slots:
    void roundTripGivesTheSameBytes_data();
    void roundTripGivesTheSameBytes();
    void exportShapes_data();
    void exportShapes();
    void safeForSpreadsheetsQuotesEveryFormulaStart_data();
    void safeForSpreadsheetsQuotesEveryFormulaStart();
    void valuesStoredOtherwiseReadAsTheLayerReadsThem();
    void textIsTheWindowsExportByteForByte();
    void aFormatReadsOnlyWhatItWrites_data();
    void aFormatReadsOnlyWhatItWrites();
    void sshConfigIsAcceptedBySsh_data();
    void sshConfigIsAcceptedBySsh();
    void ansibleInventoryLoadsBackUnchanged();
    void hostsListsAddressesThatParse();
};

void TestCliFormats::roundTripGivesTheSameBytes_data()
{
    QTest::addColumn<QStringList>("formats"); // exported, then imported in this order
    QTest::newRow("JSON: export, import into an empty inventory, export again") << QStringList{u"json"_s};
    QTest::newRow("CSV: servers and services, imported into an empty inventory, export the same bytes")
        << QStringList{u"csv"_s, u"csv-services"_s};
}

void TestCliFormats::roundTripGivesTheSameBytes()
{
    QFETCH(QStringList, formats);
    TempInventory folder;
    // Without a service of no name (NULL), which only a file prepared elsewhere holds and an
    // import refuses.
    addServers(folder.dbPath(), hostileInventory(false));

    QList<QByteArray> first;
    for (const QString &format : formats) {
        const CliResult exported =
            runCli({u"export"_s, u"--format"_s, format, u"-o"_s, format + u".first"_s});
        QVERIFY2(exported.exitCode == 0, exported.described());
        QFile file(folder.path(format + u".first"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        first << file.readAll();
    }
    const CliResult json = runCli({u"export"_s, u"--format"_s, u"json"_s});
    requireDone(json);

    QCOMPARE(runCli({u"create"_s, u"copy.db"_s}).exitCode, 0);
    for (const QString &format : formats) {
        // The services file names servers the first file added.
        const QStringList update =
            format == QLatin1String("csv-services") ? QStringList{u"--update"_s} : QStringList{};
        const CliResult imported =
            runCli(QStringList{u"import"_s, u"-f"_s, u"copy.db"_s, u"--format"_s, format} + update +
                   QStringList{format + u".first"_s});
        QVERIFY2(imported.exitCode == 0, imported.described());
    }
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const CliResult again = runCli({u"export"_s, u"-f"_s, u"copy.db"_s, u"--format"_s, formats[i]});
        requireDone(again);
        QCOMPARE(again.out, first[i]);
    }
    // Every column, NULL or empty, came across.
    QCOMPARE(runCli({u"export"_s, u"-f"_s, u"copy.db"_s, u"--format"_s, u"json"_s}).out, json.out);
    QVERIFY(json.out.contains("\"ipv4\":null"));
    QVERIFY(json.out.contains("\"ipv6\":\"\""));
}

void TestCliFormats::exportShapes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("JSON opens with its format and version, NULL is null and empty text \"\"")
        << QStringList{u"--format"_s, u"json"_s}
        << QStringList{u"{\"format\":\"rackmere-inventory\",\"version\":1,\"servers\":[\n"_s,
                       u"{\"nickname\":\"empty\",\"primary_domain\":\"\",\"ipv4\":\"\",\"ipv6\":\"\",\"operating_system\":\"\",\"comment\":\"\",\"services\":[]}"_s,
                       u"\"ipv4\":null"_s,
                       u"{\"name\":null,\"port\":null,\"comment\":null}"_s,
                       u"\\r\\nline two <b>bold</b>"_s,
                       u"\U0001F600"_s}
        << QStringList{};
    QTest::newRow("CSV has its header, CR LF line ends, quotes where needed, NULL empty and empty text \"\"")
        << QStringList{u"--format"_s, u"csv"_s}
        << QStringList{u"nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\n"_s,
                       u"\"<i>markup</i> & \"\"quotes\"\", commas\",\"=HYPERLINK(\"\"http://x\"\")\",,\"\","_s,
                       u"\"line one, \"\"quoted\"\"\r\nline two"_s,
                       u"\r\n\"  leading nickname\",,,,,\r\n"_s,
                       u"\r\nempty,\"\",\"\",\"\",\"\",\"\"\r\n"_s,
                       u"@risky,-dash.example,+1,@at,"_s}
        << QStringList{u"'="_s};
    QTest::newRow("CSV services put the server's nickname first and keep a service's line breaks")
        << QStringList{u"--format"_s, u"csv-services"_s}
        << QStringList{u"nickname,name,port,comment\r\n"_s,
                       u"many services,svc-0001,1001,comment 1 \U0001F680\r\n"_s,
                       u"many services,svc-0000,1000,\r\n"_s, u"\"web, \"\"front\"\"\",+443,-flag\r\n"_s}
        << QStringList{u"'+"_s};
    QTest::newRow("--safe-for-spreadsheets puts a quote before text that begins with =, +, - or @")
        << QStringList{u"--format"_s, u"csv"_s, u"--safe-for-spreadsheets"_s}
        << QStringList{u"\"'=HYPERLINK(\"\"http://x\"\")\""_s, u"'@risky,'-dash.example,'+1,'@at,"_s}
        << QStringList{u",=HYPERLINK"_s, u"\r\n@risky"_s};
    QTest::newRow("--safe-for-spreadsheets covers the services file too")
        << QStringList{u"--format"_s, u"csv-services"_s, u"--safe-for-spreadsheets"_s}
        << QStringList{u",'+443,'-flag\r\n"_s} << QStringList{u",+443"_s};
}

void TestCliFormats::safeForSpreadsheetsQuotesEveryFormulaStart_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QByteArray>("cell"); // as the safe CSV writes it

    QTest::newRow("a tab") << u"\t=1+1"_s << QByteArray("'\t=1+1");
    QTest::newRow("a carriage return") << u"\r=1+1"_s << QByteArray("\"'\r=1+1\"");
    QTest::newRow("an equals sign") << u"=1+1"_s << QByteArray("'=1+1");
    QTest::newRow("an at sign") << u"@SUM(A1)"_s << QByteArray("'@SUM(A1)");
    QTest::newRow("a text with = further in") << u"a=1"_s << QByteArray("a=1");
}

void TestCliFormats::safeForSpreadsheetsQuotesEveryFormulaStart()
{
    QFETCH(QString, comment);
    QFETCH(QByteArray, cell);
    TempInventory folder;
    folder.addServer(u"web"_s, u"web.example"_s, {}, {}, {}, comment);
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"csv"_s, u"--safe-for-spreadsheets"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(result.out.split('\n').value(1), "web,web.example,\"\",\"\",\"\"," + cell + '\r');
}

void TestCliFormats::exportShapes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    TempInventory folder;
    addServers(folder.dbPath(), hostileInventory());
    const CliResult result = runCli(QStringList{u"export"_s} + arguments);
    QVERIFY2(result.exitCode == 0, result.described());
    for (const QString &part : present)
        QVERIFY2(result.out.contains(part.toUtf8()), qPrintable(part));
    for (const QString &part : absent)
        QVERIFY2(!result.out.contains(part.toUtf8()), qPrintable(part));
}

void TestCliFormats::valuesStoredOtherwiseReadAsTheLayerReadsThem()
{
    // A file prepared elsewhere: numbers, trailing blanks, bytes that are not UTF-8, a service
    // whose server is kept as text (SQLite orders those after the integers, so a server's
    // services come in two runs of the pass) and one whose server does not exist.
    TempInventory folder;
    folder.exec(u"PRAGMA foreign_keys = OFF; DROP TABLE services;"
                "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server);"
                "CREATE INDEX services_by_server ON services (Server, Name);"
                "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment)"
                " VALUES (1, 'beta', 'b.example  ', 42, 1.5, NULL, ''),"
                " (2, 'alpha', NULL, NULL, NULL, CAST(X'41C3' AS TEXT), 'x' || char(9));"
                "INSERT INTO services VALUES ('ssh', 22, NULL, 1), ('web', '80', 'front  ', '2'),"
                " ('db', '5432', NULL, 2), ('ftp', '21', NULL, '1'), ('orphan', '1', NULL, 9);"_s);
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"json"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(result.out,
             QByteArray("{\"format\":\"rackmere-inventory\",\"version\":1,\"servers\":[\n"
                        "{\"nickname\":\"alpha\",\"primary_domain\":null,\"ipv4\":null,\"ipv6\":null,"
                        "\"operating_system\":\"A\xEF\xBF\xBD\",\"comment\":\"x\",\"services\":["
                        "{\"name\":\"db\",\"port\":\"5432\",\"comment\":null},"
                        "{\"name\":\"web\",\"port\":\"80\",\"comment\":\"front\"}]},\n"
                        "{\"nickname\":\"beta\",\"primary_domain\":\"b.example\",\"ipv4\":\"42\","
                        "\"ipv6\":\"1.5\",\"operating_system\":null,\"comment\":\"\",\"services\":["
                        "{\"name\":\"ssh\",\"port\":\"22\",\"comment\":null},"
                        "{\"name\":\"ftp\",\"port\":\"21\",\"comment\":null}]}\n"
                        "]}\n"));
}

void TestCliFormats::textIsTheWindowsExportByteForByte()
{
    TempInventory folder;
    // The window's export refuses a service without a name; so does this one (below).
    addServers(folder.dbPath(), hostileInventory(false));
    {
        db::Connection connection(folder.dbPath());
        db::Query mainQuery(connection);
        db::Query secondQuery(connection);
        writeServerListFile(folder.path(QStringLiteral("Serverlist.txt")),
                            buildServerListText(mainQuery, secondQuery));
    }
    QFile window(folder.path(QStringLiteral("Serverlist.txt")));
    QVERIFY(window.open(QIODevice::ReadOnly));
    const QByteArray expected = window.readAll();

    const CliResult toOutput = runCli({u"export"_s, u"--format"_s, u"text"_s});
    QVERIFY2(toOutput.exitCode == 0, toOutput.described());
    QCOMPARE(toOutput.out, expected);
    const CliResult toFile = runCli({u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"tree.txt"_s});
    QVERIFY2(toFile.exitCode == 0, toFile.described());
    QFile file(folder.path(QStringLiteral("tree.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    folder.exec(QStringLiteral("UPDATE services SET Name = NULL WHERE Name = 'unnamed'"));
    const CliResult refused = runCli({u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"tree.txt"_s});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.errText().contains(QLatin1String("The column Name holds no value (NULL)")),
             refused.described());
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), expected);
}

void TestCliFormats::aFormatReadsOnlyWhatItWrites_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("status");
    QTest::newRow("csv writes no services, so binary data in one does not stop it") << u"csv"_s << 0;
    QTest::newRow("hosts writes no services either") << u"hosts"_s << 0;
    QTest::newRow("ssh-config reads only the services that may be ssh's") << u"ssh-config"_s << 0;
    QTest::newRow("ansible reads only those as well") << u"ansible"_s << 0;
    QTest::newRow("csv-services writes the services: the value stops it, the file stays")
        << u"csv-services"_s << 3;
    QTest::newRow("json writes them too") << u"json"_s << 3;
}

void TestCliFormats::aFormatReadsOnlyWhatItWrites()
{
    QFETCH(QString, format);
    QFETCH(int, status);
    TempInventory folder;
    // Two servers, the second in tree order holding a service named with binary data: a
    // format that writes services has written the first server before it comes to it.
    folder.exec(u"INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment)"
                " VALUES (1, 'alpha', 'a.example', '192.0.2.1', '', '', ''),"
                " (2, 'beta', 'b.example', '192.0.2.2', '', '', '');"
                "INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', '', 1),"
                " ('ssh', '2222', '', 2), (X'00FF', '1', '', 2);"_s);
    QFile previous(folder.path(u"out.txt"_s));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("what was there\n");
    previous.close();

    const CliResult result = runCli({u"export"_s, u"--format"_s, format, u"-o"_s, u"out.txt"_s});
    QVERIFY2(result.exitCode == status, result.described());
    QFile written(folder.path(u"out.txt"_s));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    if (status == 0) {
        QVERIFY2(bytes.contains("beta") && (bytes.contains("b.example") || bytes.contains("192.0.2.2")),
                 bytes.constData());
        if (format == QLatin1String("ssh-config"))
            QVERIFY2(bytes.contains("Port 2222"), bytes.constData());
    } else {
        QVERIFY2(result.errText().contains(QLatin1String("binary data")), result.described());
        QCOMPARE(bytes, QByteArray("what was there\n"));
    }
}

void TestCliFormats::sshConfigIsAcceptedBySsh_data()
{
    QTest::addColumn<QList<ServerRow>>("servers");
    // u"alias hostname port"_s for each Host block, in order.
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<int>("leftOut");

    QTest::newRow("a plain server connects to its domain on ssh's port")
        << QList<ServerRow>{{u"web-01"_s, u"example.org"_s, u"192.0.2.1"_s, u""_s, u""_s, u""_s, u"ssh"_s,
                             u"22"_s, u""_s}}
        << QStringList{u"web-01 example.org 22"_s} << 0;
    QTest::newRow("spaces, patterns, quotes and other scripts are replaced; case is folded")
        << QList<ServerRow>{{u"Web Server #1"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"*wild?card!,list"_s, u"b.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"say \"hi\" 'there'"_s, u"c.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"\u0421\u0435\u0440\u0432\u0435\u0440"_s, u"d.example"_s, u""_s, u""_s, u""_s,
                             u""_s},
                            {u"-option"_s, u"e.example"_s, u""_s, u""_s, u""_s, u""_s}}
        << QStringList{u"wild-card-list b.example 22"_s, u"option e.example 22"_s,
                       u"web-server-1 a.example 22"_s, u"say-hi-there c.example 22"_s,
                       u"server d.example 22"_s}
        << 0;
    QTest::newRow("nicknames that make the same alias get numbered ones")
        << QList<ServerRow>{{u"db"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"DB"_s, u"b.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"d b"_s, u"c.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"db-2"_s, u"d.example"_s, u""_s, u""_s, u""_s, u""_s}}
        << QStringList{u"db b.example 22"_s, u"d-b c.example 22"_s, u"db-2 a.example 22"_s,
                       u"db-2-2 d.example 22"_s}
        << 0;
    QTest::newRow("a domain that is no host name gives way to IPv4, then IPv6")
        << QList<ServerRow>{{u"a"_s, u"not a host (old)"_s, u"192.0.2.7"_s, u"2001:db8::7"_s, u""_s, u""_s},
                            {u"b"_s, u""_s, u"999.1.1.1"_s, u"2001:db8::8"_s, u""_s, u""_s},
                            {u"c"_s, u"<NULL>"_s, u"<NULL>"_s, u"  2001:db8::9"_s, u""_s, u""_s}}
        << QStringList{u"a 192.0.2.7 22"_s, u"b 2001:db8::8 22"_s, u"c 2001:db8::9 22"_s} << 0;
    QTest::newRow("the port comes from a service named ssh in any case whose port is a number")
        << QList<ServerRow>{{u"a"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s, u"SSH"_s, u"2222"_s, u""_s},
                            {u"b"_s, u"b.example"_s, u""_s, u""_s, u""_s, u""_s, u"ssh"_s, u"ssh-alt"_s,
                             u""_s, u"Ssh"_s, u" 2200"_s, u""_s},
                            {u"c"_s, u"c.example"_s, u""_s, u""_s, u""_s, u""_s, u"ssh"_s, u"70000"_s, u""_s},
                            {u"d"_s, u"d.example"_s, u""_s, u""_s, u""_s, u""_s, u"sshd"_s, u"2022"_s, u""_s}}
        << QStringList{u"a a.example 2222"_s, u"b b.example 2200"_s, u"c c.example 22"_s, u"d d.example 22"_s}
        << 0;
    QTest::newRow(
        "a nickname with a line break stays in the comment; a server with nothing to reach is left out")
        << QList<ServerRow>{{u"two\r\nlines"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"nowhere"_s, u""_s, u""_s, u""_s, u""_s, u""_s}}
        << QStringList{u"two-lines a.example 22"_s} << 1;
}

void TestCliFormats::sshConfigIsAcceptedBySsh()
{
    QFETCH(QList<ServerRow>, servers);
    QFETCH(QStringList, hosts);
    QFETCH(int, leftOut);
    TempInventory folder;
    addServers(folder.dbPath(), servers);
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"ssh-config"_s, u"-o"_s, u"ssh_config"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(result.errText().contains(QLatin1String("left out")), leftOut > 0);

    QFile file(folder.path(QStringLiteral("ssh_config")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString config = QString::fromUtf8(file.readAll());
    // Each block's original nickname is in the comment above it.
    for (const ServerRow &server : servers) {
        if (server[0] == QLatin1String("nowhere"))
            continue;
        for (const QString &line : server[0].split(QRegularExpression(QStringLiteral("\r\n|\n"))))
            QVERIFY2(config.contains(QStringLiteral("# %1\n").arg(line)), qPrintable(config));
    }
    const QRegularExpression hostLine(QStringLiteral("^Host (.*)$"), QRegularExpression::MultilineOption);
    QStringList aliases;
    for (auto it = hostLine.globalMatch(config); it.hasNext();)
        aliases << it.next().captured(1);
    QCOMPARE(aliases.size(), hosts.size());

    QStringList seen;
    for (const QString &alias : aliases) {
        QProcess ssh;
        ssh.start(QStringLiteral("ssh"),
                  {u"-G"_s, u"-F"_s, folder.path(QStringLiteral("ssh_config")), alias});
        QVERIFY(ssh.waitForFinished(10000));
        QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
        const QString out = QString::fromUtf8(ssh.readAllStandardOutput());
        const auto value = [&out](const QString &key) {
            return QRegularExpression(QStringLiteral("^%1 (.*)$").arg(key),
                                      QRegularExpression::MultilineOption)
                .match(out)
                .captured(1);
        };
        seen << QStringLiteral("%1 %2 %3")
                    .arg(alias, value(QStringLiteral("hostname")), value(QStringLiteral("port")));
    }
    QCOMPARE(seen, hosts);
}

void TestCliFormats::ansibleInventoryLoadsBackUnchanged()
{
    TempInventory folder;
    const QStringList nicknames{
        QStringLiteral("say \"hi\" and 'bye'"),
        QStringLiteral("key: value"),
        QStringLiteral("# not a comment"),
        QStringLiteral("   leading spaces"),
        QStringLiteral("two\r\nlines\nand more"),
        QStringLiteral("yes"),
        QStringLiteral("null"),
        QStringLiteral("123"),
        QStringLiteral("- [x] {y} &a *b !c %d"),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD \U0001F600"),
    };
    QList<ServerRow> servers;
    for (qsizetype i = 0; i < nicknames.size(); ++i) {
        servers << ServerRow{nicknames[i], QStringLiteral("host%1.example").arg(i),
                             u""_s,        u""_s,
                             u""_s,        u""_s,
                             u"ssh"_s,     i % 2 ? QStringLiteral("22%1").arg(i) : QStringLiteral("none"),
                             u""_s};
    }
    servers << ServerRow{u"address only"_s, u""_s, u""_s, u"2001:db8::1"_s, u""_s, u""_s}
            << ServerRow{u"unreachable"_s, u""_s, u""_s, u""_s, u""_s, u""_s};
    addServers(folder.dbPath(), servers);

    const CliResult result = runCli({u"export"_s, u"--format"_s, u"ansible"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    const YAML::Node hosts = YAML::Load(result.out.toStdString())["all"]["hosts"];
    QVERIFY(hosts.IsMap());
    QCOMPARE(int(hosts.size()), int(nicknames.size()) + 1);

    QMap<QString, YAML::Node> byNickname;
    for (const auto &host : hosts)
        byNickname.insert(QString::fromStdString(host.second["rackmere_nickname"].as<std::string>()),
                          host.second);
    for (qsizetype i = 0; i < nicknames.size(); ++i) {
        QVERIFY2(byNickname.contains(nicknames[i]), qPrintable(nicknames[i]));
        const YAML::Node host = byNickname.value(nicknames[i]);
        QCOMPARE(QString::fromStdString(host["ansible_host"].as<std::string>()),
                 QStringLiteral("host%1.example").arg(i));
        if (i % 2)
            QCOMPARE(host["ansible_port"].as<int>(), QStringLiteral("22%1").arg(i).toInt());
        else
            QVERIFY(!host["ansible_port"]);
    }
    QCOMPARE(QString::fromStdString(
                 byNickname.value(QStringLiteral("address only"))["ansible_host"].as<std::string>()),
             QStringLiteral("2001:db8::1"));
    QVERIFY(result.errText().contains(QLatin1String("\"unreachable\"")));
}

void TestCliFormats::hostsListsAddressesThatParse()
{
    TempInventory folder;
    addServers(folder.dbPath(),
               {{u"Both Kinds"_s, u"both.example"_s, u"192.0.2.1"_s, u"2001:db8::1"_s, u""_s, u""_s},
                {u"v4"_s, u""_s, u"  198.51.100.7"_s, u"fe80::1%eth0"_s, u""_s, u""_s},
                {u"bad"_s, u"bad.example"_s, u"192.0.2.256"_s, u"2001:db8::zz"_s, u""_s, u""_s},
                {u"v6"_s, u""_s, u"<NULL>"_s, u"::1"_s, u""_s, u""_s}});
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"hosts"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    QCOMPARE(result.outText(),
             QStringLiteral("192.0.2.1 both-kinds\n2001:db8::1 both-kinds\n198.51.100.7 v4\n::1 v6\n"));
    QVERIFY(result.errText().contains(QLatin1String("\"bad\"")));
}

QTEST_GUILESS_MAIN(TestCliFormats)
#include "tst_cliformats.moc"
