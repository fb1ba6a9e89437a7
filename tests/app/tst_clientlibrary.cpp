// The window where PostgreSQL's client library cannot be loaded (CTest puts an unloadable
// libpq.so.5 first on the loader's path): a file opens as ever, a team inventory gives the error
// box a connection failure gives, naming the package to install, and the program ends; names are
// shown without any value that may be secret.

#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "pg/InventoryName.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString secret = u"Sesame-40ab"_s;

std::unique_ptr<MainWindow> openOn(const QString &inventory)
{
    return openMainWindow([&inventory](MainFormContext &context) { context.databaseFile = inventory; });
}

} // namespace

class TestClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void aFileOpensWithoutIt();
    void aTeamInventoryIsToldWhatToInstall();
    void namesAreShownWithoutAnyValueThatMayBeSecret_data();
    void namesAreShownWithoutAnyValueThatMayBeSecret();
};

void TestClientLibrary::aFileOpensWithoutIt()
{
    TempInventory inventory;
    inventory.addServer(u"web-01"_s, u"web.example"_s);
    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> boxes = boxesShownBy([&] { window = openOn(inventory.dbPath()); });
    QVERIFY(window);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));
    QCOMPARE(treeTexts(window->form.get()), (QStringList{u"My Servers"_s, u"web-01"_s}));
}

void TestClientLibrary::aTeamInventoryIsToldWhatToInstall()
{
    const QString uri = u"postgresql://alice:%1@127.0.0.1:1/inventory"_s.arg(secret);
    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> boxes = boxesShownBy([&] { window = openOn(uri); });
    QVERIFY(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, errorBoxTitle());
    QVERIFY2(boxes.first().text.startsWith(u"[Rackmere DB] cannot connect to postgresql://…: The PostgreSQL "
                                           "client library libpq.so.5 could not be loaded (install the "
                                           "package libpq5): "_s),
             qPrintable(boxes.first().text));
    QVERIFY2(!boxes.first().text.contains(secret), qPrintable(boxes.first().text));
    // Then the program ends: no empty window that would look like an empty inventory.
    QVERIFY(window->form->startupRefused());
}

void TestClientLibrary::namesAreShownWithoutAnyValueThatMayBeSecret_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("A URI by its scheme alone")
        << u"postgresql://alice:s3cret@db/inventory?sslmode=verify-full"_s << u"postgresql://…"_s;
    QTest::newRow("A connection string without its values")
        << u"host=db password='s3 cret' dbname=inventory"_s << u"host=*** password=*** dbname=***"_s;
    QTest::newRow("A file as it is") << u"/srv/inventories/Rackmere.db"_s
                                     << u"/srv/inventories/Rackmere.db"_s;
}

void TestClientLibrary::namesAreShownWithoutAnyValueThatMayBeSecret()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(pg::redacted(name), shown);
}

QTEST_MAIN(TestClientLibrary)
#include "tst_clientlibrary.moc"
