/*
 * Sets up a throwaway folder with a test database, makes it the working directory and gives the
 * test its own SQL access to that database. Each call that runs SQL opens a connection and closes
 * it before it returns, so no lock or transaction of the test outlasts the call. Closing also
 * reports the file to db::WriteGuard, even after a mere query. Failures in the set-up and in SQL
 * are thrown as std::runtime_error.
 */
#include "TempInventory.h"

#include "db/FileStamp.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

namespace {

struct Sqlite
{
    sqlite3 *db = nullptr;
    QString path;
    explicit Sqlite(const QString &file) : path(file)
    {
        // Shared cache, as the program's own connections: a window of this process that holds
        // the file's exclusive lock does not lock the test out.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SHAREDCACHE,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open test database");
    }
    ~Sqlite()
    {
        sqlite3_close(db);
        // The test's writes share the program's page cache: they count as this process's own.
        db::WriteGuard::wrote(path);
    }
    void exec(const QString &sql) const
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the error text, so it is copied before it is freed.
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("test SQL failed: " + message + " in: " + sql.toStdString());
        }
    }
};

QString readFile(const char *path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read ") + path);
    return QString::fromUtf8(file.readAll());
}

QString quoted(const QString &text)
{
    // Doubling each quote keeps the text one SQL literal: O'Brien becomes 'O''Brien'. A null
    // string gives '', so a value left out is stored as empty text, not as NULL.
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

} // namespace

TempInventory::TempInventory(Content content)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    if (content != Content::Nothing) {
        // The connection ends with this block. Empty runs no SQL on it, and Nothing does not open
        // one at all.
        Sqlite db(dbPath());
        if (content == Content::Schema)
            db.exec(readFile(RACKMERE_SCHEMA_SQL));
    }
    // Comes after the steps that can throw, so a failed set-up leaves the working directory as it
    // was.
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
}

TempInventory::~TempInventory()
{
    // m_dir is removed after this body, when the process has already left the folder. Objects that
    // overlap must end in the reverse order of their making, or the wrong folder comes back.
    QDir::setCurrent(m_previousDir);
}

QString TempInventory::dbPath() const
{
    return path(QStringLiteral("Rackmere.db"));
}

QString TempInventory::path(const QString &name) const
{
    return m_dir.filePath(name);
}

void TempInventory::exec(const QString &sql) const
{
    Sqlite(dbPath()).exec(sql);
}

qint64 TempInventory::addServer(const QString &nickname, const QString &domain, const QString &ipv4,
                                const QString &ipv6, const QString &os, const QString &comment) const
{
    Sqlite db(dbPath());
    db.exec(
        QStringLiteral("INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
                       "VALUES (%1, %2, %3, %4, %5, %6)")
            .arg(quoted(nickname), quoted(domain), quoted(ipv4), quoted(ipv6), quoted(os), quoted(comment)));
    // The id belongs to the connection that inserted, which is why exec(), with a connection of
    // its own, is not used here.
    return sqlite3_last_insert_rowid(db.db);
}

void TempInventory::addService(qint64 server, const QString &name, const QString &port,
                               const QString &comment) const
{
    exec(QStringLiteral("INSERT INTO services (Name, Port, Comment, Server) VALUES (%1, %2, %3, %4)")
             .arg(quoted(name), quoted(port), quoted(comment))
             .arg(server));
}

QStringList TempInventory::rows(const QString &sql) const
{
    Sqlite db(dbPath());
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("bad test query: ") + sqlite3_errmsg(db.db));
    QStringList result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // Keeps NULL apart from empty text: the values a, NULL and '' read as "a|<NULL>|".
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                columns << QStringLiteral("<NULL>");
            else
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
        }
        result << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    return result;
}

QByteArray TempInventory::fileBytes() const
{
    QFile file(dbPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testsupport
