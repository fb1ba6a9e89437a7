#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "app/Startup.h"
#include "widgets/ErrorHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace testsupport;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startupCheck_data();
    void startupCheck();
    void refusedStartEndsWithStatusZero();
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
