#pragma once

#include "Database.h"
#include "Records.h"

#include <vector>

namespace db {

// Stores a server's fields and replaces its whole service list, all in one transaction:
// if any statement fails, nothing of this save is kept and the error goes on up.
// The services are inserted through the given reusable query.
void saveServerWithServices(Connection &connection, Query &query, const ServerRecord &server,
                            const std::vector<ServiceRecord> &services);

} // namespace db
