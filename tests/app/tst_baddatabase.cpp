/*
 * Runs the main window on missing, damaged and unusual database files and checks its boxes, tree,
 * details panel and exported list. Each table row pairs a Prepare value with the expected results.
 * The test builds that file in a temporary folder, takes a snapshot of the folder, and leads the
 * window through start, rebuild, clicks and export while recording the boxes. It then compares the
 * records with the row and the folder with the snapshot. The snapshot must come after the
 * preparation and before the window is built, or changes made by the program would go unnoticed.
 */
#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "app/Startup.h"
#include "widgets/ErrorHandler.h"
#include "widgets/UpdateTreeEvent.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace testsupport;

// Files that are not the inventory the program expects: each is started on, browsed and
// exported as a user would, and must end in a normal result or a clear message, never a
// crash, and must be left exactly as it was.
class TestBadDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two by name: the first fills the table, and the second runs once for each
    // of its rows, with a new inventory each time.
    void badFile_data();
    void badFile();
};

namespace {

// Selects how prepare() alters a new inventory. A value added here needs a case there as well as a
// table row; without the case the row would run on the unaltered file.
enum class Prepare
{
    Missing,
    DanglingLink,
    Folder,
    ZeroBytes,
    TextFile,
    CutAfterFirstPage,
    SchemaTwo,
    SchemaZero,
    SchemaNull,
    SchemaText,
    SchemaRealOne,
    SchemaTextOne,
    SchemaRealFraction,
    SchemaOutOfRange,
    SchemaOneThenTwo,
    SchemaTwoThenOne,
    NoMeta,
    NoServers,
    NoServices,
    NoIPv6Column,
    NullNickname,
    NullColumns,
    NullServiceName,
    NumbersInTextColumns,
    BlobComment,
    BlobNickname,
    HugeComment,
    ManyServices,
    SeveralScripts,
};

const QString listName = QStringLiteral("Serverlist.txt");
// Shared by the SQL that creates the services and the loop that lists the expected grid rows, so
// the two stay in step. The row's title and its "service 5000" text state the number themselves
// and must be changed with it.
const int manyServices = 5000;

// Lines of 62 characters between CR LF breaks, as the program stores them: about 1 MiB.
// It ends in a letter: the reader drops trailing blanks, a final line break included.
QString hugeComment()
{
    QStringList lines;
    // 62 characters and a two-character break make 64, so 1,048,576 / 64 gives 16,384 lines. That
    // number fits the five padded digits, which keeps the lines equally long. The last line has no
    // break, leaving 1,048,574 characters.
    for (int i = 1; i <= 1024 * 1024 / 64; ++i)
        lines << QStringLiteral("line %1 of the long comment, about the rack and its cables.")
                     .arg(i, 5, 10, QLatin1Char('0'));
    return lines.join(QStringLiteral("\r\n"));
}

QString serviceName(int i)
{
    // Must give the same names as printf('service %04d', i) in prepare(): 7 becomes "service
    // 0007". Up to 9999 the padding makes the order by name equal to the order by number.
    return QStringLiteral("service %1").arg(i, 4, 10, QLatin1Char('0'));
}

// Nicknames in several scripts; the tree lists them in the byte order of their UTF-8.
const QString latinCombining = QStringLiteral(u"Noe\u0308l"); // e and a combining diaeresis, not U+00EB
// From latinCombining down to emoji the first UTF-8 bytes are 4E, D7, D8, E0, E6 and F0, so the
// order of these declarations is also the order expected in the tree.
const QString hebrew = QStringLiteral(u"שרת קבצים");
const QString arabic = QStringLiteral(u"خادم البريد");
const QString devanagari = QStringLiteral(u"सर्वर");
const QString chinese = QStringLiteral(u"服务器");
// The symbol takes two UTF-16 units in the string but one four-byte sequence in UTF-8. Code that
// converted or cut the two units separately would spoil it.
const QString emoji = QStringLiteral(u"\U0001F5A5 rack 7"); // outside the basic plane
// Puts right-to-left text, a combining accent and two neighbouring surrogate pairs around a CR LF
// break. The panel is expected to show the break as LF, the exported file to keep CR LF.
const QString mixedComment = QStringLiteral(u"رف ٣, שורה ראשונה\r\nCafe\u0301 \U0001F5A5\U0001F600 end");

QString quoted(const QString &text)
{
    // Makes an SQL string literal by doubling the single quotes inside: it's becomes 'it''s'.
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The inventory most rows start from: one server with every field and a service, one with
// empty fields.
void addTwoServers(const TempInventory &inventory)
{
    // The returned id ties the service to its server. Rows that add another server afterwards
    // count on these two being the first: "gamma" in the binary comment row is expected to have id
    // 3.
    const qint64 alpha = inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"),
                                             QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1"),
                                             QStringLiteral("Debian 12"), QStringLiteral("rack 4"));
    inventory.addService(alpha, QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admin only"));
    inventory.addServer(QStringLiteral("beta"));
}

// The server table as a file prepared elsewhere might have it: no declared types and no
// NOT NULL, so values keep whatever storage class they were written with.
void useUntypedTables(const TempInventory &inventory)
{
    // SQLite gives a column without a declared type no affinity, so an inserted 42 stays an
    // integer; a TEXT column would turn it into '42' and the row would test nothing unusual.
    inventory.exec(
        QStringLiteral("DROP TABLE services; DROP TABLE servers; "
                       "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname, PrimaryDomain, IPv4, "
                       "IPv6, OperatingSystem, Comment); "
                       "CREATE TABLE services (Name, Port, Comment, Server)"));
}

// Removes the old file first, so the bytes given are the whole content. A failed check returns
// from this function alone, not from the test that called it.
void replaceFile(const TempInventory &inventory, const QByteArray &bytes)
{
    QFile::remove(inventory.dbPath());
    QFile file(inventory.dbPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Expects a new inventory that still has its tables and an accepted schema version, since cases
// that leave the meta table alone are expected to start. Each case changes only what its row is
// about.
void prepare(const TempInventory &inventory, Prepare how)
{
    switch (how) {
    case Prepare::Missing:
        QVERIFY(QFile::remove(inventory.dbPath()));
        break;
    case Prepare::DanglingLink:
        QVERIFY(QFile::remove(inventory.dbPath()));
        // The link points to gone.db, which is not there. Opening the path with permission to
        // create files could make that target, and the folder listing at the end of the test would
        // show it.
        QVERIFY(QFile::link(inventory.path(QStringLiteral("gone.db")), inventory.dbPath()));
        break;
    case Prepare::Folder:
        QVERIFY(QFile::remove(inventory.dbPath()));
        // The folder takes the database's own name, so something exists at the path although it is
        // no file. A bare check for existence would let it through.
        QVERIFY(QDir(inventory.dir()).mkdir(QStringLiteral("Rackmere.db")));
        break;
    case Prepare::ZeroBytes:
        // SQLite takes a file of zero bytes for a valid database without tables, so the failure
        // comes from the first query for a table and not from the file's format.
        replaceFile(inventory, QByteArray());
        break;
    case Prepare::TextFile:
        // The text lacks the header string that an SQLite file begins with. Opening alone does not
        // reveal this; the first read does.
        replaceFile(inventory, "These are my servers, one per line.\nweb-01\ndb-01\n");
        break;
    case Prepare::CutAfterFirstPage: {
        addTwoServers(inventory);
        // hex(zeroblob(100)) yields 200 characters, so 300 rows add at least 60,000 bytes of
        // comments, which spreads the table over many pages.
        inventory.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                           "INSERT INTO servers (Nickname, Comment) SELECT printf('server %03d', i), "
                           "hex(zeroblob(100)) FROM n"));
        // The page size is asked from the file, not assumed, and the check below makes sure that
        // the cut really takes pages away.
        const int pageSize = inventory.rows(QStringLiteral("PRAGMA page_size")).value(0).toInt();
        QFile file(inventory.dbPath());
        QVERIFY2(pageSize > 0 && file.size() > 4 * pageSize, "the inventory spans several pages");
        // The first page keeps a valid header, so the file is still recognised as a database while
        // the pages it refers to are gone. That gives "malformed", where the text file gives "not
        // a database".
        QVERIFY(file.resize(pageSize));
        break;
    }
    case Prepare::SchemaTwo:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 2"));
        break;
    case Prepare::SchemaZero:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 0"));
        break;
    case Prepare::SchemaNull:
        addTwoServers(inventory);
        // The table is made anew with a column that admits NULL, whatever the first one was
        // declared to allow.
        inventory.exec(QStringLiteral("DROP TABLE meta; CREATE TABLE meta (schema_ver INTEGER); "
                                      "INSERT INTO meta VALUES (NULL)"));
        break;
    case Prepare::SchemaText:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 'one'"));
        break;
    case Prepare::SchemaRealOne:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 1.0"));
        break;
    case Prepare::SchemaTextOne:
        addTwoServers(inventory);
        // An INTEGER column would turn '1' into a number on insert. The TEXT column keeps it as
        // text, so the conversion is left to the program.
        inventory.exec(QStringLiteral("DROP TABLE meta; CREATE TABLE meta (schema_ver TEXT); "
                                      "INSERT INTO meta VALUES ('1')"));
        break;
    case Prepare::SchemaRealFraction:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 1.5"));
        break;
    case Prepare::SchemaOutOfRange:
        addTwoServers(inventory);
        // This is 2^32 + 1. Cut to 32 bits it would become 1, the accepted version, so a reader
        // that dropped the upper bits would start as if nothing were wrong.
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 4294967297"));
        break;
    case Prepare::SchemaOneThenTwo:
        addTwoServers(inventory);
        // The row already in the table holds the accepted version and stays first; the 2 comes
        // second and is expected to be ignored.
        inventory.exec(QStringLiteral("INSERT INTO meta VALUES (2)"));
        break;
    case Prepare::SchemaTwoThenOne:
        addTwoServers(inventory);
        // The table is emptied first, because an insert alone would put the 2 behind the row
        // already there.
        inventory.exec(
            QStringLiteral("DELETE FROM meta; INSERT INTO meta VALUES (2); INSERT INTO meta VALUES (1)"));
        break;
    case Prepare::NoMeta:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("DROP TABLE meta"));
        break;
    case Prepare::NoServers:
        inventory.exec(QStringLiteral("DROP TABLE servers"));
        break;
    case Prepare::NoServices:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("DROP TABLE services"));
        break;
    case Prepare::NoIPv6Column:
        addTwoServers(inventory);
        inventory.exec(QStringLiteral("ALTER TABLE servers DROP COLUMN IPv6"));
        break;
    case Prepare::NullNickname:
        useUntypedTables(inventory);
        // SQLite sorts NULL before text. The expected tree therefore holds only its root: the
        // rebuild stops at id 2 before it reaches "alpha", although "alpha" has the lower id.
        inventory.exec(
            QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, NULL), (3, 'beta')"));
        break;
    case Prepare::NullColumns:
        // Plain SQL names just the columns that get a value. The others are left out and not given
        // as empty strings, which would be a different case.
        inventory.exec(QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (7, 'gamma'); "
                                      "INSERT INTO services (Name, Server) VALUES ('ssh', 7)"));
        break;
    case Prepare::NullServiceName:
        // The fixed id 7 links the service to "gamma" and comes back in the expected export
        // message as "(id 7)".
        inventory.exec(QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (7, 'gamma'); "
                                      "INSERT INTO services (Name, Port, Server) VALUES (NULL, '22', 7)"));
        break;
    case Prepare::NumbersInTextColumns:
        useUntypedTables(inventory);
        // The values follow the column order, so 42 is the nickname and -7 the comment. SQLite
        // writes 1e100 as "1.0e+100", the text expected on screen and in the file. 3232235777 is
        // above the signed 32-bit maximum of 2147483647, so a read into an int would change it.
        inventory.exec(QStringLiteral("INSERT INTO servers VALUES (1, 42, 1e100, 3232235777, 0.5, 10, -7); "
                                      "INSERT INTO servers VALUES (2, 'alpha', '', '', '', '', ''); "
                                      "INSERT INTO services VALUES (443, 8443, 1.25, 1)"));
        break;
    case Prepare::BlobComment:
        addTwoServers(inventory);
        // A TEXT column stores a blob unconverted, so the ordinary tables serve here. The first
        // byte is zero, and code that read the value as a C string would take it for an empty
        // comment.
        inventory.exec(QStringLiteral("INSERT INTO servers (Nickname, Comment) VALUES ('gamma', X'00FF10')"));
        break;
    case Prepare::BlobNickname:
        useUntypedTables(inventory);
        // SQLite sorts blobs after text, so "alpha" and "beta" are both in the tree before the
        // rebuild stops at id 2, even though "beta" has the higher id.
        inventory.exec(
            QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, X'414243'), "
                           "(3, 'beta')"));
        break;
    case Prepare::HugeComment:
        inventory.addServer(QStringLiteral("alpha"), QString(), QString(), QString(), QString(),
                            hugeComment());
        break;
    case Prepare::ManyServices:
        inventory.addServer(QStringLiteral("alpha"));
        // A single recursive statement creates all the services. They belong to server 1, the
        // "alpha" just added. The port is the plain number, so service 7 fills the grid row
        // "service 0007|7|".
        inventory.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO services (Name, Port, Comment, Server) "
                           "SELECT printf('service %04d', i), i, '', 1 FROM n")
                .arg(manyServices));
        break;
    case Prepare::SeveralScripts: {
        // The servers are added in an order different from the one expected in the tree, so a tree
        // that merely kept the order of insertion would fail.
        for (const QString &nickname : {emoji, arabic, chinese, latinCombining, devanagari, hebrew})
            inventory.addServer(nickname, QStringLiteral(u"сервер.пример"), QString(), QString(),
                                QStringLiteral(u"Debian ١٢"), nickname + QStringLiteral(": ") + mixedComment);
        // Selecting from the servers table gives each of the six servers its own copy of the same
        // service, linked by that server's id.
        inventory.exec(QStringLiteral("INSERT INTO services (Name, Port, Comment, Server) "
                                      "SELECT %1, '25', %2, id FROM servers")
                           .arg(quoted(QStringLiteral(u"بريد")), quoted(QStringLiteral(u"דואר \U0001F4EC"))));
        break;
    }
    }
}

