// The server store's reads and writes, each against a fresh inventory of each kind of database
// the store can stand on. What a case leaves behind is read back through a store opened anew.

#include "HostileIds.h"
#include "PgDatabase.h"
#include "TempInventory.h"

#include "db/ServerStore.h"
#include "db/Value.h"
#include "pg/Inventory.h"
#include "pg/OpenStore.h"

#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using testsupport::PgDatabase;
using testsupport::TempInventory;

namespace {

// An empty inventory of one kind of database, on which stores are opened.
class Fixture
{
public:
    virtual ~Fixture() = default;
    virtual std::unique_ptr<db::ServerStore> open() = 0;
    // Why the fixture could not be made; empty when it was.
    virtual QString error() const { return {}; }
    // Test-side SQL straight through the database's own library; the error, empty when none.
    virtual QString exec(const QString &sql) = 0;
};

class SqliteFixture : public Fixture
{
public:
    std::unique_ptr<db::ServerStore> open() override { return pg::openStore(m_inventory.dbPath()); }
    QString exec(const QString &sql) override
    {
        m_inventory.exec(sql);
        return {};
    }

private:
    TempInventory m_inventory;
};

// A database of its own on the test server, made an inventory as rackmere-cli create makes one.
class PostgresFixture : public Fixture
{
public:
    PostgresFixture()
    {
        if (!m_database.error().isEmpty())
            return;
        try {
            pg::createInventory(m_database.uri());
        } catch (const pg::PgError &error) {
            m_error = error.message();
        }
    }
    std::unique_ptr<db::ServerStore> open() override { return pg::openStore(m_database.uri()); }
    QString error() const override { return m_database.error().isEmpty() ? m_error : m_database.error(); }
    QString exec(const QString &sql) override { return m_database.execute(sql); }

private:
    PgDatabase m_database;
    QString m_error;
};

struct Kind
{
    const char *name;
    bool needsServer;
    std::function<std::unique_ptr<Fixture>()> make;
};

// Each kind of database a case runs on.
const Kind kinds[] = {
    {"SQLite file", false, [] { return std::make_unique<SqliteFixture>(); }},
    {"PostgreSQL", true, [] { return std::make_unique<PostgresFixture>(); }},
};

// What a case does to the store, and what it gives back as text.
struct Operation
{
    std::function<QString(db::ServerStore &)> run;
};

QString shown(const db::Field &field)
{
    return field ? *field : QStringLiteral("<NULL>");
}

QString serverText(const db::ServerRecord &server)
{
    QStringList parts{QString::number(server.id), server.nickname};
    for (const db::Field &field : server.fields)
        parts << shown(field);
    QString text = parts.join(QLatin1Char('|'));
    for (const db::ServiceRecord &service : server.services)
        text += QStringLiteral(" [%1|%2|%3]")
                    .arg(shown(service.name), shown(service.port), shown(service.comment));
    return text;
}

// The whole inventory: every server in tree order with its services.
QStringList contents(db::ServerStore &store)
{
    const db::ServerNamesRead read = store.readServerNames();
    if (read.stoppedBy)
        std::rethrow_exception(read.stoppedBy);
    QStringList lines;
    for (size_t row = 0; row < read.servers.size(); ++row) {
        const std::optional<db::ServerRecord> server = store.readServer(read.servers.idAt(row));
        lines << (server ? serverText(*server) : QStringLiteral("%1 gone").arg(read.servers.idAt(row)));
    }
    return lines;
}

db::ServerRecord record(qint64 id, const QString &nickname, std::vector<db::ServiceRecord> services = {})
{
    db::ServerRecord server;
    server.id = id;
    server.nickname = nickname;
    server.fields = {nickname + QStringLiteral(".example"), QStringLiteral("192.0.2.%1").arg(id),
                     QStringLiteral("2001:db8::%1").arg(id), QStringLiteral("Debian 12"),
                     QStringLiteral("rack %1").arg(id)};
    server.services = std::move(services);
    return server;
}

// Three servers as the window adds them: ids 1 to 3, the second with two services.
void seed(db::ServerStore &store)
{
    for (const char *nickname : {"web", "alpha", "mail"}) {
        db::ServerRecord server;
        server.nickname = QString::fromLatin1(nickname);
        server.fields = {QString(), QString(), QString(), QString(), QString()};
        QVERIFY(store.addServer(server));
    }
    store.saveServer(record(2, QStringLiteral("alpha"),
                            {{QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admins")},
                             {QStringLiteral("http"), QStringLiteral("80"), QString()}}));
}

const QStringList seeded = {
    QStringLiteral("2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 [http|80|] [ssh|22|admins]"),
    QStringLiteral("3|mail|||||"),
    QStringLiteral("1|web|||||"),
};

QStringList seededWith(const QStringList &replaced)
{
    QStringList lines = seeded;
    for (const QString &line : replaced) {
        const QString id = line.section(QLatin1Char('|'), 0, 0);
        lines.erase(
            std::remove_if(lines.begin(), lines.end(),
                           [&id](const QString &l) { return l.section(QLatin1Char('|'), 0, 0) == id; }),
            lines.end());
        if (line.section(QLatin1Char('|'), 1) != QLatin1String("gone"))
            lines << line;
    }
    std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('|'), 1, 1) < b.section(QLatin1Char('|'), 1, 1);
    });
    return lines;
}

