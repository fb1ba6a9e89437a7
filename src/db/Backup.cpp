#include "Backup.h"

#include "Check.h"
#include "Statements.h"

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
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db {

namespace {

// Another program's commit holds the file for milliseconds; the window holds it for good.
constexpr int busyPatienceMs = 1000;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

struct Handle
{
    sqlite3 *db = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { sqlite3_close(db); }
    int execute(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    QString message(int rc) const
    {
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    }
};

// Opens a database that exists, never creating it. For writing, so that a journal left by a
// crashed writer is rolled back before reading rather than refused; SQLite reads a file it
// may not write without writing.
int openExisting(Handle &handle, const QString &path)
{
    return sqlite3_open_v2(QFile::encodeName(path).constData(), &handle.db, SQLITE_OPEN_READWRITE, nullptr);
}

// Opens a database that exists to copy it: read-only, so that the file, its write-ahead log
// and its modification time stay as they were (a connection that may write folds the log into
// the file when it closes). A journal left by a writer that stopped half-way must be rolled
// back before anyone can read the file, which takes a connection that may write.
int openToCopy(Handle &handle, const QString &path)
{
    const bool rollBack = QFileInfo(path + QStringLiteral("-journal")).size() > 0;
    return sqlite3_open_v2(QFile::encodeName(path).constData(), &handle.db,
                           rollBack ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
}

// Failures of SQLite's copy that come from reading the file copied; the rest come from
// writing the copy.
bool isReadingFailure(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_AUTH:
        return true;
    case SQLITE_IOERR:
        return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ || rc == SQLITE_IOERR_LOCK ||
               rc == SQLITE_IOERR_RDLOCK || rc == SQLITE_IOERR_FSTAT || rc == SQLITE_IOERR_ACCESS ||
               rc == SQLITE_IOERR_CHECKRESERVEDLOCK || rc == SQLITE_IOERR_SHMOPEN ||
               rc == SQLITE_IOERR_SHMSIZE || rc == SQLITE_IOERR_SHMMAP;
    default:
        return false;
    }
}

// What the file copied says of itself, for a person: "it is not an SQLite database" rather
// than SQLite's "file is not a database".
QString readingProblem(int rc, const QString &sqliteText)
{
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        return QStringLiteral("it is not an SQLite database");
    case SQLITE_CORRUPT:
        return QStringLiteral("it is damaged (%1)").arg(sqliteText);
    default:
        return sqliteText;
    }
}

// A copy being made: a hidden file beside where it goes, named after it. It is locked (flock,
// which SQLite does not use) for as long as this object lives, so that another backup never
// takes it for a leftover of one that was killed; it is removed with its journals unless it
// was moved into place.
class Staged
{
public:
    explicit Staged(const QString &target)
        : m_file(QFileInfo(target).absoluteDir().filePath(
              QStringLiteral(".%1.XXXXXX").arg(QFileInfo(target).fileName())))
    {
        m_file.setAutoRemove(false);
        errno = 0;
        if (!m_file.open()) {
            const int error = errno;
            throw BackupError(BackupError::Destination,
                              QStringLiteral("Cannot write %1: %2.")
                                  .arg(shown(target), error ? systemReason(error) : m_file.errorString()),
                              SQLITE_CANTOPEN);
        }
        ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
    }
    Staged(const Staged &) = delete;
    Staged &operator=(const Staged &) = delete;
    ~Staged()
    {
        if (m_moved)
            return;
        const QString path = m_file.fileName();
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        QFile::remove(path);
    }

    QString path() const { return m_file.fileName(); }

    // Moves the copy to target. Returns false, moving nothing, when target exists (and
    // replace is false); other failures throw.
    bool moveTo(const QString &target, bool replace, BackupError::Cause cause)
    {
        const QByteArray from = QFile::encodeName(path());
        const QByteArray to = QFile::encodeName(target);
        int failed;
        if (replace) {
            failed = ::rename(from.constData(), to.constData());
        } else {
            // A hard link refuses a name that is taken, where a rename would replace it.
            failed = ::link(from.constData(), to.constData());
            if (failed == 0)
                ::unlink(from.constData());
        }
        if (failed != 0) {
            const int error = errno;
            if (error == EEXIST && !replace)
                return false;
            throw BackupError(cause,
                              QStringLiteral("Cannot write %1: %2.").arg(shown(target), systemReason(error)),
                              SQLITE_CANTOPEN);
        }
        m_moved = true;
        return true;
    }

private:
    QTemporaryFile m_file;
    bool m_moved = false;
};

// A hidden copy that another backup is still making.
bool stillBeingMade(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Removes what killed or failed backups left in dir: hidden copies whose name (without the
// leading dot and the six random characters) copyName matches, and their journals.
void removeLeftovers(const QDir &dir, const QString &copyName)
{
    const QRegularExpression leftover(
        QStringLiteral("^(\\.(?:%1)\\.[A-Za-z0-9]{6})(?:-journal|-wal|-shm)?$").arg(copyName));
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = leftover.match(entry);
        if (match.hasMatch() && !stillBeingMade(dir.filePath(match.captured(1))))
            QFile::remove(dir.filePath(entry));
    }
}

// Copies the database open in from into the file at target (which exists, empty) with
// SQLite's online backup: one read transaction on the source, so one snapshot. A failure to
// write names the copy as shownTarget; one to read is only the reason, as the file copied
// fails (BackupError::Copied).
void copyDatabase(sqlite3 *from, const QString &target, const QString &shownTarget)
{
    const auto cannotWrite = [&](const QString &reason, int rc) {
        return BackupError(BackupError::Destination,
                           QStringLiteral("Cannot write %1: %2.").arg(shown(shownTarget), reason), rc);
    };
    Handle to;
    int rc = sqlite3_open_v2(QFile::encodeName(target).constData(), &to.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        throw cannotWrite(to.message(rc), rc);
    sqlite3_backup *backup = sqlite3_backup_init(to.db, "main", from, "main");
    if (!backup)
        throw cannotWrite(to.message(SQLITE_ERROR), sqlite3_errcode(to.db));
    // Another program's commits leave gaps of a few milliseconds between them; polling finds one.
    QElapsedTimer waited;
    waited.start();
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (waited.elapsed() >= busyPatienceMs)
            break;
        QThread::usleep(500);
    }
    // What the system said, before anything else can change it.
    const int systemError = errno;
    const int finished = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        rc = finished;
    if (rc == SQLITE_OK || rc == SQLITE_DONE) {
        if (sqlite3_close(to.db) == SQLITE_OK) {
            to.db = nullptr;
            return;
        }
        throw cannotWrite(to.message(SQLITE_ERROR), SQLITE_IOERR);
    }
    // The reason alone: the caller names the file copied as fits its work.
    if (isReadingFailure(rc))
        throw BackupError(BackupError::Copied, readingProblem(rc, QString::fromUtf8(sqlite3_errstr(rc))), rc);
    // A disk that is full is told by the system's words; other failures to write by the
    // system's reason where there is one.
    const QString reason = (rc & 0xff) == SQLITE_FULL ? systemReason(ENOSPC)
                           : (rc & 0xff) == SQLITE_IOERR && systemError != 0
                               ? systemReason(systemError)
                               : QString::fromUtf8(sqlite3_errstr(rc));
    throw cannotWrite(reason, rc);
}

QString textAt(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
}

// Runs sql on db, handing each row to onRow; returns SQLite's result, SQLITE_DONE when all
// went well.
template <typename OnRow> int eachRow(sqlite3 *db, const char *sql, OnRow onRow)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            onRow(stmt);
    }
    sqlite3_finalize(stmt);
    return rc;
}

bool sameValue(sqlite3_stmt *a, sqlite3_stmt *b, int column)
{
    const int type = sqlite3_column_type(a, column);
    if (type != sqlite3_column_type(b, column))
        return false;
    switch (type) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return sqlite3_column_int64(a, column) == sqlite3_column_int64(b, column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(a, column) == sqlite3_column_double(b, column);
    default: {
        const void *bytesA = sqlite3_column_blob(a, column);
        const int sizeA = sqlite3_column_bytes(a, column);
        const void *bytesB = sqlite3_column_blob(b, column);
        const int sizeB = sqlite3_column_bytes(b, column);
        return sizeA == sizeB && (sizeA == 0 || std::memcmp(bytesA, bytesB, size_t(sizeA)) == 0);
    }
    }
}

bool sameBytes(const QString &pathA, const QString &pathB)
{
    QFile a(pathA);
    QFile b(pathB);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!a.atEnd()) {
        const QByteArray bytesA = a.read(chunk);
        if (bytesA.isEmpty() || bytesA != b.read(chunk))
            return false;
    }
    return true;
}

