#include "FileStamp.h"

#include "Database.h"

#include <QFile>
#include <QFileInfo>

#include <map>
#include <utility>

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
#if defined(Q_OS_DARWIN)
    stamp.modifiedNs = qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#elif defined(Q_OS_WIN)
    stamp.modifiedNs = qint64(info.st_mtime) * 1000000000;
#else
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
    return stamp;
}

namespace {

// What this process knows of one database file: which file its path named when the first of
// its connections opened it, and the state this process last left it in. Kept while any
// connection is open, so a new file that reuses the inode of a deleted one starts afresh.
struct WatchedFile
{
    FileStamp expected;
    int connections = 0;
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

} // namespace

void WriteGuard::opened(const QString &path)
{
    WatchedFile &file = watchedFiles()[absolute(path)];
    if (file.connections++ == 0)
        file.expected = stampOf(path);
}

void WriteGuard::closed(const QString &path)
{
    const auto file = watchedFiles().find(absolute(path));
    if (file != watchedFiles().end() && --file->second.connections <= 0)
        watchedFiles().erase(file);
}

void WriteGuard::checkBeforeWrite(const QString &path)
{
    const auto file = watchedFiles().find(absolute(path));
    if (file == watchedFiles().end() || !file->second.expected.exists)
        return;
    const QString name = QFileInfo(path).fileName();
    const FileStamp now = stampOf(path);
    if (!now.exists)
        throw DbError(QStringLiteral("%1 was deleted or moved away by another program. Nothing was saved; "
                                     "restart Rackmere once the file is back.")
                          .arg(name));
    if (!now.sameState(file->second.expected))
        throw DbError(QStringLiteral("%1 was replaced or changed by another program. Nothing was saved; "
                                     "restart Rackmere to load the file as it is now.")
                          .arg(name));
}

void WriteGuard::wrote(const QString &path)
{
    const auto file = watchedFiles().find(absolute(path));
    if (file == watchedFiles().end())
        return;
    const FileStamp now = stampOf(path);
    // Only the file that was opened: after a replacement the path names another one.
    if (now.exists && now.sameFile(file->second.expected))
        file->second.expected = now;
}

} // namespace db
