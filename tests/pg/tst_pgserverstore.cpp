// What the server store on a PostgreSQL inventory does where a file has no counterpart: roles
// that may only read, passwords kept out of every message, connections that break.

#include "PgDatabase.h"

#include "db/ServerStore.h"
#include "db/Value.h"
#include "pg/Inventory.h"
#include "pg/OpenStore.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using testsupport::PgDatabase;
using testsupport::PgRole;

namespace {

const QString secret = u"Sesame-7f3c"_s;

db::ServerRecord server(qint32 id, const QString &nickname)
{
    db::ServerRecord record;
    record.id = id;
    record.nickname = nickname;
    record.fields = {u"web.example"_s, u"192.0.2.1"_s, QString(), QString(), QString()};
    record.services = {{u"ssh"_s, u"22"_s, QString()}};
    return record;
}

// What an operation ended in: "done", or the message of the error it raised.
QString outcome(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const db::DbError &error) {
        return error.message();
    }
    return u"done"_s;
}

// The nicknames of the tree, in order.
QString treeOf(db::ServerStore &store)
{
    const db::ServerNamesRead read = store.readServerNames();
    QStringList names;
    for (size_t row = 0; row < read.servers.size(); ++row)
        names << read.servers.nicknameAt(row);
    return names.join(u' ');
}

// Ends every other connection to the database, as a restart of the server would, and waits
// until they are gone.
void dropOtherConnections(const PgDatabase &db)
{
    const QString others =
        u"FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"_s;
    QCOMPARE(db.rows(u"SELECT pg_terminate_backend(pid) "_s + others), QStringList{u"t"_s});
    QTRY_COMPARE(db.rows(u"SELECT count(*) "_s + others), QStringList{u"0"_s});
}

} // namespace

class TestPgServerStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void aRoleThatMayOnlyReadIsToldSoOnEveryChange_data();
    void aRoleThatMayOnlyReadIsToldSoOnEveryChange();
    void aRoleWithTheWritersGrantsAddsSavesAndRemoves();
    void connectionFailuresNeverShowThePassword_data();
    void connectionFailuresNeverShowThePassword();
    void aConnectionEndedBetweenActionsIsMadeAgainUnseen();
    void aConnectionLostInsideAnActionFailsItWholeAndTheNextActionConnectsAgain();
    void aNulCharacterIsRefusedByEveryWriteOfTheWindow_data();
    void aNulCharacterIsRefusedByEveryWriteOfTheWindow();
};

void TestPgServerStore::init()
{
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
}

void TestPgServerStore::aRoleThatMayOnlyReadIsToldSoOnEveryChange_data()
{
    QTest::addColumn<std::function<void(db::ServerStore &)>>("change");

    QTest::newRow("A save") << std::function<void(db::ServerStore &)>(
        [](db::ServerStore &store) { store.saveServer(server(1, u"www"_s)); });
    QTest::newRow("An add") << std::function<void(db::ServerStore &)>(
        [](db::ServerStore &store) { store.addServer(server(0, u"mail"_s)); });
    QTest::newRow("A removal") << std::function<void(db::ServerStore &)>(
        [](db::ServerStore &store) { store.removeServer(1); });
    QTest::newRow("A batch") << std::function<void(db::ServerStore &)>([](db::ServerStore &store) {
        store.inTransaction(db::TransactionKind::Writes,
                            [&store] { store.insertServer(server(0, u"mail"_s)); });
    });
}

void TestPgServerStore::aRoleThatMayOnlyReadIsToldSoOnEveryChange()
{
    QFETCH(std::function<void(db::ServerStore &)>, change);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    pg::createInventory(db.uri());
    QVERIFY(pg::openStore(db.uri())->addServer(server(0, u"web"_s)));
    const PgRole testRole(db, u"reader"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    QCOMPARE(db.execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role)), QString());

    const std::unique_ptr<db::ServerStore> store = pg::openStore(db.loopbackUri(role, secret));
    QCOMPARE(treeOf(*store), u"web"_s);
    QCOMPARE(outcome([&] { change(*store); }), u"You may read this inventory but not change it."_s);
    // The connection is still of use, and nothing was changed.
    QCOMPARE(treeOf(*store), u"web"_s);
    QCOMPARE(db.rows(u"SELECT Nickname, PrimaryDomain FROM servers"_s), QStringList{u"web|web.example"_s});
    QCOMPARE(db.rows(u"SELECT count(*) FROM services"_s), QStringList{u"0"_s});
}

