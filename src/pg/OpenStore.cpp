/*
 * Picks the backend by the form of the inventory's name; prompt goes only to the PostgreSQL store.
 */
#include "OpenStore.h"

#include "InventoryName.h"
#include "PgServerStore.h"

namespace pg {

std::unique_ptr<db::ServerStore> openStore(const QString &inventory, std::shared_ptr<PasswordPrompt> prompt)
{
    if (isPostgresUri(inventory))
        return std::make_unique<PgServerStore>(inventory, std::move(prompt));
    return db::openServerStore(inventory);
}

} // namespace pg
