#pragma once

#include "Database.h"
#include "ServerStore.h"

#include <QString>

#include <memory>

namespace db {

// The store of a SQLite inventory. Its reads keep their prepared statements on the connection,
// so that the next read of the same kind prepares nothing.
class SqliteServerStore : public ServerStore
{
public:
    // Over a connection of its own to file, opened at the first read or write.
    explicit SqliteServerStore(const QString &file);
    // Over the caller's connection, which outlives the store.
    explicit SqliteServerStore(Connection &connection);
    ~SqliteServerStore() override;

    qint32 schemaVersion() override;
    std::unique_ptr<ServerNamesReader>
    readServerNamesInSteps(const ServerNameList *previous = nullptr) override;
    std::optional<ServerRecord> readServer(qint32 id) override;
    void readMatchTexts(const MatchTextsRow &onRow) override;
    void readServerRowsAsStored(const OnStoredRow &onRow) override;
    void readServerRowsInTreeOrder(const OnStoredRow &onRow) override;
    void readTreeRows(const OnStoredRow &onRow) override;
    void readServiceRowsByServer(const OnStoredRow &onRow) override;
    void readServiceRowsOf(qint32 server, const OnStoredRow &onRow) override;
    bool addServer(const ServerRecord &server) override;
    void saveServer(const ServerRecord &server) override;
    void removeServer(qint32 id) override;
    void inTransaction(const std::function<void()> &work) override;
    qint32 insertServer(const ServerRecord &server) override;
    void updateServerFields(const ServerRecord &server) override;
    void replaceServices(qint32 server, const std::vector<ServiceRecord> &services) override;

private:
    void insertServices(qint32 server, const std::vector<ServiceRecord> &services);

    std::unique_ptr<Connection> m_ownConnection;
    Connection &m_connection;
    Query m_query;
};

} // namespace db
