#include "Entries.h"

#include "db/Statements.h"

#include "core/Text.h"

#include <array>
#include <cmath>
#include <optional>

namespace tool {

namespace {

using RawRow = db::Query::RawRow;
using Type = db::Value::Type;

Field fieldOf(const db::Value &value, QStringView column)
{
    return value.isNull() ? Field() : Field(value.toText(column));
}

const QStringView serverColumns[] = {u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};

ServerEntry serverOfRow(const db::Query &query, const int (&columns)[ServerFieldCount], int nicknameColumn)
{
    ServerEntry server;
    server.nickname = query.fieldAt(nicknameColumn).toText(u"Nickname");
    for (int f = 0; f < ServerFieldCount; ++f)
        server.fields[size_t(f)] = fieldOf(query.fieldAt(columns[f]), serverColumns[f]);
    return server;
}

ServiceEntry serviceOfRow(const db::Query &query, int name, int port, int comment)
{
    return {fieldOf(query.fieldAt(name), u"Name"), fieldOf(query.fieldAt(port), u"Port"),
            fieldOf(query.fieldAt(comment), u"Comment")};
}

// A column as the query layer reads it: NULL stays NULL, a number becomes its text, a text
// loses its trailing blanks; binary data throws, naming the column.
Field fieldOf(const RawRow &row, int index, QStringView column)
{
    switch (row.type(index)) {
    case Type::Null:
        return {};
    case Type::Integer:
        return QString::number(row.integer(index));
    case Type::Real:
    case Type::Text: {
        // Blanks are single bytes in UTF-8: they go before the text is decoded.
        QByteArrayView bytes = row.utf8(index);
        while (!bytes.isEmpty() && db::isBlankChar(QChar(char16_t(quint8(bytes.back())))))
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }
    case Type::Blob:
        break;
    }
    return row.value(index).toText(column); // throws the conversion error
}

// A server's id as stored, for a message.
QString idTextOf(const RawRow &row, int index)
{
    switch (row.type(index)) {
    case Type::Null:
        return QStringLiteral("NULL");
    case Type::Blob:
        return QStringLiteral("binary data");
    case Type::Integer:
        return QString::number(row.integer(index));
    case Type::Real:
    case Type::Text:
        break;
    }
    return QString::fromUtf8(row.utf8(index));
}

// The id of a server whose services are read with it: they are matched by it, so an id that
// is no whole number (a file made elsewhere may hold one) would give one server another's
// services.
qint64 serverIdOf(const RawRow &row, int index)
{
    bool ok = false;
    qint64 id = 0;
    switch (row.type(index)) {
    case Type::Integer:
        return row.integer(index);
    case Type::Text:
        id = row.utf8(index).toLongLong(&ok);
        break;
    case Type::Real: {
        const double real = row.utf8(index).toDouble(&ok);
        ok = ok && std::trunc(real) == real && std::abs(real) < 9.0e18;
        id = ok ? qint64(real) : 0;
        break;
    }
    case Type::Null:
    case Type::Blob:
        break;
    }
    if (!ok) {
        const QString shown = row.type(index) == Type::Text ? QStringLiteral("'%1'").arg(idTextOf(row, index))
                                                            : idTextOf(row, index);
        throw db::ConversionError(
            QStringLiteral("The column id holds %1, which is not a valid integer").arg(shown));
    }
    return id;
}

// The services of the servers in the tree's order, taken as their servers come: a statement
// in the same order as the servers', one row ahead.
class ServiceWalk
{
public:
    ServiceWalk(db::Connection &connection, const char *sql) : m_query(connection)
    {
        m_query.setSql(sql);
        takeNext();
    }

    // Appends the services of the server with this id, the next of those that have any.
    void takeFor(qint64 server, std::vector<ServiceEntry> &services)
    {
        while (m_pending && m_pendingServer == server) {
            services.push_back(std::move(m_pendingService));
            takeNext();
        }
    }

private:
    void takeNext()
    {
        m_pending = false;
        if (m_ended)
            return;
        m_ended = m_query.forSomeRows(
            [this](const RawRow &row) {
                if (m_columns[0] < 0)
                    m_columns = {m_query.columnIndex(u"id"), m_query.columnIndex(u"Name"),
                                 m_query.columnIndex(u"Port"), m_query.columnIndex(u"Comment"),
                                 m_query.columnIndex(u"Nickname")};
                try {
                    m_pendingServer = serverIdOf(row, m_columns[0]);
                    m_pendingService = {fieldOf(row, m_columns[1], u"Name"),
                                        fieldOf(row, m_columns[2], u"Port"),
                                        fieldOf(row, m_columns[3], u"Comment")};
                } catch (const db::ConversionError &error) {
                    rethrowNamingServer(error, row, m_columns[0], m_columns[4]);
                }
                m_pending = true;
            },
            1);
    }

