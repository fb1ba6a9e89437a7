/*
 * Creates an inventory database and looks after its nickname index. A new file is built through a
 * bare SQLite handle, while the index functions go through Connection. Both the check by path and
 * the optimizing step open a connection of their own, switch its locking mode first, and then rely
 * on the same index count.
 */
#include "Inventory.h"

#include "Database.h"
#include "SchemaSql.h"
#include "SqliteServerStore.h"
#include "Statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

namespace db {

namespace {

void buildSchema(const QString &path)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    // Each step runs only while rc is still SQLITE_OK, so the first failure is the one reported.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql::InventorySchema, nullptr, nullptr, nullptr);
    // Read before the close, which frees the handle and its error text. The handle is null when
    // SQLite could not allocate one, and then only the code can be put into words.
    const QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
        rc = SQLITE_ERROR;
    if (rc != SQLITE_OK)
        throw DbError(message);
}

} // namespace

void createInventory(const QString &file)
{
    const QFileInfo target(file);
    // A dangling link counts as taken too: writing through it would create its target.
    if (target.exists() || target.isSymLink())
        throw DbError(QStringLiteral("%1 already exists; it was left as it is.").arg(file));
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw DbError(QStringLiteral("Cannot create %1: the folder %2 does not exist.")
                          .arg(file, QDir::toNativeSeparators(folder.path())));

    // In the target's own folder, so the later rename stays within one file system. Opening it
    // creates an empty file, which SQLite takes as a new database.
    QTemporaryFile temporary(folder.filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!temporary.open())
        throw DbError(QStringLiteral("Cannot create %1: %2.").arg(file, temporary.errorString()));
    const QString temporaryPath = temporary.fileName();
    temporary.close();

    try {
        buildSchema(temporaryPath);
    } catch (const DbError &error) {
        throw DbError(QStringLiteral("Cannot create %1: %2").arg(file, error.message()));
    }
    // Moving refuses to replace a file that appeared meanwhile.
    QFile built(temporaryPath);
    if (!built.rename(target.absoluteFilePath()))
        throw DbError(QStringLiteral("Cannot create %1: %2.").arg(file, built.errorString()));
    // Until here every throw lets the destructor delete the temporary file; after the move its old
    // name is no longer ours to remove.
    temporary.setAutoRemove(false);
}

bool hasNicknameIndex(Connection &connection)
{
    return connection.executeScalar(sql::CountNicknameIndexes) > 0;
}

bool hasNicknameIndex(const QString &file)
{
    Connection connection(file, connectionAccess(file, FileUse::SharedReading));
    connection.execute(sql::UseNormalLocking);
    return hasNicknameIndex(connection);
}

Optimized optimizeInventory(const QString &file)
{
    Connection connection(file, connectionAccess(file, FileUse::Shared));
    connection.execute(sql::UseNormalLocking);
    Transaction transaction(connection);
    const bool had = hasNicknameIndex(connection);
    if (!had) {
        connection.execute(sql::CreateNicknameIndex);
        // Still zero after the statement ran: return before the statistics are refreshed or
        // anything is committed.
        if (!hasNicknameIndex(connection))
            return Optimized::IndexNameTaken;
    }
    connection.execute(sql::Analyze);
    transaction.commit();
    return had ? Optimized::IndexKept : Optimized::IndexAdded;
}

} // namespace db
