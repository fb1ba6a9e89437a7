#pragma once

#include "db/ServerStore.h"

#include <QString>

#include <memory>

namespace pg {

class PasswordPrompt;

// The store of the inventory a name stands for: a PostgreSQL connection URI opens the database
// it names, anything else is the path of a SQLite file. Nothing is opened before the store's
// first read or write. A password a server wants is asked through prompt (or the default
// prompt, when it is null).
std::unique_ptr<db::ServerStore> openStore(const QString &inventory,
                                           std::shared_ptr<PasswordPrompt> prompt = {});

} // namespace pg