// Whether the files hold the same inventory: the same schema and the same rows, whatever
// their pages look like. Anything that cannot be read counts as a difference.
bool sameInventory(const QString &pathA, const QString &pathB)
{
    // Two copies of a file that did not change are the same bytes: far quicker to compare.
    if (sameBytes(pathA, pathB))
        return true;
    Handle a;
    Handle b;
    if (openExisting(a, pathA) != SQLITE_OK || openExisting(b, pathB) != SQLITE_OK)
        return false;
    for (const char *sql : sql::InventoryContents) {
        sqlite3_stmt *stmtA = nullptr;
        sqlite3_stmt *stmtB = nullptr;
        bool same = sqlite3_prepare_v2(a.db, sql, -1, &stmtA, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(b.db, sql, -1, &stmtB, nullptr) == SQLITE_OK &&
                    sqlite3_column_count(stmtA) == sqlite3_column_count(stmtB);
        while (same) {
            const int rcA = sqlite3_step(stmtA);
            const int rcB = sqlite3_step(stmtB);
            if (rcA != rcB || (rcA != SQLITE_ROW && rcA != SQLITE_DONE)) {
                same = false;
                break;
            }
            if (rcA == SQLITE_DONE)
                break;
            for (int column = 0; same && column < sqlite3_column_count(stmtA); ++column)
                same = sameValue(stmtA, stmtB, column);
        }
        sqlite3_finalize(stmtA);
        sqlite3_finalize(stmtB);
        if (!same)
            return false;
    }
    return true;
}

BackupError refusal(const QString &source, const QString &refused, const QString &reason, int rc = 0)
{
    return BackupError(BackupError::Copied, QStringLiteral("%1 %2: %3.").arg(shown(source), refused, reason),
                       rc);
}

// Copies the inventory at source into staged, refusing a file that SQLite cannot read as a
// database: "SOURCE refused: why.".
void stageCopy(const QString &source, Staged &staged, const QString &shownTarget, const QString &refused)
{
    const QFileInfo from(source);
    if (!from.exists())
        throw refusal(source, refused, QStringLiteral("it does not exist"), SQLITE_CANTOPEN);
    if (const QString kind = specialFileKind(source); !kind.isEmpty())
        throw refusal(source, refused, QStringLiteral("it is %1, not an inventory file").arg(kind),
                      SQLITE_CANTOPEN);
    if (from.size() == 0)
        throw refusal(source, refused, QStringLiteral("it is empty (0 bytes)"));

    Handle handle;
    const int rc = openToCopy(handle, source);
    if (rc != SQLITE_OK)
        throw refusal(source, refused, handle.message(rc), rc);
    try {
        copyDatabase(handle.db, staged.path(), shownTarget);
    } catch (const BackupError &error) {
        if (error.cause() != BackupError::Copied)
            throw;
        throw refusal(source, refused, error.message(), error.sqliteCode());
    }
}

// Refuses the copy of source in staged unless it passes every check of an inventory.
void checkStaged(const QString &source, const Staged &staged, const QString &refused)
{
    if (const CheckReport report = checkInventory(staged.path()); !report.passed)
        throw refusal(source, refused, report.problem);
}

// A folder made for a backup, with the folders above it that had to be made; those are
// removed again unless the backup kept a copy in it.
class MadeFolder
{
public:
    explicit MadeFolder(const QString &folder)
    {
        const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        const QFileInfo info(path);
        if (info.exists() && !info.isDir())
            throw BackupError(
                BackupError::Destination,
                QStringLiteral("Cannot write into %1: it is a file, not a folder.").arg(shown(folder)),
                SQLITE_CANTOPEN);
        for (QString at = path; !QFileInfo::exists(at) && !QFileInfo(at).isSymLink();
             at = QFileInfo(at).absolutePath())
            m_made.prepend(at);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()),
                                            error);
        if (error) {
            removeMade();
            throw BackupError(BackupError::Destination,
                              QStringLiteral("Cannot create the folder %1: %2.")
                                  .arg(shown(folder), QString::fromLocal8Bit(error.message().c_str())),
                              SQLITE_CANTOPEN);
        }
    }
    MadeFolder(const MadeFolder &) = delete;
    MadeFolder &operator=(const MadeFolder &) = delete;
    ~MadeFolder()
    {
        if (!m_kept)
            removeMade();
    }
    void keep() { m_kept = true; }

