#include "Entries.h"

#include "db/Statements.h"

#include <QHash>

namespace tool {

namespace {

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

} // namespace

std::vector<ServerEntry> readInventory(db::Connection &connection)
{
    // A read transaction: servers and services come from the same moment even while
    // another program writes between the two reads.
    db::Transaction snapshot(connection);
    db::Query query(connection);

    query.setSql(db::sql::SelectAllServers);
    query.open();
    std::vector<ServerEntry> servers;
    servers.reserve(size_t(query.rowCount()));
    QHash<qint32, size_t> indexOfId;
    indexOfId.reserve(query.rowCount());
    {
        const int idColumn = query.columnIndex(u"id");
        const int nicknameColumn = query.columnIndex(u"Nickname");
        int columns[ServerFieldCount];
        for (int f = 0; f < ServerFieldCount; ++f)
            columns[f] = query.columnIndex(serverColumns[f]);
        for (; !query.eof(); query.next()) {
            indexOfId.insert(query.fieldAt(idColumn).toInt32(u"id"), servers.size());
            servers.push_back(serverOfRow(query, columns, nicknameColumn));
        }
    }
    query.close();

    // One pass over the services, each handed to its server; a row naming no server (a file
    // without the foreign key) belongs to nothing that is exported.
    query.setSql(db::sql::SelectAllServicesByServer);
    query.open();
    const int serverColumn = query.columnIndex(u"Server");
    const int name = query.columnIndex(u"Name");
    const int port = query.columnIndex(u"Port");
    const int comment = query.columnIndex(u"Comment");
    for (; !query.eof(); query.next()) {
        const auto found = indexOfId.constFind(query.fieldAt(serverColumn).toInt32(u"Server"));
        if (found != indexOfId.constEnd())
            servers[*found].services.push_back(serviceOfRow(query, name, port, comment));
    }
    query.close();
    return servers;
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
    db::Query query(connection);
    for (qint32 id : found) {
        query.setSql(db::sql::SelectServerById);
        query.setParam("id", id);
        query.open();
        if (query.eof())
            continue;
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
        servers.push_back(std::move(server));
    }
    return servers;
}

} // namespace tool
