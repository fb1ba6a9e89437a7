#pragma once

#include "db/ServerStore.h"

#include <QString>

#include <memory>

namespace pg {

// The store of the inventory a name stands for: a PostgreSQL connection URI opens the database
// it names, anything else is the path of a SQLite file. Nothing is opened before the store's
// first read or write.
std::unique_ptr<db::ServerStore> openStore(const QString &inventory);

} // namespace pg