private:
    void removeMade()
    {
        // Deepest first; a folder that is not empty stays.
        for (auto it = m_made.crbegin(); it != m_made.crend(); ++it)
            QDir().rmdir(*it);
    }
    QStringList m_made;
    bool m_kept = false;
};

// The names of one inventory's dated copies: Rackmere-2026-12-15T143012Z.db (UTC), and
// Rackmere-2026-12-15-143012.db (local time) of earlier versions, each with -2, -3… for
// further copies within one second.
const QString utcStampFormat = QStringLiteral("yyyy-MM-dd'T'HHmmss'Z'");

QString datedPattern(const QString &base)
{
    return QStringLiteral("%1-(\\d{4}-\\d{2}-\\d{2})(T|-)(\\d{6})(Z?)(?:-(\\d+))?")
        .arg(QRegularExpression::escape(base));
}

struct DatedCopy
{
    QString name;
    qint64 time; // milliseconds since 1970, UTC
    int number;
    bool future; // named after a time still to come
};

// This inventory's dated copies in dir, newest first as they were made: by the time in their
// names, then by their number within one second. A copy whose name's time is still to come was
// made while the clock ran ahead, before it was set back: every copy made since is newer, so
// such copies count as older than all others, among themselves by their names.
std::vector<DatedCopy> datedCopies(const QDir &dir, const QString &base, const QDateTime &now)
{
    const QRegularExpression dated(QStringLiteral("^%1\\.db$").arg(datedPattern(base)));
    const qint64 nowMs = now.toMSecsSinceEpoch();
    std::vector<DatedCopy> copies;
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = dated.match(entry);
        const bool utc = match.captured(2) == QLatin1String("T");
        if (!match.hasMatch() || utc != (match.captured(4) == QLatin1String("Z")))
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        const QTime time = QTime::fromString(match.captured(3), QStringLiteral("HHmmss"));
        if (!date.isValid() || !time.isValid())
            continue;
        QDateTime when(date, time, utc ? Qt::UTC : Qt::LocalTime);
        // A local time the clock skipped (the spring's missing hour) was written by a clock that
        // had not moved on yet: counted from the day's start, it falls just after the gap.
        if (!when.isValid())
            when = QDateTime(date, QTime(0, 0), Qt::LocalTime).addSecs(QTime(0, 0).secsTo(time));
        if (!when.isValid())
            continue;
        const qint64 ms = when.toMSecsSinceEpoch();
        copies.push_back(
            {entry, ms, match.captured(5).isEmpty() ? 1 : match.captured(5).toInt(), ms > nowMs});
    }
    std::sort(copies.begin(), copies.end(), [](const DatedCopy &a, const DatedCopy &b) {
        if (a.future != b.future)
            return !a.future;
        return a.time != b.time ? a.time > b.time : a.number > b.number;
    });
    return copies;
}

