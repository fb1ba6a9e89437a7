/*
 * Runs the embedded schema on a database under a temporary name, then hard-links the finished file
 * to its real name. Each failing step throws DbError, so the real name never points to a
 * half-built file. The QTemporaryFile removes its own name on leaving, and after success the data
 * lives on under the other.
 */
#include "NewInventory.h"

#include "db/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace db {

namespace {

QString schemaText()
{
    QFile schema(QStringLiteral(":/rackmere-launcher/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("The schema built into the launcher cannot be read"));
    return QString::fromUtf8(schema.readAll());
}

struct CloseDatabase
{
    void operator()(sqlite3 *handle) const { sqlite3_close(handle); }
};

} // namespace

void createInventory(const QString &file)
{
    const QFileInfo target(file);
    // In the target's folder, because a hard link cannot cross file systems.
    QTemporaryFile beside(target.dir().filePath(QStringLiteral(".Rackmere.db.XXXXXX")));
    if (!beside.open())
        throw DbError(beside.errorString());
    // The empty file stays, and SQLite opens it as an empty database.
    beside.close();

    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(beside.fileName()).constData(), &raw,
                                       SQLITE_OPEN_READWRITE, nullptr);
    // Owned before the check: a failed open usually still yields a handle to close.
    std::unique_ptr<sqlite3, CloseDatabase> handle(raw);
    if (opened != SQLITE_OK)
        throw DbError(QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    const QByteArray schema = schemaText().toUtf8();
    if (sqlite3_exec(handle.get(), schema.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(handle.get())));
    // Closed explicitly to catch a failure before linking; release() prevents a second close.
    if (sqlite3_close(handle.release()) != SQLITE_OK)
        throw DbError(QStringLiteral("The new inventory cannot be closed"));

    // link() refuses to replace a file that exists, unlike rename().
    if (::link(QFile::encodeName(beside.fileName()).constData(), QFile::encodeName(file).constData()) != 0)
        throw DbError(QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace db
