/*
 * Exports the server list and compares the resulting file byte for byte with a hand-drawn or
 * generated expectation. Tests fill a TempInventory with SQL, then either open the main window and
 * press its export button or call buildServerListText and exportServerList on a store of their
 * own. Neither the window nor db::Connection is given a path here, so the inventory has to exist
 * and be filled before either is created. In the button tests a BoxWatch must also be in place
 * before the click, because the export reports its outcome in a box. The later tests check that
 * differently built tables give the same text, and that the file follows the order of the tree's
 * own query.
 */
#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "db/Database.h"
#include "db/SqliteServerStore.h"
#include "db/Statements.h"
#include "export/ServerListExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport;

// The line-drawing characters as the UTF-8 bytes the file must hold.
#define TEE "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80" // U+251C U+2500 U+2500
// TEE and ELL are macros so that they join neighbouring string literals at compile time. Each ends
// its own literal right after the last escape, so a letter that follows in the next literal cannot
// be taken for another hex digit.
#define ELL "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80" // U+2514 U+2500 U+2500

namespace {

// Looked up through inventory.path(), since the export is expected in the inventory's own folder.
const QString listName = QStringLiteral("Serverlist.txt");

// The server table as a file prepared elsewhere might have it: no declared types and no NOT NULL.
const QString untypedServers = QStringLiteral(
    "DROP TABLE services; DROP TABLE servers;"
    "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem,"
    " Comment);"
    "CREATE INDEX servers_by_nickname ON servers (Nickname);"
    "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER);"
    "CREATE INDEX services_by_server ON services (Server, Name);");

// Two servers in the reverse of their order in the list, services likewise: the list is
// sorted by name, not by when a row was added.
const char twoServersSql[] =
    "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) VALUES "
    "(1, 'beta', '', '', '', '', ''), (2, 'alpha', '', '192.0.2.10', '', 'Debian 8', '');"
    "INSERT INTO services (Name, Port, Comment, Server) VALUES "
    "('ssh', '22', 'admin only', 2), ('http', '80', '', 2);";

// alpha is followed by beta, so its lines begin with " |", while beta, the last, has two blanks
// there. The services sit behind eight blanks in either case: the server's bar is not carried down
// into them. A service that has a successor closes with a bar, the last one with nine blanks. A
// server without services gets a "(not set)" on the Services line itself.
const QByteArray twoServersFile = "Servers\r\n"
                                  " " TEE " alpha\r\n"
                                  " |    " TEE " Primary Domain:   (not set)\r\n"
                                  " |    " TEE " IPv4 Address:     192.0.2.10\r\n"
                                  " |    " TEE " IPv6 Address:     (not set)\r\n"
                                  " |    " TEE " Operating System: Debian 8\r\n"
                                  " |    " TEE " Comment:          (not set)\r\n"
                                  " |    " ELL " Services\r\n"
                                  "        " TEE " Name: http\r\n"
                                  "        |    " TEE " Port:      80\r\n"
                                  "        |    " ELL " Comment:   (not set)\r\n"
                                  "        |\r\n"
                                  "        " TEE " Name: ssh\r\n"
                                  "             " TEE " Port:      22\r\n"
                                  "             " ELL " Comment:   admin only\r\n"
                                  "         \r\n"
                                  " |\r\n"
                                  " " TEE " beta\r\n"
                                  "      " TEE " Primary Domain:   (not set)\r\n"
                                  "      " TEE " IPv4 Address:     (not set)\r\n"
                                  "      " TEE " IPv6 Address:     (not set)\r\n"
                                  "      " TEE " Operating System: (not set)\r\n"
                                  "      " TEE " Comment:          (not set)\r\n"
                                  "      " ELL " Services:         (not set)\r\n"
                                  "  \r\n"
                                  "\r\n";

// No id is given, so SQLite assigns one, and no service is added. This is the smallest inventory
// that still yields a server block.
const char oneServerSql[] =
    "INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
    "VALUES ('delta', '', '', '', '', '');";

// The only server is also the last one, so it closes with two blanks and a line end. The empty
// line after that ends the file as a whole.
const QByteArray oneServerFile = "Servers\r\n"
                                 " " TEE " delta\r\n"
                                 "      " TEE " Primary Domain:   (not set)\r\n"
                                 "      " TEE " IPv4 Address:     (not set)\r\n"
                                 "      " TEE " IPv6 Address:     (not set)\r\n"
                                 "      " TEE " Operating System: (not set)\r\n"
                                 "      " TEE " Comment:          (not set)\r\n"
                                 "      " ELL " Services:         (not set)\r\n"
                                 "  \r\n"
                                 "\r\n";

// Opened without QIODevice::Text, so the \r\n pairs reach the comparison unchanged on every
// platform. A file that cannot be opened gives a marker instead of an empty array, so a missing
// file is not mistaken for an empty one and the failed comparison shows the reason.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates what was there, and a short write counts as failure. The file is closed when
// the function returns, so the content is in place before the export that the caller starts next.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Pads to four digits, so 7 becomes "0007" and 60 becomes "0060". Names built from it therefore
// sort as text in the same order as their numbers, up to 9999; without the padding "s10" would
// come before "s2".
QByteArray number(int n)
{
    return QByteArray::number(n).rightJustified(4, '0');
}

// The list of servers s0001..sNNNN, each with services v0001..vMMMM on port MMMM and no comment:
// every block continues its bar to the next one except the last.
QByteArray generatedList(int servers, int services)
{
    QByteArray text = "Servers\r\n";
    for (int s = 1; s <= servers; ++s) {
        // Both forms are two characters wide, so only the bar itself differs. With 60 servers,
        // numbers 1 to 59 get " |" and number 60 gets two blanks.
        const QByteArray bar = s == servers ? "  " : " |";
        text += " " TEE " s" + number(s) + "\r\n";
        // The labels are padded to the same 19 characters, so the values start in one column. They
        // all read "(not set)" because generatedInventorySql() fills in only the nickname.
        for (const char *label : {" Primary Domain:   ", " IPv4 Address:     ", " IPv6 Address:     ",
                                  " Operating System: ", " Comment:          "})
            text += bar + "    " TEE + label + "(not set)\r\n";
        // Without services the line must carry its own "(not set)" and no block follows; with
        // services it is a bare heading.
        if (services == 0) {
            text += bar + "    " ELL " Services:         (not set)\r\n";
        } else {
            text += bar + "    " ELL " Services\r\n";
            for (int v = 1; v <= services; ++v) {
                // Nine characters in both forms, and independent of the server's bar: the lines
                // below a service begin with eight blanks even when another server follows.
                const QByteArray bar2 = v == services ? "         " : "        |";
                text += "        " TEE " Name: v" + number(v) + "\r\n";
                text += bar2 + "    " TEE " Port:      " + number(v) + "\r\n";
                text += bar2 + "    " ELL " Comment:   (not set)\r\n";
                // Each service block is closed by its bar alone, so after the last service this
                // line holds nine blanks and not nothing.
                text += bar2 + "\r\n";
            }
        }
        text += bar + "\r\n";
    }
    // One more line end than the blocks need. It belongs to the file only: the text from
    // buildServerListText() lacks it, as onePassEachReadsAsOneQueryEach() shows by adding it
    // before comparing.
    return text + "\r\n";
}

// Makes the inventory whose export generatedList() predicts for the same two counts. Both loops
// run downwards, so rows are added in the reverse of their sorted order and an export that merely
// followed insertion order would fail. One transaction surrounds all inserts, which for 2000
// servers with 2 services each are 6000, so that SQLite need not commit each one separately.
QString generatedInventorySql(int servers, int services)
{
    QString sql = QStringLiteral("BEGIN;");
    for (int s = servers; s >= 1; --s) {
        sql += QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (%1, 's%2');")
                   .arg(s)
                   .arg(QString::fromLatin1(number(s)));
        // The first arg() fills both places marked %1, the name and the port, and the second puts
        // the server's id in %2. Service 3 of server 12 becomes ('v0003', '0003', 12).
        for (int v = services; v >= 1; --v)
            sql += QStringLiteral("INSERT INTO services (Name, Port, Server) VALUES ('v%1', '%1', %2);")
                       .arg(QString::fromLatin1(number(v)))
                       .arg(s);
    }
    return sql + QStringLiteral("COMMIT;");
}

// The servers table as the schema makes it but without NOT NULL on the nickname, so that
// test SQL can store what a damaged or foreign file may hold.
const char nullableNicknameSql[] =
    "PRAGMA foreign_keys = OFF;"
    "CREATE TABLE servers_loose (id INTEGER PRIMARY KEY AUTOINCREMENT, Nickname TEXT, PrimaryDomain TEXT,"
    " IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT);"
    "DROP TABLE servers;"
    "ALTER TABLE servers_loose RENAME TO servers;";

} // namespace

