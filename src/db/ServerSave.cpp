/*
 * Updates one server's row, deletes its service rows and inserts the given list, all within one
 * transaction that the final commit makes lasting.
 */
#include "ServerSave.h"

#include "Statements.h"

namespace db {

void saveServerWithServices(Connection &connection, Query &query, const ServerRecord &server,
                            const std::vector<ServiceRecord> &services)
{
    Transaction transaction(connection);
    connection.execute(sql::UpdateServer, {server.nickname, server.primaryDomain, server.ipv4, server.ipv6,
                                           server.operatingSystem, server.comment, server.id});
    // Must come before the inserts, or it would remove the new rows too; an empty list leaves the
    // server without services.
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
