#include "Import.h"

#include "db/ServerStore.h"
#include "db/Statements.h"
#include "db/Text.h"

#include <QHash>
#include <exception>

namespace tool {

namespace {

// The nickname as the database will hold it.
QString storedNickname(const QString &nickname)
{
    return db::trimTrailingBlanks(nickname);
}

void insertServices(db::Connection &connection, qint32 serverId, const std::vector<ServiceEntry> &services)
{
    for (const ServiceEntry &service : services)
        connection.execute(db::sql::InsertService, {fieldParam(service.name), fieldParam(service.port),
                                                    fieldParam(service.comment), serverId});
}

} // namespace

QStringList checkRecords(const std::vector<ImportRecord> &records)
{
    QStringList problems;
    QHash<QString, const ImportRecord *> seen;
    seen.reserve(qsizetype(records.size()));
    for (const ImportRecord &record : records) {
        const QString &nickname = record.server.nickname;
        if (db::isBlank(nickname)) {
            problems << QStringLiteral("%1: the nickname is blank").arg(record.where);
            continue;
        }
        const QString key = storedNickname(nickname);
        const auto first = seen.constFind(key);
        if (first != seen.constEnd()) {
            problems << QStringLiteral("%1: the nickname \"%2\" is already used by %3")
                            .arg(record.where, key, (*first)->where);
            continue;
        }
        seen.insert(key, &record);
    }
    return problems;
}

ImportOutcome importRecords(db::Connection &connection, const std::vector<ImportRecord> &records,
                            ExistingServers existing, bool dryRun)
{
    ImportOutcome outcome;
    outcome.problems = checkRecords(records);

    // Read and written in one transaction: what was checked is what is changed.
    db::Transaction transaction(connection);
    QHash<QString, std::vector<qint32>> idsOf;
    {
        db::Query names(connection);
        db::ServerNamesRead read = db::readServerNames(names);
        if (read.stoppedBy)
            std::rethrow_exception(read.stoppedBy);
        idsOf.reserve(qsizetype(read.servers.size()));
        for (size_t row = 0; row < read.servers.size(); ++row)
            idsOf[read.servers.nicknameAt(row)].push_back(read.servers.idAt(row));
    }

    std::vector<qint32> targetIds(records.size(), 0);
    outcome.actions.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ImportRecord &record = records[i];
        const QString nickname = storedNickname(record.server.nickname);
        const auto found = idsOf.constFind(nickname);
        if (found == idsOf.constEnd()) {
            outcome.actions.push_back({ImportAction::Add, nickname});
            continue;
        }
        switch (existing) {
        case ExistingServers::Refuse:
            outcome.problems << QStringLiteral("%1: a server named \"%2\" is already in the inventory "
                                               "(--update replaces it, --skip-existing leaves it)")
                                    .arg(record.where, nickname);
            break;
        case ExistingServers::Skip:
            outcome.actions.push_back({ImportAction::Skip, nickname});
            break;
        case ExistingServers::Update:
            if (found->size() > 1) {
                outcome.problems << QStringLiteral("%1: the inventory holds %2 servers named \"%3\"; "
                                                   "it is not clear which one to update")
                                        .arg(record.where)
                                        .arg(found->size())
                                        .arg(nickname);
                break;
            }
            targetIds[i] = found->front();
            outcome.actions.push_back({ImportAction::Update, nickname});
            break;
        }
    }
    if (!outcome.problems.isEmpty()) {
        outcome.actions.clear();
        return outcome;
    }
    if (dryRun)
        return outcome;

    const QString emptyText = QStringLiteral("");
    for (size_t i = 0; i < records.size(); ++i) {
        const ServerEntry &server = records[i].server;
        const ImportAction::Kind kind = outcome.actions[i].kind;
        if (kind == ImportAction::Skip)
            continue;
        // A format without the server's fields (the services list) adds servers with empty
        // fields, as the add dialog would.
        const auto field = [&](ServerField f) {
            return records[i].hasFields ? fieldParam(server.fields[f]) : db::Param(emptyText);
        };
        qint32 id = targetIds[i];
        if (kind == ImportAction::Add) {
            id = connection.executeScalar(db::sql::InsertServerReturningId,
                                          {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                           field(OperatingSystem), field(Comment)});
        } else if (records[i].hasFields) {
            connection.execute(db::sql::UpdateServer,
                               {server.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
                                field(OperatingSystem), field(Comment), id});
        }
        if (records[i].hasServices) {
            if (kind == ImportAction::Update)
                connection.execute(db::sql::DeleteServicesOfServer, {id});
            insertServices(connection, id, server.services);
        }
    }
    transaction.commit();
    return outcome;
}

} // namespace tool