// Every entry under the folder, links with their targets, so that anything created,
// removed or redirected shows.
QStringList entriesUnder(const QString &dir)
{
    QStringList entries;
    // Hidden takes in names that begin with a dot. System is needed for dangling links, which Qt
    // otherwise leaves out of a listing.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = QDir(dir).relativeFilePath(info.filePath());
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be listed as a folder and its target would not be compared.
        if (info.isSymLink())
            entry += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            entry += QLatin1Char('/');
        entries << entry;
    }
    // The order in which a folder lists its entries is not fixed, so two lists can be compared
    // only when sorted.
    entries.sort();
    return entries;
}

// What the details panel shows: the five fields, the comment, then the grid's rows.
QStringList detailsShown(QWidget *form)
{
    // The order is fixed, as the expected lists in the table repeat it by position. Each grid row
    // is one string of name, port and comment, such as "ssh|22|admin only", so the list grows with
    // the number of services.
    QStringList shown;
    for (const char *name : {"etNickname", "etDomain", "etIPv4", "etIPv6", "etOS"})
        shown << child<QLineEdit>(form, name)->text();
    shown << child<QPlainTextEdit>(form, "etComment")->toPlainText();
    shown << gridRows(form);
    return shown;
}

// Serves twice: in the expected box line, and in the test itself to decide whether the export
// completed and a file must exist.
const QString completeText =
    QStringLiteral("A list of your servers has been exported as Serverlist.txt.\n"
                   "The file will be opened in your default text editor for your convenience.");

} // namespace

