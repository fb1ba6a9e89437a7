#include "Import.h"

#include "core/Text.h"
#include "db/ServerStore.h"
#include "db/SqliteServerStore.h"
#include "db/Statements.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>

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

ImportAction actionOf(ImportAction::Kind kind, const QString &nickname)
{
    ImportAction action;
    action.kind = kind;
    action.nickname = nickname;
    return action;
}

// A field as the database will hold it.
Field storedField(const Field &field)
{
    return field ? Field(db::trimTrailingBlanks(*field)) : Field();
}

// How many stored services an update removes and how many it adds: a service given again
// exactly as stored (name, port and comment) is neither.
void countServiceChanges(const std::vector<ServiceEntry> &stored, const std::vector<ServiceEntry> &given,
                         ImportAction &action)
{
    using Key = std::array<Field, 3>;
    const auto keysOf = [](const std::vector<ServiceEntry> &services, bool trim) {
        std::vector<Key> keys;
        keys.reserve(services.size());
        for (const ServiceEntry &service : services) {
            if (trim)
                keys.push_back(
                    {storedField(service.name), storedField(service.port), storedField(service.comment)});
            else
                keys.push_back({service.name, service.port, service.comment});
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const std::vector<Key> before = keysOf(stored, false);
    const std::vector<Key> after = keysOf(given, true);
    std::vector<Key> kept;
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(kept));
    action.servicesRemoved = int(before.size() - kept.size());
    action.servicesAdded = int(after.size() - kept.size());
}

} // namespace

QStringList checkRecords(const std::vector<ImportRecord> &records)
{
    QStringList problems;
    for (const ImportRecord &record : records) {
        if (db::isBlank(record.server.nickname))
            problems << QStringLiteral("%1: the nickname is blank").arg(record.where);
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
        db::ServerNamesRead read = db::SqliteServerStore(connection).readServerNames();
        if (read.stoppedBy)
            std::rethrow_exception(read.stoppedBy);
        idsOf.reserve(qsizetype(read.servers.size()));
        for (size_t row = 0; row < read.servers.size(); ++row)
            idsOf[read.servers.nicknameAt(row)].push_back(read.servers.idAt(row));
    }

    std::vector<qint32> targetIds(records.size(), 0);
    // The first record of each nickname that is in the inventory already.
    QHash<QString, const ImportRecord *> firstOf;
    outcome.actions.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ImportRecord &record = records[i];
        const QString nickname = storedNickname(record.server.nickname);
        const auto found = idsOf.constFind(nickname);
        if (found == idsOf.constEnd()) {
            outcome.actions.push_back(actionOf(ImportAction::Add, nickname));
            continue;
        }
        if (existing == ExistingServers::Refuse) {
            outcome.problems << QStringLiteral("%1: a server named \"%2\" is already in the inventory "
                                               "(--update replaces it, --skip-existing leaves it)")
                                    .arg(record.where, nickname);
            continue;
        }
        const auto first = firstOf.constFind(nickname);
        if (first != firstOf.constEnd()) {
            outcome.problems << QStringLiteral("%1: the nickname \"%2\" is in the inventory and given by %3 "
                                               "as well; it is not clear which record is meant")
                                    .arg(record.where, nickname, (*first)->where);
            continue;
        }
        firstOf.insert(nickname, &record);
        if (existing == ExistingServers::Skip) {
            outcome.actions.push_back(actionOf(ImportAction::Skip, nickname));
            continue;
        }
        if (found->size() > 1) {
            outcome.problems << QStringLiteral("%1: the inventory holds %2 servers named \"%3\"; "
                                               "it is not clear which one to update")
                                    .arg(record.where)
                                    .arg(found->size())
                                    .arg(nickname);
            continue;
        }
        targetIds[i] = found->front();
        outcome.actions.push_back(actionOf(ImportAction::Update, nickname));
    }
    if (!outcome.problems.isEmpty()) {
        outcome.actions.clear();
        return outcome;
    }

    // An update keeps what the record does not give: its fields are merged over the stored ones.
    // Made only for an update: an import into an empty inventory need not touch a record's worth
    // of memory per server.
    std::vector<ServerEntry> updated;
    for (size_t i = 0; i < records.size(); ++i) {
        if (outcome.actions[i].kind != ImportAction::Update)
            continue;
        if (updated.empty())
            updated.resize(records.size());
        std::optional<ServerEntry> stored = readServer(connection, targetIds[i]);
        if (!stored)
            throw db::DbError(QStringLiteral("the server \"%1\" went away during the import")
                                  .arg(outcome.actions[i].nickname));
        const ImportRecord &record = records[i];
        ImportAction &action = outcome.actions[i];
        ServerEntry &merged = updated[i];
        merged.nickname = record.server.nickname;
        for (int f = 0; f < ServerFieldCount; ++f) {
            const Field &was = stored->fields[size_t(f)];
            Field &now = merged.fields[size_t(f)];
            now = was;
            if (!record.hasFields || !record.fieldsGiven.test(size_t(f)))
                continue;
            now = storedField(record.server.fields[size_t(f)]);
            if (now != was)
                action.changedFields << serverColumnNames[f + 1];
        }
        if (record.hasServices)
            countServiceChanges(stored->services, record.server.services, action);
    }
    if (dryRun)
        return outcome;

    const QString emptyText = QStringLiteral("");
    for (size_t i = 0; i < records.size(); ++i) {
        const ServerEntry &server = records[i].server;
        const ImportAction::Kind kind = outcome.actions[i].kind;
        if (kind == ImportAction::Skip)
            continue;
        qint32 id = targetIds[i];
        if (kind == ImportAction::Add) {
            // A format without the server's fields (the services list) adds servers with empty
            // fields, as the add dialog would.
            const auto field = [&](ServerField f) {
                return records[i].hasFields ? fieldParam(server.fields[f]) : db::Param(emptyText);
            };
            connection.execute(db::sql::InsertServer, {server.nickname, field(PrimaryDomain), field(IPv4),
                                                       field(IPv6), field(OperatingSystem), field(Comment)});
            id = connection.lastInsertedId();
        } else if (!outcome.actions[i].changedFields.isEmpty()) {
            const ServerEntry &merged = updated[i];
            const auto field = [&](ServerField f) { return fieldParam(merged.fields[f]); };
            connection.execute(db::sql::UpdateServer,
                               {merged.nickname, field(PrimaryDomain), field(IPv4), field(IPv6),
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