// Qt Test runs the private slots as tests and calls each one once per row of the slot with the
// same name plus _data, so the two names must be changed together. Each test makes its own
// TempInventory, so none relies on what another left behind.
class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void fileHoldsTheTree_data();
    void fileHoldsTheTree();
    void lastBarOnlyOnTheLast_data();
    void lastBarOnlyOnTheLast();
    void completionBoxThenTheFileIsOpened();
    void existingFileIsReplaced();
    void unreadableValueStopsTheExport_data();
    void unreadableValueStopsTheExport();
    void folderInTheWayIsReported();
    void onePassEachReadsAsOneQueryEach_data();
    void onePassEachReadsAsOneQueryEach();
    void serversComeOutInTheTreesOrder_data();
    void serversComeOutInTheTreesOrder();
};

// Each row pairs the SQL that fills an inventory with the complete file expected from it, so a
// stray blank or a missing line end fails too.
void TestExport::fileHoldsTheTree_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two servers, one with two services, come out sorted and byte for byte")
        << QString::fromLatin1(twoServersSql) << twoServersFile;

    QTest::newRow("a single server without services ends in the two-space bar and one empty line")
        << QString::fromLatin1(oneServerSql) << oneServerFile;

    // The line break inside a value is written as it is and the rest is not indented: "second" and
    // "only" start in the first column, and the drawing resumes on the next line.
    QTest::newRow("a comment with a line break breaks the drawing there")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname, Comment) VALUES (1, 'gamma', 'first line\r\nsecond');"
               "INSERT INTO services (Name, Port, Comment, Server) "
               "VALUES ('ftp', '21', 'passive\r\nonly', 1);")
        << QByteArray("Servers\r\n"
                      " " TEE " gamma\r\n"
                      "      " TEE " Primary Domain:   (not set)\r\n"
                      "      " TEE " IPv4 Address:     (not set)\r\n"
                      "      " TEE " IPv6 Address:     (not set)\r\n"
                      "      " TEE " Operating System: (not set)\r\n"
                      "      " TEE " Comment:          first line\r\n"
                      "second\r\n"
                      "      " ELL " Services\r\n"
                      "        " TEE " Name: ftp\r\n"
                      "             " TEE " Port:      21\r\n"
                      "             " ELL " Comment:   passive\r\n"
                      "only\r\n"
                      "         \r\n"
                      "  \r\n"
                      "\r\n");

    QTest::newRow("trailing blanks are dropped, in any script, and a value of blanks only reads (not set)")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
               "VALUES (1, 'kappa ' || char(9), 'k.example  ', char(9, 32), ' 10.0.0.1', '\u00e9t\u00e9 ' || "
               "char(13, 10), 'x' || char(0) || 'y ');"
               "INSERT INTO services (Name, Port, Comment, Server) VALUES ('\u0441\u0448 ', '  ', '\u2502  "
               "', 1);")
        << QByteArray("Servers\r\n"
                      " " TEE " kappa\r\n"
                      "      " TEE " Primary Domain:   k.example\r\n"
                      "      " TEE " IPv4 Address:     (not set)\r\n"
                      "      " TEE " IPv6 Address:      10.0.0.1\r\n"
                      "      " TEE " Operating System: \xC3\xA9t\xC3\xA9\r\n"
                      "      " TEE " Comment:          x\0y\r\n"
                      "      " ELL " Services\r\n"
                      "        " TEE " Name: \xD1\x81\xD1\x88\r\n"
                      "             " TEE " Port:      (not set)\r\n"
                      "             " ELL " Comment:   \xE2\x94\x82\r\n"
                      "         \r\n"
                      "  \r\n"
                      "\r\n",
                      399);

    // CAST stores the raw bytes as text unchecked. C3 20 is a cut-off character and a blank: the
    // first becomes one replacement character and the blank is still trimmed. E2 94 20 gives two
    // replacement characters, and 61 FF 62 gives one between a and b. In the expected text the "b"
    // stands in a literal of its own, because it would otherwise be read as part of the hex escape
    // before it.
    QTest::newRow("bytes that are not UTF-8 read as replacement characters, trailing blanks still dropped")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4) VALUES (1, CAST(X'C320' AS TEXT),"
               " CAST(X'E29420' AS TEXT), CAST(X'61FF62' AS TEXT));"
               "INSERT INTO services (Name, Port, Comment, Server) VALUES (CAST(X'80' AS TEXT), 443, 1.5, "
               "1);")
        << QByteArray("Servers\r\n"
                      " " TEE " \xEF\xBF\xBD\r\n"
                      "      " TEE " Primary Domain:   \xEF\xBF\xBD\xEF\xBF\xBD\r\n"
                      "      " TEE " IPv4 Address:     a\xEF\xBF\xBD"
                      "b\r\n"
                      "      " TEE " IPv6 Address:     (not set)\r\n"
                      "      " TEE " Operating System: (not set)\r\n"
                      "      " TEE " Comment:          (not set)\r\n"
                      "      " ELL " Services\r\n"
                      "        " TEE " Name: \xEF\xBF\xBD\r\n"
                      "             " TEE " Port:      443\r\n"
                      "             " ELL " Comment:   1.5\r\n"
                      "         \r\n"
                      "  \r\n"
                      "\r\n");

    // Nickname and service name are the exceptions to "(not set)": when empty they leave just the
    // blank after the branch or the colon. The empty names also sort first, so the unnamed server
    // precedes omega and the unnamed service precedes x. The IPv6 value keeps its two leading
    // blanks.
    QTest::newRow("NULL and empty both read (not set) while an empty nickname and service name stay empty")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
               "VALUES (1, '', '', NULL, '  2001:db8::5', NULL, ''), (2, 'omega', NULL, NULL, NULL, NULL, "
               "NULL);"
               "INSERT INTO services (Name, Port, Comment, Server) VALUES "
               "('', NULL, '', 1), ('x', '', NULL, 1);")
        << QByteArray("Servers\r\n"
                      " " TEE " \r\n"
                      " |    " TEE " Primary Domain:   (not set)\r\n"
                      " |    " TEE " IPv4 Address:     (not set)\r\n"
                      " |    " TEE " IPv6 Address:       2001:db8::5\r\n"
                      " |    " TEE " Operating System: (not set)\r\n"
                      " |    " TEE " Comment:          (not set)\r\n"
                      " |    " ELL " Services\r\n"
                      "        " TEE " Name: \r\n"
                      "        |    " TEE " Port:      (not set)\r\n"
                      "        |    " ELL " Comment:   (not set)\r\n"
                      "        |\r\n"
                      "        " TEE " Name: x\r\n"
                      "             " TEE " Port:      (not set)\r\n"
                      "             " ELL " Comment:   (not set)\r\n"
                      "         \r\n"
                      " |\r\n"
                      " " TEE " omega\r\n"
                      "      " TEE " Primary Domain:   (not set)\r\n"
                      "      " TEE " IPv4 Address:     (not set)\r\n"
                      "      " TEE " IPv6 Address:     (not set)\r\n"
                      "      " TEE " Operating System: (not set)\r\n"
                      "      " TEE " Comment:          (not set)\r\n"
                      "      " ELL " Services:         (not set)\r\n"
                      "  \r\n"
                      "\r\n");
}

