#include "SqliteServerStore.h"

#include "Statements.h"

#include <QFileInfo>

#include <optional>
#include <vector>

namespace db {

namespace {

Field fieldOf(const Value &value, QStringView column)
{
    return value.isNull() ? Field() : Field(value.toText(column));
}

Param paramOf(const Field &field)
{
    return field ? Param(*field) : Param::null();
}

const QStringView serverColumns[] = {u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};

// A row of a walk, handed on as the store's rows are.
class WalkRow final : public StoredRow
{
public:
    explicit WalkRow(const Query::RawRow &row) : m_row(row) {}
    Value::Type type(int column) const override { return m_row.type(column); }
    qint64 integer(int column) const override { return m_row.integer(column); }
    QByteArrayView utf8(int column) const override { return m_row.utf8(column); }
    Value value(int column) const override { return m_row.value(column); }
    qint64 toInt64(int column, QStringView name) const override { return m_row.toInt64(column, name); }

private:
    const Query::RawRow &m_row;
};

// The statement of each read of many rows.
const char *statementOf(Rows rows)
{
    switch (rows) {
    case Rows::TreeNames:
        return sql::SelectServerNames;
    case Rows::ServersAsStored:
        return sql::SelectAllServersAsStored;
    case Rows::Servers:
        return sql::SelectAllServers;
    case Rows::ServerAddresses:
        return sql::SelectServerAddresses;
    case Rows::ServerTargets:
        return sql::SelectServerTargets;
    case Rows::MatchTexts:
        return sql::SelectMatchTexts;
    case Rows::ServicesByServer:
        return sql::SelectAllServicesByServer;
    case Rows::ServicesInTreeOrder:
        return sql::SelectServicesInTreeOrder;
    case Rows::SshServices:
        break;
    }
    return sql::SelectSshServices;
}

// A read through a query of its own, whose statement stays prepared on the connection for the
// next read of the same rows.
class SqliteRowReader final : public RowReader
{
public:
    SqliteRowReader(Connection &connection, const char *sql) : m_query(connection) { m_query.setSql(sql); }