bool nameTaken(const QDir &dir, const QString &name)
{
    const QFileInfo info(dir.filePath(name));
    return info.exists() || info.isSymLink();
}

// The first free name of a copy made now: the stamp, then -2, -3….
QString freeName(const QDir &dir, const QString &base, const QString &stamp,
                 const QString &suffix = QString())
{
    QString name = QStringLiteral("%1-%2%3.db").arg(base, stamp, suffix);
    for (int n = 2; nameTaken(dir, name); ++n)
        name = QStringLiteral("%1-%2-%3%4.db").arg(base, stamp).arg(n).arg(suffix);
    return name;
}

// Moves staged into dir under the first free name of stamp; another backup may take a name
// between the choice and the move, then the next one is tried.
QString placeCopy(Staged &staged, const QDir &dir, const QString &base, const QString &stamp,
                  const QString &suffix = QString())
{
    for (;;) {
        const QString path = dir.filePath(freeName(dir, base, stamp, suffix));
        if (staged.moveTo(path, false, BackupError::Destination))
            return path;
    }
}

QString stampOf(const QDateTime &time)
{
    return time.toUTC().toString(utcStampFormat);
}

} // namespace

void backupInventory(const QString &source, const QString &destination)
{
    const QFileInfo target(destination);
    if (target.exists() || target.isSymLink())
        throw BackupError(BackupError::DestinationTaken,
                          QStringLiteral("%1 already exists; it was left as it is.").arg(shown(destination)));
    const QDir folder = target.absoluteDir();
    if (!folder.exists())
        throw BackupError(BackupError::Destination,
                          QStringLiteral("Cannot write %1: the folder %2 does not exist.")
                              .arg(shown(destination), shown(folder.path())),
                          SQLITE_CANTOPEN);
    removeLeftovers(folder, QRegularExpression::escape(target.fileName()));
    Staged staged(destination);
    stageCopy(source, staged, destination, QStringLiteral("is not backed up"));
    checkStaged(source, staged, QStringLiteral("is not backed up"));
    if (!staged.moveTo(target.absoluteFilePath(), false, BackupError::Destination))
        throw BackupError(BackupError::DestinationTaken,
                          QStringLiteral("%1 already exists; it was left as it is.").arg(shown(destination)));
}