void TestBadDatabase::badFile_data()
{
    // The rows stream their values in the order of these calls and with these exact types, and the
    // test fetches them by these names. The preparation travels as an int, hence the casts in the
    // rows and the cast back in the test.
    QTest::addColumn<int>("how");
    // Every box in the order shown, as "stage: title: text".
    QTest::addColumn<QStringList>("boxes");
    // True where the window refuses the file while it is being built. Such a row lists no tree,
    // panels or exported texts, as the test goes no further than the start.
    QTest::addColumn<bool>("refused");
    // The tree after a rebuild; every server node in it is clicked.
    QTest::addColumn<QStringList>("tree");
    // For some clicked nodes: the node, then what the details panel showed (see detailsShown).
    QTest::addColumn<QList<QStringList>>("shown");
    // Texts the exported file holds as UTF-8; the file exists only after the completion box.
    QTest::addColumn<QStringList>("exported");

    // Error boxes carry the application title, which depends on the running program's file name,
    // so it is fetched here and not spelled out.
    const QString app = errorBoxTitle();
    // Builds a line in the same form as the test's record function. Both must join stage, title
    // and text with a colon and a space, or no box would match.
    const auto box = [&app](const QString &stage, const QString &text) {
        return stage + QStringLiteral(": ") + app + QStringLiteral(": ") + text;
    };
    const QString start = QStringLiteral("start");
    const QString rebuild = QStringLiteral("rebuild");
    const QString exportList = QStringLiteral("export");
    const auto click = [](const QString &node) { return QStringLiteral("click ") + node; };
    const QString complete = QStringLiteral("export: Complete!: ") + completeText;
    // This box and the wrong-schema box have titles of their own, so their lines are written out
    // whole and not made with box().
    const QString missing =
        QStringLiteral("start: They took our database!: The database file Rackmere.db seems to "
                       "be missing.\nSorry, I cannot continue.");
    const QString wrongSchema = QStringLiteral("start: Wrong schema version!: The database schema version is "
                                               "incorrect. Sorry, I cannot continue.");
    const QString root = QStringLiteral("My Servers");
    const QString alpha = QStringLiteral("alpha");
    const QString beta = QStringLiteral("beta");
    const QString gamma = QStringLiteral("gamma");
    const QStringList twoServers{root, alpha, beta};
    // "alpha" stands twice on purpose: the first is the node's name, under which the test looks up
    // the recorded panel, and the second is the nickname field, where the comparison begins.
    const QList<QStringList> alphaShown{{alpha, alpha, QStringLiteral("alpha.example"),
                                         QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1"),
                                         QStringLiteral("Debian 12"), QStringLiteral("rack 4"),
                                         QStringLiteral("ssh|22|admin only")}};
    // These are fragments that the file must contain somewhere. Their order in this list is not
    // checked, so what must be adjacent has to stand within one fragment.
    const QStringList alphaExported{QStringLiteral(" ├── alpha\r\n"),
                                    QStringLiteral("IPv6 Address:     2001:db8::1"),
                                    QStringLiteral("Name: ssh\r\n"), QStringLiteral(" ├── beta\r\n")};
    // This is the wording for start and rebuild. The export also names the server, so its lines
    // are made from this one by replacing the last word.
    const QString nullNickname =
        QStringLiteral("The column Nickname holds no value (NULL) where a text was expected.");
    // The texts passed in end in a full stop that SQLite does not supply: "no such table: meta"
    // ends in a letter, so errorBoxText() appends one.
    const auto dbError = [](const char *sqliteText) {
        return QStringLiteral("[Rackmere DB] ") + QLatin1String(sqliteText);
    };

    // Files that are not there: the missing-database box, and the program ends.
    QTest::newRow("a missing file gives the missing-database box and the program ends")
        << int(Prepare::Missing) << QStringList{missing} << true << QStringList{} << QList<QStringList>{}
        << QStringList{};
    QTest::newRow("a dangling symbolic link counts as missing and its target is not created")
        << int(Prepare::DanglingLink) << QStringList{missing} << true << QStringList{} << QList<QStringList>{}
        << QStringList{};
    QTest::newRow("a folder of that name counts as missing")
        << int(Prepare::Folder) << QStringList{missing} << true << QStringList{} << QList<QStringList>{}
        << QStringList{};

    // Files that are no inventory: SQLite's own words in the error box, and the window runs.
    QTest::newRow("an empty file is an empty database without our tables")
        << int(Prepare::ZeroBytes)
        << QStringList{box(start, dbError("no such table: meta.")),
                       box(rebuild, dbError("no such table: servers.")),
                       box(exportList, dbError("no such table: servers."))}
        << false << QStringList{} << QList<QStringList>{} << QStringList{};
    // All three stages meet the same failure, and no table is named because reading the file fails
    // before any table can be looked up.
    QTest::newRow("a text file is not a database")
        << int(Prepare::TextFile)
        << QStringList{box(start, dbError("file is not a database.")),
                       box(rebuild, dbError("file is not a database.")),
                       box(exportList, dbError("file is not a database."))}
        << false << QStringList{} << QList<QStringList>{} << QStringList{};
    QTest::newRow("a real database cut after its first page is reported as malformed")
        << int(Prepare::CutAfterFirstPage)
        << QStringList{box(start, dbError("database disk image is malformed.")),
                       box(rebuild, dbError("database disk image is malformed.")),
                       box(exportList, dbError("database disk image is malformed."))}
        << false << QStringList{} << QList<QStringList>{} << QStringList{};

    // The schema version: only 1 is accepted; a value that is no number is an error box.
    QTest::newRow("schema version 2 gives the wrong-schema box and the program ends")
        << int(Prepare::SchemaTwo) << QStringList{wrongSchema} << true << QStringList{}
        << QList<QStringList>{} << QStringList{};
    QTest::newRow("schema version 0 gives the wrong-schema box and the program ends")
        << int(Prepare::SchemaZero) << QStringList{wrongSchema} << true << QStringList{}
        << QList<QStringList>{} << QStringList{};
    // A version that cannot be read is an error but no refusal, so the window stays. The boxes
    // hold no "rebuild" line: the later rebuild fills the tree without stopping at the version.
    QTest::newRow("a NULL schema version is an error box, and a later rebuild uses the file")
        << int(Prepare::SchemaNull)
        << QStringList{box(start,
                           QStringLiteral("The column schema_ver holds NULL, which is not a valid integer.")),
                       complete}
        << false << twoServers << alphaShown << alphaExported;
    QTest::newRow("a schema version in words is an error box, and a later rebuild uses the file")
        << int(Prepare::SchemaText)
        << QStringList{box(start, QStringLiteral(
                                      "The column schema_ver holds 'one', which is not a valid integer.")),
                       complete}
        << false << twoServers << alphaShown << alphaExported;
    QTest::newRow("a schema version stored as the real 1.0 converts to 1 and starts")
        << int(Prepare::SchemaRealOne) << QStringList{complete} << false << twoServers << alphaShown
        << alphaExported;
    QTest::newRow("a schema version stored as the text 1 converts to 1 and starts")
        << int(Prepare::SchemaTextOne) << QStringList{complete} << false << twoServers << alphaShown
        << alphaExported;
    // The message puts this value in quotes, as it does the word 'one', while the whole number in
    // the next row stands bare.
    QTest::newRow("a schema version of 1.5 is no whole number: an error box")
        << int(Prepare::SchemaRealFraction)
        << QStringList{box(start, QStringLiteral(
                                      "The column schema_ver holds '1.5', which is not a valid integer.")),
                       complete}
        << false << twoServers << alphaShown << alphaExported;
    QTest::newRow("a schema version beyond 32 bits is an error box")
        << int(Prepare::SchemaOutOfRange)
        << QStringList{box(start,
                           QStringLiteral(
                               "The column schema_ver holds 4294967297, which is not a valid integer.")),
                       complete}
        << false << twoServers << alphaShown << alphaExported;
    QTest::newRow("of two schema rows the first one decides: 1 then 2 is accepted")
        << int(Prepare::SchemaOneThenTwo) << QStringList{complete} << false << twoServers << alphaShown
        << alphaExported;
    QTest::newRow("of two schema rows the first one decides: 2 then 1 is refused")
        << int(Prepare::SchemaTwoThenOne) << QStringList{wrongSchema} << true << QStringList{}
        << QList<QStringList>{} << QStringList{};

    // Tables and columns that are not there.
    QTest::newRow("no meta table is an error box, and a later rebuild uses the file")
        << int(Prepare::NoMeta) << QStringList{box(start, dbError("no such table: meta.")), complete} << false
        << twoServers << alphaShown << alphaExported;
    // The start box names servers and not meta, so the version had been read by then. The tree has
    // no root either, whereas a bad value found while reading the rows leaves "My Servers" in
    // place.
    QTest::newRow("no servers table stops the rebuild and the export")
        << int(Prepare::NoServers)
        << QStringList{box(start, dbError("no such table: servers.")),
                       box(rebuild, dbError("no such table: servers.")),
                       box(exportList, dbError("no such table: servers."))}
        << false << QStringList{} << QList<QStringList>{} << QStringList{};
    // "beta" has no service and still gives an error, since its click queries the table as well.
    // No panel content is listed, but the test still checks that a failed click leaves the panel
    // unchanged.
    QTest::newRow("no services table lets the tree work and stops each click and the export")
        << int(Prepare::NoServices)
        << QStringList{box(click(alpha), dbError("no such table: services.")),
                       box(click(beta), dbError("no such table: services.")),
                       box(exportList, dbError("no such table: services."))}
        << false << twoServers << QList<QStringList>{} << QStringList{};
    // SQLite rejects a statement that names an unknown column before it reads any row, so "beta",
    // whose fields are empty, fails just as "alpha" does.
    QTest::newRow("a servers table without its IPv6 column lets the tree work and names the column on click")
        << int(Prepare::NoIPv6Column)
        << QStringList{box(click(alpha), dbError("no such column: IPv6.")),
                       box(click(beta), dbError("no such column: IPv6.")),
                       box(exportList, dbError("no such column: IPv6."))}
        << false << twoServers << QList<QStringList>{} << QStringList{};

    // Values the program did not write itself.
    QTest::newRow("a NULL nickname stops the rebuild and the export, which writes nothing")
        << int(Prepare::NullNickname)
        << QStringList{box(start, nullNickname), box(rebuild, nullNickname),
                       box(exportList, QString(nullNickname)
                                           .replace(QStringLiteral("expected."),
                                                    QStringLiteral("expected, in the server with id 2.")))}
        << false << QStringList{root} << QList<QStringList>{} << QStringList{};
    // The exported text is one long fragment, so the lines must follow each other in this order
    // with nothing in between. In the grid the missing port and comment give "ssh||".
    QTest::newRow("NULL in every other column shows empty fields and exports as not set")
        << int(Prepare::NullColumns) << QStringList{complete} << false << QStringList{root, gamma}
        << QList<QStringList>{{gamma, gamma, QString(), QString(), QString(), QString(), QString(),
                               QStringLiteral("ssh||")}}
        << QStringList{QStringLiteral(" ├── gamma\r\n      ├── Primary Domain:   (not set)\r\n"
                                      "      ├── IPv4 Address:     (not set)\r\n"
                                      "      ├── IPv6 Address:     (not set)\r\n"
                                      "      ├── Operating System: (not set)\r\n"
                                      "      ├── Comment:          (not set)\r\n"
                                      "      └── Services\r\n"
                                      "        ├── Name: ssh\r\n"
                                      "             ├── Port:      (not set)\r\n"
                                      "             └── Comment:   (not set)\r\n")};
    // This message ends in ")", a character of lower code than the full stop, so errorBoxText()
    // adds nothing. The messages that end in "id 2" do get one.
    QTest::newRow("a NULL service name shows as an empty cell and stops the export")
        << int(Prepare::NullServiceName)
        << QStringList{box(exportList,
                           QStringLiteral("The column Name holds no value (NULL) where a text was "
                                          "expected, in the server \"gamma\" (id 7)"))}
        << false << QStringList{root, gamma}
        << QList<QStringList>{{gamma, gamma, QString(), QString(), QString(), QString(), QString(),
                               QStringLiteral("|22|")}}
        << QStringList{};
    // SQLite sorts numbers before text, which puts the node 42 ahead of "alpha". The text 42 is
    // then used like any other nickname to find and click the node.
    QTest::newRow("integers and reals in text columns show and export as their text")
        << int(Prepare::NumbersInTextColumns) << QStringList{complete} << false
        << QStringList{root, QStringLiteral("42"), alpha}
        << QList<QStringList>{{QStringLiteral("42"), QStringLiteral("42"), QStringLiteral("1.0e+100"),
                               QStringLiteral("3232235777"), QStringLiteral("0.5"), QStringLiteral("10"),
                               QStringLiteral("-7"), QStringLiteral("443|8443|1.25")}}
        << QStringList{QStringLiteral(" ├── 42\r\n"),
                       QStringLiteral("Primary Domain:   1.0e+100\r\n"),
                       QStringLiteral("IPv4 Address:     3232235777\r\n"),
                       QStringLiteral("IPv6 Address:     0.5\r\n"),
                       QStringLiteral("Operating System: 10\r\n"),
                       QStringLiteral("Comment:          -7\r\n"),
                       QStringLiteral("Name: 443\r\n"),
                       QStringLiteral("Port:      8443\r\n"),
                       QStringLiteral("Comment:   1.25\r\n")};
    const QString blobComment =
        QStringLiteral("The column Comment holds binary data of 3 bytes where a text was "
                       "expected.");
    // "gamma" is clicked last. Its failure must leave the panel as the click on "beta" left it,
    // and the panel of "alpha", recorded earlier, must be complete.
    QTest::newRow("binary data in a comment is an error box on its click and on the export")
        << int(Prepare::BlobComment)
        << QStringList{box(click(gamma), blobComment),
                       box(exportList,
                           QString(blobComment)
                               .replace(QStringLiteral("expected."),
                                        QStringLiteral("expected, in the server \"gamma\" (id 3)")))}
        << false << QStringList{root, alpha, beta, gamma} << alphaShown << QStringList{};
    const QString blobNickname =
        QStringLiteral("The column Nickname holds binary data of 3 bytes where a text was "
                       "expected.");
    QTest::newRow("binary data in a nickname stops the rebuild after the servers sorted before it")
        << int(Prepare::BlobNickname)
        << QStringList{box(start, blobNickname), box(rebuild, blobNickname),
                       box(exportList, QString(blobNickname)
                                           .replace(QStringLiteral("expected."),
                                                    QStringLiteral("expected, in the server with id 2.")))}
        << false << QStringList{root, alpha, beta} << QList<QStringList>{} << QStringList{};

    // Large and international content.
    QString huge = hugeComment();
    // The panel is compared with LF breaks and the file with CR LF. The exported fragment runs
    // from the label to the next heading, so text lost at either end would be noticed. A server
    // without services is expected to give one grid row of empty cells, "||".
    QTest::newRow("a comment of 1 MB shows whole and is exported whole")
        << int(Prepare::HugeComment) << QStringList{complete} << false << QStringList{root, alpha}
        << QList<QStringList>{{alpha, alpha, QString(), QString(), QString(), QString(),
                               QString(huge).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                               QStringLiteral("||")}}
        << QStringList{QStringLiteral("Comment:          ") + huge +
                       QStringLiteral("\r\n      └── Services")};
    // Seven strings come before the services: the node, its nickname and five empty fields. With
    // 5,000 grid rows the list has 5,007 entries, which are compared one by one.
    QStringList manyShown{alpha, alpha, QString(), QString(), QString(), QString(), QString()};
    for (int i = 1; i <= manyServices; ++i)
        manyShown << serviceName(i) + QLatin1Char('|') + QString::number(i) + QLatin1Char('|');
    // The panel list covers each service, while the file is searched for the first and the last
    // one. The text for 5000 also ties the port to its name.
    QTest::newRow("5,000 services on one server fill 5,000 grid rows and are all exported")
        << int(Prepare::ManyServices) << QStringList{complete} << false << QStringList{root, alpha}
        << QList<QStringList>{manyShown}
        << QStringList{QStringLiteral("Name: service 0001\r\n"),
                       QStringLiteral("Name: service 5000\r\n             ├── Port:      5000\r\n")};
    QList<QStringList> scriptsShown;
    QStringList scriptsExported;
    // The comment must be put together exactly as prepare() does it. The nickname at its front
    // makes each comment different, so a panel showing another server's comment would fail.
    for (const QString &nickname : {latinCombining, hebrew, arabic, devanagari, chinese, emoji}) {
        const QString comment = nickname + QStringLiteral(": ") + mixedComment;
        scriptsShown << QStringList{nickname,
                                    nickname,
                                    QStringLiteral(u"сервер.пример"),
                                    QString(),
                                    QString(),
                                    QStringLiteral(u"Debian ١٢"),
                                    QString(comment).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                                    QStringLiteral(u"بريد|25|דואר \U0001F4EC")};
        scriptsExported << QStringLiteral(" ├── ") + nickname + QStringLiteral("\r\n")
                        << QStringLiteral("Comment:          ") + comment + QStringLiteral("\r\n");
    }
    // The servers share one service, so its fragments are added once, after the loop; a single
    // occurrence in the file satisfies them.
    scriptsExported << QStringLiteral(u"Name: بريد\r\n") << QStringLiteral(u"Comment:   דואר \U0001F4EC\r\n");
    QTest::newRow("nicknames and comments in several scripts show and export exactly")
        << int(Prepare::SeveralScripts) << QStringList{complete} << false
        << QStringList{root, latinCombining, hebrew, arabic, devanagari, chinese, emoji} << scriptsShown
        << scriptsExported;
}