void TestExport::fileHoldsTheTree()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, expected);

    // Declared before the window, so it is destroyed after it and the database outlives its user.
    TempInventory inventory;
    inventory.exec(sql);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    // Set up after the window is open, so that only boxes raised by the export are counted.
    BoxWatch boxes;

    clickButton(form, "btnExportList");

    // Comparing the whole list of titles also rules out a second box, such as an error beside the
    // success. It comes before the file check, so a failed export shows up as the wrong box first.
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Complete!")});
    QCOMPARE(readBytes(inventory.path(listName)), expected);
}

// The counts go both to generatedInventorySql() and to generatedList(), so a row needs no file
// written out by hand.
void TestExport::lastBarOnlyOnTheLast_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("services");

    QTest::newRow("of 60 servers only the 60th is drawn without a continuing bar") << 60 << 0;
    QTest::newRow("of 60 services on one server only the 60th is drawn without a continuing bar") << 1 << 60;
    // A server with two services takes 527 bytes, so 2000 of them make a file of a little over a
    // million bytes. Any piece lost, repeated or put in the wrong order where the output is split
    // would show in the comparison.
    QTest::newRow("of 2000 servers, written out in several pieces, only the last has no continuing bar")
        << 2000 << 2;
}

// A bar is right only if the export knows whether another server or service follows, so the first
// and last entries are checked along with all those between them.
void TestExport::lastBarOnlyOnTheLast()
{
    QFETCH(int, servers);
    QFETCH(int, services);

    TempInventory inventory;
    inventory.exec(generatedInventorySql(servers, services));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    BoxWatch boxes;

    clickButton(form, "btnExportList");

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Complete!")});
    QCOMPARE(readBytes(inventory.path(listName)), generatedList(servers, services));
}

