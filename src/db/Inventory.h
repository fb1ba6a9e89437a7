#pragma once

#include <QString>

namespace db {

// Creates a new, empty inventory at file: the tables of a fresh Rackmere.db and schema
// version 1. The database is built under a temporary name beside it and only then moved into
// place, refusing to replace anything, so an existing file is never overwritten and no
// half-made inventory is ever left at the path. Throws DbError naming the cause.
void createInventory(const QString &file);

class Connection;

// Whether an index hands the servers over in the tree's order. A file is sound without one, but
// the window then sorts every server before it can show the first.
bool hasNicknameIndex(Connection &connection);
// The same of the inventory at file, read as a program sharing it reads.
bool hasNicknameIndex(const QString &file);

enum class Optimized
{
    IndexAdded,
    IndexKept,
    // An index of the nickname index's name is on something else: nothing was changed.
    IndexNameTaken,
};

// Adds the nickname index where none serves and refreshes the query planner's statistics, in
// one transaction. The window never changes the schema; the tool and the launcher call this.
// The inventory at file is shared as a program sharing it with the window writes.
Optimized optimizeInventory(const QString &file);

} // namespace db
