#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// The steps of rackmere-launcher, the command of the desktop entry: prepare the person's
// inventory in the data folder, then start the program on it.
namespace launcher {

// A step that cannot be done; the message says what and why, for a person to read.
class LaunchError : public std::runtime_error
{
public:
    explicit LaunchError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// $XDG_DATA_HOME/Rackmere, by default ~/.local/share/Rackmere.
QString dataFolder();

// Asks the window that has inventory open, if any, to come to the front: true when one of this
// user's windows took the request. Never starts, creates or changes anything.
bool raiseOpenWindow(const QString &inventory);

// Creates folder if needed and an empty inventory in it the first time; a file of that name
// that exists is never replaced. Returns the inventory's path.
QString prepareInventory(const QString &folder);

// How many dated copies of the inventory the launcher keeps in the data folder's backups.
inline constexpr int backupsKept = 10;

// A dated copy of the inventory (made by prepareInventory) in folder/backups before the window
// opens it, only the newest backupsKept kept, as `rackmere-cli backup --keep 10` makes it; but
// none while the newest copy holds the inventory as it is, so that the copies kept are as
// many different states. Returns what went wrong, for a person to read; empty when all went
// well.
QString backUpInventory(const QString &inventory, const QString &folder);

// Adds the nickname index to an inventory of schema version 1 that has none, as `rackmere-cli
// optimize` does: without it the window sorts every server before it can show the first, and
// the window itself never changes the schema. Returns what went wrong, for a person to read;
// empty when the index was added or nothing needed doing.
QString addMissingNicknameIndex(const QString &inventory);

// The team's inventory, as --team opens it: the PostgreSQL database of the connection service
// "rackmere" in libpq's service file (~/.pg_service.conf), so that where it is, and who one is
// there, stay in libpq's own files; the password too (~/.pgpass), or else the window asks.
inline const QString teamInventory = QStringLiteral("postgresql://?service=rackmere");

// The program rackmere beside the launcher in launcherFolder, otherwise the first on PATH.
QString findProgram(const QString &launcherFolder);

// Replaces this process with `program --inventory folder` followed by extraArguments; folder
// may be a PostgreSQL URI as well.
// Returns only by throwing, when the program could not be started.
[[noreturn]] void startProgram(const QString &program, const QString &folder,
                               const QStringList &extraArguments);

} // namespace launcher
