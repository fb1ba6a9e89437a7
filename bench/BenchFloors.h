#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace db {
class Connection;
}

namespace bench {

// Stops the bench with a message when something it relies on does not hold.
void require(bool condition, const char *what);

// Every server and service row as strings, each table in one pass, through our layer, with the
// export's own statements. Returns the characters seen, so nothing is left out by the optimiser.
qsizetype readEveryRow(db::Connection &connection);

// Replaces the file at path with bytes the way the export does, so a floor pays the same flush.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace bench