FolderBackup backupInventoryInto(const QString &source, const QString &folder, int keep,
                                 WhenUnchanged whenUnchanged, const QDateTime &now)
{
    MadeFolder made(folder);
    const QDir dir(folder);
    const QString base = QFileInfo(source).completeBaseName();
    removeLeftovers(dir, QStringLiteral("%1(?:-replaced)?\\.db").arg(datedPattern(base)));

    const QString stamp = stampOf(now);
    const QString planned = dir.filePath(freeName(dir, base, stamp));
    Staged staged(planned);
    const QString refused = QStringLiteral("is not backed up");
    stageCopy(source, staged, planned, refused);

    FolderBackup result;
    const std::vector<DatedCopy> older = datedCopies(dir, base, now);
    if (whenUnchanged == WhenUnchanged::Skip && !older.empty() &&
        sameInventory(staged.path(), dir.filePath(older.front().name))) {
        made.keep();
        result.unchangedSince = dir.filePath(older.front().name);
        return result;
    }
    checkStaged(source, staged, refused);
    result.path = placeCopy(staged, dir, base, stamp);
    made.keep();
    if (keep <= 0)
        return result;

    // The new copy is always kept, whatever the names of the others say of their time.
    const QString madeName = QFileInfo(result.path).fileName();
    int kept = 1;
    for (const DatedCopy &copy : datedCopies(dir, base, now)) {
        if (copy.name == madeName)
            continue;
        if (kept < keep) {
            ++kept;
            continue;
        }
        QFile old(dir.filePath(copy.name));
        if (old.remove())
            result.removed << old.fileName();
        else
            result.notRemoved << QStringLiteral("%1 (%2)").arg(old.fileName(), old.errorString());
    }
    return result;
}

