// rackmere-cli's export formats: round trips through import, the shapes of JSON and CSV, the
// text tree byte for byte, and the host formats read back by ssh, a YAML parser and Ansible.

#include "../support/HostileIds.h"
#include "../support/TempInventory.h"
#include "CliProcess.h"

#include "db/Database.h"
#include "db/SqliteServerStore.h"
#include "db/Statements.h"
#include "export/ServerListExport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

using namespace testsupport;
using namespace Qt::StringLiterals;

namespace {

// A server as a test row gives it: nickname, domain, IPv4, IPv6, system, comment; "<NULL>" stands
// for NULL.
// Services follow as name, port, comment triples.
using ServerRow = QStringList;

// A row is a list of plain strings, so the marker is the way to ask for NULL. An empty string is
// passed on as it is and ends up as empty text, which the export tests tell apart from NULL.
db::Param param(const QString &text)
{
    return text == QLatin1String("<NULL>") ? db::Param::null() : db::Param(text);
}

// Each row becomes one server and its services, written directly with the layer's SQL statements
// rather than through the program under test. The list's order is the order of insertion, and the
// alias tests build on that, since there the older server keeps an alias. Everything is in one
// transaction, so the 5,000 services of the largest row cost one commit, and nothing is stored
// unless commit is reached.
void addServers(const QString &path, const QList<ServerRow> &servers)
{
    db::Connection connection(path);
    db::Transaction transaction(connection);
    for (const ServerRow &row : servers) {
        // The nickname does not go through param, so the marker would be stored as plain text
        // there. Reading with value() lets a row be shorter than six columns: the columns it lacks
        // become empty text.
        connection.execute(db::sql::InsertServer,
                           {row.value(0), param(row.value(1)), param(row.value(2)), param(row.value(3)),
                            param(row.value(4)), param(row.value(5))});
        // The id has to be taken before the services are inserted, because each of those inserts
        // moves the connection's last inserted id on.
        const qint64 id = connection.lastInsertedId();
        // Services begin at index 6, and only whole triples count. A row of 6 entries has no
        // service, one of 9 has one (6 + 2 < 9), and one of 8 still has none because 6 + 2 is not
        // below 8.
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
    // This text goes in both as a server's comment and as a service's, so both paths meet quotes,
    // CR LF, markup, right-to-left scripts and control characters. The two characters written with
    // \U lie beyond 16 bits, so QString holds each as a surrogate pair and an export must join
    // them into one UTF-8 sequence.
    const QString comment =
        QStringLiteral("line one, \"quoted\"\r\nline two <b>bold</b> & 'apos'\r\n"
                       "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 right to left; "
                       "emoji \U0001F600 \U0001D11E, tab\tback\\slash \x01\x1f\x7f control");
    // The values start with each of =, +, - and @, for the spreadsheet option. The first server
    // has four services, among them one made of empty texts and one whose name is NULL or
    // "unnamed" by the parameter. Tests that use the text format or an import pass false, as both
    // refuse a service without a name.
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
    // Names repeat after 4,000: service 4000 is svc-0000 again, with port 5000 where the first
    // svc-0000 has port 1000. So the exports meet equal names within one server. Every third
    // comment, beginning with that of service 0, is NULL.
    for (int i = 0; i < 5000; ++i)
        many << QStringLiteral("svc-%1").arg(i % 4000, 4, 10, QLatin1Char('0')) << QString::number(1000 + i)
             << (i % 3 == 0 ? QStringLiteral("<NULL>") : QStringLiteral("comment %1 \U0001F680").arg(i));
    servers << many;
    return servers;
}

// This is for runs that only prepare or repeat something. qFail records the failure with the
// program's own report, but it does not return from the calling test, and the place it reports is
// this helper. A test that must stop at once uses QVERIFY2 itself.
void requireDone(const CliResult &result)
{
    if (result.exitCode != 0)
        QTest::qFail(result.described().constData(), __FILE__, __LINE__);
}

// Nicknames that once broke or misled Ansible: a template, characters YAML does not allow in a
// file or folds, and names Ansible gives a meaning of its own.
const QStringList ansibleNicknames{
    QStringLiteral("{{ lookup('pipe', 'touch pwned') }}"),
    QStringLiteral("del \x7f and C1 \u0080\u009f, next line \u0085, no-break \u00a0"),
    QStringLiteral("noncharacters \uFFFE \uFFFF, replacement \uFFFD"),
    QStringLiteral("separators \u2028 \u2029, byte order mark \uFEFF"),
    QStringLiteral("tab\tescape \x1b[31m bell \x07 rang"),
    QStringLiteral("all"),
    QStringLiteral("ungrouped"),
    QStringLiteral("localhost"),
};

// "address alias" lines of the hosts format, as address -> alias.
QMap<QString, QString> hostsLines(const QByteArray &hosts)
{
    // The address is the key, so of two lines with the same address the later one would remain.
    // The tests that use this map give every server an address of its own.
    QMap<QString, QString> aliases;
    for (const QString &line : QString::fromUtf8(hosts).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        aliases.insert(parts.value(0), parts.value(1));
    }
    return aliases;
}

// The servers' aliases in the order they were added (server i has the address 192.0.2.i+1).
QStringList aliasesOfHosts(qsizetype count, const QByteArray &hosts)
{
    // The hosts format is sorted by nickname, not by age, so the address leads back from a line to
    // its server. A server without a line yields "(missing)", which keeps the list at its full
    // length and lets a failed comparison show which server is absent.
    const QMap<QString, QString> byAddress = hostsLines(hosts);
    QStringList aliases;
    for (qsizetype i = 0; i < count; ++i)
        aliases << byAddress.value(QStringLiteral("192.0.2.%1").arg(i + 1), QStringLiteral("(missing)"));
    return aliases;
}

// What a finished program left behind: exitCode is the program's own status, -1 when it did not
// start or finish in time, and -2 when it ended by a crash. The description cuts stderr at 3,000
// bytes to keep a failure message readable.
struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QByteArray described() const
    {
        return "exit " + QByteArray::number(exitCode) + "; stderr: " + err.left(3000);
    }
};

// One of Ansible's programs run in folder, its files under folder rather than the home folder.
Finished runAnsible(const QString &program, const QStringList &arguments, const TempInventory &folder)
{
    QProcess process;
    // The system's environment is the base, so PATH and the like still work, and only three
    // variables are replaced. Without colour codes the output can be searched for plain text.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder.dir());
    environment.insert(QStringLiteral("ANSIBLE_HOME"), folder.path(QStringLiteral(".ansible")));
    environment.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Relative names, such as inventory.yml or a file a command might create, resolve inside the
    // test's folder.
    process.setWorkingDirectory(folder.dir());
    process.start(program, arguments);
    Finished finished;
    // False comes back both after three minutes and when the program could not be started. The
    // kill is followed by another wait, so the process is not still running when the QProcess
    // object goes out of scope. The caller then sees exit code -1 and empty output.
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished(5000);
        return finished;
    }
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    // exitCode() means nothing after a crash, so that case gets a value of its own that no check
    // for 0 accepts.
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return finished;
}

} // namespace

