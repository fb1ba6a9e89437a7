#pragma once

#include "db/Database.h"

#include <QStringList>

namespace tool {

struct CheckReport
{
    // One line a check: "integrity: ok", "foreign keys: …", "schema version: …", and the
    // nickname index, which only warns.
    QStringList lines;
    bool passed = true;
};

// The file's integrity, its foreign keys and its schema version (1). A check that cannot run
// because the file is no database or is damaged counts as failed; a file held by another
// program throws the DbError (isBusy()).
CheckReport checkInventory(db::Connection &connection);

// Whether an index hands the servers over in the tree's order. A file is sound without one, but
// the window then sorts every server before it can show the first.
bool hasNicknameIndex(db::Connection &connection);

enum class Optimized
{
    IndexAdded,
    IndexKept,
    // An index of the nickname index's name is on something else: nothing was changed.
    IndexNameTaken,
};

// Adds the nickname index where none serves and refreshes the query planner's statistics, in
// one transaction.
Optimized optimizeInventory(db::Connection &connection);

} // namespace tool
