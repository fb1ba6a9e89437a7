#pragma once

#include <QString>

namespace db {

// Creates a new, empty inventory at file: the tables of a fresh Rackmere.db and schema
// version 1. The database is built under a temporary name beside it and only then moved into
// place, refusing to replace anything, so an existing file is never overwritten and no
// half-made inventory is ever left at the path. Throws DbError naming the cause.
void createInventory(const QString &file);

} // namespace db
