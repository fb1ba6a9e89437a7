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

} // namespace tool
