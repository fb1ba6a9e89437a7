/*
 * Matches parsed records against the stored inventory by nickname, then either reports problems or
 * adds and updates servers. importRecords() checks the records once, then runs matchAndStore() in
 * one transaction that may be repeated. matchAndStore() works in passes: it picks an action or a
 * problem for each record, merges each update over what is stored, and writes last. With no
 * problems, the actions, the target ids and the records share one index, and the later passes rely
 * on that. A problem or a dry run ends the work before the first write.
 */
#include "Import.h"

#include "core/Text.h"
#include "db/ServerStore.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <iterator>

namespace tool {

namespace {

// The nickname as the database will hold it.
QString storedNickname(const QString &nickname)
{
    return db::trimTrailingBlanks(nickname);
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
    // An absent field stays absent; trimming applies to a text that is there.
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
            // Stored services are compared as they are, given ones as they will be once stored, so
            // a trailing blank in the file alone does not count as a change.
            if (trim)
                keys.push_back(
                    {storedField(service.name), storedField(service.port), storedField(service.comment)});
            else
                keys.push_back({service.name, service.port, service.comment});
        }
        // std::set_intersection() below needs both lists sorted by the same order.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    const std::vector<Key> before = keysOf(stored, false);
    const std::vector<Key> after = keysOf(given, true);
    std::vector<Key> kept;
    // Duplicates are matched one for one. With ssh 22 and twice http 80 stored, and http 80 and
    // https 443 given, one http 80 is kept, so 3 - 1 = 2 services go and 2 - 1 = 1 comes.
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(kept));
    action.servicesRemoved = int(before.size() - kept.size());
    action.servicesAdded = int(after.size() - kept.size());
}

void matchAndStore(db::ServerStore &store, const std::vector<ImportRecord> &records, ExistingServers existing,
                   bool dryRun, ImportOutcome &outcome);

} // namespace

QStringList checkRecords(const std::vector<ImportRecord> &records)
{
    QStringList problems;
    // Goes through all the records, so that one run reports every blank nickname.
    for (const ImportRecord &record : records) {
        if (db::isBlank(record.server.nickname))
            problems << QStringLiteral("%1: the nickname is blank").arg(record.where);
    }
    return problems;
}

ImportOutcome importRecords(db::ServerStore &store, const std::vector<ImportRecord> &records,
                            ExistingServers existing, bool dryRun)
{
    const QStringList problems = checkRecords(records);
    ImportOutcome outcome;
    // Read and written in one transaction: what was checked is what is changed. It may run again
    // when it met another writer, each time from the records alone.
    store.inTransaction(dryRun ? db::TransactionKind::Reads : db::TransactionKind::Writes, [&] {
        // A repeated run must not see what the one before left: leftover actions would shift the
        // indexes and leftover problems would stop the import.
        outcome = ImportOutcome();
        // These depend on the records alone, so they are found once, outside the transaction.
        // Matching still runs after them and can add more problems to the same list.
        outcome.problems = problems;
        matchAndStore(store, records, existing, dryRun, outcome);
    });
    return outcome;
}