// Qt Test runs the private slots in turn and calls each one once per row of the slot with the same
// name and "_data". Every test that runs the program makes its own TempInventory first, so none
// depends on what another left. An export without -f reads that inventory, and relative file names
// given to the program are found again through folder.path().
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
    void aValueAFormatCannotWriteNamesItsServer_data();
    void aValueAFormatCannotWriteNamesItsServer();
    void sshConfigIsAcceptedBySsh_data();
    void sshConfigIsAcceptedBySsh();
    void ansibleInventoryLoadsBackUnchanged();
    void ansibleLoadsEveryHostAndRunsNoNickname();
    void hostsListsAddressesThatParse();
    void aliasesStayWithTheirServers_data();
    void aliasesStayWithTheirServers();
    void everyFormatUsesEveryId_data();
    void everyFormatUsesEveryId();
};

void TestCliFormats::roundTripGivesTheSameBytes_data()
{
    QTest::addColumn<QStringList>("formats"); // exported, then imported in this order
    // JSON carries servers and services in one file, so a single format makes the round trip. CSV
    // splits them, and both files are needed, servers first.
    QTest::newRow("JSON: export, import into an empty inventory, export again") << QStringList{u"json"_s};
    QTest::newRow("CSV: servers and services, imported into an empty inventory, export the same bytes")
        << QStringList{u"csv"_s, u"csv-services"_s};
}

// The inventory is exported, imported into a new one and exported again, and the bytes of both
// exports must agree. Byte equality covers order, quoting and the difference between NULL and
// empty text in one comparison.
void TestCliFormats::roundTripGivesTheSameBytes()
{
    QFETCH(QStringList, formats);
    TempInventory folder;
    // Without a service of no name (NULL), which only a file prepared elsewhere holds and an
    // import refuses.
    addServers(folder.dbPath(), hostileInventory(false));

    // Kept in the order of formats, so first[i] belongs to formats[i] when the copy is compared
    // below.
    QList<QByteArray> first;
    for (const QString &format : formats) {
        const CliResult exported =
            runCli({u"export"_s, u"--format"_s, format, u"-o"_s, format + u".first"_s});
        QVERIFY2(exported.exitCode == 0, exported.described());
        QFile file(folder.path(format + u".first"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        first << file.readAll();
    }
    // A picture of the original in JSON, whichever formats the row uses. For the CSV row it is a
    // check in a format that had no part in the transfer, and it shows which services hang under
    // which server.
    const CliResult json = runCli({u"export"_s, u"--format"_s, u"json"_s});
    requireDone(json);

    // The copy starts empty, so whatever its exports contain later came from the imported files.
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
    // The exports wait until every file is imported, so the servers' CSV is compared with the
    // services in place as well, and would show a server that the second import changed.
    for (qsizetype i = 0; i < formats.size(); ++i) {
        const CliResult again = runCli({u"export"_s, u"-f"_s, u"copy.db"_s, u"--format"_s, formats[i]});
        requireDone(again);
        QCOMPARE(again.out, first[i]);
    }
    // Every column, NULL or empty, came across.
    QCOMPARE(runCli({u"export"_s, u"-f"_s, u"copy.db"_s, u"--format"_s, u"json"_s}).out, json.out);
    // Two exports that both lost NULL, or both lost empty text, would still equal each other.
    // These two checks make sure that each kind really occurs in the compared output.
    QVERIFY(json.out.contains("\"ipv4\":null"));
    QVERIFY(json.out.contains("\"ipv6\":\"\""));
}

// Each row gives the arguments after "export", then pieces that must occur in the output and
// pieces that must not. A piece often spans a separator or a line end, which pins down what stands
// next to what and not only that a value occurs.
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
    // The pieces show NULL beside empty text: after the domain, the NULL IPv4 address leaves
    // nothing between its commas, while the empty IPv6 address is written as "". The server with
    // five NULL columns is its nickname and five bare commas. Without the option a leading = stays
    // as it is, hence the absent piece.
    QTest::newRow("CSV has its header, CR LF line ends, quotes where needed, NULL empty and empty text \"\"")
        << QStringList{u"--format"_s, u"csv"_s}
        << QStringList{u"nickname,primary_domain,ipv4,ipv6,operating_system,comment\r\n"_s,
                       u"\"<i>markup</i> & \"\"quotes\"\", commas\",\"=HYPERLINK(\"\"http://x\"\")\",,\"\","_s,
                       u"\"line one, \"\"quoted\"\"\r\nline two"_s,
                       u"\r\n\"  leading nickname\",,,,,\r\n"_s,
                       u"\r\nempty,\"\",\"\",\"\",\"\",\"\"\r\n"_s,
                       u"@risky,-dash.example,+1,@at,"_s}
        << QStringList{u"'="_s};
    // Service 1 has port 1001 and a comment. Service 0 has port 1000 and a NULL comment, so its
    // line ends right after the comma.
    QTest::newRow("CSV services put the server's nickname first and keep a service's line breaks")
        << QStringList{u"--format"_s, u"csv-services"_s}
        << QStringList{u"nickname,name,port,comment\r\n"_s,
                       u"many services,svc-0001,1001,comment 1 \U0001F680\r\n"_s,
                       u"many services,svc-0000,1000,\r\n"_s, u"\"web, \"\"front\"\"\",+443,-flag\r\n"_s}
        << QStringList{u"'+"_s};
    // The added apostrophe belongs to the value, so it stands inside the CSV quotes when the field
    // needs them, as the domain does for its own quotation marks. The plain values get the
    // apostrophe and no quotes.
    QTest::newRow("--safe-for-spreadsheets puts a quote before text that begins with =, +, - or @")
        << QStringList{u"--format"_s, u"csv"_s, u"--safe-for-spreadsheets"_s}
        << QStringList{u"\"'=HYPERLINK(\"\"http://x\"\")\""_s, u"'@risky,'-dash.example,'+1,'@at,"_s}
        << QStringList{u",=HYPERLINK"_s, u"\r\n@risky"_s};
    QTest::newRow("--safe-for-spreadsheets covers the services file too")
        << QStringList{u"--format"_s, u"csv-services"_s, u"--safe-for-spreadsheets"_s}
        << QStringList{u",'+443,'-flag\r\n"_s} << QStringList{u",+443"_s};
}

// The comment is the last column, so the expected cell is simply the end of the line. The rows add
// a leading tab and a leading carriage return to the starts covered by the export shapes.
void TestCliFormats::safeForSpreadsheetsQuotesEveryFormulaStart_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QByteArray>("cell"); // as the safe CSV writes it

    QTest::newRow("a tab") << u"\t=1+1"_s << QByteArray("'\t=1+1");
    // Two rules meet here: the apostrophe goes before the carriage return, and the field is then
    // quoted because it contains a line-end character. The tab in the row above calls for the
    // apostrophe alone.
    QTest::newRow("a carriage return") << u"\r=1+1"_s << QByteArray("\"'\r=1+1\"");
    QTest::newRow("an equals sign") << u"=1+1"_s << QByteArray("'=1+1");
    QTest::newRow("an at sign") << u"@SUM(A1)"_s << QByteArray("'@SUM(A1)");
    // The counterpart: only the first character counts, so an equals sign further in leaves the
    // text unchanged.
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
    // Splitting at LF leaves the header as element 0, the server as element 1, and the CR of the
    // line end on each. The carriage return inside one of the comments does not disturb this, as
    // it has no LF after it. The three empty columns between domain and comment appear as "".
    QCOMPARE(result.out.split('\n').value(1), "web,web.example,\"\",\"\",\"\"," + cell + '\r');
}

