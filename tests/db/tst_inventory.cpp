// A new inventory is complete or absent, and nothing that exists is ever replaced.

#include "TempInventory.h"

#include "db/Database.h"
#include "db/Inventory.h"
#include "db/Statements.h"

#include <QDir>
#include <QFile>
#include <QTest>

using testsupport::TempInventory;

// Calls db::createInventory on prepared paths and checks both outcomes: a complete inventory where
// nothing was in the way, and a db::DbError where something was. Each run works in a TempInventory
// folder of its own. The refusal test runs once for each row of its data function: the row's setup
// word decides what is put in the way before the call, and messagePart is text the error must
// contain. After a refusal, folder.fileBytes() has to give the same bytes as before the call.
class TestInventory : public QObject
{
    Q_OBJECT
private slots:
    void createsAnEmptyInventoryOfVersionOne();
    void refusesWhatIsInTheWay_data();
    void refusesWhatIsInTheWay();
};

void TestInventory::createsAnEmptyInventoryOfVersionOne()
{
    TempInventory folder(TempInventory::Content::Nothing);
    db::createInventory(folder.dbPath());

    db::Connection connection(folder.dbPath());
    QCOMPARE(connection.executeScalar(db::sql::SelectSchemaVersion), 1);
    QCOMPARE(folder.rows(QStringLiteral("SELECT count(*) FROM servers")), QStringList{QStringLiteral("0")});
    QCOMPARE(folder.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
    // Nothing but the inventory is left in the folder.
    QCOMPARE(QDir(folder.dir()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Rackmere.db")});
}

void TestInventory::refusesWhatIsInTheWay_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("an existing inventory is left as it is") << "inventory"
                                                            << "already exists";
    QTest::newRow("any other file at the path is left as it is") << "text"
                                                                 << "already exists";
    QTest::newRow("a dangling link is not followed") << "dangling"
                                                     << "already exists";
    QTest::newRow("a missing folder is named") << "nofolder"
                                               << "does not exist";
    QTest::newRow("a folder that cannot be written gives the system's reason") << "unwritable"
                                                                               << "Cannot create";
}

void TestInventory::refusesWhatIsInTheWay()
{
    QFETCH(QString, setup);
    QFETCH(QString, messagePart);
    TempInventory folder(setup == QLatin1String("inventory") ? TempInventory::Content::Schema
                                                             : TempInventory::Content::Nothing);
    QString target = folder.dbPath();
    if (setup == QLatin1String("text")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an inventory");
    } else if (setup == QLatin1String("dangling")) {
        // QFile::exists reports false for a link whose target is missing, so a check with it alone
        // would see a free path here, and creating through the link would make nowhere.db.
        QVERIFY(QFile::link(folder.path(QStringLiteral("nowhere.db")), target));
    } else if (setup == QLatin1String("nofolder")) {
        target = folder.path(QStringLiteral("missing/Rackmere.db"));
    } else if (setup == QLatin1String("unwritable")) {
        // Not even root creates files here.
        target = QStringLiteral("/proc/Rackmere.db");
    }
    // Read after the setup, so that the comparison at the end starts from whatever the row has put
    // in place.
    const QByteArray before = folder.fileBytes();

    try {
        db::createInventory(target);
        // QFAIL records the failure and leaves the function, so the checks after the try block run
        // only when a DbError was caught.
        QFAIL("the inventory was created");
    } catch (const db::DbError &error) {
        QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
    }
    QCOMPARE(folder.fileBytes(), before);
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("nowhere.db"))));
}

QTEST_GUILESS_MAIN(TestInventory)
#include "tst_inventory.moc"
