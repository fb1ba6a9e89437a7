#include "FileStamp.h"

#include "Database.h"
#include "Statements.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

namespace db {

FileStamp stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat info = {};
    // stat follows a symbolic link to the file it names, as opening does.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    return stamp;
}

namespace {

// What this process knows of one database file: which file its path named when the first of
// its connections opened it, the state this process last left it in, and the same for the
// rollback journal beside it. Kept while any connection is open, so a new file that reuses
// the inode of a deleted one starts afresh.
struct WatchedFile
{
    FileStamp expected;
    QString journalPath;
    FileStamp expectedJournal;
    // Every open connection to the file. They share one page cache, so any of them reads
    // through SQLite's one descriptor of the file and knows whether a journal is open.
    std::vector<sqlite3 *> connections;
};

// Keyed by absolute path; only the user-interface thread opens connections, so no lock is
// needed.
std::map<QString, WatchedFile> &watchedFiles()
{
    static std::map<QString, WatchedFile> files;
    return files;
}

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// The header's file change counter (bytes 24 to 27, big-endian), read through SQLite's own
// descriptor: after a write the header in the page cache may not yet be on the file.
quint32 changeCounter(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return 0;
    // A file shorter than the header reads as zeros.
    unsigned char bytes[4] = {};
    const int rc = file->pMethods->xRead(file, bytes, int(sizeof bytes), 24);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ ? qFromBigEndian<quint32>(bytes) : 0;
}

FileStamp databaseStamp(const QString &path, sqlite3 *db)
{
    FileStamp stamp = stampOf(path);
    if (stamp.exists)
        stamp.changeCounter = changeCounter(db);
    return stamp;
}

// Whether SQLite has the rollback journal open: in exclusive locking mode from the first
// write until the connection closes.
bool holdsJournal(sqlite3 *db)
{
    sqlite3_file *journal = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK && journal &&
           journal->pMethods;
}

bool exclusiveLocking(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    bool exclusive = false;
    if (sqlite3_prepare_v2(db, sql::ReadLockingMode, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        exclusive = qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "exclusive") == 0;
    sqlite3_finalize(stmt);
    return exclusive;
}

// In normal locking mode a journal beside the file belongs to whichever process writes or
// crashed writing, and SQLite itself looks after it; only one held from write to write can
// be taken away under the connection.
void checkJournal(const WatchedFile &file, sqlite3 *db, const QString &name)
{
    if (!exclusiveLocking(db))
        return;
    const FileStamp now = stampOf(file.journalPath);
    const QString journalName = QFileInfo(file.journalPath).fileName();
    if (holdsJournal(db)) {
        if (!now.exists)
            throw DbError(
                QStringLiteral("%1, which Rackmere keeps beside %2 to undo a save that is cut short, "
                               "was deleted or moved away by another program. Nothing was saved; "
                               "restart Rackmere to save again.")
                    .arg(journalName, name));
        // One held since before this process noted any is taken as it is.
        if (file.expectedJournal.exists && !now.sameFile(file.expectedJournal))
            throw DbError(
                QStringLiteral("%1, which Rackmere keeps beside %2 to undo a save that is cut short, "
                               "was replaced by another program. Nothing was saved; restart "
                               "Rackmere to save again.")
                    .arg(journalName, name));
    } else if (now.exists && !now.sameFile(file.expectedJournal)) {
        // A journal left by a copy that crashed was there at the start; SQLite reuses it.
        throw DbError(
            QStringLiteral("Another program put a file %1 beside %2, where Rackmere keeps what undoes "
                           "a save that is cut short. Nothing was saved; move that file away, then "
                           "save again.")
                .arg(journalName, name));
    }
}

} // namespace

void WriteGuard::opened(const QString &path, sqlite3 *db)
{
    WatchedFile &file = watchedFiles()[absolute(path)];
    if (file.connections.empty()) {
        file.expected = databaseStamp(path, db);
        file.journalPath = QFile::decodeName(sqlite3_filename_journal(sqlite3_db_filename(db, "main")));
        file.expectedJournal = stampOf(file.journalPath);
    }
    file.connections.push_back(db);
}

void WriteGuard::closed(const QString &path, sqlite3 *db)
{
    const auto file = watchedFiles().find(absolute(path));
    if (file == watchedFiles().end())
        return;
    std::vector<sqlite3 *> &connections = file->second.connections;
    connections.erase(std::remove(connections.begin(), connections.end(), db), connections.end());
    if (connections.empty())
        watchedFiles().erase(file);
}

void WriteGuard::checkBeforeWrite(const QString &path)
{
    const auto found = watchedFiles().find(absolute(path));
    if (found == watchedFiles().end() || !found->second.expected.exists)
        return;
    const WatchedFile &file = found->second;
    sqlite3 *db = file.connections.front();
    const QString name = QFileInfo(path).fileName();
    const FileStamp now = databaseStamp(path, db);
    if (!now.exists)
        throw DbError(QStringLiteral("%1 was deleted or moved away by another program. Nothing was saved; "
                                     "restart Rackmere once the file is back.")
                          .arg(name));
    if (!now.sameState(file.expected))
        throw DbError(QStringLiteral("%1 was replaced or changed by another program. Nothing was saved; "
                                     "restart Rackmere to load the file as it is now.")
                          .arg(name));
    checkJournal(file, db, name);
}

void WriteGuard::wrote(const QString &path)
{
    const auto found = watchedFiles().find(absolute(path));
    if (found == watchedFiles().end())
        return;
    WatchedFile &file = found->second;
    const FileStamp now = databaseStamp(path, file.connections.front());
    // Only the file that was opened: after a replacement the path names another one.
    if (!now.exists || !now.sameFile(file.expected))
        return;
    file.expected = now;
    // The journal SQLite has just written through is the one at the path.
    file.expectedJournal = stampOf(file.journalPath);
}

} // namespace db