// One export per row is searched for the row's pieces. The default inventory is used, with the
// service whose name is NULL, because the JSON row looks for exactly that service.
void TestCliFormats::exportShapes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    TempInventory folder;
    addServers(folder.dbPath(), hostileInventory());
    const CliResult result = runCli(QStringList{u"export"_s} + arguments);
    QVERIFY2(result.exitCode == 0, result.described());
    // The comparison is made on UTF-8 bytes, so the emoji must come out as itself. Written as an
    // escape sequence it would not be found.
    for (const QString &part : present)
        QVERIFY2(result.out.contains(part.toUtf8()), qPrintable(part));
    for (const QString &part : absent)
        QVERIFY2(!result.out.contains(part.toUtf8()), qPrintable(part));
}

// SQLite lets a column hold other types than the one declared, and this inventory makes use of
// that. The export must show each value as the store's layer reads it, down to the byte.
void TestCliFormats::valuesStoredOtherwiseReadAsTheLayerReadsThem()
{
    // A file prepared elsewhere: numbers, trailing blanks, bytes that are not UTF-8, a service
    // whose server is kept as text (SQLite orders those after the integers, so a server's
    // services come in two runs of the pass) and one whose server does not exist.
    TempInventory folder;
    // Foreign keys are switched off so that the table can be replaced and the orphan inserted. The
    // new Server column has no declared type, so '2' and '1' stay text beside the integers 2 and
    // 1. The cast turns bytes into text without checking them, and here the last one begins a
    // UTF-8 sequence that never continues.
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
    // alpha comes before beta by nickname, although its id is higher. Under beta, ssh stands
    // before ftp because the integer run comes before the text run, so names are in order only
    // within a run. The broken byte becomes U+FFFD, the blanks and the tab at the end of texts are
    // gone, and the orphan appears nowhere.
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

// The expected bytes come from the same functions the window uses, called here directly, and not
// from a text kept in the test. A deliberate change to the tree's layout therefore needs no change
// here, while a difference between the two ways of exporting fails.
void TestCliFormats::textIsTheWindowsExportByteForByte()
{
    TempInventory folder;
    // The window's export refuses a service without a name; so does this one (below).
    addServers(folder.dbPath(), hostileInventory(false));
    {
        // The inner block closes the store and the connection before the program opens the same
        // database.
        db::Connection connection(folder.dbPath());
        db::SqliteServerStore store(connection);
        writeServerListFile(folder.path(QStringLiteral("Serverlist.txt")), buildServerListText(store));
    }
    QFile window(folder.path(QStringLiteral("Serverlist.txt")));
    QVERIFY(window.open(QIODevice::ReadOnly));
    const QByteArray expected = window.readAll();

    // Output and file are checked separately, as each has its own way of writing and both must
    // match the window's file.
    const CliResult toOutput = runCli({u"export"_s, u"--format"_s, u"text"_s});
    QVERIFY2(toOutput.exitCode == 0, toOutput.described());
    QCOMPARE(toOutput.out, expected);
    const CliResult toFile = runCli({u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"tree.txt"_s});
    QVERIFY2(toFile.exitCode == 0, toFile.described());
    QFile file(folder.path(QStringLiteral("tree.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);

    // "unnamed" is the service that stands in for the one without a name, so this update brings
    // back the case the text format refuses.
    folder.exec(QStringLiteral("UPDATE services SET Name = NULL WHERE Name = 'unnamed'"));
    // The same output file is named again on purpose: a refused export ends with status 3 and must
    // leave the complete tree of the run before.
    const CliResult refused = runCli({u"export"_s, u"--format"_s, u"text"_s, u"-o"_s, u"tree.txt"_s});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.errText().contains(QLatin1String("The column Name holds no value (NULL)")),
             refused.described());
    // The first readAll left the position at the end of the file, so without going back the second
    // one would return nothing.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), expected);
}

// The status is the exit code expected when one service has binary data as its name: 0 for formats
// that have no use for that service, 3 for those that must write it.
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

// Binary data in one service must stop only the formats that need it. The output file exists
// beforehand with known contents, so a failed export can be seen to leave it alone even though the
// first server was already processed.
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
        // The formats name a server differently: hosts gives its address but no domain, and the
        // others here give the domain. Either one beside the nickname shows that the server with
        // the odd service was still written.
        QVERIFY2(bytes.contains("beta") && (bytes.contains("b.example") || bytes.contains("192.0.2.2")),
                 bytes.constData());
        // The server's usable ssh service has to be found although another service of the same
        // server holds the binary name. Falling back to port 22 would pass the check above but not
        // this one.
        if (format == QLatin1String("ssh-config"))
            QVERIFY2(bytes.contains("Port 2222"), bytes.constData());
    } else {
        QVERIFY2(result.errText().contains(QLatin1String("binary data")), result.described());
        QCOMPARE(bytes, QByteArray("what was there\n"));
    }
}

// Every row damages one value of the second server and lists the formats that must refuse it. The
// test runs all seven formats for each row, so a format missing from the list is thereby required
// to succeed.
void TestCliFormats::aValueAFormatCannotWriteNamesItsServer_data()
{
    // SQL run on the new inventory before its two servers are added (a table made elsewhere),
    // then SQL that puts the value into the second server, "beta" (id 2).
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("hostile");
    QTest::addColumn<QStringList>("refusing"); // the formats that cannot write it; the rest do
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("server"); // how the message names the server

    const QStringList all{u"text"_s,       u"json"_s,  u"csv"_s,    u"csv-services"_s,
                          u"ssh-config"_s, u"hosts"_s, u"ansible"_s};
    // The message names a server by nickname and id as long as the nickname can be read. Where the
    // nickname itself is the damaged value, the rows expect the id alone.
    const QString beta = u"in the server \"beta\" (id 2)"_s;
    // The tables as a file made elsewhere may have them: no NOT NULL, ids of any type.
    const QString looseTables =
        u"DROP TABLE services; DROP TABLE servers;"
        " CREATE TABLE servers (id PRIMARY KEY, Nickname TEXT, PrimaryDomain TEXT, IPv4 TEXT, IPv6 TEXT,"
        " OperatingSystem TEXT, Comment TEXT);"
        " CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER);"_s;

    QTest::newRow("binary data as a nickname is refused by every format, naming the server by its id")
        << QString() << u"UPDATE servers SET Nickname = X'00FF' WHERE id = 2"_s << all << u"Nickname"_s
        << u"in the server with id 2"_s;
    QTest::newRow("a nickname of NULL in a table made elsewhere is refused by every format")
        << looseTables << u"UPDATE servers SET Nickname = NULL WHERE id = 2"_s << all << u"Nickname"_s
        << u"in the server with id 2"_s;
    // hosts is not in the list because it writes addresses and aliases only, and csv-services
    // because it takes nothing but the nickname from a server.
    QTest::newRow("binary data as a domain stops the formats that write domains")
        << QString() << u"UPDATE servers SET PrimaryDomain = X'00FF' WHERE id = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv"_s, u"ssh-config"_s, u"ansible"_s} << u"PrimaryDomain"_s
        << beta;
    // ssh-config and ansible refuse too, although beta has a usable domain and its IPv4 address
    // would not be chosen. The value is read before that choice, so it stops them all the same.
    QTest::newRow("binary data as an IPv4 address stops every format that writes addresses")
        << QString() << u"UPDATE servers SET IPv4 = X'00FF' WHERE id = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv"_s, u"ssh-config"_s, u"hosts"_s, u"ansible"_s} << u"IPv4"_s
        << beta;
    QTest::newRow("binary data as a comment stops the formats that write comments")
        << QString() << u"UPDATE servers SET Comment = X'00FF' WHERE id = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv"_s} << u"Comment"_s << beta;
    // ssh-config and ansible are expected to succeed: a name stored as binary data is not taken
    // for an ssh service, so neither of them has to read it as text.
    QTest::newRow("binary data as the name of a service stops the formats that write services")
        << QString() << u"UPDATE services SET Name = X'737368' WHERE Server = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv-services"_s} << u"Name"_s << beta;
    // Here the name is still ssh, so ssh-config and ansible need the port and meet the value. This
    // is what separates the row from the one before it.
    QTest::newRow("binary data as the port of an ssh service stops ssh-config and ansible too")
        << QString() << u"UPDATE services SET Port = X'00FF' WHERE Server = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv-services"_s, u"ssh-config"_s, u"ansible"_s} << u"Port"_s
        << beta;
    QTest::newRow("binary data as a service's comment stops the formats that write service comments")
        << QString() << u"UPDATE services SET Comment = X'00FF' WHERE Server = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv-services"_s} << u"Comment"_s << beta;
    QTest::newRow("a service without a name stops only the text tree; the others write NULL as they do")
        << QString() << u"UPDATE services SET Name = NULL WHERE Server = 2"_s << QStringList{u"text"_s}
        << u"Name"_s << beta;
    // 4294967296 is 2 to the power of 32, so an id cut to 32 bits would become 0 and its services
    // would no longer match. With no format refusing, the column and the server of the message are
    // left empty and go unused.
    QTest::newRow("an id beyond 32 bits is written by every format like any other")
        << QString()
        << u"UPDATE services SET Server = 4294967296 WHERE Server = 2; UPDATE servers SET id = 4294967296 WHERE id = 2"_s
        << QStringList() << QString() << QString();
    // The loose table declares its id without a type, so SQLite keeps the text 'two'. csv is the
    // one format not listed, since it writes neither services nor aliases and has nothing to match
    // by id.
    QTest::newRow("an id that is no whole number stops every format that matches services or aliases by id")
        << looseTables
        << u"UPDATE services SET Server = 'two' WHERE Server = 2; UPDATE servers SET id = 'two' WHERE id = 2"_s
        << QStringList{u"text"_s, u"json"_s, u"csv-services"_s, u"ssh-config"_s, u"hosts"_s, u"ansible"_s}
        << u"id"_s << u"in the server \"beta\" (id two)"_s;
    // The cast makes these values text with broken UTF-8 and not binary data, and the type is what
    // decides. Text is read with replacement characters, so every format can write it.
    QTest::newRow("text that is no valid UTF-8 is written by every format")
        << QString()
        << u"UPDATE servers SET Nickname = CAST(X'62C3' AS TEXT), Comment = CAST(X'FF0A' AS TEXT) WHERE id = 2"_s
        << QStringList() << QString() << QString();
}