namespace {

void matchAndStore(db::ServerStore &store, const std::vector<ImportRecord> &records, ExistingServers existing,
                   bool dryRun, ImportOutcome &outcome)
{
    // Stored servers may share a nickname, so each one maps to a list of ids.
    QHash<QString, std::vector<qint64>> idsOf;
    {
        // A failed read comes back in stoppedBy. It is thrown on here, because a partial list
        // would make servers that are stored look new and have them added a second time.
        db::ServerNamesRead read = store.readServerNames();
        if (read.stoppedBy)
            std::rethrow_exception(read.stoppedBy);
        idsOf.reserve(qsizetype(read.servers.size()));
        for (size_t row = 0; row < read.servers.size(); ++row)
            idsOf[read.servers.nicknameAt(row)].push_back(read.servers.idAt(row));
    }

    // Stays 0 for a record that is not an update; the later passes use an id just where the action
    // is Update.
    std::vector<qint64> targetIds(records.size(), 0);
    // The first record of each nickname that is in the inventory already.
    QHash<QString, const ImportRecord *> firstOf;
    outcome.actions.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ImportRecord &record = records[i];
        // Looked up trimmed, so that a name given with trailing blanks finds the server stored
        // without them.
        const QString nickname = storedNickname(record.server.nickname);
        const auto found = idsOf.constFind(nickname);
        if (found == idsOf.constEnd()) {
            // idsOf is not extended with this name, so a second record with the same new nickname
            // becomes an addition too.
            outcome.actions.push_back(actionOf(ImportAction::Add, nickname));
            continue;
        }
        if (existing == ExistingServers::Refuse) {
            outcome.problems << QStringLiteral("%1: a server named \"%2\" is already in the inventory "
                                               "(--update replaces it, --skip-existing leaves it)")
                                    .arg(record.where, nickname);
            continue;
        }
        // Tested ahead of Skip, so a repeated nickname that is in the inventory is a problem under
        // Skip as well as under Update.
        const auto first = firstOf.constFind(nickname);
        if (first != firstOf.constEnd()) {
            outcome.problems << QStringLiteral("%1: the nickname \"%2\" is in the inventory and given by %3 "
                                               "as well; it is not clear which record is meant")
                                    .arg(record.where, nickname, (*first)->where);
            continue;
        }
        // Entered before the tests below, so that later repeats are all reported against the first
        // record. The pointer holds because the records are not changed during the import.
        firstOf.insert(nickname, &record);
        // Skipping needs no single target, so it comes before the test for several servers of that
        // name.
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
    // One problem cancels the whole import. A record that got a problem in this pass has no
    // action, so the list may be shorter than the records and its indexes of no use.
    if (!outcome.problems.isEmpty()) {
        outcome.actions.clear();
        return;
    }

    // An update keeps what the record does not give: its fields are merged over the stored ones.
    // Made only for an update: an import into an empty inventory need not touch a record's worth
    // of memory per server.
    std::vector<ServerEntry> updated;
    for (size_t i = 0; i < records.size(); ++i) {
        if (outcome.actions[i].kind != ImportAction::Update)
            continue;
        // Sized once for all the records, so that updated[i] belongs to records[i].
        if (updated.empty())
            updated.resize(records.size());
        std::optional<ServerEntry> stored = store.readServer(targetIds[i]);
        // An exception here leaves the transaction's function, which ends the import before any
        // write.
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
            // A field the record does not give keeps the stored value copied above; a field given
            // as null replaces it.
            if (!record.hasFields || !record.fieldsGiven.test(size_t(f)))
                continue;
            // Trimmed before comparing: "Debian " over a stored "Debian" is no change.
            now = storedField(record.server.fields[size_t(f)]);
            // Entry 0 of the column names is the nickname, so field f is at f + 1.
            if (now != was)
                action.changedFields << serverColumnNames[f + 1];
        }
        if (record.hasServices)
            countServiceChanges(stored->services, record.server.services, action);
    }
    // Both reads and counts are finished here, so a dry run reports the same actions and changes
    // as a real one would.
    if (dryRun)
        return;

    const QString emptyText = QStringLiteral("");
    // The additions go to the store together, in the records' order, after the updates.
    std::vector<const ServerEntry *> additions;
    // A deque, because adding at its end leaves the earlier elements where they are. The pointers
    // in additions would dangle if a growing vector moved them.
    std::deque<ServerEntry> madeUp;
    for (size_t i = 0; i < records.size(); ++i) {
        const ImportRecord &record = records[i];
        const ImportAction::Kind kind = outcome.actions[i].kind;
        if (kind == ImportAction::Add) {
            // A format without the server's fields (the services list) adds servers with empty
            // fields, as the add dialog would.
            if (record.hasFields && (record.hasServices || record.server.services.empty())) {
                // The record's own entry can be stored as it stands, without a copy: nothing in it
                // needs to be left out.
                additions.push_back(&record.server);
            } else {
                // Built from just the parts the record carries, so services that it holds but does
                // not declare are not stored.
                ServerEntry &added = madeUp.emplace_back();
                added.nickname = record.server.nickname;
                if (record.hasFields)
                    added.fields = record.server.fields;
                else
                    added.fields.fill(emptyText);
                if (record.hasServices)
                    added.services = record.server.services;
                additions.push_back(&added);
            }
        } else if (kind == ImportAction::Update) {
            // Fields that all equal the stored ones are not written. The services are handled
            // separately below, whatever the fields did.
            if (!outcome.actions[i].changedFields.isEmpty()) {
                ServerEntry &merged = updated[i];
                merged.id = targetIds[i];
                store.updateServerFields(merged);
            }
            // Depends on hasServices and not on the counts, so a given list is passed on even when
            // it is empty or the same as the stored one.
            if (record.hasServices)
                store.replaceServices(targetIds[i], record.server.services);
        }
    }
    store.insertServers(additions);
}

} // namespace

} // namespace tool
