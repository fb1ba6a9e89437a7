#include "SqliteServerStore.h"

#include "Statements.h"

#include <array>
#include <optional>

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

// The tree's read through a query of its own, which stays the reader's until the read ends.
class SqliteServerNamesReader : public ServerNamesReader
{
public:
    SqliteServerNamesReader(Connection &connection, const ServerNameList *previous) : m_query(connection)
    {
        m_query.setSql(sql::SelectServerNames);
        if (previous)
            m_read.servers.reserveLike(*previous);
    }

    bool readMore(size_t maxRows) override
    {
        return m_query.forSomeRows(
            [&](const Query::RawRow &row) {
                // The rows after one that cannot be read are still stepped through, so that a
                // failure of the database further on is reported as such, with nothing shown.
                if (m_read.stoppedBy)
                    return;
                if (m_idColumn < 0) {
                    m_idColumn = m_query.columnIndex(u"id");
                    m_nicknameColumn = m_query.columnIndex(u"Nickname");
                }
                try {
                    const qint32 id = row.toInt32(m_idColumn, u"id");
                    if (row.type(m_nicknameColumn) == Value::Type::Text)
                        m_read.servers.appendUtf8(id, row.utf8(m_nicknameColumn));
                    else
                        m_read.servers.append(id, row.value(m_nicknameColumn).toText(u"Nickname"));
                } catch (const ConversionError &) {
                    m_read.stoppedBy = std::current_exception();
                }
            },
            maxRows);
    }

private:
    Query m_query;
    int m_idColumn = -1;
    int m_nicknameColumn = -1;
};

// A row of a walk, handed on as the store's rows are.
class WalkRow final : public StoredRow
{
public:
    explicit WalkRow(const Query::RawRow &row) : m_row(row) {}
    Value::Type type(int column) const override { return m_row.type(column); }
    qint64 integer(int column) const override { return m_row.integer(column); }
    QByteArrayView utf8(int column) const override { return m_row.utf8(column); }
    Value value(int column) const override { return m_row.value(column); }
    qint32 toInt32(int column, QStringView name) const override { return m_row.toInt32(column, name); }

private:
    const Query::RawRow &m_row;
};

// Walks a statement whose columns stand in the order the store's reads name them, in a query
// of its own: reads may run inside one another, and the statement stays prepared on the
// connection for the next.
void walk(Connection &connection, const char *sql, const OnStoredRow &onRow, std::optional<qint32> id = {})
{
    Query query(connection);
    query.setSql(sql);
    if (id)
        query.setParam("id", *id);
    query.forSomeRows([&onRow](const Query::RawRow &row) { onRow(WalkRow(row)); }, Query::AllRows);
}

} // namespace

SqliteServerStore::SqliteServerStore(const QString &file)
    : m_ownConnection(std::make_unique<Connection>(file)), m_connection(*m_ownConnection),
      m_query(m_connection)
{
}

SqliteServerStore::SqliteServerStore(Connection &connection) : m_connection(connection), m_query(connection)
{
}

SqliteServerStore::~SqliteServerStore() = default;

qint32 SqliteServerStore::schemaVersion()
{
    return m_connection.executeScalar(sql::SelectSchemaVersion);
}

std::unique_ptr<ServerNamesReader> SqliteServerStore::readServerNamesInSteps(const ServerNameList *previous)
{
    return std::make_unique<SqliteServerNamesReader>(m_connection, previous);
}

std::optional<ServerRecord> SqliteServerStore::readServer(qint32 id)
{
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

void SqliteServerStore::readMatchTexts(const MatchTextsRow &onRow)
{
    m_query.setSql(sql::SelectMatchTexts);
    std::optional<int> serverColumn;
    constexpr size_t columns = 6;
    std::array<QByteArrayView, columns> texts;
    std::array<int, columns> textColumns{};
    // Read as it comes: the finder keeps the texts folded in a form of its own.
    m_query.forSomeRows(
        [&](const Query::RawRow &row) {
            if (!serverColumn) {
                serverColumn = m_query.columnIndex(u"Server");
                for (size_t c = 0, column = 0; c < columns; ++column) {
                    if (int(column) != *serverColumn)
                        textColumns[c++] = int(column);
                }
            }
            const qint32 server = row.toInt32(*serverColumn, u"Server");
            for (size_t c = 0; c < columns; ++c) {
                texts[c] = row.type(textColumns[c]) == Value::Type::Null ? QByteArrayView()
                                                                         : row.utf8(textColumns[c]);
            }
            onRow(server, texts.data(), columns);
        },
        Query::AllRows);
}

void SqliteServerStore::readServerRowsAsStored(const OnStoredRow &onRow)
{
    walk(m_connection, sql::SelectAllServersAsStored, onRow);
}

void SqliteServerStore::readServerRowsInTreeOrder(const OnStoredRow &onRow)
{
    walk(m_connection, sql::SelectAllServers, onRow);
}

void SqliteServerStore::readTreeRows(const OnStoredRow &onRow)
{
    walk(m_connection, sql::SelectServerNames, onRow);
}

void SqliteServerStore::readServiceRowsByServer(const OnStoredRow &onRow)
{
    walk(m_connection, sql::SelectAllServicesByServer, onRow);
}

void SqliteServerStore::readServiceRowsOf(qint32 server, const OnStoredRow &onRow)
{
    walk(m_connection, sql::SelectServicesOfServer, onRow, server);
}

bool SqliteServerStore::addServer(const ServerRecord &server)
{
    if (m_connection.executeScalar(sql::SelectServerIdByNickname, {server.nickname}) > 0)
        return false;
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    m_connection.execute(sql::InsertServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment)});
    return true;
}

void SqliteServerStore::saveServer(const ServerRecord &server)
{
    Transaction transaction(m_connection);
    updateServerFields(server);
    replaceServices(server.id, server.services);
    transaction.commit();
}

void SqliteServerStore::removeServer(qint32 id)
{
    m_connection.execute(sql::DeleteServerById, {QString::number(id)});
}

void SqliteServerStore::inTransaction(const std::function<void()> &work)
{
    Transaction transaction(m_connection);
    work();
    transaction.commit();
}

qint32 SqliteServerStore::insertServer(const ServerRecord &server)
{
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    m_connection.execute(sql::InsertServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment)});
    const qint32 id = m_connection.lastInsertedId();
    insertServices(id, server.services);
    return id;
}

void SqliteServerStore::updateServerFields(const ServerRecord &server)
{
    const auto field = [&server](ServerField f) { return paramOf(server.fields[f]); };
    m_connection.execute(sql::UpdateServer, {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                             field(OperatingSystem), field(Comment), server.id});
}

void SqliteServerStore::replaceServices(qint32 server, const std::vector<ServiceRecord> &services)
{
    m_connection.execute(sql::DeleteServicesOfServer, {server});
    insertServices(server, services);
}

void SqliteServerStore::insertServices(qint32 server, const std::vector<ServiceRecord> &services)
{
    for (const ServiceRecord &service : services)
        m_connection.execute(sql::InsertService, {paramOf(service.name), paramOf(service.port),
                                                  paramOf(service.comment), server});
}

std::unique_ptr<ServerStore> openServerStore(const QString &file)
{
    return std::make_unique<SqliteServerStore>(file);
}

} // namespace db
