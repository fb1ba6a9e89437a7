#pragma once

#include "Database.h"
#include "ServerStore.h"

#include <QString>

#include <memory>
#include <vector>

namespace db {

// The store of a SQLite inventory. Its reads keep their prepared statements on the connection,
// so that the next read of the same kind prepares nothing.
class SqliteServerStore : public ServerStore
{
public:
    // Over a connection of its own to file, opened at the first read or write.
    explicit SqliteServerStore(const QString &file, FileUse use = FileUse::Window);
    // Over the caller's connection, which outlives the store.
    explicit SqliteServerStore(Connection &connection);
    ~SqliteServerStore() override;

    qint32 schemaVersion() override;
    std::unique_ptr<RowReader> openRows(Rows rows) override;
    void readServiceRowsOf(qint64 server, const OnStoredRow &onRow) override;
    std::optional<ServerRecord> readServer(qint64 id) override;
    std::vector<qint64> serverIdsNamed(const QString &nickname) override;
    bool addServer(const ServerRecord &server) override;
    void saveServer(const ServerRecord &server) override;
    void removeServer(qint64 id) override;
    void inTransaction(TransactionKind kind, const std::function<void()> &work) override;
    qint64 insertServer(const ServerRecord &server) override;
    void updateServerFields(const ServerRecord &server) override;
    void replaceServices(qint64 server, const std::vector<ServiceRecord> &services) override;

private:
    // The connection, set up for the file's use before its first statement.
    Connection &connection();
    void insertServices(qint64 server, const std::vector<ServiceRecord> &services);

    std::unique_ptr<Connection> m_ownConnection;
    Connection &m_connection;
    std::vector<const char *> m_setup;
    Query m_query;
};

// How a connection to the inventory at file opens for a use.
Connection::Access connectionAccess(const QString &file, FileUse use);

} // namespace db
