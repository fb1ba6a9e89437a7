#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "app/Startup.h"
#include "widgets/ErrorHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startupCheck_data();
    void startupCheck();
    void refusedStartEndsWithStatusZero();
    void largeTreeShowsItsFirstServersThenTheRest();
    void largeTreeThatFailsPastTheFirstServers_data();
    void largeTreeThatFailsPastTheFirstServers();
    void errorBoxTextFollowsTheFullStopRule_data();
    void errorBoxTextFollowsTheFullStopRule();
    void applicationTitleComesFromTheProgramFile_data();
    void applicationTitleComesFromTheProgramFile();
};

namespace {

enum class Prepare
{
    Missing,
    DanglingLink,
    Folder,
    SchemaTwo,
    EmptyMeta,
    NullSchema,
    TextFile,
    NoServersTable,
};

void prepare(TempInventory &inventory, Prepare how)
{
    switch (how) {
    case Prepare::Missing:
        QFile::remove(inventory.dbPath());
        break;
    case Prepare::DanglingLink:
        QFile::remove(inventory.dbPath());
        QFile::link(inventory.path(QStringLiteral("gone.db")), inventory.dbPath());
        break;
    case Prepare::Folder:
        QFile::remove(inventory.dbPath());
        QDir(inventory.dir()).mkdir(QStringLiteral("Rackmere.db"));
        break;
    case Prepare::SchemaTwo:
        inventory.exec(QStringLiteral("UPDATE meta SET schema_ver = 2"));
        break;
    case Prepare::EmptyMeta:
        inventory.exec(QStringLiteral("DELETE FROM meta"));
        break;
    case Prepare::NullSchema:
        inventory.exec(
            QStringLiteral("CREATE TABLE m2 AS SELECT * FROM meta; DROP TABLE meta; "
                           "CREATE TABLE meta (schema_ver INTEGER); INSERT INTO meta VALUES (NULL)"));
        break;
    case Prepare::TextFile: {
        QFile::remove(inventory.dbPath());
        QFile file(inventory.dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("These are my servers, one per line.\nweb-01\ndb-01\n");
        break;
    }
    case Prepare::NoServersTable:
        inventory.exec(QStringLiteral("DROP TABLE services; DROP TABLE servers"));
        break;
    }
}

} // namespace

void TestStartup::startupCheck_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");

    const QString missing = QStringLiteral("They took our database!");
    const QString missingText =
        QStringLiteral("The database file Rackmere.db seems to be missing.\nSorry, I cannot continue.");
    const QString wrong = QStringLiteral("Wrong schema version!");
    const QString wrongText =
        QStringLiteral("The database schema version is incorrect. Sorry, I cannot continue.");
    const QString appTitle = errorBoxTitle();

    QTest::newRow("a missing file gives the missing-database box and ends")
        << int(Prepare::Missing) << missing << missingText << true;
    QTest::newRow("a dangling symbolic link counts as missing")
        << int(Prepare::DanglingLink) << missing << missingText << true;
    QTest::newRow("a folder of that name counts as missing")
        << int(Prepare::Folder) << missing << missingText << true;
    QTest::newRow("schema version 2 gives the wrong-schema box and ends")
        << int(Prepare::SchemaTwo) << wrong << wrongText << true;
    QTest::newRow("an empty meta table reads as version 0 and ends")
        << int(Prepare::EmptyMeta) << wrong << wrongText << true;
    QTest::newRow("a NULL schema version is an error box and the window opens")
        << int(Prepare::NullSchema) << appTitle
        << QStringLiteral("The column schema_ver holds NULL, which is not a valid integer.") << false;
    QTest::newRow("a text file is an error box and the window opens")
        << int(Prepare::TextFile) << appTitle << QStringLiteral("[Rackmere DB] file is not a database.")
        << false;
    QTest::newRow("a missing servers table is an error box and the window opens")
        << int(Prepare::NoServersTable) << appTitle << QStringLiteral("[Rackmere DB] no such table: servers.")
        << false;
}

