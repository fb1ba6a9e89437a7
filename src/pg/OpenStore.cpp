#include "OpenStore.h"

#include "InventoryName.h"
#include "PgServerStore.h"

namespace pg {

std::unique_ptr<db::ServerStore> openStore(const QString &inventory)
{
    if (isPostgresUri(inventory))
        return std::make_unique<PgServerStore>(inventory);
    return db::openServerStore(inventory);
}

} // namespace pg
