#pragma once

#include "Database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace db {

// Why a backup or a restore was not made; the message names the file at fault and why.
class BackupError : public DbError
{
public:
    enum Cause
    {
        Copied,           // the file to copy: missing, held by another program, or no sound inventory
        Replaced,         // the inventory a restore replaces: held by another program, or its folder
        Destination,      // where the copy goes cannot be written (the system's reason is given)
        DestinationTaken, // a file exists where the copy goes; it was left as it is
    };
    BackupError(Cause cause, const QString &message, int sqliteCode = 0)
        : DbError(message, sqliteCode), m_cause(cause)
    {
    }
    Cause cause() const { return m_cause; }

private:
    Cause m_cause;
};

// Writes a consistent copy of the inventory at source to destination, which must not exist
// yet, through SQLite's online backup: the copy is one snapshot even while another program
// writes to the file. A commit of another program that is under way is waited for, up to a
// second; a program that holds the file for longer (the window) makes it fail with a
// BackupError whose isBusy() is true. The copy is checked before it is kept, by every check of
// checkInventory() (Check.h): a source that fails is not copied; so is anything but a regular
// file.
// The source is only read: its file, write-ahead log and modification time stay as they were
// (unless a journal left half-way through a write has to be rolled back first). The copy is
// written under a hidden temporary name beside destination and moved into place only when
// complete and sound, so no half-made copy is ever left there; one left by a backup that was
// killed is removed by the next. Throws BackupError.
void backupInventory(const QString &source, const QString &destination);

// Whether backupInventoryInto makes a copy when the newest one holds the same inventory.
enum class WhenUnchanged
{
    Copy,
    Skip,
};

// What backupInventoryInto did.
struct FolderBackup
{
    QString path;           // the new copy; empty when none was made (WhenUnchanged::Skip)
    QString unchangedSince; // then the newest copy, which holds the inventory as it is now
    QStringList removed;    // older copies removed to honour keep
    QStringList notRemoved; // older copies that should have gone but could not, with the reason
};

// A dated copy of source in folder (made when missing), named after the inventory and the
// time in UTC: Rackmere.db gives Rackmere-2026-12-15T143012Z.db, with -2, -3… added when
// that name is taken. Then, when keep is above 0, this inventory's dated copies in folder
// beyond the newest keep are removed, newest as they were made: by the time in their names
// (and by their number within one second), except that a copy named after a time later than
// now was made before the clock was set back, so it counts as older than every other. The
// new copy is always one of those kept, and other files are never touched. Names of earlier
// versions (Rackmere-2026-12-15-143012.db, local time) count as copies too, their time read in
// the local time zone (one in the hour a spring clock skips as just after it). With
// WhenUnchanged::Skip, no copy is made when the newest copy in that order holds the same
// servers, services and schema. now is the time the new copy is named after. The copy is
// checked as checkInventory() checks: a source that fails is not copied. Throws BackupError
// when no copy could be made; a folder made for it is removed again.
FolderBackup backupInventoryInto(const QString &source, const QString &folder, int keep,
                                 WhenUnchanged whenUnchanged = WhenUnchanged::Copy,
                                 const QDateTime &now = QDateTime::currentDateTimeUtc());

// The file name's time of a dated copy of the inventory named base (Rackmere for Rackmere.db)
// as milliseconds since 1970 in UTC, or -1 when name is no dated copy of it.
qint64 backupTimeOf(const QString &name, const QString &base);

// Replaces the inventory at file with the copy at backup. The copy is checked first, as a
// backup checks its source, and written beside file under a temporary name (one left by a
// restore that was killed is removed); file is then replaced in one step (through a link, its
// target), keeping its permissions. Only a regular file, or nothing, is replaced: a folder, a
// pipe, a device or a socket at file (or where its link leads) is refused before anything is
// read. The replaced
// inventory is kept first in backupsFolder: as a dated copy when it is a sound inventory,
// otherwise byte for byte as Rackmere-2026-12-15T143012Z-replaced.db. A file that another
// program holds (the window) is refused with a BackupError whose isBusy() is true. Returns
// where the replaced inventory was kept (empty when file did not exist). Throws BackupError.
QString restoreInventory(const QString &backup, const QString &file, const QString &backupsFolder);

} // namespace db
