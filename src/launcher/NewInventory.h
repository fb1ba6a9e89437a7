#pragma once

#include <QString>

namespace db {

// Creates a new, empty inventory in file with the schema of data/schema.sql, version 1. It is
// built beside file and linked into place, so a file that exists is never replaced.
// Throws db::DbError with the reason when it cannot.
void createInventory(const QString &file);

} // namespace db
