#pragma once

#include <QString>
#include <QStringList>

namespace db {

// Writes a consistent copy of the inventory at source to destination, which must not exist
// yet, through SQLite's online backup: the copy is one snapshot even while another program
// writes to the file. A commit of another program that is under way is waited for, up to a
// second; a program that holds the file for longer (the window) makes it fail with a DbError
// whose isBusy() is true. The copy is written under a temporary name beside destination and
// moved into place only when complete, so no half-made copy is ever left there.
void backupInventory(const QString &source, const QString &destination);

// What backupInventoryInto did.
struct FolderBackup
{
    QString path;           // the new copy
    QStringList removed;    // older copies removed to honour keep
    QStringList notRemoved; // older copies that should have gone but could not, with the reason
};

// A dated copy of source in folder (made when missing), named after the inventory:
// Rackmere.db gives Rackmere-2026-12-15-143012.db, with -2, -3… added when that name is
// taken. Then, when keep is above 0, the dated copies of this inventory in folder beyond the
// newest keep are removed; other files are never touched. Throws DbError when no copy could
// be made.
FolderBackup backupInventoryInto(const QString &source, const QString &folder, int keep);

} // namespace db
