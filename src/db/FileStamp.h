#pragma once

#include <QString>
#include <QtGlobal>

struct sqlite3;

namespace db {

// What a path names at one moment: which file (device and inode) and its size, read with stat.
// The database's own stamp adds the change counter of its header, read through SQLite's own
// descriptor: closing a second descriptor of the database would drop this process's locks on
// it. The modification time is left out on purpose: `touch` changes nothing that matters.
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    quint32 changeCounter = 0;

    bool sameFile(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode;
    }
    bool sameState(const FileStamp &other) const
    {
        return sameFile(other) && size == other.size && changeCounter == other.changeCounter;
    }
};

FileStamp stampOf(const QString &path);

// The state each database file of this process was left in by its own last write (or was
// found in when first opened), shared by every connection to the file. Another program that
// replaces, moves or rewrites the file breaks the match, and then nothing more is written.
// So does one that deletes or replaces the rollback journal, which a connection in exclusive
// locking mode keeps open beside the file from its first write on: a crash during the next
// save would otherwise leave nothing at the path to roll the half-written file back with.
class WriteGuard
{
public:
    // Remembers the file's state when a connection opens it, unless another connection of
    // this process already did. db is the new connection, open on path.
    static void opened(const QString &path, sqlite3 *db);
    // Forgets the connection, and the file once its last connection closed.
    static void closed(const QString &path, sqlite3 *db);
    // Throws DbError, naming what happened, unless the file at path is still the one opened
    // and as this process left it, and its journal is the one SQLite holds.
    static void checkBeforeWrite(const QString &path);
    // Remembers the state this process's own write left the file in.
    static void wrote(const QString &path);
};

} // namespace db