void TestStartup::startupCheck()
{
    QFETCH(int, how);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, refused);

    TempInventory inventory;
    prepare(inventory, Prepare(how));
    const QByteArray before = inventory.fileBytes();

    RecordingShell shell;
    BoxWatch boxes;
    TRackmereForm form(testContext(shell));
    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(form.startupRefused(), refused);
    QVERIFY(!form.isVisible());
    // Whatever the start-up found, the file is left exactly as it was and nothing is created.
    QCOMPARE(inventory.fileBytes(), before);
    if (Prepare(how) == Prepare::Missing)
        QVERIFY(!QFile::exists(inventory.dbPath()));
}

void TestStartup::refusedStartEndsWithStatusZero()
{
    TempInventory inventory(TempInventory::Content::Nothing);
    RecordingShell shell;
    BoxWatch boxes;
    QCOMPARE(runRackmere(*qApp, testContext(shell)), 0);
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("They took our database!")});
    // The box was centred on the screen: there was no main window to centre it over.
    QCOMPARE(boxes.boxes().first().parentName, QString());
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                         [](QWidget *w) { return w->isVisible(); }));
}

namespace {

// More servers than the window shows before its first paint, nicknamed out of insertion order,
// with two servers sharing a nickname far down the tree.
void addManyServers(TempInventory &inventory, int count)
{
    inventory.exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                       " INSERT INTO servers (Nickname, IPv4) SELECT printf('srv-%05d', (i * 7) % %1),"
                       " printf('10.0.%d.%d', i / 256, i % 256) FROM n;"
                       "INSERT INTO servers (Nickname, IPv4) VALUES ('srv-01500', 'the second')")
            .arg(count));
}

QStringList treeOrderIn(const TempInventory &inventory)
{
    return QStringList{QStringLiteral("My Servers")} +
           inventory.rows(QStringLiteral("SELECT Nickname FROM servers ORDER BY Nickname, id"));
}

} // namespace

void TestStartup::largeTreeShowsItsFirstServersThenTheRest()
{
    TempInventory inventory;
    addManyServers(inventory, 2000);
    const QStringList full = treeOrderIn(inventory);

    RecordingShell shell;
    BoxWatch boxes;
    TRackmereForm form(testContext(shell));
    // Before the window is painted it holds the top of the finished tree, the notice hidden.
    const QStringList first = treeTexts(&form);
    QVERIFY2(first.size() > 100 && first.size() < full.size(), qPrintable(QString::number(first.size())));
    QCOMPARE(first, full.mid(0, first.size()));
    QVERIFY(child<QLabel>(&form, "lblNoServers")->isHidden());
    QVERIFY(child<QPushButton>(&form, "btnExportList")->isEnabled());

    // Once painted, it reads the rest: every server, in order, and clicks on any of them work.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(treeTexts(&form).size(), full.size());
    QCOMPARE(treeTexts(&form), full);
    for (const QString &nickname : {full.last(), full.at(first.size() + 1)}) {
        clickTreeNode(&form, nickname);
        QCOMPARE(child<QLineEdit>(&form, "etNickname")->text(), nickname);
    }
    // Of two servers sharing a nickname, the first in the tree is the one shown.
    clickTreeNode(&form, QStringLiteral("srv-01500"));
    QVERIFY(child<QGroupBox>(&form, "grpDetails")->isVisible());
    QCOMPARE(child<QLineEdit>(&form, "etIPv4")->text(), QStringLiteral("10.0.1.244"));
    QCOMPARE(boxes.count(), 0);
}

void TestStartup::largeTreeThatFailsPastTheFirstServers_data()
{
    QTest::addColumn<bool>("damagedPage");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("serversKept");

    QTest::newRow("a damaged page past the first servers leaves no tree and says why")
        << true << QStringLiteral("[Rackmere DB] database disk image is malformed.") << -1;
    QTest::newRow("an unreadable nickname past the first servers keeps those before it and says why")
        << false
        << QStringLiteral("The column Nickname holds binary data of 9 bytes where a text was expected.")
        << 1500;
}