void TestExport::completionBoxThenTheFileIsOpened()
{
    TempInventory inventory;
    inventory.exec(QString::fromLatin1(oneServerSql));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();

    // What had happened by the time the box was up: the file written, nothing opened yet.
    QByteArray bytesWhileShown;
    // Starts at -1, a size no list can have, so the check for 0 further down fails if the callback
    // never ran.
    qsizetype openedWhileShown = -1;
    // The callback runs while the box is still open, which is the only moment that shows the order
    // of events. It has to press OK itself, and does so last: answering the box lets the export go
    // on to open the file.
    BoxWatch boxes([&](QWidget *box) {
        bytesWhileShown = readBytes(inventory.path(listName));
        openedWhileShown = window->shell.documents.size();
        pressing(QMessageBox::Ok)(box);
    });

    clickButton(form, "btnExportList");

    // Exactly one box is required before first() is used, since the reference below needs an
    // element to refer to.
    QCOMPARE(boxes.count(), 1);
    const SeenBox &seen = boxes.boxes().first();
    QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen.title, QStringLiteral("Complete!"));
    QCOMPARE(seen.text,
             QStringLiteral("A list of your servers has been exported as Serverlist.txt.\n"
                            "The file will be opened in your default text editor for your convenience."));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(bytesWhileShown, oneServerFile);
    QCOMPARE(openedWhileShown, 0);
    // The folder is made canonical because a temporary folder may be reached through a symbolic
    // link, and the two paths would then differ in spelling alone. The list also shows that the
    // file was opened just once.
    QCOMPARE(window->shell.documents, QStringList{QDir(inventory.dir()).canonicalPath() + u'/' + listName});
    QVERIFY(QFileInfo(window->shell.documents.first()).isAbsolute());
}

// The older file holds 7500 bytes, 500 times 15, against 303 in the new list, so leftovers could
// not go unnoticed.
void TestExport::existingFileIsReplaced()
{
    TempInventory inventory;
    inventory.exec(QString::fromLatin1(oneServerSql));
    // Longer than the new list, so a file written over without truncating would show it.
    QVERIFY(writeBytes(inventory.path(listName), QByteArray("an older list\r\n").repeated(500)));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    BoxWatch boxes;

    // The first export replaces the longer old list, the second replaces the export's own file.
    // Appending would double the content, and each run must end in its own completion box.
    clickButton(form, "btnExportList");
    clickButton(form, "btnExportList");

    QCOMPARE(boxes.titles(), (QStringList{QStringLiteral("Complete!"), QStringLiteral("Complete!")}));
    QCOMPARE(readBytes(inventory.path(listName)), oneServerFile);
}

// The second column names the table column that the error text has to mention.
void TestExport::unreadableValueStopsTheExport_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("column");

    // The schema's NOT NULL would refuse the second server, so the table is rebuilt first. SQLite
    // sorts NULL before any text, so this server is the first one listed.
    QTest::newRow("a NULL nickname stops the export")
        << QString::fromLatin1(nullableNicknameSql) +
               QStringLiteral(
                   "INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, NULL), (3, 'zulu');")
        << QStringLiteral("Nickname");
    // The service without a name belongs to zulu, the second server in the list, so the export
    // fails after alpha could already be read in full. That is the case in which a partly written
    // file could have been left.
    QTest::newRow("a NULL service name stops the export")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, 'zulu');"
               "INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1), (NULL, '80', 2);")
        << QStringLiteral("Name");
}