// All seven formats run against the same damaged inventory. For each, the test checks that it
// either writes its file or refuses with a message that leads to the value, leaving the earlier
// file and the standard output untouched.
void TestCliFormats::aValueAFormatCannotWriteNamesItsServer()
{
    QFETCH(QString, schema);
    QFETCH(QString, hostile);
    QFETCH(QStringList, refusing);
    QFETCH(QString, column);
    QFETCH(QString, server);

    TempInventory folder;
    // The schema must come first, since it drops and recreates the tables that the two servers are
    // then inserted into.
    if (!schema.isEmpty())
        folder.exec(schema);
    // The sound server comes first in every format, so one written as it is read has written
    // it before it meets the value.
    folder.exec(u"INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment)"
                " VALUES (1, 'alpha', 'a.example', '192.0.2.1', '', '', ''),"
                " (2, 'beta', 'b.example', '192.0.2.2', '2001:db8::2', 'Debian', 'the second');"
                "INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', 'one', 1),"
                " ('ssh', '2222', 'two', 2);"_s);
    // The damage is done by updating rows that were sound, so each case differs from a working
    // inventory in that one respect.
    folder.exec(hostile);

    for (const QString &format :
         {u"text"_s, u"json"_s, u"csv"_s, u"csv-services"_s, u"ssh-config"_s, u"hosts"_s, u"ansible"_s}) {
        const QString output = format + u".out"_s;
        QFile previous(folder.path(output));
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("what was there\n");
        previous.close();

        const CliResult result = runCli({u"export"_s, u"--format"_s, format, u"-o"_s, output});
        // One row covers seven formats, so the format is put before the program's report.
        // Otherwise a failure would not tell which of them it was.
        const QString said = format + u": "_s + QString::fromUtf8(result.described());
        QFile written(folder.path(output));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        if (!refusing.contains(format)) {
            QVERIFY2(result.exitCode == 0, qPrintable(said));
            // The first server is looked for by nickname or address, which shows that the file was
            // really replaced and does not merely hold the old line.
            QVERIFY2(bytes.contains("alpha") || bytes.contains("192.0.2.1"), qPrintable(said));
            continue;
        }
        QVERIFY2(result.exitCode == 3, qPrintable(said));
        QVERIFY2(result.errText().contains(u"The column %1 holds "_s.arg(column)), qPrintable(said));
        // The server's name must close the message, so a message that has the right column but
        // points to another server does not pass.
        QVERIFY2(result.errText().trimmed().endsWith(server), qPrintable(said));
        QVERIFY2(result.out.isEmpty(), qPrintable(said));
        QCOMPARE(bytes, QByteArray("what was there\n"));
    }
}

