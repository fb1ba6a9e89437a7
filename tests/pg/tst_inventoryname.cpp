// Telling a PostgreSQL URI from a file, and the name as messages show it: without a password,
// wherever libpq would read one.

#include "pg/InventoryName.h"

#include <QTest>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace {

// This test links no libpq of its own: it is in the process only when the program loaded it.
bool libpqLoaded()
{
    void *const handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

class TestInventoryName : public QObject
{
    Q_OBJECT

private slots:
    // First: once loaded, libpq stays.
    void aFileIsToldWithoutLoadingLibpq();
    void namesAndHowTheyAreShown_data();
    void namesAndHowTheyAreShown();
};

void TestInventoryName::aFileIsToldWithoutLoadingLibpq()
{
    QVERIFY(!libpqLoaded());
    for (const QString &file :
         {u"Rackmere.db"_s, u"/home/alice/My Servers/Rackmere.db"_s, u"postgresql:/Rackmere.db"_s,
          u"/srv/a=b/Rackmere.db"_s, u"x = y z"_s, QString()}) {
        QVERIFY(!pg::isPostgresUri(file));
        QCOMPARE(pg::redacted(file), file);
        QVERIFY2(!libpqLoaded(), qPrintable(file));
    }
    // A URI may need it, and the check above would see it.
    QCOMPARE(pg::redacted(u"postgresql://alice:s3cret@db/inventory"_s),
             u"postgresql://alice:***@db/inventory"_s);
    QVERIFY(libpqLoaded());
}

void TestInventoryName::namesAndHowTheyAreShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isUri");
    QTest::addColumn<QString>("shown");

    QTest::newRow("A file is no URI and is shown as it is") << u"Rackmere.db"_s << false << u"Rackmere.db"_s;
    QTest::newRow("A folder named after the scheme is a file")
        << u"postgresql:/Rackmere.db"_s << false << u"postgresql:/Rackmere.db"_s;
    QTest::newRow("A file named like a key=value string is no URI") << u"host=db"_s << false << u"host=db"_s;
    QTest::newRow("A URI without a password is shown as it is")
        << u"postgresql://alice@db.example:5432/inventory"_s << true
        << u"postgresql://alice@db.example:5432/inventory"_s;
    QTest::newRow("The short scheme is a URI too")
        << u"postgres://db/inventory"_s << true << u"postgres://db/inventory"_s;
    QTest::newRow("The password of the user information is hidden")
        << u"postgresql://alice:s3cret@db.example:5432/inventory"_s << true
        << u"postgresql://alice:***@db.example:5432/inventory"_s;
    QTest::newRow("A password with an encoded @ and colon is hidden whole")
        << u"postgresql://alice:s3cret%40x:y@db/inventory"_s << true
        << u"postgresql://alice:***@db/inventory"_s;
    QTest::newRow("The password parameter is hidden, the others kept")
        << u"postgresql://db/inventory?sslmode=verify-full&password=s3cret&application_name=x"_s << true
        << u"postgresql://db/inventory?sslmode=verify-full&password=***&application_name=x"_s;
    QTest::newRow("A parameter name libpq decodes is hidden too")
        << u"postgresql://db/inventory?pass%77ord=s3cret"_s << true
        << u"postgresql://db/inventory?pass%77ord=***"_s;
    QTest::newRow("The client key's password is hidden")
        << u"postgresql://db/inventory?sslpassword=s3cret"_s << true
        << u"postgresql://db/inventory?sslpassword=***"_s;
    QTest::newRow("Several hosts with passwords in both places")
        << u"postgresql://bob:s3cret@h1:5432,h2:5433/inventory?target_session_attrs=read-write&password=s3cret"_s
        << true
        << u"postgresql://bob:***@h1:5432,h2:5433/inventory?target_session_attrs=read-write&password=***"_s;
    QTest::newRow("A socket folder in the parameters is kept")
        << u"postgresql:///inventory?host=/run/postgresql&password=s3cret"_s << true
        << u"postgresql:///inventory?host=/run/postgresql&password=***"_s;
    QTest::newRow("A password holding a raw slash, which libpq reads as a port and a path, is hidden whole")
        << u"postgresql://alice:pa/ss@db/inventory"_s << true << u"postgresql://alice:***@db/inventory"_s;
    QTest::newRow("A password holding raw at signs is hidden up to the last one")
        << u"postgresql://alice:p@ss@word@db/inventory?sslmode=require"_s << true
        << u"postgresql://alice:***@db/inventory?sslmode=require"_s;
    QTest::newRow("A password parameter holding a raw ampersand is hidden whole")
        << u"postgresql://db/inventory?password=pa&ss&sslmode=require"_s << true
        << u"postgresql://db/inventory?password=***&sslmode=require"_s;
    QTest::newRow("A URI libpq refuses is shown without its password all the same")
        << u"postgresql://alice:s3cret@db:notaport/inventory"_s << true
        << u"postgresql://alice:***@db:notaport/inventory"_s;
    QTest::newRow("A key=value password is hidden") << u"host=db dbname=inventory password=s3cret"_s << false
                                                    << u"host=db dbname=inventory password=***"_s;
    QTest::newRow("A quoted key=value password with spaces and an escaped quote is hidden whole")
        << uR"(host=db password = 's3cret it\'s' user=bob)"_s << false
        << u"host=db password = *** user=bob"_s;
    QTest::newRow("An unquoted key=value password with an escaped space is hidden whole")
        << uR"(password=s3cret\ x host=db)"_s << false << u"password=*** host=db"_s;
    QTest::newRow("A key=value string without a password is shown as it is")
        << u"host=db  dbname='team inventory'"_s << false << u"host=db  dbname='team inventory'"_s;
}

void TestInventoryName::namesAndHowTheyAreShown()
{
    QFETCH(QString, name);
    QFETCH(bool, isUri);
    QFETCH(QString, shown);
    QCOMPARE(pg::isPostgresUri(name), isUri);
    QCOMPARE(pg::redacted(name), shown);
}

QTEST_GUILESS_MAIN(TestInventoryName)
#include "tst_inventoryname.moc"