void TestExport::unreadableValueStopsTheExport()
{
    QFETCH(QString, sql);
    QFETCH(QString, column);

    TempInventory inventory;
    inventory.exec(sql);
    // Stands for an export that succeeded earlier and must survive one that fails.
    const QByteArray oldList = "the list from yesterday\r\n";
    QVERIFY(writeBytes(inventory.path(listName), oldList));
    // The window itself may already complain about a nickname it cannot read; that box is
    // answered here and not counted.
    BoxWatch boxes;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    auto *button = child<QPushButton>(form, "btnExportList");
    // Clicking a disabled button does nothing, and the missing error box would then be blamed on
    // the export.
    QVERIFY(button->isEnabled());
    // Taken after the window has opened and before the click, so the difference is what the export
    // alone has shown.
    const qsizetype before = boxes.boxes().size();

    clickButton(form, "btnExportList");

    QCOMPARE(boxes.boxes().size(), before + 1);
    const SeenBox &error = boxes.boxes().last();
    QCOMPARE(error.title, errorBoxTitle());
    QCOMPARE(error.icon, QMessageBox::Critical);
    // The wording is left open, but the user must learn which column is at fault and that the
    // value is NULL.
    QVERIFY2(error.text.contains(column) && error.text.contains(QLatin1String("NULL")),
             qPrintable(error.text));
    // Unchanged bytes mean that the value is found unreadable before the existing list is
    // replaced.
    QCOMPARE(readBytes(inventory.path(listName)), oldList);
    // No half-written copy is left beside it either.
    QCOMPARE(
        QDir(inventory.dir()).entryList({QStringLiteral("Serverlist*")}, QDir::AllEntries | QDir::Hidden),
        QStringList{listName});
    // The old list is still there and could be opened, but showing it after a failure would pass
    // it off as the new one.
    QVERIFY(window->shell.documents.isEmpty());
}