namespace {

// Takes the inventory at target from every other program until it is replaced: a window that
// has it open makes this throw. No write-ahead log may stay beside it, to be read into the
// file that replaces it. Returns false for a file SQLite cannot read as a database.
bool takeForReplacing(Handle &current, const QString &target, const QString &file)
{
    const auto refuseWhenBusy = [&](int rc) {
        if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
            throw BackupError(BackupError::Replaced,
                              QStringLiteral("%1 is in use by another program.").arg(shown(file)), rc);
        return rc;
    };
    if (openExisting(current, target) != SQLITE_OK)
        return false;
    // Reading the schema first makes SQLite find a write-ahead log, so that the journal mode
    // asked next is the file's.
    if (refuseWhenBusy(eachRow(current.db, sql::SelectInventoryTables, [](sqlite3_stmt *) {})) != SQLITE_DONE)
        return false;
    bool wal = false;
    const int rc = eachRow(current.db, sql::SelectJournalMode, [&](sqlite3_stmt *stmt) {
        wal = textAt(stmt, 0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    });
    if (refuseWhenBusy(rc) != SQLITE_DONE)
        return false;
    if (wal && refuseWhenBusy(current.execute(sql::UseRollbackJournal)) != SQLITE_OK)
        return false;
    // In exclusive locking mode the lock taken stays after the transaction.
    if (current.execute(sql::UseExclusiveLocking) != SQLITE_OK ||
        refuseWhenBusy(current.execute(sql::BeginExclusiveTransaction)) != SQLITE_OK)
        return false;
    return current.execute(sql::CommitTransaction) == SQLITE_OK;
}

// A file descriptor, closed with this object.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies the file open as in byte for byte into staged, shown as shownTarget.
void copyBytes(int in, const QString &shownPath, Staged &staged, const QString &shownTarget)
{
    Descriptor out;
    out.fd = ::open(QFile::encodeName(staged.path()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const auto cannotWrite = [&] {
        return BackupError(
            BackupError::Destination,
            QStringLiteral("Cannot write %1: %2.").arg(shown(shownTarget), systemReason(errno)),
            SQLITE_IOERR);
    };
    if (out.fd < 0)
        throw cannotWrite();
    std::vector<char> buffer(1 << 20);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw BackupError(
                BackupError::Replaced,
                QStringLiteral("Cannot read %1: %2.").arg(shown(shownPath), systemReason(errno)),
                SQLITE_IOERR);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(out.fd, buffer.data() + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                throw cannotWrite();
            done += wrote;
        }
        offset += got;
    }
    if (::fsync(out.fd) != 0)
        throw cannotWrite();
}

} // namespace

QString restoreInventory(const QString &backup, const QString &file, const QString &backupsFolder)
{
    const QFileInfo given(file);
    QString target = given.absoluteFilePath();
    // Through a link, its target is replaced and the link kept.
    if (given.isSymLink()) {
        if (!given.exists())
            throw BackupError(
                BackupError::Replaced,
                QStringLiteral("%1 is a link to %2, which does not exist; it was left as it is.")
                    .arg(shown(file), shown(given.symLinkTarget())),
                SQLITE_CANTOPEN);
        target = given.canonicalFilePath();
    }
    const QFileInfo targetInfo(target);
    // Only a regular file is replaced: renaming over a device or a pipe would put a file in its
    // place (through a link to /dev/null, the system's own).
    if (const QString special = specialFileProblem(file); !special.isEmpty())
        throw BackupError(BackupError::Replaced, special + QStringLiteral(" Nothing was restored."),
                          SQLITE_CANTOPEN);
    if (targetInfo.exists() && QFileInfo(backup).canonicalFilePath() == targetInfo.canonicalFilePath())
        throw BackupError(
            BackupError::Copied,
            QStringLiteral("%1 is the inventory itself; nothing was restored.").arg(shown(backup)));
    if (!targetInfo.absoluteDir().exists())
        throw BackupError(BackupError::Replaced,
                          QStringLiteral("Cannot write %1: the folder %2 does not exist.")
                              .arg(shown(file), shown(targetInfo.absolutePath())),
                          SQLITE_CANTOPEN);

    // What restores that were killed left beside it.
    removeLeftovers(targetInfo.absoluteDir(), QRegularExpression::escape(targetInfo.fileName()));

    // The copy that becomes the inventory, checked before anything else is touched. Beside
    // the inventory, so that it replaces it in one step.
    const auto asReplaced = [](const BackupError &error) {
        return BackupError(BackupError::Replaced, error.message(), error.sqliteCode());
    };
    std::unique_ptr<Staged> restored;
    try {
        restored = std::make_unique<Staged>(target);
    } catch (const BackupError &error) {
        throw asReplaced(error);
    }
    try {
        stageCopy(backup, *restored, file, QStringLiteral("cannot be restored"));
        checkStaged(backup, *restored, QStringLiteral("cannot be restored"));
    } catch (const BackupError &error) {
        throw error.cause() == BackupError::Destination ? asReplaced(error) : error;
    }

    QString keptAs;
    // Opened before SQLite opens it and closed after: closing a descriptor of a file drops
    // every lock this process holds on it.
    Descriptor original;
    Handle current;
    if (targetInfo.exists()) {
        // Without waiting for a writer, should a pipe have taken the file's place meanwhile.
        original.fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (original.fd < 0)
            throw BackupError(BackupError::Replaced,
                              QStringLiteral("Cannot read %1: %2.").arg(shown(file), systemReason(errno)),
                              SQLITE_CANTOPEN);
        struct stat opened = {};
        if (::fstat(original.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
            throw BackupError(
                BackupError::Replaced,
                QStringLiteral("%1 is no regular file, not an inventory file. Nothing was restored.")
                    .arg(shown(file)),
                SQLITE_CANTOPEN);
        // SQLite would write a first page into an empty file before it is kept.
        const bool readable = targetInfo.size() > 0 && takeForReplacing(current, target, file);

        // The replaced inventory is kept first: a sound one as a dated copy, anything else
        // byte for byte under a name of its own.
        MadeFolder made(backupsFolder);
        const QDir dir(backupsFolder);
        const QString base = given.completeBaseName();
        removeLeftovers(dir, QStringLiteral("%1(?:-replaced)?\\.db").arg(datedPattern(base)));
        const QString stamp = stampOf(QDateTime::currentDateTimeUtc());
        const QString dated = dir.filePath(freeName(dir, base, stamp));
        const QString replacedSuffix = QStringLiteral("-replaced");
        Staged kept(dated);
        bool sound = false;
        if (readable) {
            try {
                copyDatabase(current.db, kept.path(), dated);
                sound = checkInventory(kept.path()).passed;
            } catch (const BackupError &error) {
                if (error.cause() != BackupError::Copied)
                    throw;
            }
        }
        if (sound) {
            keptAs = placeCopy(kept, dir, base, stamp);
        } else {
            copyBytes(original.fd, file, kept, dir.filePath(freeName(dir, base, stamp, replacedSuffix)));
            keptAs = placeCopy(kept, dir, base, stamp, replacedSuffix);
        }
        made.keep();
        QFile::setPermissions(restored->path(), targetInfo.permissions());
    }
    restored->moveTo(target, true, BackupError::Replaced);
    return keptAs;
}

} // namespace db
