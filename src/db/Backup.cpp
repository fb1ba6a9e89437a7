#include "Backup.h"

#include "Database.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>

namespace db {

namespace {

// Another program's commit holds the file for milliseconds; the window holds it for good.
constexpr int busyPatienceMs = 1000;

struct Handle
{
    sqlite3 *db = nullptr;
    ~Handle() { sqlite3_close(db); }
    QString message(int rc) const
    {
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    }
};

void copyDatabase(const QString &source, const QString &target)
{
    // Opened for writing (never created), so a journal left by a crashed writer is rolled back
    // before the copy rather than refused.
    Handle from;
    int rc = sqlite3_open_v2(QFile::encodeName(source).constData(), &from.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot open %1: %2").arg(source, from.message(rc)), rc);
    Handle to;
    rc = sqlite3_open_v2(QFile::encodeName(target).constData(), &to.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot write %1: %2").arg(target, to.message(rc)), rc);

    sqlite3_backup *backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup)
        throw DbError(QStringLiteral("Cannot copy %1: %2").arg(source, to.message(SQLITE_ERROR)),
                      sqlite3_errcode(to.db));
    // All pages in one step: one read transaction on the source, so one snapshot. Another
    // program's commits leave gaps of a few milliseconds between them; polling finds one.
    QElapsedTimer waited;
    waited.start();
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (waited.elapsed() >= busyPatienceMs)
            break;
        QThread::usleep(500);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        // The source's own message names the cause (locked, not a database, …).
        const QString message = QString::fromUtf8(sqlite3_errstr(rc));
        throw DbError(QStringLiteral("Cannot copy %1: %2").arg(source, message), rc);
    }
    if (finished != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot write %1: %2").arg(target, to.message(finished)), finished);
}

} // namespace

void backupInventory(const QString &source, const QString &destination)
{
    const QFileInfo from(source);
    if (!from.exists())
        throw DbError(QStringLiteral("%1 does not exist.").arg(source), SQLITE_CANTOPEN);
    const QFileInfo target(destination);
    if (target.exists() || target.isSymLink())
        throw DbError(QStringLiteral("%1 already exists; it was left as it is.").arg(destination));
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw DbError(QStringLiteral("Cannot write %1: the folder %2 does not exist.")
                          .arg(destination, QDir::toNativeSeparators(folder.path())),
                      SQLITE_CANTOPEN);

    QTemporaryFile temporary(folder.filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!temporary.open())
        throw DbError(QStringLiteral("Cannot write %1: %2.").arg(destination, temporary.errorString()),
                      SQLITE_CANTOPEN);
    temporary.close();
    copyDatabase(source, temporary.fileName());
    // Moving refuses to replace a file that appeared meanwhile.
    QFile built(temporary.fileName());
    if (!built.rename(target.absoluteFilePath()))
        throw DbError(QStringLiteral("Cannot write %1: %2.").arg(destination, built.errorString()),
                      SQLITE_CANTOPEN);
    temporary.setAutoRemove(false);
}

FolderBackup backupInventoryInto(const QString &source, const QString &folder, int keep)
{
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw DbError(QStringLiteral("Cannot create the folder %1.").arg(folder), SQLITE_CANTOPEN);

    const QString base = QFileInfo(source).completeBaseName();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString name = QStringLiteral("%1-%2.db").arg(base, stamp);
    for (int n = 2; QFileInfo::exists(dir.filePath(name)) || QFileInfo(dir.filePath(name)).isSymLink(); ++n)
        name = QStringLiteral("%1-%2-%3.db").arg(base, stamp).arg(n);

    FolderBackup result;
    result.path = dir.filePath(name);
    backupInventory(source, result.path);
    if (keep <= 0)
        return result;

    // Only this inventory's dated copies count; newest first by their stamp and number.
    const QRegularExpression dated(QStringLiteral("^%1-(\\d{4}-\\d{2}-\\d{2}-\\d{6})(?:-(\\d+))?\\.db$")
                                       .arg(QRegularExpression::escape(base)));
    struct Copy
    {
        QString name;
        QString stamp;
        int number;
    };
    std::vector<Copy> copies;
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = dated.match(entry);
        if (match.hasMatch())
            copies.push_back(
                {entry, match.captured(1), match.captured(2).isEmpty() ? 1 : match.captured(2).toInt()});
    }
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.number > b.number;
    });
    for (size_t i = size_t(keep); i < copies.size(); ++i) {
        QFile old(dir.filePath(copies[i].name));
        if (old.remove())
            result.removed << old.fileName();
        else
            result.notRemoved << QStringLiteral("%1 (%2)").arg(old.fileName(), old.errorString());
    }
    return result;
}

} // namespace db