QStringList rowList(const std::function<void(const db::OnStoredRow &)> &read, int columns)
{
    QStringList rows;
    read([&](const db::StoredRow &row) {
        QStringList values;
        for (int c = 0; c < columns; ++c)
            values << (row.type(c) == db::Value::Type::Null ? QStringLiteral("<NULL>")
                                                            : row.value(c).toText(u"column"));
        rows << values.join(QLatin1Char('|'));
    });
    return rows;
}

QString rowsText(const std::function<void(const db::OnStoredRow &)> &read, int columns)
{
    return rowList(read, columns).join(QLatin1Char(' '));
}

// A read of many rows, as rowsText() takes it.
std::function<void(const db::OnStoredRow &)> rowsOf(db::ServerStore &store, db::Rows rows)
{
    return [&store, rows](const db::OnStoredRow &onRow) { store.readRows(rows, onRow); };
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestServerStore : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void everyIdIsUsedLikeAnyOther_data();
    void everyIdIsUsedLikeAnyOther();
};

void TestServerStore::operations_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("after");

    struct Case
    {
        const char *name;
        Operation operation;
        QString result;
        QStringList after;
    };
    const QString taken = QStringLiteral("taken");
    const auto add = [](const QString &nickname) {
        return Operation{[nickname](db::ServerStore &store) {
            db::ServerRecord server = record(0, nickname);
            return store.addServer(server) ? QStringLiteral("added") : QStringLiteral("taken");
        }};
    };
    const Case cases[] = {
        {"a new nickname is added with its fields and no services", add(QStringLiteral("db")),
         QStringLiteral("added"),
         seededWith({QStringLiteral("4|db|db.example|192.0.2.0|2001:db8::0|Debian 12|rack 0")})},
        {"a nickname a server carries is refused and nothing is added", add(QStringLiteral("mail")), taken,
         seeded},
        {"a nickname differing only by trailing blanks is taken, as it would be stored the same",
         add(QStringLiteral("mail  ")), taken, seeded},
        {"a nickname differing only in case is another nickname", add(QStringLiteral("Mail")),
         QStringLiteral("added"),
         seededWith({QStringLiteral("4|Mail|Mail.example|192.0.2.0|2001:db8::0|Debian 12|rack 0")})},
        {"a save replaces the server's fields and its whole service list, and no other server's",
         {[](db::ServerStore &store) {
             store.saveServer(
                 record(2, QStringLiteral("beta"),
                        {{QStringLiteral("dns"), QStringLiteral("53 "), QStringLiteral("udp\t")}}));
             return QString();
         }},
         QString(),
         seededWith(
             {QStringLiteral("2|beta|beta.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 [dns|53|udp]")})},
        {"a save without services leaves the server with none",
         {[](db::ServerStore &store) {
             store.saveServer(record(2, QStringLiteral("alpha")));
             return QString();
         }},
         QString(),
         seededWith({QStringLiteral("2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2")})},
        {"a save of a server that is gone fails and stores none of its services",
         {[](db::ServerStore &store) {
             try {
                 store.saveServer(record(9, QStringLiteral("ghost"), {{QStringLiteral("ssh"), {}, {}}}));
             } catch (const db::DbError &error) {
                 return error.message();
             }
             return QStringLiteral("saved");
         }},
         QStringLiteral("[Rackmere DB] FOREIGN KEY constraint failed"),
         seeded},
        {"services without a name come first and services of one name keep the order they were saved in",
         {[](db::ServerStore &store) {
             store.saveServer(record(3, QStringLiteral("mail"),
                                     {{QStringLiteral("smtp"), QStringLiteral("25"), QString()},
                                      {QStringLiteral("imap"), QStringLiteral("993"), QString()},
                                      {QStringLiteral("smtp"), QStringLiteral("587"), QString()},
                                      {std::nullopt, QStringLiteral("1"), std::nullopt}}));
             return rowsText([&store](const db::OnStoredRow &onRow) { store.readServiceRowsOf(3, onRow); },
                             3);
         }},
         QStringLiteral("<NULL>|1|<NULL> imap|993| smtp|25| smtp|587|"),
         seededWith({QStringLiteral("3|mail|mail.example|192.0.2.3|2001:db8::3|Debian 12|rack 3 "
                                    "[<NULL>|1|<NULL>] [imap|993|] [smtp|25|] [smtp|587|]")})},
        {"nicknames are ordered by their bytes: capitals before small letters, accents after both",
         {[](db::ServerStore &store) {
             for (const QString &nickname : {QStringLiteral("\u00e9cho"), QStringLiteral("Zulu"),
                                             QStringLiteral("zulu"), QStringLiteral("Alpha")})
                 store.addServer(record(0, nickname));
             const db::ServerNamesRead read = store.readServerNames();
             QStringList names;
             for (size_t row = 0; row < read.servers.size(); ++row)
                 names << read.servers.nicknameAt(row);
             return names.join(QLatin1Char(' '));
         }},
         QStringLiteral("Alpha Zulu alpha mail web zulu \u00e9cho"),
         seededWith({QStringLiteral("4|\u00e9cho|\u00e9cho.example|192.0.2.0|2001:db8::0|Debian 12|rack 0"),
                     QStringLiteral("5|Zulu|Zulu.example|192.0.2.0|2001:db8::0|Debian 12|rack 0"),
                     QStringLiteral("6|zulu|zulu.example|192.0.2.0|2001:db8::0|Debian 12|rack 0"),
                     QStringLiteral("7|Alpha|Alpha.example|192.0.2.0|2001:db8::0|Debian 12|rack 0")})},
        {"a batch that fails half-way stores none of its writes",
         {[](db::ServerStore &store) {
             try {
                 store.inTransaction(db::TransactionKind::Writes, [&store] {
                     store.insertServer(record(0, QStringLiteral("new"), {{QStringLiteral("ssh"), {}, {}}}));
                     store.updateServerFields(record(1, QStringLiteral("www")));
                     store.replaceServices(2, {});
                     throw std::runtime_error("stopped");
                 });
             } catch (const std::runtime_error &error) {
                 return QString::fromUtf8(error.what());
             }
             return QStringLiteral("committed");
         }},
         QStringLiteral("stopped"),
         seeded},
        {"a batch's writes are stored together, NULL kept as NULL",
         {[](db::ServerStore &store) {
             store.inTransaction(db::TransactionKind::Writes, [&store] {
                 db::ServerRecord server =
                     record(0, QStringLiteral("new"), {{QStringLiteral("ssh"), {}, {}}});
                 server.fields[db::Comment] = std::nullopt;
                 store.insertServer(server);
                 store.updateServerFields(record(1, QStringLiteral("www")));
                 store.replaceServices(2, {});
             });
             return QString();
         }},
         QString(),
         seededWith(
             {QStringLiteral("4|new|new.example|192.0.2.0|2001:db8::0|Debian 12|<NULL> [ssh|<NULL>|<NULL>]"),
              QStringLiteral("1|www|www.example|192.0.2.1|2001:db8::1|Debian 12|rack 1"),
              QStringLiteral("2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2")})},
        {"removing a server takes its services with it",
         {[](db::ServerStore &store) {
             store.removeServer(2);
             return rowsText(rowsOf(store, db::Rows::ServicesByServer), 4);
         }},
         QString(),
         seededWith({QStringLiteral("2|gone")})},
        {"removing an id no server has changes nothing",
         {[](db::ServerStore &store) {
             store.removeServer(42);
             return QString();
         }},
         QString(),
         seeded},
        {"reading an id no server has gives nothing",
         {[](db::ServerStore &store) {
             return store.readServer(42) ? QStringLiteral("found") : QStringLiteral("none");
         }},
         QStringLiteral("none"),
         seeded},
        {"the schema version is the inventory's",
         {[](db::ServerStore &store) { return QString::number(store.schemaVersion()); }},
         QStringLiteral("1"),
         seeded},
        {"the tree read in steps of one gives every server in nickname order, reads running between steps",
         {[](db::ServerStore &store) {
             const std::unique_ptr<db::ServerNamesReader> reader = store.readServerNamesInSteps();
             QStringList between;
             while (!reader->readMore(1))
                 between << store.readServer(reader->read().servers.idAt(reader->read().servers.size() - 1))
                                ->nickname;
             const db::ServerNamesRead read = reader->take();
             QStringList names;
             for (size_t row = 0; row < read.servers.size(); ++row)
                 names
                     << QStringLiteral("%1=%2").arg(read.servers.idAt(row)).arg(read.servers.nicknameAt(row));
             return names.join(QLatin1Char(' ')) + QStringLiteral(" / ") + between.join(QLatin1Char(' '));
         }},
         QStringLiteral("2=alpha 3=mail 1=web / alpha mail web"),
         seeded},
        {"the find texts carry every server's fields and every service, NULL as empty",
         {[](db::ServerStore &store) {
             QStringList rows;
             store.readMatchTexts([&rows](qint64 server, const QByteArrayView *texts, size_t count) {
                 QStringList row{QString::number(server)};
                 for (size_t t = 0; t < count; ++t)
                     row << QString::fromUtf8(texts[t]);
                 rows << row.join(QLatin1Char('|'));
             });
             rows.sort();
             return rows.join(QLatin1Char(' '));
         }},
         QStringLiteral("1|web||||| 2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 "
                        "2|http|80|||| 2|ssh|22|admins||| 3|mail|||||"),
         seeded},
        {"the reads of many rows give their columns in their order",
         {[](db::ServerStore &store) {
             store.saveServer(record(3, QStringLiteral("mail"),
                                     {{QStringLiteral("SSH "), QStringLiteral("2222"), QString()},
                                      {QStringLiteral("imap"), QStringLiteral("143"), {}}}));
             QStringList asStored = rowList(rowsOf(store, db::Rows::ServersAsStored), 7);
             asStored.sort();
             QStringList ssh = rowList(rowsOf(store, db::Rows::SshServices), 4);
             ssh.sort();
             return QStringList{
                 rowsText(rowsOf(store, db::Rows::TreeNames), 2),
                 asStored.join(QLatin1Char(' ')),
                 rowsText(rowsOf(store, db::Rows::Servers), 7),
                 rowsText(rowsOf(store, db::Rows::ServerAddresses), 4),
                 rowsText(rowsOf(store, db::Rows::ServerTargets), 5),
                 rowsText(rowsOf(store, db::Rows::ServicesByServer), 4),
                 rowsText(rowsOf(store, db::Rows::ServicesInTreeOrder), 5),
                 ssh.filter(QStringLiteral("ssh"), Qt::CaseInsensitive).join(QLatin1Char(' ')),
                 rowsText([&store](const db::OnStoredRow &onRow) { store.readServiceRowsOf(2, onRow); }, 3),
                 rowsText([&store](const db::OnStoredRow &onRow) { store.readServiceRowsOf(1, onRow); }, 3)}
                 .join(QStringLiteral(" / "));
         }},
         QStringLiteral("2|alpha 3|mail 1|web / "
                        "1|web||||| 2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 "
                        "3|mail|mail.example|192.0.2.3|2001:db8::3|Debian 12|rack 3 / "
                        "2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 "
                        "3|mail|mail.example|192.0.2.3|2001:db8::3|Debian 12|rack 3 1|web||||| / "
                        "2|alpha|192.0.2.2|2001:db8::2 3|mail|192.0.2.3|2001:db8::3 1|web|| / "
                        "2|alpha|alpha.example|192.0.2.2|2001:db8::2 "
                        "3|mail|mail.example|192.0.2.3|2001:db8::3 1|web||| / "
                        "http|80||2 ssh|22|admins|2 SSH|2222||3 imap|143|<NULL>|3 / "
                        "2|alpha|http|80| 2|alpha|ssh|22|admins 3|mail|SSH|2222| 3|mail|imap|143|<NULL> / "
                        "2|alpha|ssh|22 3|mail|SSH|2222 / "
                        "http|80| ssh|22|admins / "),
         seededWith({QStringLiteral(
             "3|mail|mail.example|192.0.2.3|2001:db8::3|Debian 12|rack 3 [SSH|2222|] [imap|143|<NULL>]")})},
        {"a read of many rows in steps gives each row once, other reads running between the steps",
         {[](db::ServerStore &store) {
             const std::unique_ptr<db::RowReader> reader = store.openRows(db::Rows::Servers);
             QStringList rows;
             const db::OnStoredRow take = [&rows](const db::StoredRow &row) {
                 rows << row.value(1).toText(u"Nickname");
             };
             while (!reader->readMore(take, 1))
                 rows << QString::number(store.readServerNames().servers.size());
             return rows.join(QLatin1Char(' ')) +
                    (reader->readMore(take, 1) ? QStringLiteral(" ended") : QString());
         }},
         QStringLiteral("alpha 3 mail 3 web 3 ended"),
         seeded},
        {"the tree's read taken a row at a time gives each server once, in tree order",
         {[](db::ServerStore &store) {
             const std::unique_ptr<db::RowReader> reader = store.openRows(db::Rows::TreeNames);
             QStringList rows;
             const db::OnStoredRow take = [&rows](const db::StoredRow &row) {
                 rows << row.value(1).toText(u"Nickname");
             };
             while (!reader->readMore(take, 1))
                 ;
             return rows.join(QLatin1Char(' '));
         }},
         QStringLiteral("alpha mail web"),
         seeded},
        {"a save between the steps of a read of many rows is stored, and the read goes on with its rows",
         {[](db::ServerStore &store) {
             const std::unique_ptr<db::RowReader> reader = store.openRows(db::Rows::Servers);
             QStringList rows;
             const db::OnStoredRow take = [&rows](const db::StoredRow &row) {
                 rows << row.value(1).toText(u"Nickname");
             };
             reader->readMore(take, 1);
             db::ServerRecord alpha =
                 record(2, QStringLiteral("alpha"), {{QStringLiteral("ssh"), QStringLiteral("22"), {}}});
             alpha.fields[db::OperatingSystem] = QStringLiteral("Debian 13");
             store.saveServer(alpha);
             while (!reader->readMore(take, 1))
                 ;
             return rows.join(QLatin1Char(' '));
         }},
         QStringLiteral("alpha mail web"),
         seededWith({QStringLiteral(
             "2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 13|rack 2 [ssh|22|<NULL>]")})},
        {"a read of many rows begun in a transaction goes on with its rows after the commit",
         {[](db::ServerStore &store) {
             std::unique_ptr<db::RowReader> reader;
             QStringList rows;
             const db::OnStoredRow take = [&rows](const db::StoredRow &row) {
                 rows << row.value(1).toText(u"Nickname");
             };
             store.inTransaction(db::TransactionKind::Writes, [&] {
                 store.insertServer(record(0, QStringLiteral("zulu")));
                 reader = store.openRows(db::Rows::TreeNames);
                 reader->readMore(take, 2);
             });
             while (!reader->readMore(take, 1))
                 ;
             return rows.join(QLatin1Char(' '));
         }},
         QStringLiteral("alpha mail web zulu"),
         seededWith({QStringLiteral("4|zulu|zulu.example|192.0.2.0|2001:db8::0|Debian 12|rack 0")})},
        {"a read of many rows given up after its first step leaves the store free to save and remove",
         {[](db::ServerStore &store) {
             {
                 const std::unique_ptr<db::RowReader> reader = store.openRows(db::Rows::ServicesByServer);
                 reader->readMore([](const db::StoredRow &) {}, 1);
             }
             store.saveServer(record(3, QStringLiteral("mail")));
             {
                 const std::unique_ptr<db::RowReader> reader = store.openRows(db::Rows::TreeNames);
                 reader->readMore([](const db::StoredRow &) {}, 1);
                 store.removeServer(1);
             }
             return QString::number(store.readServerNames().servers.size());
         }},
         QStringLiteral("2"),
         seededWith({QStringLiteral("3|mail|mail.example|192.0.2.3|2001:db8::3|Debian 12|rack 3"),
                     QStringLiteral("1|gone")})},
        {"the servers of one nickname come oldest first with their services, and none for another",
         {[](db::ServerStore &store) {
             store.inTransaction(db::TransactionKind::Writes, [&store] {
                 store.insertServer(record(0, QStringLiteral("alpha"), {{QStringLiteral("dns"), {}, {}}}));
             });
             QStringList found;
             for (const db::ServerRecord &server : store.readServersNamed(QStringLiteral("alpha")))
                 found << serverText(server);
             return found.join(QStringLiteral(" / ")) + QStringLiteral(" / ") +
                    QString::number(store.readServersNamed(QStringLiteral("Alpha")).size());
         }},
         QStringLiteral(
             "2|alpha|alpha.example|192.0.2.2|2001:db8::2|Debian 12|rack 2 [http|80|] [ssh|22|admins] / "
             "4|alpha|alpha.example|192.0.2.0|2001:db8::0|Debian 12|rack 0 [dns|<NULL>|<NULL>] / 0"),
         {seeded[0],
          QStringLiteral("4|alpha|alpha.example|192.0.2.0|2001:db8::0|Debian 12|rack 0 [dns|<NULL>|<NULL>]"),
          seeded[1], seeded[2]}},
    };
    for (int kind = 0; kind < int(std::size(kinds)); ++kind) {
        for (const Case &c : cases) {
            QTest::addRow("%s: %s", kinds[kind].name, c.name) << kind << c.operation << c.result << c.after;
        }
    }
}