// The expected lines follow the order of the Host blocks, which is that of the nicknames by
// character code: '*' before '-', then capitals, small letters and other scripts. That is why they
// differ from the order in which a row lists its servers.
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
    // A run of unusable characters becomes one dash and none is left at either end, so
    // "*wild?card!,list" gives wild-card-list. The nickname in Cyrillic letters leaves nothing to
    // build on and becomes "server".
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
    // "DB" folds to db, which the server nicknamed db holds. The next choice, db-2, is another
    // server's own nickname, so it receives db-3.
    QTest::newRow("a nickname that is an alias keeps it; nicknames that make a taken alias get it numbered")
        << QList<ServerRow>{{u"db"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"DB"_s, u"b.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"d b"_s, u"c.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"db-2"_s, u"d.example"_s, u""_s, u""_s, u""_s, u""_s}}
        << QStringList{u"db-3 b.example 22"_s, u"d-b c.example 22"_s, u"db a.example 22"_s,
                       u"db-2 d.example 22"_s}
        << 0;
    // The first server falls back to its IPv4 address. The second has no domain and an address
    // with 999 in it, which is no IPv4 address, so IPv6 is used. The third shows that blanks
    // before an address are dropped.
    QTest::newRow("a domain that is no host name gives way to IPv4, then IPv6")
        << QList<ServerRow>{{u"a"_s, u"not a host (old)"_s, u"192.0.2.7"_s, u"2001:db8::7"_s, u""_s, u""_s},
                            {u"b"_s, u""_s, u"999.1.1.1"_s, u"2001:db8::8"_s, u""_s, u""_s},
                            {u"c"_s, u"<NULL>"_s, u"<NULL>"_s, u"  2001:db8::9"_s, u""_s, u""_s}}
        << QStringList{u"a 192.0.2.7 22"_s, u"b 2001:db8::8 22"_s, u"c 2001:db8::9 22"_s} << 0;
    // The label of 64 characters is one longer than a host name allows, and the row after this one
    // accepts 63. Likewise two final dots are refused here, while a single one is accepted there.
    QTest::newRow(
        "a domain with an empty label, a character or a label length no host name has gives way to IPv4")
        << QList<ServerRow>{{u"a"_s, u"a..b"_s, u"192.0.2.1"_s, u""_s, u""_s, u""_s},
                            {u"b"_s, u"."_s, u"192.0.2.2"_s, u""_s, u""_s, u""_s},
                            {u"c"_s, u".lead.example"_s, u"192.0.2.3"_s, u""_s, u""_s, u""_s},
                            {u"d"_s, u"under_score.example"_s, u"192.0.2.4"_s, u""_s, u""_s, u""_s},
                            {u"e"_s, u"trail-.example"_s, u"192.0.2.5"_s, u""_s, u""_s, u""_s},
                            {u"f"_s, QString(64, u'x') + u".example"_s, u"192.0.2.6"_s, u""_s, u""_s, u""_s},
                            {u"g"_s, u"example.org.."_s, u"192.0.2.7"_s, u""_s, u""_s, u""_s}}
        << QStringList{u"a 192.0.2.1 22"_s, u"b 192.0.2.2 22"_s, u"c 192.0.2.3 22"_s, u"d 192.0.2.4 22"_s,
                       u"e 192.0.2.5 22"_s, u"f 192.0.2.6 22"_s, u"g 192.0.2.7 22"_s}
        << 0;
    QTest::newRow(
        "a valid host name is used, also with digits, inner hyphens and the final dot of its absolute form")
        << QList<ServerRow>{{u"a"_s, u"xn--bcher-kva.example"_s, u"192.0.2.1"_s, u""_s, u""_s, u""_s},
                            {u"b"_s, u"3com.example."_s, u"192.0.2.2"_s, u""_s, u""_s, u""_s},
                            {u"c"_s, QString(63, u'x') + u".example"_s, u"192.0.2.3"_s, u""_s, u""_s, u""_s}}
        << QStringList{u"a xn--bcher-kva.example 22"_s, u"b 3com.example. 22"_s,
                       u"c "_s + QString(63, u'x') + u".example 22"_s}
        << 0;
    // For b, the first ssh service has the port "ssh-alt", which is no number, so the search goes
    // on and takes 2200 from the second one without its blank. For c, 70000 lies above 65535 and
    // the default of 22 stays. The name sshd does not count as ssh.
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
    QTest::newRow("a server left out is named on the message's one line, its line break escaped")
        << QList<ServerRow>{{u"a"_s, u"a.example"_s, u""_s, u""_s, u""_s, u""_s},
                            {u"no\nHost evil"_s, u""_s, u""_s, u""_s, u""_s, u""_s}}
        << QStringList{u"a a.example 22"_s} << 1;
}

