#pragma once

#include "Formats.h"

#include "db/Database.h"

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
};

struct ImportOutcome
{
    // Empty when the import was (or, on a dry run, would be) done.
    QStringList problems;
    std::vector<ImportAction> actions;
};

// Checks every record against the others (a nickname is required and not blank; no nickname
// twice) and against the inventory (exact match, as the add dialog tests it), then, unless
// dryRun or a problem was found, adds and updates them all in one transaction. Texts follow
// the window's rule: trailing blanks are dropped when stored. A problem leaves the inventory
// as it was; a database failure throws DbError and leaves it as it was too.
ImportOutcome importRecords(db::Connection &connection, const std::vector<ImportRecord> &records,
                            ExistingServers existing, bool dryRun);

// The problems of the records among themselves, without the inventory.
QStringList checkRecords(const std::vector<ImportRecord> &records);

} // namespace tool