void TestPgServerStore::aRoleWithTheWritersGrantsAddsSavesAndRemoves()
{
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    pg::createInventory(db.uri());
    const PgRole testRole(db, u"writer"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    // The grants the README gives a team's writers (theirs and the readers'), and no more.
    for (const QString &grant :
         {u"GRANT USAGE ON SCHEMA public TO %1"_s, u"GRANT SELECT ON meta, servers, services TO %1"_s,
          u"GRANT INSERT, UPDATE, DELETE ON servers, services TO %1"_s,
          u"GRANT USAGE ON SEQUENCE servers_id_seq, services_rowid_seq TO %1"_s})
        QCOMPARE(db.execute(grant.arg(role)), QString());

    const std::unique_ptr<db::ServerStore> store = pg::openStore(db.loopbackUri(role, secret));
    QCOMPARE(outcome([&] { QVERIFY(store->addServer(server(0, u"web"_s))); }), u"done"_s);
    QCOMPARE(outcome([&] { QVERIFY(store->addServer(server(0, u"mail"_s))); }), u"done"_s);
    const db::ServerRecord shown = *store->readServer(1);
    QCOMPARE(outcome([&] { store->saveServerAsShown(server(1, u"www"_s), shown); }), u"done"_s);
    QCOMPARE(outcome([&] { store->removeServerAsShown(2, u"mail"_s, nullptr); }), u"done"_s);
    QCOMPARE(treeOf(*store), u"www"_s);
    QCOMPARE(db.rows(u"SELECT Name, Port FROM services"_s), QStringList{u"ssh|22"_s});
}

void TestPgServerStore::connectionFailuresNeverShowThePassword_data()
{
    QTest::addColumn<QString>("uri"); // {role}, {port} and {db} stand for the test's own
    QTest::addColumn<QString>("said");

    QTest::newRow("A wrong password in the user information")
        << u"postgresql://{role}:wrong-%1@127.0.0.1:{port}/{db}"_s.arg(secret)
        << u"[Rackmere DB] cannot connect to postgresql://{role}:***@127.0.0.1:{port}/{db}: "_s;
    QTest::newRow("A wrong password as a parameter")
        << u"postgresql://{role}@127.0.0.1:{port}/{db}?password=wrong-%1"_s.arg(secret)
        << u"[Rackmere DB] cannot connect to postgresql://{role}@127.0.0.1:{port}/{db}?password=***: "_s;
    QTest::newRow("The right password for a database that is not there")
        << u"postgresql://{role}:%1@127.0.0.1:{port}/{db}_gone"_s.arg(secret)
        << u"[Rackmere DB] cannot connect to postgresql://{role}:***@127.0.0.1:{port}/{db}_gone: "_s;
    QTest::newRow("The right password for a database without an inventory")
        << u"postgresql://{role}:%1@127.0.0.1:{port}/{db}"_s.arg(secret)
        << u"[Rackmere DB] relation \"meta\" does not exist"_s;
}

void TestPgServerStore::connectionFailuresNeverShowThePassword()
{
    QFETCH(QString, uri);
    QFETCH(QString, said);

    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    const PgRole testRole(db, u"user"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    const QString port = db.loopbackUri(role, {}).section(u':', 2).section(u'/', 0, 0);
    const auto filled = [&](QString text) {
        return text.replace(u"{role}"_s, role).replace(u"{port}"_s, port).replace(u"{db}"_s, db.name());
    };

    const std::unique_ptr<db::ServerStore> store = pg::openStore(filled(uri));
    const QString message = outcome([&] { store->schemaVersion(); });
    QVERIFY2(message.startsWith(filled(said)), qPrintable(message));
    QVERIFY2(!message.contains(secret), qPrintable(message));
}

void TestPgServerStore::aConnectionEndedBetweenActionsIsMadeAgainUnseen()
{
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    pg::createInventory(db.uri());
    const std::unique_ptr<db::ServerStore> store = pg::openStore(db.uri());
    QVERIFY(store->addServer(server(0, u"web"_s)));

    dropOtherConnections(db);
    QCOMPARE(outcome([&] { store->saveServer(server(1, u"www"_s)); }), u"done"_s);
    QCOMPARE(treeOf(*store), u"www"_s);
}

void TestPgServerStore::aConnectionLostInsideAnActionFailsItWholeAndTheNextActionConnectsAgain()
{
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    pg::createInventory(db.uri());
    const std::unique_ptr<db::ServerStore> store = pg::openStore(db.uri() + u"&password="_s + secret);
    QVERIFY(store->addServer(server(0, u"web"_s)));

    const QString message = outcome([&] {
        store->inTransaction(db::TransactionKind::Writes, [&] {
            store->updateServerFields(server(1, u"www"_s));
            dropOtherConnections(db);
            store->replaceServices(1, {});
        });
    });
    QVERIFY2(message.startsWith(u"[Rackmere DB] the connection to postgresql:///%1?"_s.arg(db.name())),
             qPrintable(message));
    QVERIFY2(message.contains(u"password=***"_s) && !message.contains(secret), qPrintable(message));
    QVERIFY2(message.endsWith(u"Nothing of this action was stored; the next one connects again"_s),
             qPrintable(message));
    QCOMPARE(db.rows(u"SELECT Nickname FROM servers"_s), QStringList{u"web"_s});

    QCOMPARE(treeOf(*store), u"web"_s);
    QCOMPARE(outcome([&] { store->saveServer(server(1, u"www"_s)); }), u"done"_s);
    QCOMPARE(db.rows(u"SELECT Nickname FROM servers"_s), QStringList{u"www"_s});
}

void TestPgServerStore::aNulCharacterIsRefusedByEveryWriteOfTheWindow_data()
{
    QTest::addColumn<std::function<void(db::ServerStore &)>>("write");
    QTest::addColumn<QString>("message");

    const QString nul = u"db"_s + QChar(0) + u"-primary"_s;
    QTest::newRow("An add of a nickname holding NUL")
        << std::function<void(db::ServerStore &)>(
               [=](db::ServerStore &store) { store.addServer(server(0, nul)); })
        << u"The server \"db\\0-primary\" cannot be stored: its Nickname holds a NUL character"_s;
    QTest::newRow("A save of a domain holding NUL")
        << std::function<void(db::ServerStore &)>([=](db::ServerStore &store) {
               const db::ServerRecord shown = *store.readServer(1);
               db::ServerRecord changed = shown;
               changed.fields[db::PrimaryDomain] = nul;
               store.saveServerAsShown(changed, shown);
           })
        << u"The server \"web\" cannot be stored: its PrimaryDomain holds a NUL character"_s;
    QTest::newRow("A save of a service's comment holding NUL") << std::function<void(
                                                                      db::ServerStore &)>([=](db::ServerStore
                                                                                                  &store) {
        db::ServerRecord changed = server(1, u"web"_s);
        changed.services.push_back({u"http"_s, u"80"_s, nul});
        store.saveServerAsShown(changed, server(1, u"web"_s));
    }) << u"The server \"web\" cannot be stored: the Comment of its service \"http\" holds a NUL character"_s;
}

void TestPgServerStore::aNulCharacterIsRefusedByEveryWriteOfTheWindow()
{
    QFETCH(std::function<void(db::ServerStore &)>, write);
    QFETCH(QString, message);
    PgDatabase db;
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    pg::createInventory(db.uri());
    const std::unique_ptr<db::ServerStore> store = pg::openStore(db.uri());
    QVERIFY(store->addServer(server(0, u"web"_s)));
    store->saveServer(server(1, u"web"_s));
    const QStringList before = db.rows(u"SELECT * FROM servers s JOIN services v ON v.Server = s.id"_s);
    QCOMPARE(before.size(), 1);

    const QString refused = outcome([&] { write(*store); });
    QVERIFY2(refused.startsWith(message) && refused.endsWith(u"Nothing was written."_s), qPrintable(refused));
    QCOMPARE(db.rows(u"SELECT * FROM servers s JOIN services v ON v.Server = s.id"_s), before);
}

QTEST_GUILESS_MAIN(TestPgServerStore)
#include "tst_pgserverstore.moc"
