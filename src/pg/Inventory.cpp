#include "Inventory.h"

#include "Password.h"
#include "SchemaSql.h"
#include "Statements.h"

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
    const std::unique_ptr<Connection> made = connect(uri);
    Connection &connection = *made;
    connection.execute(sql::Begin);
    const QString schema = connection.column(sql::CurrentSchema).value(0);
    if (schema.isNull())
        throw PgError(QStringLiteral("no schema of the search path (%1) exists in this database; make the "
                                     "schema first (CREATE SCHEMA)")
                          .arg(connection.column(sql::SearchPath).value(0)));
    QStringList taken = connection.column(sql::TakenTablesAndFunction);
    if (taken.isEmpty())
        taken = connection.column(sql::TakenOtherNames);
    if (!taken.isEmpty())
        throw NamesTaken(schema, taken);
    try {
        connection.execute(sql::InventorySchema);
        connection.execute(sql::Commit);
    } catch (const PgError &error) {
        if (isNameTaken(error.sqlState()))
            throw NamesTaken(schema, {error.message()});
        throw;
    }
}

} // namespace pg