// A folder already bears the list's name, so the file cannot be put there. The file inside it
// would reveal a folder that was deleted or emptied to make room.
void TestExport::folderInTheWayIsReported()
{
    TempInventory inventory;
    inventory.exec(QString::fromLatin1(oneServerSql));
    QVERIFY(QDir(inventory.dir()).mkdir(listName));
    QVERIFY(writeBytes(inventory.path(listName + QStringLiteral("/keep.txt")), "kept"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    BoxWatch boxes;

    clickButton(form, "btnExportList");

    QCOMPARE(boxes.boxes().size(), 1);
    const SeenBox &error = boxes.boxes().first();
    QCOMPARE(error.title, errorBoxTitle());
    QCOMPARE(error.icon, QMessageBox::Critical);
    QVERIFY2(error.text.contains(listName), qPrintable(error.text));
    // Either word is accepted in any case, because the text may come from the operating system,
    // which on Linux says "Is a directory".
    QVERIFY2(error.text.contains(QLatin1String("directory"), Qt::CaseInsensitive) ||
                 error.text.contains(QLatin1String("folder"), Qt::CaseInsensitive),
             qPrintable(error.text));
    QVERIFY(QFileInfo(inventory.path(listName)).isDir());
    // The folder could have been removed and made anew, which isDir() alone would not show; its
    // content proves that it was left alone.
    QCOMPARE(readBytes(inventory.path(listName + QStringLiteral("/keep.txt"))), QByteArray("kept"));
    QVERIFY(window->shell.documents.isEmpty());
}

// Each row is an inventory in which reading all servers and all services in one pass each could go
// wrong: ties, orphans, mixed types, odd ids or an error partway. An empty second column means
// that the list must be built; otherwise it holds the exact message.
void TestExport::onePassEachReadsAsOneQueryEach_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("error"); // empty: the list is built

    // Three servers are called "web", so services must be matched by id and not by nickname. They
    // are also inserted in an order that follows neither the ids nor the names.
    QTest::newRow("servers sharing a nickname each get their own services")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname, IPv4) VALUES (5, 'web', 'five'), (3, 'web', 'three'),"
               " (9, 'web', NULL), (4, 'db', '');"
               "INSERT INTO services (Name, Port, Server) VALUES ('https', '443', 9), ('ssh', '22', 3),"
               " ('http', '80', 5), ('ssh', '2222', 5), ('pg', '5432', 4);")
        << QString();
    // The comments first, second and third tell the equal names apart, so a changed order among
    // them shows in the text. Servers 99 and -1 do not exist, and their services can only be
    // stored with foreign keys switched off.
    QTest::newRow("services sharing a name on one server keep their order, and orphans are left out")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, 'beta');"
               "PRAGMA foreign_keys = OFF;"
               "INSERT INTO services (Name, Port, Comment, Server) VALUES ('ssh', '22', 'first', 2),"
               " ('ssh', '2222', 'second', 2), ('ssh', NULL, 'third', 2), ('zz', '1', '', 99),"
               " ('aa', '2', NULL, -1), ('ssh', '22', 'other', 1), ('SSH', '22', 'capital', 2);")
        << QString();
    // The ids run from -7 through 0 to 2147483647, so none may be treated as missing or used as a
    // position. The service without a name belongs to server 12, which does not exist: it must be
    // skipped before its NULL is looked at, since this row expects no error.
    QTest::newRow("NULLs, blanks, numbers and ids far apart read alike")
        << untypedServers +
               QStringLiteral(
                   "INSERT INTO servers VALUES (-7, 'neg', NULL, 42, 1.5, '  ', ''), (2147483647, 'max', 'd  "
                   "',"
                   " NULL, NULL, NULL, 'c' || char(13, 10) || 'd'), (0, 'zero', '', '', '', '', ''),"
                   " (8, 42, 'x', 'y', 'z', 'w', 'v');"
                   "INSERT INTO services VALUES ('a', NULL, NULL, -7), ('b', '', '', -7), (NULL, 'p', 'c', "
                   "12),"
                   " ('c', 8443, 2.5, 2147483647), ('', '1', '1', 0), ('d', '2', '2', 8);")
        << QString();
    // In byte order "Alpha" and "BETA" would come before "alpha" and "beta". Under NOCASE the two
    // spellings of each name are equal, so servers and services have to be brought together by the
    // column's own collation.
    QTest::newRow("nicknames sorted case-blind, not in byte order")
        << QStringLiteral("DROP TABLE services; DROP TABLE servers;"
                          "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname TEXT COLLATE NOCASE,"
                          " PrimaryDomain TEXT, IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT);"
                          "CREATE INDEX servers_by_nickname ON servers (Nickname);"
                          "CREATE TABLE services (Name TEXT COLLATE NOCASE, Port TEXT, Comment TEXT,"
                          " Server INTEGER);"
                          "CREATE INDEX services_by_server ON services (Server, Name);"
                          "INSERT INTO servers (id, Nickname) VALUES (1, 'beta'), (2, 'Alpha'), (3, 'alpha'),"
                          " (4, 'BETA');"
                          "INSERT INTO services (Name, Port, Server) VALUES ('b', '1', 2), ('A', '2', 2),"
                          " ('a', '3', 2), ('B', '4', 4), ('c', '5', 3);")
        << QString();
    // Since 7 and 4000 share no factor, the 4000 nicknames are all different but not in id order:
    // server 1 is host-0007. Services are spread over the ids 1 to 3997, at least three to each,
    // the first going to server 14, while the last three servers have none.
    QTest::newRow("enough servers and services to be written in many blocks")
        << QStringLiteral(
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
               " INSERT INTO servers (id, Nickname, PrimaryDomain, Comment)"
               " SELECT i, printf('host-%04d', (i * 7) % 4000), printf('host%d.example', i),"
               " printf('rack %d', i % 13) FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)"
               " INSERT INTO services (Name, Port, Comment, Server)"
               " SELECT printf('svc-%d', i % 5), i, printf('\u2502 %d', i), 1 + (i * 13) % 3997 FROM n;")
        << QString();
    // beta and gamma both have a service without a name. The one reported must be beta's, the
    // first in list order, whichever way the rows are read.
    QTest::newRow("a NULL service name stops both at the same server")
        << QStringLiteral(
               "INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma');"
               "INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1), (NULL, '80', 2),"
               " (NULL, '81', 3);")
        << QStringLiteral("The column Name holds no value (NULL) where a text was expected, in the server "
                          "\"beta\" (id 2)");
    // By id, zulu's X'00' would be met first. The list runs alpha, mike, zulu, so the error must
    // be about mike, whose comment holds the two bytes 01 and 02.
    QTest::newRow("binary data in a field of the server listed second is the error reported")
        << untypedServers +
               QStringLiteral(
                   "INSERT INTO servers (id, Nickname, IPv6, Comment) VALUES (1, 'zulu', X'00', NULL),"
                   " (2, 'alpha', 'ok', NULL), (3, 'mike', NULL, X'0102');")
        << QStringLiteral("The column Comment holds binary data of 2 bytes where a text was expected, in "
                          "the server \"mike\" (id 3)");
    // NULL sorts before 'alpha', so server 2 is listed first and its nickname fails before alpha's
    // service is reached. With no nickname to quote, the message names the server by its id alone.
    QTest::newRow("a NULL nickname before a NULL service name is the error reported")
        << untypedServers +
               QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, NULL);"
                              "INSERT INTO services (Name, Port, Server) VALUES (NULL, '22', 1);")
        << QStringLiteral("The column Nickname holds no value (NULL) where a text was expected, in the "
                          "server with id 2");
}

