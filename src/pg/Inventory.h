#pragma once

#include "Connection.h"

#include <QString>
#include <QStringList>

namespace pg {

// create met tables, indexes or functions of an inventory's names in the schema: it changed
// nothing.
class NamesTaken : public PgError
{
public:
    NamesTaken(const QString &schema, const QStringList &names);
    QString schema() const { return m_schema; }
    QStringList names() const { return m_names; }

private:
    QString m_schema;
    QStringList m_names;
};

// Makes a new, empty inventory (schema version 1) in the database uri names, in the first
// schema of its search path, in one transaction. Throws NamesTaken when any of its names is in
// that schema already, PgError for every other failure; either way nothing is left behind.
void createInventory(const QString &uri);

} // namespace pg