// The exported file is given to the real ssh client for every alias in it, so what counts is how
// ssh understands the file. Comments, aliases and the message about servers left out are checked
// on the text itself.
void TestCliFormats::sshConfigIsAcceptedBySsh()
{
    QFETCH(QList<ServerRow>, servers);
    QFETCH(QStringList, hosts);
    QFETCH(int, leftOut);
    TempInventory folder;
    addServers(folder.dbPath(), servers);
    const CliResult result = runCli({u"export"_s, u"--format"_s, u"ssh-config"_s, u"-o"_s, u"ssh_config"_s});
    QVERIFY2(result.exitCode == 0, result.described());
    // The message must appear exactly when the row expects a server to be left out. The number
    // serves only as a yes or no here.
    QCOMPARE(result.errText().contains(QLatin1String("left out")), leftOut > 0);
    QVERIFY2(!result.errText().trimmed().contains(u'\n'), qPrintable(result.errText()));

    QFile file(folder.path(QStringLiteral("ssh_config")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString config = QString::fromUtf8(file.readAll());
    // Each block's original nickname is in the comment above it.
    for (const ServerRow &server : servers) {
        if (server[1].isEmpty() && server[2].isEmpty() && server[3].isEmpty())
            continue; // nothing to reach: left out
        // Each line of a nickname must have its own comment mark. Otherwise whatever follows a
        // line break would stand in the configuration as a directive.
        for (const QString &line : server[0].split(QRegularExpression(QStringLiteral("\r\n|\n"))))
            QVERIFY2(config.contains(QStringLiteral("# %1\n").arg(line)), qPrintable(config));
    }
    const QRegularExpression hostLine(QStringLiteral("^Host (.*)$"), QRegularExpression::MultilineOption);
    QStringList aliases;
    for (auto it = hostLine.globalMatch(config); it.hasNext();)
        aliases << it.next().captured(1);
    // The number of blocks is compared first, so a missing or extra Host line is reported as such
    // before ssh is started.
    QCOMPARE(aliases.size(), hosts.size());

    QStringList seen;
    for (const QString &alias : aliases) {
        QProcess ssh;
        // With -G ssh prints the settings it would use for the alias and makes no connection. With
        // -F it reads the exported file in place of the user's own configuration.
        ssh.start(QStringLiteral("ssh"),
                  {u"-G"_s, u"-F"_s, folder.path(QStringLiteral("ssh_config")), alias});
        QVERIFY(ssh.waitForFinished(10000));
        QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
        const QString out = QString::fromUtf8(ssh.readAllStandardOutput());
        // ssh prints one setting per line as key and value. The pattern is anchored at the start
        // of a line, so "port" cannot match inside another key.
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

// The inventory is read by a YAML parser that knows nothing of Ansible, so this test runs without
// Ansible installed. Nicknames must come back exactly, however much they look like YAML syntax.
void TestCliFormats::ansibleInventoryLoadsBackUnchanged()
{
    TempInventory folder;
    // Among these are texts that YAML readers may take for another type or for structure when
    // unquoted: yes, null, 123, a comment sign, a colon, and the marks for lists, anchors and
    // tags. The names that are difficult for Ansible follow, so both tests cover them.
    const QStringList nicknames =
        QStringList{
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
        } +
        ansibleNicknames;
    QList<ServerRow> servers;
    // Servers at odd positions get a numeric port made of 22 and the position, such as 223 for
    // position 3. Those at even positions have "none" as the port of their ssh service, which is
    // no number, so ansible_port must be absent for them.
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
    // One is added for the server with only an IPv6 address. The one with no domain and no address
    // is not among the hosts and must be named in the message instead.
    QCOMPARE(int(hosts.size()), int(nicknames.size()) + 1);

    // The keys in the file are aliases, so the hosts are looked up by the variable that carries
    // the nickname. A nickname changed on the way would simply not be found.
    QMap<QString, YAML::Node> byNickname;
    for (const auto &host : hosts)
        byNickname.insert(QString::fromStdString(host.second["rackmere_nickname"].as<std::string>()),
                          host.second);
    for (qsizetype i = 0; i < nicknames.size(); ++i) {
        QVERIFY2(byNickname.contains(nicknames[i]), qPrintable(nicknames[i]));
        const YAML::Node host = byNickname.value(nicknames[i]);
        QCOMPARE(QString::fromStdString(host["ansible_host"].as<std::string>()),
                 QStringLiteral("host%1.example").arg(i));
        // Ansible takes a text tagged so as it is, never as a template.
        QCOMPARE(host["rackmere_nickname"].Tag(), std::string("!unsafe"));
        QCOMPARE(host["ansible_host"].Tag(), std::string("!unsafe"));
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

// This goes through Ansible itself: first the inventory must load with every server in it, then a
// template that refers to the nickname must print the text without evaluating it.
void TestCliFormats::ansibleLoadsEveryHostAndRunsNoNickname()
{
    const QString inventoryProgram = QStandardPaths::findExecutable(QStringLiteral("ansible-inventory"));
    const QString ansible = QStandardPaths::findExecutable(QStringLiteral("ansible"));
    // Both programs are needed, and without them the test is skipped and does not fail, as they
    // are not part of the build's own requirements.
    if (inventoryProgram.isEmpty() || ansible.isEmpty())
        QSKIP("ansible-core is not installed (scripts/install-deps installs it)");
    TempInventory folder;
    QList<ServerRow> servers;
    for (qsizetype i = 0; i < ansibleNicknames.size(); ++i)
        servers << ServerRow{
            ansibleNicknames[i], u""_s, QStringLiteral("192.0.2.%1").arg(i + 1), u""_s, u""_s, u""_s};
    addServers(folder.dbPath(), servers);
    const CliResult exported =
        runCli({u"export"_s, u"--format"_s, u"ansible"_s, u"-o"_s, u"inventory.yml"_s});
    QVERIFY2(exported.exitCode == 0, exported.described());

    // Every server is a host of its own, none in place of Ansible's groups or its local host.
    const Finished listed = runAnsible(inventoryProgram, {u"--list"_s, u"-i"_s, u"inventory.yml"_s}, folder);
    QVERIFY2(listed.exitCode == 0, listed.described());
    // Ansible can report a file it could not parse as a warning and still end with 0, so the exit
    // code alone does not show that the inventory was read.
    QVERIFY2(!listed.err.contains("Failed to parse"), listed.described());
    const QJsonObject hostVariables = QJsonDocument::fromJson(listed.out)
                                          .object()
                                          .value(u"_meta"_s)
                                          .toObject()
                                          .value(u"hostvars"_s)
                                          .toObject();
    QStringList nicknames;
    for (auto it = hostVariables.begin(); it != hostVariables.end(); ++it) {
        // These names mean something to Ansible already: two are groups it defines and one is the
        // local machine. A server nicknamed so must have been given another alias.
        QVERIFY2(it.key() != u"all"_s && it.key() != u"ungrouped"_s && it.key() != u"localhost"_s,
                 qPrintable(it.key()));
        // A tagged text is listed as {"__ansible_unsafe": text}.
        const QJsonValue nickname = it.value().toObject().value(u"rackmere_nickname"_s);
        nicknames
            << (nickname.isObject() ? nickname.toObject().value(u"__ansible_unsafe"_s) : nickname).toString();
    }
    // The listing is ordered by alias and the constant by hand, so both sides are sorted.
    // Comparing whole lists also catches a host that was dropped or merged with another.
    nicknames.sort();
    QStringList expected = ansibleNicknames;
    expected.sort();
    QCOMPARE(nicknames, expected);

    // A play that uses the nickname prints it and runs nothing.
    const Finished played = runAnsible(ansible,
                                       {u"all"_s, u"-i"_s, u"inventory.yml"_s, u"-c"_s, u"local"_s, u"-m"_s,
                                        u"debug"_s, u"-a"_s, u"msg={{ rackmere_nickname }}"_s},
                                       folder);
    QVERIFY2(played.exitCode == 0, played.described() + played.out.left(3000));
    // The nickname has to appear in the output as it was typed, braces included. Had it been taken
    // as a template, the result of the lookup would stand here.
    QVERIFY2(played.out.contains("\"msg\": \"{{ lookup('pipe', 'touch pwned') }}\""), played.out.constData());
    // The command in the nickname would create a file with a relative name, and runAnsible runs in
    // this folder, so this is where it would appear.
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("pwned"))));
}

// The whole output is compared. A server gets one line for each address that parses, IPv4 before
// IPv6, with the same alias on both.
void TestCliFormats::hostsListsAddressesThatParse()
{
    TempInventory folder;
    // The second server's IPv4 address loses its leading blanks, and its IPv6 address with a zone
    // after the percent sign is not listed. For "bad", 256 is above 255 and "zz" is not
    // hexadecimal, so it has no line at all and has to be named in the message.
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

// Aliases are what people type and write into scripts, so adding servers should not move them.
// Each row states the aliases before and after more servers are added, always in the order of
// adding.
void TestCliFormats::aliasesStayWithTheirServers_data()
{
    // Nicknames in the order the servers are added, the aliases they get, then more servers and
    // the aliases of all of them.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("firstAliases");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("allAliases");

    // web-01 is its own alias and stays so. The three newer nicknames all make web-01 too and take
    // the numbers 2, 3 and 4 in the order they were added, although all three sort before it.
    QTest::newRow("a nickname that is an alias keeps it when nicknames making the same alias sort before it")
        << QStringList{u"web-01"_s} << QStringList{u"web-01"_s}
        << QStringList{u"-web-01"_s, u"Web 01"_s, u"Web-01"_s}
        << QStringList{u"web-01"_s, u"web-01-2"_s, u"web-01-3"_s, u"web-01-4"_s};
    QTest::newRow("a made alias stays with the older server when a newer one sorting first makes the same")
        << QStringList{u"Web 01"_s, u"Mail"_s} << QStringList{u"web-01"_s, u"mail"_s}
        << QStringList{u"-web-01"_s, u"#Mail"_s}
        << QStringList{u"web-01"_s, u"mail"_s, u"web-01-2"_s, u"mail-2"_s};
    // This is the case where an alias does move. DB makes db while it is free, but a server
    // nicknamed exactly db has the better claim. As db-2 is another server's own nickname, DB ends
    // up with db-3.
    QTest::newRow("numbers go to made aliases only after every nickname that is an alias has its own")
        << QStringList{u"DB"_s, u"db-2"_s} << QStringList{u"db"_s, u"db-2"_s} << QStringList{u"db"_s}
        << QStringList{u"db-3"_s, u"db-2"_s, u"db"_s};
    QTest::newRow("of equal nicknames the oldest keeps the alias")
        << QStringList{u"web"_s, u"web"_s} << QStringList{u"web"_s, u"web-2"_s} << QStringList{u"web"_s}
        << QStringList{u"web"_s, u"web-2"_s, u"web-3"_s};
    QTest::newRow("equal nicknames that the list holds apart (blanks after one) give the alias once")
        << QStringList{u"web"_s} << QStringList{u"web"_s} << QStringList{u"web\x01"_s, u"web "_s}
        << QStringList{u"web"_s, u"web-2"_s, u"web-3"_s};
    // Old address notations count as well: one number, two parts, hexadecimal and octal. "#1" is
    // reduced to 1 and gets 1-3, since 1-2 already belongs to the nickname "1". The added
    // "12345-2" is an alias in itself, so "12345" moves to 12345-3, while "1.2.3.4.5" has five
    // parts, is no address and stays.
    QTest::newRow("nicknames that read as an address or a number are numbered")
        << QStringList{u"12345"_s, u"1"_s, u"0x1f"_s, u"10.9.8.7"_s, u"10.1"_s, u"017"_s, u"#1"_s}
        << QStringList{u"12345-2"_s, u"1-2"_s,   u"0x1f-2"_s, u"10.9.8.7-2"_s,
                       u"10.1-2"_s,  u"017-2"_s, u"1-3"_s}
        << QStringList{u"12345-2"_s, u"web1"_s, u"1.2.3.4.5"_s}
        << QStringList{u"12345-3"_s, u"1-2"_s, u"0x1f-2"_s,  u"10.9.8.7-2"_s, u"10.1-2"_s,
                       u"017-2"_s,   u"1-3"_s, u"12345-2"_s, u"web1"_s,       u"1.2.3.4.5"_s};
    // Upper and lower case make no difference, so "LocalHost" counts as localhost and takes the
    // next number. "localhost.example" only begins with the word and keeps its name. The added
    // nickname "all-2" is an alias in itself and pushes "all" on to all-3.
    QTest::newRow("localhost, its subdomains, all and ungrouped are never aliases")
        << QStringList{u"localhost"_s, u"LocalHost"_s, u"db.localhost"_s, u"all"_s, u"ungrouped"_s}
        << QStringList{u"localhost-2"_s, u"localhost-3"_s, u"db.localhost-2"_s, u"all-2"_s, u"ungrouped-2"_s}
        << QStringList{u"localhost.example"_s, u"all-2"_s}
        << QStringList{u"localhost-2"_s, u"localhost-3"_s,       u"db.localhost-2"_s, u"all-3"_s,
                       u"ungrouped-2"_s, u"localhost.example"_s, u"all-2"_s};
}

// The aliases are read from the hosts format before and after the second group is added, then
// compared with what ssh makes of its own format. Both formats must therefore give a server the
// same alias.
void TestCliFormats::aliasesStayWithTheirServers()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, firstAliases);
    QFETCH(QStringList, added);
    QFETCH(QStringList, allAliases);
    TempInventory folder;
    // from is the number of servers already present. It keeps the addresses running on, so the
    // server at position i overall has 192.0.2.(i+1), which aliasesOfHosts relies on.
    const auto add = [&folder](const QStringList &nicknames, qsizetype from) {
        QList<ServerRow> servers;
        for (qsizetype i = 0; i < nicknames.size(); ++i)
            servers << ServerRow{nicknames[i], u""_s, QStringLiteral("192.0.2.%1").arg(from + i + 1),
                                 u""_s,        u""_s, u""_s};
        addServers(folder.dbPath(), servers);
    };
    const auto aliases = [](qsizetype count) {
        const CliResult hosts = runCli({u"export"_s, u"--format"_s, u"hosts"_s});
        // The lambda returns a list and cannot use the test macros, so a failed export is returned
        // as its report. The comparison then fails and shows it.
        if (hosts.exitCode != 0)
            return QStringList{QString::fromUtf8(hosts.described())};
        return aliasesOfHosts(count, hosts.out);
    };
    add(first, 0);
    QCOMPARE(aliases(first.size()), firstAliases);
    add(added, first.size());
    const QStringList all = aliases(first.size() + added.size());
    QCOMPARE(all, allAliases);

    const QStringList nicknames = first + added;
    for (qsizetype i = 0; i < all.size(); ++i) {
        // None is read as an address, as a resolver would before it reads the hosts file.
        struct in_addr address;
        // inet_aton returns 0 for a text it cannot read as an address. It also accepts short,
        // octal and hexadecimal forms, which makes it stricter here than a parser that wants four
        // decimal parts.
        QVERIFY2(inet_aton(all[i].toLatin1().constData(), &address) == 0, qPrintable(all[i]));
        QVERIFY2(all.count(all[i]) == 1, qPrintable(all[i]));
        QVERIFY(!QStringList({u"localhost"_s, u"all"_s, u"ungrouped"_s}).contains(all[i]));
    }
    // The same aliases in ssh's configuration, which ssh reads back.
    const CliResult config = runCli({u"export"_s, u"--format"_s, u"ssh-config"_s, u"-o"_s, u"ssh_config"_s});
    QVERIFY2(config.exitCode == 0, config.described());
    for (qsizetype i = 0; i < all.size(); ++i) {
        QProcess ssh;
        ssh.start(QStringLiteral("ssh"),
                  {u"-G"_s, u"-F"_s, folder.path(QStringLiteral("ssh_config")), all[i]});
        QVERIFY(ssh.waitForFinished(10000));
        const QString out = QString::fromUtf8(ssh.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("\nhostname 192.0.2.%1\n").arg(i + 1)),
                 qPrintable(nicknames[i] + u" -> "_s + all[i]));
    }
}

void TestCliFormats::everyFormatUsesEveryId_data()
{
    // The rows come from a shared support header. They supply the list of ids that the test below
    // fetches as "ids".
    addHostileIdRows();
}

// Every server of the row must appear in every format and be found by the show command, whatever
// its id. A place that treats certain ids as special or narrows them would lose a server or its
// service.
void TestCliFormats::everyFormatUsesEveryId()
{
    QFETCH(QList<qint64>, ids);

    TempInventory folder;
    folder.exec(insertServersWithIds(ids));
    for (const QString &format :
         {u"text"_s, u"json"_s, u"csv"_s, u"csv-services"_s, u"ssh-config"_s, u"hosts"_s, u"ansible"_s}) {
        const QString output = format + u".out"_s;
        const CliResult toOutput = runCli({u"export"_s, u"--format"_s, format});
        const CliResult toFile = runCli({u"export"_s, u"--format"_s, format, u"-o"_s, output});
        QVERIFY2(toOutput.exitCode == 0,
                 qPrintable(format + u": "_s + QString::fromUtf8(toOutput.described())));
        QVERIFY2(toFile.exitCode == 0, qPrintable(format + u": "_s + QString::fromUtf8(toFile.described())));
        QFile file(folder.path(output));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Written to a file or to standard output, an export must give the same bytes.
        QCOMPARE(file.readAll(), toOutput.out);
        // Every server is there: by its domain where the format names one, by its host name made
        // of the nickname in /etc/hosts (a run of other characters reads as one dash), else by its
        // nickname; and with its ssh service where the format writes services.
        for (qint64 id : ids) {
            // For hosts the expected name is built from the digits alone: with id -7 the minus
            // sign joins the character before it in a single dash, which gives server-7.
            const QString name = format == QLatin1String("hosts")
                                     ? u"server-"_s + QString::number(id).remove(u'-')
                                 : format == QLatin1String("ssh-config") || format == QLatin1String("ansible")
                                     ? hostileIdDomain(id)
                                     : hostileIdNickname(id);
            QVERIFY2(toOutput.out.contains(name.toUtf8()), qPrintable(format + u": "_s + name));
        }
        // The number of ssh services must equal the number of servers. This catches services lost
        // or written twice, which a search for the names alone would not show.
        if (format == QLatin1String("csv-services"))
            QCOMPARE(toOutput.out.count("ssh,22"), ids.size());
        if (format == QLatin1String("json") || format == QLatin1String("text"))
            QCOMPARE(toOutput.out.count("ssh"), ids.size());
    }

    // Each server is shown by its id, with its service, and by its nickname alike.
    for (qint64 id : ids) {
        const CliResult byId = runCli({u"show"_s, u"--id"_s, QString::number(id)});
        QVERIFY2(byId.exitCode == 0, byId.described());
        // The start of the output is compared with the nickname and domain derived from the same
        // id, so a server shown in place of another is noticed.
        QVERIFY2(byId.outText().startsWith(hostileIdNickname(id) + u"\n  Primary domain    "_s +
                                           hostileIdDomain(id)),
                 byId.described());
        QVERIFY2(byId.outText().endsWith(u"  Services          ssh  22\n"_s), byId.described());
        const CliResult byName = runCli({u"show"_s, hostileIdNickname(id)});
        // Looking a server up by nickname must give the same output as by id, which also holds
        // only if the nickname leads to exactly that server.
        QCOMPARE(byName.outText(), byId.outText());
        const CliResult asJson = runCli({u"show"_s, u"--id"_s, QString::number(id), u"--json"_s});
        QVERIFY2(asJson.exitCode == 0, asJson.described());
        QVERIFY2(asJson.out.contains(hostileIdDomain(id).toUtf8()), asJson.described());
    }
}

// This main creates an application object without a GUI, so the tests run on a machine with no
// display. The class is declared in a source file and not in a header, so the moc output has to be
// included after it.
QTEST_GUILESS_MAIN(TestCliFormats)
#include "tst_cliformats.moc"