void TestServerStore::operations()
{
    QFETCH(int, kind);
    QFETCH(Operation, operation);
    QFETCH(QString, result);
    QFETCH(QStringList, after);

    if (kinds[kind].needsServer && PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
    const std::unique_ptr<Fixture> fixture = kinds[kind].make();
    QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
    {
        const std::unique_ptr<db::ServerStore> store = fixture->open();
        seed(*store);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(contents(*store), seeded);
        QCOMPARE(operation.run(*store), result);
    }
    const std::unique_ptr<db::ServerStore> reopened = fixture->open();
    QCOMPARE(contents(*reopened), after);
}

void TestServerStore::everyIdIsUsedLikeAnyOther_data()
{
    testsupport::addHostileIdRows();
}

void TestServerStore::everyIdIsUsedLikeAnyOther()
{
    QFETCH(QList<qint64>, ids);

    for (const Kind &kind : kinds) {
        if (kind.needsServer && PgDatabase::serverUri().isEmpty())
            QSKIP(PgDatabase::skipReason());
        const std::unique_ptr<Fixture> fixture = kind.make();
        QVERIFY2(fixture->error().isEmpty(), qPrintable(fixture->error()));
        // A server added when the inventory's next id lies beyond 32 bits gets that id.
        constexpr qint64 nextId = 3000000001;
        QCOMPARE(fixture->exec(
                     kind.needsServer
                         ? QStringLiteral("ALTER TABLE servers ALTER COLUMN id RESTART WITH %1").arg(nextId)
                         : QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('servers', %1)")
                               .arg(nextId - 1)),
                 QString());
        const std::unique_ptr<db::ServerStore> store = fixture->open();
        store->inTransaction(db::TransactionKind::Writes, [&store] {
            QCOMPARE(store->insertServer(record(0, testsupport::hostileIdNickname(nextId),
                                                {{QStringLiteral("ssh"), QStringLiteral("22"), {}}})),
                     nextId);
        });
        QCOMPARE(fixture->exec(testsupport::insertServersWithIds(ids)), QString());
        QList<qint64> all = ids;
        all << nextId;

        // The tree, the find texts and the reads of many rows carry every id as stored.
        QList<qint64> sorted = all;
        std::sort(sorted.begin(), sorted.end(), [](qint64 a, qint64 b) {
            return testsupport::hostileIdNickname(a) < testsupport::hostileIdNickname(b);
        });
        const db::ServerNamesRead read = store->readServerNames();
        QVERIFY(!read.stoppedBy);
        QList<qint64> tree;
        for (size_t row = 0; row < read.servers.size(); ++row)
            tree << read.servers.idAt(row);
        QCOMPARE(tree, sorted);
        QList<qint64> found;
        store->readMatchTexts([&found](qint64 server, const QByteArrayView *, size_t) { found << server; });
        QList<qint64> stored;
        store->readRows(db::Rows::ServersAsStored,
                        [&stored](const db::StoredRow &row) { stored << row.toInt64(0, u"id"); });
        std::sort(all.begin(), all.end());
        std::sort(found.begin(), found.end());
        std::sort(stored.begin(), stored.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        QCOMPARE(found, all);
        QCOMPARE(stored, all);

        // Each server is read, found by its nickname, saved as the window saves it and removed as
        // the window removes it, by its id; the others stay.
        for (qint64 id : all) {
            const QString nickname = testsupport::hostileIdNickname(id);
            QCOMPARE(store->serverIdsNamed(nickname), std::vector<qint64>{id});
            QVERIFY(!store->addServer(record(0, nickname)));
            const std::optional<db::ServerRecord> shown = store->readServer(id);
            QVERIFY(shown);
            QCOMPARE(shown->id, id);
            QCOMPARE(shown->nickname, nickname);
            QCOMPARE(shown->services.size(), size_t(1));
            db::ServerRecord saved = record(id, nickname + QStringLiteral(" saved"),
                                            {{QStringLiteral("ssh"), QStringLiteral("2222"), {}}});
            store->saveServerAsShown(saved, *shown);
            QCOMPARE(serverText(*store->readServer(id)), serverText(saved));
        }
        const std::unique_ptr<db::ServerStore> reopened = fixture->open();
        QList<qint64> left = all;
        for (qint64 id : all) {
            const std::optional<db::ServerRecord> shown = reopened->readServer(id);
            QVERIFY(shown);
            reopened->removeServerAsShown(id, shown->nickname, &*shown);
            QVERIFY(!reopened->readServer(id));
            left.removeOne(id);
            QCOMPARE(reopened->readServerNames().servers.size(), size_t(left.size()));
            qsizetype services = 0;
            reopened->readRows(db::Rows::ServicesByServer,
                               [&services](const db::StoredRow &) { ++services; });
            QCOMPARE(services, left.size());
        }
    }
}

QTEST_GUILESS_MAIN(TestServerStore)

#include "tst_serverstore.moc"
