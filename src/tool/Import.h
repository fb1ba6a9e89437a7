#pragma once

#include "export/Formats.h"

#include "db/ServerStore.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tool {

// What to do with a record whose nickname is already in the inventory.
enum class ExistingServers
{
    Refuse, // an error
    Update, // its fields and (what the format carries of) its services replaced
    Skip,
};

struct ImportAction
{
    enum Kind
    {
        Add,
        Update,
        Skip
    };
    Kind kind;
    QString nickname;
    // For an update: the columns whose stored value changes, and how many of the stored
    // services go and how many come (those the file gives again as stored are neither).
    QStringList changedFields;
    int servicesRemoved = 0;
    int servicesAdded = 0;
};

struct ImportOutcome
{
    // Empty when the import was (or, on a dry run, would be) done.
    QStringList problems;
    std::vector<ImportAction> actions;
};

// Checks every record (a nickname is required and not blank) and matches it against the
// inventory (exact match, as the add dialog tests it), then, unless dryRun or a problem was
// found, adds and updates them all in one transaction. Records may repeat a nickname, as the
// window allows, when they are added; a nickname that is in the inventory already and
// repeated in the file, or held by several stored servers, cannot be updated: which record
// or which server is meant is not clear. An update keeps the fields the record does not
// give, and the services when it gives none. Texts follow the window's rule: trailing
// blanks are dropped when stored. A problem leaves the inventory as it was; a database
// failure throws DbError and leaves it as it was too.
ImportOutcome importRecords(db::ServerStore &store, const std::vector<ImportRecord> &records,
                            ExistingServers existing, bool dryRun);

// The problems of the records themselves, without the inventory.
QStringList checkRecords(const std::vector<ImportRecord> &records);

} // namespace tool