    bool readMore(const OnStoredRow &onRow, size_t maxRows) override
    {
        if (m_ended)
            return true;
        // A read that threw is over: the query has closed, and would start again.
        m_ended = true;
        m_ended = m_query.forSomeRows([&onRow](const Query::RawRow &row) { onRow(WalkRow(row)); }, maxRows);
        return m_ended;
    }

private:
    Query m_query;
    bool m_ended = false;
};

// What a program sharing the file runs before its first statement.
std::vector<const char *> setupOf(FileUse use)
{
    switch (use) {
    case FileUse::Window:
        return {};
    case FileUse::Shared:
        return {sql::UseNormalLocking, sql::UseDefaultCacheSize};
    case FileUse::SharedReading:
        break;
    }
    return {sql::UseNormalLocking, sql::UseDefaultCacheSize};
}

} // namespace

Connection::Access connectionAccess(const QString &file, FileUse use)
{
    // A journal left by a program that stopped in the middle of a write must be rolled back
    // before anyone can read the file, which takes a connection that may write.
    return use == FileUse::SharedReading && QFileInfo(file + QStringLiteral("-journal")).size() == 0
               ? Connection::Access::ReadOnly
               : Connection::Access::ReadWrite;
}

SqliteServerStore::SqliteServerStore(const QString &file, FileUse use)
    : m_ownConnection(std::make_unique<Connection>(file, connectionAccess(file, use))),
      m_connection(*m_ownConnection), m_setup(setupOf(use)), m_query(m_connection)
{
    // A writer sharing the file waits a few seconds for another writer's lock: another import's
    // commit takes a moment, while the window holds the file until it closes.
    if (use == FileUse::Shared)
        m_ownConnection->waitForLocks(5000);
}

SqliteServerStore::SqliteServerStore(Connection &connection) : m_connection(connection), m_query(connection)
{
}

SqliteServerStore::~SqliteServerStore() = default;

Connection &SqliteServerStore::connection()
{
    while (!m_setup.empty()) {
        m_connection.execute(m_setup.front());
        m_setup.erase(m_setup.begin());
    }
    return m_connection;
}

qint32 SqliteServerStore::schemaVersion()
{
    return connection().executeScalar(sql::SelectSchemaVersion);
}

std::unique_ptr<RowReader> SqliteServerStore::openRows(Rows rows)
{
    return std::make_unique<SqliteRowReader>(connection(), statementOf(rows));
}

void SqliteServerStore::readServiceRowsOf(qint64 server, const OnStoredRow &onRow)
{
    Query query(connection());
    query.setSql(sql::SelectServicesOfServer);
    query.setParam("id", server);
    query.forSomeRows([&onRow](const Query::RawRow &row) { onRow(WalkRow(row)); }, Query::AllRows);
}

std::optional<ServerRecord> SqliteServerStore::readServer(qint64 id)
{
    connection();
    m_query.setSql(sql::SelectServerById);
    m_query.setParam("id", id);
    m_query.open();
    if (m_query.eof()) {
        m_query.close();
        return std::nullopt;
    }
    ServerRecord server;
    server.id = id;
    server.nickname = m_query.field(u"Nickname").textOrEmpty(u"Nickname");
    for (int f = 0; f < ServerFieldCount; ++f)
        server.fields[size_t(f)] = fieldOf(m_query.field(serverColumns[f]), serverColumns[f]);
    m_query.close();

    m_query.setSql(sql::SelectServicesOfServer);
    m_query.setParam("id", id);
    m_query.open();
    const int name = m_query.columnIndex(u"Name");
    const int port = m_query.columnIndex(u"Port");
    const int comment = m_query.columnIndex(u"Comment");
    server.services.reserve(size_t(m_query.rowCount()));
    for (; !m_query.eof(); m_query.next()) {
        server.services.push_back({fieldOf(m_query.fieldAt(name), u"Name"),
                                   fieldOf(m_query.fieldAt(port), u"Port"),
                                   fieldOf(m_query.fieldAt(comment), u"Comment")});
    }
    m_query.close();
    return server;
}

std::vector<qint64> SqliteServerStore::serverIdsNamed(const QString &nickname)
{
    Query query(connection());
    query.setSql(sql::SelectServerIdsByNickname);
    query.setParam("name", nickname);
    std::vector<qint64> ids;
    query.forSomeRows([&ids](const Query::RawRow &row) { ids.push_back(row.toInt64(0, u"id")); },
                      Query::AllRows);
    return ids;
}

bool SqliteServerStore::addServer(const ServerRecord &server)
{
    // Whether a server carries the nickname, whatever its id: zero and negative ids are ids too.
    if (!serverIdsNamed(server.nickname).empty())
        return false;
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    m_connection.execute(sql::InsertServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment)});
    return true;
}

void SqliteServerStore::saveServer(const ServerRecord &server)
{
    Transaction transaction(connection());
    updateServerFields(server);
    replaceServices(server.id, server.services);
    transaction.commit();
}

void SqliteServerStore::removeServer(qint64 id)
{
    connection().execute(sql::DeleteServerById, {QString::number(id)});
}

void SqliteServerStore::inTransaction(TransactionKind kind, const std::function<void()> &work)
{
    // A file is written by one connection at a time: a batch's writes never interleave with
    // another's, and work runs once. A batch of writes waits for another writer's lock first.
    Transaction transaction(connection(), kind == TransactionKind::Writes ? Transaction::Start::Immediate
                                                                          : Transaction::Start::Deferred);
    work();
    transaction.commit();
}

qint64 SqliteServerStore::insertServer(const ServerRecord &server)
{
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    connection().execute(sql::InsertServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment)});
    const qint64 id = m_connection.lastInsertedId();
    insertServices(id, server.services);
    return id;
}

void SqliteServerStore::updateServerFields(const ServerRecord &server)
{
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    connection().execute(sql::UpdateServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment), server.id});
}

void SqliteServerStore::replaceServices(qint64 server, const std::vector<ServiceRecord> &services)
{
    connection().execute(sql::DeleteServicesOfServer, {server});
    insertServices(server, services);
}

void SqliteServerStore::insertServices(qint64 server, const std::vector<ServiceRecord> &services)
{
    for (const ServiceRecord &service : services)
        m_connection.execute(sql::InsertService, {paramOf(service.name), paramOf(service.port),
                                                  paramOf(service.comment), server});
}

std::unique_ptr<ServerStore> openServerStore(const QString &file, FileUse use)
{
    return std::make_unique<SqliteServerStore>(file, use);
}

} // namespace db
