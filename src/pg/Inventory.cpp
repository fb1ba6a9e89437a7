#include "Inventory.h"

#include "SchemaSql.h"

namespace pg {

NamesTaken::NamesTaken(const QString &schema, const QStringList &names)
    : PgError(QStringLiteral("the schema %1 holds %2 already").arg(schema, names.join(QStringLiteral(", ")))),
      m_schema(schema), m_names(names)
{
}

namespace {

// SQLSTATEs of a name that is taken: a table, index or sequence; a type, trigger or the like;
// a function; a row of the catalogue written by a create running at the same time.
bool isNameTaken(const QString &sqlState)
{
    return sqlState == QLatin1String("42P07") || sqlState == QLatin1String("42710") ||
           sqlState == QLatin1String("42723") || sqlState == QLatin1String("23505");
}

} // namespace

void createInventory(const QString &uri)
{
    Connection connection(uri);
    connection.execute("BEGIN");
    const QString schema = connection.column("SELECT current_schema()").value(0);
    if (schema.isNull())
        throw PgError(QStringLiteral("no schema of the search path (%1) exists in this database; make the "
                                     "schema first (CREATE SCHEMA)")
                          .arg(connection.column("SHOW search_path").value(0)));
    // The tables and the trigger's function first; the names that only come with them
    // (indexes, sequences) when those alone are in the way.
    QStringList taken = connection.column(
        "SELECT name FROM ("
        "SELECT relname AS name, 1 AS kind FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
        "AND relname IN ('meta', 'servers', 'services') "
        "UNION ALL SELECT proname || '()', 2 FROM pg_proc WHERE pronamespace = "
        "current_schema()::regnamespace "
        "AND proname = 'rackmere_inventory_changed') names ORDER BY kind, name");
    if (taken.isEmpty())
        taken = connection.column(
            "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace "
            "AND relname IN ('servers_by_nickname', 'services_by_server', 'servers_pkey', 'services_pkey', "
            "'servers_id_seq', 'services_rowid_seq') ORDER BY 1");
    if (!taken.isEmpty())
        throw NamesTaken(schema, taken);
    try {
        connection.execute(sql::InventorySchema);
        connection.execute("COMMIT");
    } catch (const PgError &error) {
        if (isNameTaken(error.sqlState()))
            throw NamesTaken(schema, {error.message()});
        throw;
    }
}

} // namespace pg