// Takes one table row through preparation, run and comparison. Boxes, odd boxes, panels and mixed
// panels are collected during the run and compared once the window is gone, so a failure there
// shows the full list and not just the first difference.
void TestBadDatabase::badFile()
{
    QFETCH(int, how);
    QFETCH(QStringList, boxes);
    QFETCH(bool, refused);
    QFETCH(QStringList, tree);
    QFETCH(QList<QStringList>, shown);
    QFETCH(QStringList, exported);

    TempInventory inventory;
    prepare(inventory, Prepare(how));
    // A failed check inside prepare() leaves only that function. Without this return the test
    // would go on with a half-made file and report misleading differences.
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = inventory.fileBytes();
    const QStringList entriesBefore = entriesUnder(inventory.dir());

    QStringList seen;
    QStringList oddBoxes;
    // Adds each box to the list and sets aside those of the wrong kind: "Complete!" needs the
    // information icon, any other title the critical one, and both need a single OK button and
    // plain text. Odd boxes are collected because a failed QVERIFY here would leave just the
    // lambda.
    const auto record = [&seen, &oddBoxes](const QString &stage, const QList<SeenBox> &shownBoxes) {
        for (const SeenBox &b : shownBoxes) {
            const QString line = stage + QStringLiteral(": ") + b.title + QStringLiteral(": ") + b.text;
            seen << line;
            const auto expectedIcon =
                b.title == QLatin1String("Complete!") ? QMessageBox::Information : QMessageBox::Critical;
            if (b.icon != expectedIcon || b.buttons != QStringList{QStringLiteral("OK")} ||
                b.textFormat != Qt::PlainText)
                oddBoxes << line;
        }
    };

    // Declared outside the block below, so it outlives the window that is given it and can be
    // examined afterwards.
    RecordingShell shell;
    // Keyed by the node's text, so the nicknames within a row must differ or a later click would
    // replace an earlier record.
    QMap<QString, QStringList> details;
    QStringList mixedPanels;
    {
        // The window lives only within this block. It is destroyed before the file and folder are
        // compared, so changes made while it closes are found too.
        std::unique_ptr<TRackmereForm> form;
        // The window is built inside boxesShownBy() because the constructor itself can raise
        // boxes, and these count as the start stage.
        record(QStringLiteral("start"),
               boxesShownBy([&]() { form = std::make_unique<TRackmereForm>(testContext(shell)); }));
        QCOMPARE(form->startupRefused(), refused);
        if (refused) {
            // The real start sequence ends as well, with status 0 and no window shown. Should it
            // wrongly go on into the event loop, the guard ends that loop.
            const QStringList startBoxes = seen;
            QTimer guard;
            // A single-shot timer is inactive once it has fired, so isActive() after the run tells
            // whether the start sequence ended by itself within the ten seconds.
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
            guard.start(10000);
            // Set to a value other than the expected one, so that 0 can only come from the run.
            int status = -1;
            // Cleared so that the second start is compared on its own with the first. It also
            // leaves the list with one set of boxes for the comparison with the table.
            seen.clear();
            record(QStringLiteral("start"),
                   boxesShownBy([&]() { status = runRackmere(*qApp, testContext(shell)); }));
            QVERIFY2(guard.isActive(), "the refused start went on into the event loop");
            QCOMPARE(status, 0);
            QCOMPARE(seen, startBoxes);
        } else {
            form->show();
            // The clicks and visibility checks that follow need a window that is really on screen.
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            record(QStringLiteral("rebuild"), boxesShownBy([&]() {
                       // postEvent() takes ownership, so the event must be on the heap and must
                       // not be deleted here.
                       QCoreApplication::postEvent(form.get(),
                                                   new UpdateTreeEvent(UpdateTreeEvent::requestText()));
                   }));
            QCOMPARE(treeTexts(form.get()), tree);
            auto *group = child<QWidget>(form.get(), "grpDetails");
            // Skips the root, which is no server. For an empty tree mid(1) is empty too, and
            // nothing is clicked.
            for (const QString &node : tree.mid(1)) {
                // The panel and the current server id are taken before the click, as a click that
                // fails must change neither.
                const QStringList panelBefore = detailsShown(form.get());
                const qint64 idBefore = form->currentServerId();
                const QList<SeenBox> clickBoxes = boxesShownBy([&]() { clickTreeNode(form.get(), node); });
                record(QStringLiteral("click ") + node, clickBoxes);
                details[node] = detailsShown(form.get());
                // A server that cannot be read must not leave a mix of two servers on show,
                // which "save changes" would then store under the one that failed.
                if (!clickBoxes.isEmpty() && group->isVisible() &&
                    (details[node] != panelBefore || form->currentServerId() != idBefore))
                    mixedPanels << node;
            }
            // A disabled button is not clicked and no export line is recorded; if the row expects
            // one, the comparison of the boxes fails.
            auto *exportButton = child<QPushButton>(form.get(), "btnExportList");
            if (exportButton->isEnabled())
                record(QStringLiteral("export"),
                       boxesShownBy([&]() { QTest::mouseClick(exportButton, Qt::LeftButton); }));
            // The program is still running.
            QVERIFY(form->isVisible());
        }
    }

    // Comparing whole lists makes a missing, extra or misplaced box fail, not just a wrong text.
    QCOMPARE(seen, boxes);
    QCOMPARE(oddBoxes, QStringList{});
    QCOMPARE(mixedPanels, QStringList{});
    // A node that was never clicked gives an empty list here, which cannot equal the expected
    // fields, so it fails.
    for (const QStringList &expected : shown)
        QCOMPARE(details.value(expected.first()), expected.mid(1));

    const bool completed = seen.contains(QStringLiteral("export: Complete!: ") + completeText);
    // The file must exist exactly when the completion box appeared. An export that fails halfway
    // must therefore leave no partial list behind.
    QCOMPARE(QFile::exists(inventory.path(listName)), completed);
    // The list must be handed over for opening once after a completed export, and nothing may be
    // opened otherwise.
    QCOMPARE(shell.documents, completed ? QStringList{inventory.path(listName)} : QStringList{});
    if (completed) {
        QFile list(inventory.path(listName));
        // Opened without text mode and searched as bytes, so the CR LF breaks and the UTF-8
        // encoding are both checked. The failure message quotes at most 200 characters, which
        // keeps the long comment out of the log.
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray bytes = list.readAll();
        for (const QString &text : exported)
            QVERIFY2(bytes.contains(text.toUtf8()),
                     qPrintable(QStringLiteral("missing from the list: ") + text.left(200)));
    } else {
        // Guards the table itself: fragments listed in a row whose export does not complete would
        // otherwise go unchecked.
        QCOMPARE(exported, QStringList{});
    }

    // The database file is exactly as it was, and nothing else appeared beside it.
    QVERIFY(inventory.fileBytes() == before);
    // The exported list is the one new entry allowed; a journal file left by SQLite would fail.
    // After the name is appended the list is sorted again, to match the order of entriesUnder().
    QStringList entriesExpected = entriesBefore;
    if (completed) {
        entriesExpected << listName;
        entriesExpected.sort();
    }
    QCOMPARE(entriesUnder(inventory.dir()), entriesExpected);
}

// Supplies main() with the application object that qApp refers to above. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestBadDatabase)
#include "tst_baddatabase.moc"
