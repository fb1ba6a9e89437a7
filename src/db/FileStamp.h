#pragma once

#include <QString>
#include <QtGlobal>

namespace db {

// What a path names at one moment: which file (device and inode), and its size and
// modification time. Read with stat only, never by opening the file: closing a second
// descriptor of the database would drop this process's locks on it.
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool sameFile(const FileStamp &other) const { return device == other.device && inode == other.inode; }
    bool sameState(const FileStamp &other) const
    {
        return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
};

FileStamp stampOf(const QString &path);

// The state each database file of this process was left in by its own last write (or was
// found in when first opened), shared by every connection to the file. Another program that
// replaces, moves or rewrites the file breaks the match, and then nothing more is written.
class WriteGuard
{
public:
    // Remembers the file's state when a connection opens it, unless another connection of
    // this process already did.
    static void opened(const QString &path);
    // Forgets the file once its last connection closed.
    static void closed(const QString &path);
    // Throws DbError, naming what happened, unless the file at path is still the one opened
    // and as this process left it.
    static void checkBeforeWrite(const QString &path);
    // Remembers the state this process's own write left the file in.
    static void wrote(const QString &path);
};

} // namespace db
