#pragma once

#include <QString>
#include <QStringList>

namespace db {

struct CheckReport
{
    // One line a check: "integrity: ok", "foreign keys: …", "schema version: …", and the
    // nickname index, which only warns.
    QStringList lines;
    bool passed = true;
};

// The integrity, the foreign keys and the schema version (1) of the inventory at file, read as a
// program sharing it reads. A check that cannot run because the file is no database or is
// damaged counts as failed; a file held by another program throws the DbError (isBusy()).
CheckReport checkInventory(const QString &file);

} // namespace db
