#include "ServerStore.h"

#include "Statements.h"

namespace db {

std::optional<ServerRecord> readServer(Query &query, qint32 id)
{
    query.setSql(sql::SelectServerById);
    query.setParam("id", id);
    query.open();
    if (query.eof()) {
        query.close();
        return std::nullopt;
    }
    const auto column = [&query](QStringView name) { return query.field(name).textOrEmpty(name); };
    ServerRecord server;
    server.id = id;
    server.nickname = column(u"Nickname");
    server.primaryDomain = column(u"PrimaryDomain");
    server.ipv4 = column(u"IPv4");
    server.ipv6 = column(u"IPv6");
    server.operatingSystem = column(u"OperatingSystem");
    server.comment = column(u"Comment");
    query.close();
    return server;
}

std::vector<ServiceRecord> readServices(Query &query, qint32 id)
{
    query.setSql(sql::SelectServicesOfServer);
    query.setParam("id", id);
    query.open();
    const int name = query.columnIndex(u"Name");
    const int port = query.columnIndex(u"Port");
    const int comment = query.columnIndex(u"Comment");
    std::vector<ServiceRecord> services;
    services.reserve(size_t(query.rowCount()));
    for (; !query.eof(); query.next()) {
        services.push_back({query.fieldAt(name).textOrEmpty(u"Name"),
                            query.fieldAt(port).textOrEmpty(u"Port"),
                            query.fieldAt(comment).textOrEmpty(u"Comment")});
    }
    query.close();
    return services;
}

std::vector<MatchText> readMatchTexts(Query &query)
{
    query.setSql(sql::SelectMatchTexts);
    query.open();
    const int server = query.columnIndex(u"Server");
    const int text = query.columnIndex(u"Text");
    std::vector<MatchText> texts;
    texts.reserve(size_t(query.rowCount()));
    // The texts are shared with the query's rows, not copied.
    for (; !query.eof(); query.next())
        texts.push_back({query.fieldAt(server).toInt32(u"Server"), query.fieldAt(text).textOrEmpty(u"Text")});
    query.close();
    return texts;
}

void openServerNames(Query &query, int &idColumn, int &nicknameColumn)
{
    query.setSql(sql::SelectServerNames);
    query.open();
    idColumn = query.columnIndex(u"id");
    nicknameColumn = query.columnIndex(u"Nickname");
}

void saveServerWithServices(Connection &connection, Query &query, const ServerRecord &server,
                            const std::vector<ServiceRecord> &services)
{
    Transaction transaction(connection);
    connection.execute(sql::UpdateServer, {server.nickname, server.primaryDomain, server.ipv4, server.ipv6,
                                           server.operatingSystem, server.comment, server.id});
    connection.execute(sql::DeleteServicesOfServer, {server.id});
    for (const ServiceRecord &service : services) {
        query.setSql(sql::InsertService);
        query.setParam("name", service.name);
        query.setParam("port", service.port);
        query.setParam("comment", service.comment);
        query.setParam("server", server.id);
        query.execute();
    }
    transaction.commit();
}

} // namespace db