void TestStartup::largeTreeThatFailsPastTheFirstServers()
{
    QFETCH(bool, damagedPage);
    QFETCH(QString, error);
    QFETCH(int, serversKept);

    TempInventory inventory;
    if (damagedPage) {
        addManyServers(inventory, 2000);
        // The last page of the nickname index, which the tree query reads last, turned to noise.
        const int page =
            inventory
                .rows(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'servers_by_nickname'"
                                     " AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1"))
                .value(0)
                .toInt();
        const int pageSize = inventory.rows(QStringLiteral("PRAGMA page_size")).value(0).toInt();
        QVERIFY(page > 1 && pageSize > 0);
        QFile file(inventory.dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(page - 1) * pageSize));
        QCOMPARE(file.write(QByteArray(pageSize, '\xff')), qint64(pageSize));
    } else {
        // A file made elsewhere, without the rule that every server has a nickname.
        inventory.exec(QStringLiteral(
            "DROP TABLE services; DROP TABLE servers;"
            "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname, PrimaryDomain, IPv4, IPv6,"
            " OperatingSystem, Comment);"
            "CREATE INDEX servers_by_nickname ON servers (Nickname);"
            "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER);"));
        addManyServers(inventory, 2000);
        // Binary values sort after every text, so these come last in the tree.
        inventory.exec(QStringLiteral(
            "UPDATE servers SET Nickname = CAST(Nickname AS BLOB) WHERE Nickname >= 'srv-01500'"));
    }

    RecordingShell shell;
    BoxWatch boxes;
    TRackmereForm form(testContext(shell));
    QCOMPARE(boxes.count(), 0);
    QVERIFY(treeTexts(&form).size() > 100);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(boxes.waitFor(1));
    QCOMPARE(boxes.titles(), QStringList{errorBoxTitle()});
    QCOMPARE(boxes.boxes().first().text, error);
    // What a rebuild in one step leaves when it fails the same way.
    const QStringList tree = treeTexts(&form);
    if (serversKept < 0) {
        QCOMPARE(tree, QStringList());
    } else {
        QCOMPARE(tree.size(), 1 + serversKept);
        QCOMPARE(tree.last(), QStringLiteral("srv-%1").arg(serversKept - 1, 5, 10, QLatin1Char('0')));
    }
    // The notice and the export button are left as the window was made: the failed rebuild
    // never reached them.
    QVERIFY(child<QLabel>(&form, "lblNoServers")->isVisible());
    QVERIFY(child<QPushButton>(&form, "btnExportList")->isEnabled());
}

void TestStartup::errorBoxTextFollowsTheFullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a message gets a full stop")
        << QStringLiteral("database is locked") << QStringLiteral("database is locked.");
    QTest::newRow("a message ending in a full stop keeps it")
        << QStringLiteral("Done.") << QStringLiteral("Done.");
    QTest::newRow("a message ending in a character of lower code is left alone")
        << QStringLiteral("Is it locked?!") << QStringLiteral("Is it locked?!");
    QTest::newRow("a closing parenthesis is of lower code")
        << QStringLiteral("(errno 5)") << QStringLiteral("(errno 5)");
    QTest::newRow("a trailing space is of lower code")
        << QStringLiteral("locked ") << QStringLiteral("locked ");
    QTest::newRow("an empty message stays empty") << QString() << QString();
}

void TestStartup::errorBoxTextFollowsTheFullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(message), shown);
}

void TestStartup::applicationTitleComesFromTheProgramFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("the Linux program file")
        << QStringLiteral("/usr/bin/rackmere") << QStringLiteral("rackmere");
    QTest::newRow("a Windows program file is cut at its first full stop")
        << QStringLiteral("C:/Tools/RACKMERE.exe") << QStringLiteral("Rackmere");
    QTest::newRow("only the first character keeps its case")
        << QStringLiteral("/opt/rackMere.v2.bin") << QStringLiteral("rackmere");
}

void TestStartup::applicationTitleComesFromTheProgramFile()
{
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(applicationTitleFor(program), title);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