    db::Query m_query;
    std::array<int, 5> m_columns{-1, -1, -1, -1, -1};
    bool m_pending = false;
    bool m_ended = false;
    qint64 m_pendingServer = 0;
    ServiceEntry m_pendingService;
};

// What a ServerParts reads: the statement of the servers, the fields it holds and the statement
// of their services, if any.
struct Reading
{
    const char *servers;
    std::vector<ServerField> fields;
    const char *services;
};

Reading readingOf(ServerParts parts)
{
    switch (parts) {
    case ServerParts::Fields:
        return {db::sql::SelectAllServers, {PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment}, nullptr};
    case ServerParts::Services:
        return {nullptr, {}, db::sql::SelectServicesInTreeOrder};
    case ServerParts::Everything:
        break;
    }
    return {db::sql::SelectAllServers,
            {PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment},
            db::sql::SelectServicesInTreeOrder};
}

// The servers that have services, each with its nickname and services, from the services'
// statement alone.
void readServiceGroups(db::Connection &connection, const OnServer &onServer)
{
    db::Query query(connection);
    query.setSql(db::sql::SelectServicesInTreeOrder);
    std::array<int, 5> columns{-1, -1, -1, -1, -1};
    std::optional<qint64> current;
    ServerEntry server;
    query.forSomeRows(
        [&](const RawRow &row) {
            if (columns[0] < 0)
                columns = {query.columnIndex(u"id"), query.columnIndex(u"Nickname"),
                           query.columnIndex(u"Name"), query.columnIndex(u"Port"),
                           query.columnIndex(u"Comment")};
            ServiceEntry service;
            qint64 id = 0;
            bool next = false;
            QString nickname;
            try {
                id = serverIdOf(row, columns[0]);
                next = current != id;
                if (next)
                    nickname = nicknameOf(row, columns[1]);
                service = {fieldOf(row, columns[2], u"Name"), fieldOf(row, columns[3], u"Port"),
                           fieldOf(row, columns[4], u"Comment")};
            } catch (const db::ConversionError &error) {
                rethrowNamingServer(error, row, columns[0], columns[1]);
            }
            if (next) {
                if (current)
                    onServer(server);
                current = id;
                server.nickname = std::move(nickname);
                server.services.clear();
            }
            server.services.push_back(std::move(service));
        },
        db::Query::AllRows);
    if (current)
        onServer(server);
}

} // namespace

QString nicknameOf(const db::Query::RawRow &row, int index)
{
    const Field nickname = fieldOf(row, index, u"Nickname");
    return nickname ? *nickname : db::Value().toText(u"Nickname"); // NULL throws
}

void rethrowNamingServer(const db::ConversionError &error, const db::Query::RawRow &row, int id, int nickname)
{
    const Type type = row.type(nickname);
    const QString where = type == Type::Null || type == Type::Blob
                              ? QStringLiteral("in the server with id %1").arg(idTextOf(row, id))
                              : QStringLiteral("in the server \"%1\" (id %2)")
                                    .arg(nicknameOf(row, nickname), idTextOf(row, id));
    throw db::ConversionError(QString::fromUtf8(error.what()) + QStringLiteral(", ") + where);
}

ServerSource sourceOf(const std::vector<ServerEntry> &servers)
{
    return [&servers](const OnServer &onServer) {
        for (const ServerEntry &server : servers)
            onServer(server);
    };
}

void readServers(db::Connection &connection, ServerParts parts, const OnServer &onServer)
{
    if (parts == ServerParts::Services) {
        readServiceGroups(connection, onServer);
        return;
    }
    const Reading reading = readingOf(parts);
    std::optional<ServiceWalk> services;
    if (reading.services)
        services.emplace(connection, reading.services);
    db::Query query(connection);
    query.setSql(reading.servers);
    std::vector<int> columns;
    ServerEntry server;
    query.forSomeRows(
        [&](const RawRow &row) {
            if (columns.empty()) {
                columns = {query.columnIndex(u"id"), query.columnIndex(u"Nickname")};
                for (ServerField f : reading.fields)
                    columns.push_back(query.columnIndex(serverColumns[f]));
            }
            qint64 id = 0;
            try {
                server.nickname = nicknameOf(row, columns[1]);
                for (size_t i = 0; i < reading.fields.size(); ++i)
                    server.fields[reading.fields[i]] =
                        fieldOf(row, columns[i + 2], serverColumns[reading.fields[i]]);
                if (services)
                    id = serverIdOf(row, columns[0]);
            } catch (const db::ConversionError &error) {
                rethrowNamingServer(error, row, columns[0], columns[1]);
            }
            if (services) {
                server.services.clear();
                services->takeFor(id, server.services);
            }
            onServer(server);
        },
        db::Query::AllRows);
}

std::vector<ServerEntry> readServersNamed(db::Connection &connection, const QString &nickname)
{
    db::Transaction snapshot(connection);
    db::Query ids(connection);
    ids.setSql(db::sql::SelectServerIdsByNickname);
    ids.setParam("name", nickname);
    ids.open();
    std::vector<qint32> found;
    for (; !ids.eof(); ids.next())
        found.push_back(ids.field(u"id").toInt32(u"id"));
    ids.close();

    std::vector<ServerEntry> servers;
    for (qint32 id : found) {
        if (std::optional<ServerEntry> server = readServer(connection, id))
            servers.push_back(std::move(*server));
    }
    return servers;
}

std::optional<ServerEntry> readServer(db::Connection &connection, qint32 id)
{
    db::Query query(connection);
    query.setSql(db::sql::SelectServerById);
    query.setParam("id", id);
    query.open();
    if (query.eof())
        return std::nullopt;
    int columns[ServerFieldCount];
    for (int f = 0; f < ServerFieldCount; ++f)
        columns[f] = query.columnIndex(serverColumns[f]);
    ServerEntry server = serverOfRow(query, columns, query.columnIndex(u"Nickname"));
    query.close();

    query.setSql(db::sql::SelectServicesOfServer);
    query.setParam("id", id);
    query.open();
    const int name = query.columnIndex(u"Name");
    const int port = query.columnIndex(u"Port");
    const int comment = query.columnIndex(u"Comment");
    for (; !query.eof(); query.next())
        server.services.push_back(serviceOfRow(query, name, port, comment));
    query.close();
    return server;
}

} // namespace tool