void TestExport::onePassEachReadsAsOneQueryEach()
{
    QFETCH(QString, sql);
    QFETCH(QString, error);

    // The list, or the error that stopped it.
    const auto build = []() {
        // A new connection for every call, so that each build reads the tables as the last change
        // to them left them.
        db::Connection connection;
        db::SqliteServerStore store(connection);
        try {
            return buildServerListText(store);
        } catch (const db::ConversionError &conversion) {
            // Turns a conversion error into a text that cannot be confused with a list, which
            // starts with "Servers". Results can then be compared alike, whether they are lists or
            // errors.
            return QStringLiteral("error: ") + QString::fromUtf8(conversion.what());
        }
    };
    // The same rows with the server kept as text in the services: SQLite then compares it with
    // an id by rules of its own, and the export falls back to one query per server.
    const auto keepServicesServerAsText = [](const TempInventory &inventory) {
        // The column declared TEXT turns an id such as 5 into '5', while the three columns without
        // a type keep numbers and NULLs as they were stored. Copying in rowid order preserves the
        // order in which the services were added, on which those with equal names depend.
        inventory.exec(QStringLiteral(
            "PRAGMA foreign_keys = OFF;"
            "CREATE TABLE services_as_text (Name, Port, Comment, Server TEXT);"
            "INSERT INTO services_as_text SELECT Name, Port, Comment, Server FROM services ORDER BY rowid;"
            "DROP TABLE services; ALTER TABLE services_as_text RENAME TO services;"
            "CREATE INDEX services_by_server ON services (Server, Name);"));
        // Without this check, a copy that kept its numbers would let the test compare the ordinary
        // way of reading with itself.
        QCOMPARE(
            inventory.rows(QStringLiteral("SELECT count(*) FROM services WHERE typeof(Server) <> 'text'")),
            QStringList{QStringLiteral("0")});
    };
    // The same servers, columns and collations in a table whose ids are not its keys, kept
    // newest first: the export then reads them in one sorted query.
    const auto keepServersUnkeyed = [](const TempInventory &inventory) {
        // Starts from the table's own CREATE statement, so types and collations, which decide the
        // sort order, carry over from whatever the row's SQL declared.
        const QString table =
            inventory.rows(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'servers'")).value(0);
        QString columns = table.mid(table.indexOf(QLatin1Char('(')));
        // With PRIMARY KEY gone, id is an ordinary column and no longer another name for SQLite's
        // rowid: "id INTEGER PRIMARY KEY" becomes "id INTEGER".
        columns.remove(QStringLiteral("AUTOINCREMENT")).remove(QStringLiteral("PRIMARY KEY"));
        // Foreign keys are off because SQLite, with them on, deletes a table's rows before
        // dropping it, and that would affect the services referring to them. The columns are the
        // same and in the same order, which SELECT * relies on.
        inventory.exec(QStringLiteral("PRAGMA foreign_keys = OFF;"
                                      "CREATE TABLE servers_unkeyed %1;"
                                      "INSERT INTO servers_unkeyed SELECT * FROM servers ORDER BY id DESC;"
                                      "DROP TABLE servers; ALTER TABLE servers_unkeyed RENAME TO servers;"
                                      "CREATE INDEX servers_by_nickname ON servers (Nickname);")
                           .arg(columns));
        // Counts pairs of servers whose rowid and id rise together. If id were still the key, any
        // two servers would make such a pair, so 0 proves that the two are separate and run in
        // opposite directions.
        QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM servers AS a JOIN servers AS b"
                                               " ON a.rowid < b.rowid AND a.id < b.id")),
                 QStringList{QStringLiteral("0")});
    };

    // Two rounds, so that each fallback is tried first once and alone. Each round needs a new
    // inventory, because the fallbacks rebuild its tables for good.
    for (const bool servicesFirst : {true, false}) {
        TempInventory inventory;
        inventory.exec(sql);
        // Built from the untouched tables. It is checked against the row's expectation first and
        // then serves as the reference for the rebuilt ones.
        const QString onePassEach = build();
        if (error.isEmpty())
            QVERIFY2(onePassEach.startsWith(QLatin1String("Servers\r\n")), qPrintable(onePassEach.left(200)));
        else
            QCOMPARE(onePassEach, QStringLiteral("error: ") + error);

        // Done in one round only, and before any table is rebuilt, so the file is compared with
        // text from the same tables.
        if (servicesFirst) {
            // The button writes the same text, and leaves the old file when the list cannot be built.
            QVERIFY(writeBytes(inventory.path(listName), "the old list"));
            db::Connection connection;
            db::SqliteServerStore store(connection);
            try {
                exportServerList(store, inventory.path(listName));
                // Reached only if nothing was thrown, so a row that expects an error fails here.
                QVERIFY(error.isEmpty());
                QCOMPARE(readBytes(inventory.path(listName)),
                         (onePassEach + QStringLiteral("\r\n")).toUtf8());
            } catch (const db::ConversionError &conversion) {
                QCOMPARE(QString::fromUtf8(conversion.what()), error);
                // The old content must still be complete, so the error has to arise before the
                // file is touched.
                QCOMPARE(readBytes(inventory.path(listName)), QByteArray("the old list"));
            }
        }

        // Each fallback alone, then both together, read the same list or stop at the same error.
        if (servicesFirst)
            keepServicesServerAsText(inventory);
        else
            keepServersUnkeyed(inventory);
        // Compared with the reference from the untouched tables. In a row that expects an error
        // this compares the messages, so the fallback has to stop at the same server and column.
        QCOMPARE(build(), onePassEach);
        if (servicesFirst)
            keepServersUnkeyed(inventory);
        else
            keepServicesServerAsText(inventory);
        // Now neither table is in its usual form, and the result must still not change.
        QCOMPARE(build(), onePassEach);
    }
}

void TestExport::serversComeOutInTheTreesOrder_data()
{
    // Every server's primary domain is its id, so the file tells which server came where.
    QTest::addColumn<QString>("sql");

    // Ids 50, 7, 2 and 8 share "web", and 300 and 90 share "db". The expected order is not written
    // here: the test takes it from the tree's query.
    QTest::newRow("servers sharing a nickname keep the tree's order, whatever order they were added in")
        << QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (50, 'web'), (7, 'web'), (300, 'db'),"
                          " (2, 'web'), (90, 'db'), (1, 'zz'), (8, 'web');"
                          "UPDATE servers SET PrimaryDomain = id;");
    // Three spellings of alpha and two of beta are ties under NOCASE, so only the order among
    // equals tells them apart; "b" has to come between the two groups.
    QTest::newRow("a case-blind nickname column orders the file as it orders the tree")
        << QStringLiteral("DROP TABLE services; DROP TABLE servers;"
                          "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname TEXT COLLATE NOCASE,"
                          " PrimaryDomain TEXT, IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT);"
                          "CREATE INDEX servers_by_nickname ON servers (Nickname);"
                          "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER);"
                          "INSERT INTO servers (id, Nickname) VALUES (4, 'beta'), (3, 'Alpha'), (9, 'ALPHA'),"
                          " (1, 'alpha'), (2, 'BETA'), (6, 'b');"
                          "UPDATE servers SET PrimaryDomain = id;");
    // SQLite puts numbers before texts, and a column without a type keeps both kinds. So -1 and
    // 9.5 come first, then 10 and 10.0 as equals, then the texts '', '10', '9' and 'a', where '10'
    // precedes '9' because texts compare by character.
    QTest::newRow("numbers and texts as nicknames keep the tree's order of kinds and values")
        << untypedServers +
               QStringLiteral(
                   "INSERT INTO servers (id, Nickname) VALUES (1, '10'), (2, 10), (3, 9.5), (4, '9'),"
                   " (5, 'a'), (6, -1), (7, 10.0), (8, '');"
                   "UPDATE servers SET PrimaryDomain = id;");
    // An index that goes on with Comment can hand out the three "web" servers as 2, 3, 1, for a, b
    // and c, instead of by id. Tree and file must agree on whichever order results.
    QTest::newRow("a nickname index of two columns orders servers sharing a nickname as in the tree")
        << QStringLiteral(
               "DROP INDEX servers_by_nickname;"
               "CREATE INDEX servers_by_nickname ON servers (Nickname, Comment);"
               "INSERT INTO servers (id, Nickname, Comment) VALUES (1, 'web', 'c'), (2, 'web', 'a'),"
               " (3, 'web', 'b'), (4, 'db', 'z'), (5, 'db', 'y'), (6, 'zz', NULL);"
               "UPDATE servers SET PrimaryDomain = id;");
    // To give ascending names, this index is walked backwards, which can hand out servers of the
    // same name with the highest id first.
    QTest::newRow("a descending nickname index orders servers sharing a nickname as in the tree")
        << QStringLiteral("DROP INDEX servers_by_nickname;"
                          "CREATE INDEX servers_by_nickname ON servers (Nickname DESC);"
                          "INSERT INTO servers (id, Nickname) VALUES (1, 'web'), (2, 'web'), (3, 'web'),"
                          " (4, 'db'), (5, 'db'), (6, 'zz');"
                          "UPDATE servers SET PrimaryDomain = id;");
    // 3001 is prime, so the 3000 ids are all different, from 2 to 3001, and scattered: the first
    // server added gets 1918. With just 17 nicknames, about 176 servers share each, so nearly the
    // whole order rests on how ties are settled.
    QTest::newRow("thousands of servers sharing few nicknames keep the tree's order")
        << QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                          " INSERT INTO servers (id, Nickname, PrimaryDomain)"
                          " SELECT (i * 7919) % 3001 + 1, printf('rack-%d', (i * 31) % 17), NULL FROM n;"
                          "UPDATE servers SET PrimaryDomain = id;");
}

// Runs the tree's own query for the expected ids, then reads the ids back out of the export's
// text, where they stand as primary domains. It compares the order alone; the layout is left to
// the other tests.
void TestExport::serversComeOutInTheTreesOrder()
{
    QFETCH(QString, sql);

    TempInventory inventory;
    inventory.exec(sql);
    QStringList treeOrder;
    // A row's columns are joined with "|", and the part before the first one is the id.
    for (const QString &row : inventory.rows(QString::fromLatin1(db::sql::SelectServerNames)))
        treeOrder << row.section(QLatin1Char('|'), 0, 0);
    // Guards against two empty lists being found equal; the smallest inventories above have six
    // servers.
    QVERIFY(treeOrder.size() >= 6);

    db::Connection connection;
    db::SqliteServerStore store(connection);
    const QString text = buildServerListText(store);
    QStringList fileOrder;
    // Captures the value after the label's padding. The primary domain is never empty or blank
    // here, so each server gives exactly one match and the ids line up with the tree's.
    static const QRegularExpression domainLine(QStringLiteral("Primary Domain: +(\\S+)\r\n"));
    for (auto match = domainLine.globalMatch(text); match.hasNext();)
        fileOrder << match.next().captured(1);
    QCOMPARE(fileOrder, treeOrder);
}

// Provides main() with the application object that the windows and boxes need, and runs the slots
// of TestExport. The class is declared in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestExport)
#include "tst_export.moc"
