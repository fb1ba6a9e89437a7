/*
 * Copies an inventory, an SQLite file or a PostgreSQL database, into another of either kind.
 * copyInventory checks the source, builds a Target for the destination, then opens a read
 * transaction on the source and a write transaction on the target inside it. Rows stream from one
 * to the other, servers first, then services, whose server ids are looked up among the servers
 * just copied. The target's finish ends the writing inside the transaction, and keep runs after
 * the commit. Errors from either side become a CopyError at the innermost wrapper, so a failure is
 * blamed on the side it came from.
 */
#include "Copy.h"

#include "core/Text.h"
#include "db/Check.h"
#include "db/Database.h"
#include "db/Inventory.h"
#include "db/ServerStore.h"
#include "db/Statements.h"
#include "pg/ArrayParam.h"
#include "pg/InventoryName.h"
#include "pg/PgServerStore.h"
#include "pg/Statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

// The message is kept as UTF-8, so what() has to be read back with fromUtf8. The busy flag is
// carried beside the cause, because a busy source and a busy target have different causes.
CopyError::CopyError(Cause cause, const QString &message, bool busy)
    : std::runtime_error(message.toStdString()), m_cause(cause), m_busy(busy)
{
}

namespace {

// A reason that goes on with "; nothing was ...": without its own full stop.
QString reasonOf(const QString &message)
{
    // "disk is full." becomes "disk is full", so that the caller's sentence can go on. One full
    // stop at most is dropped.
    return message.endsWith(u'.') ? message.chopped(1) : message;
}

// A value as stored: its UTF-8 bytes, or NULL.
using Text = std::optional<QByteArray>;

// One server on its way across. The id is copied too, because services refer to their server by
// it.
struct ServerRow
{
    // Has to be the source's id unchanged, or the copied services would point to other servers.
    qint64 id = 0;
    // The nickname, then the five fields in the table's order.
    std::array<Text, 6> texts;
};

// One service; server holds the id of the server it belongs to.
struct ServiceRow
{
    Text name;
    Text port;
    Text comment;
    qint64 server = 0;
};

// A value as the program reads and stores it: bytes that are not UTF-8 become replacement
// characters, a number its text, trailing blanks go; binary data is refused naming the column.
Text textOf(const db::StoredRow &row, int column, QStringView name)
{
    // NULL and empty text stay different: NULL gives no value, a text with nothing left after
    // trimming gives an empty one. Text is decoded and encoded again so that what is handed on is
    // valid UTF-8.
    switch (row.type(column)) {
    case db::Value::Type::Null:
        return std::nullopt;
    case db::Value::Type::Text:
        return db::trimTrailingBlanks(QString::fromUtf8(row.utf8(column))).toUtf8();
    default:
        return db::trimTrailingBlanks(row.value(column).toText(name)).toUtf8();
    }
}

// Entry c names column c + 1 of a ServersAsStored row and entry c of ServerRow::texts, so the
// three orders have to change together.
const QStringView serverColumns[] = {u"Nickname", u"PrimaryDomain",   u"IPv4",
                                     u"IPv6",     u"OperatingSystem", u"Comment"};

// Where a copy is written: one transaction, all of it or nothing.
class Target
{
public:
    // copyInventory owns its target through a pointer to this class, so deleting it must reach the
    // derived destructor, which releases the connection and the hidden folder.
    virtual ~Target() = default;
    // Runs work in the target's one transaction; commits when it returns.
    virtual void write(const std::function<void()> &work) = 0;
    // Asked inside write, before the first addServer, so that a refusal ends the transaction
    // before it has changed anything.
    virtual bool holdsServers() = 0;
    virtual void removeServers() = 0;
    virtual void addServer(const ServerRow &server) = 0;
    // After every server.
    virtual void addService(const ServiceRow &service) = 0;
    // The last writes of the transaction.
    virtual void finish() {}
    // Once committed: a new file is moved into place.
    virtual void keep() {}
};

// A folder of this process, locked (flock, which SQLite does not use) for as long as the object
// lives, so that another copy never takes it for a leftover.
class HeldFolder
{
public:
    // LOCK_NB makes the attempt return at once instead of waiting. If the folder cannot be opened,
    // the object holds nothing.
    explicit HeldFolder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX | LOCK_NB);
    }
    // Closing the descriptor also gives up the lock, and the system does the same when the process
    // is killed. That is how a leftover can be told from a folder in use.
    ~HeldFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice, and the first close would end the lock while
    // the other object still counted on it.
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Whether another process holds the folder at path.
    static bool isHeld(const QString &path)
    {
        // Probes by trying to take the lock through a descriptor of its own. A folder that cannot
        // be opened counts as not held.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Only EWOULDBLOCK means that somebody has the lock; other failures do not count. errno is
        // read before close, which could change it.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

private:
    // Negative when the folder could not be opened; then there is nothing to close.
    int m_fd;
};

// Removes the hidden folders in which copies into target that were killed built it.
void removeLeftovers(const QFileInfo &target)
{
    const QDir folder = target.absoluteDir();
    // For the target lab.db this matches .lab.db-a1B2c3, the form FileTarget gives its building
    // folder. The file name is escaped so that its dots match only dots. A change to the template
    // there has to be made here too.
    const QRegularExpression leftover(
        QStringLiteral("^\\.%1-[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    // The names begin with a dot, so they are listed only with QDir::Hidden.
    for (const QString &entry : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = folder.filePath(entry);
        // The name is tested first, so other folders are not even opened. A link is passed over
        // because its contents lie elsewhere, and a held folder because a running copy is still
        // filling it.
        if (leftover.match(entry).hasMatch() && !QFileInfo(path).isSymLink() && !HeldFolder::isHeld(path))
            QDir(path).removeRecursively();
    }
}

db::Param paramOf(const Text &text)
{
    return text ? db::Param(QString::fromUtf8(*text)) : db::Param::null();
}

// Writes into an SQLite file in one of two ways. An existing inventory is opened and changed in
// place by the transaction, and m_building stays empty. A new one is built in a hidden folder and
// moved to its name by keep.
class FileTarget final : public Target
{
public:
    FileTarget(const QString &path, const QString &shown) : m_path(path), m_shown(shown)
    {
        const QFileInfo info(path);
        // exists() follows links and is false for a link whose target is missing. Testing for a
        // link as well keeps such a path out of the branch that makes a new inventory.
        if (info.exists() || info.isSymLink()) {
            // Only a regular file is written into: SQLite would wait for ever on a pipe.
            if (const QString kind = db::specialFileKind(path); !kind.isEmpty())
                throw CopyError(CopyError::TargetTaken,
                                kind == QLatin1String("a folder")
                                    ? QStringLiteral("%1 is a folder, not an inventory.").arg(shown)
                                    : QStringLiteral("%1 is %2, not an inventory file; it was left as it is.")
                                          .arg(shown, kind));
            m_connection = std::make_unique<db::Connection>(path);
            qint32 version = 0;
            try {
                m_connection->execute(db::sql::UseNormalLocking);
                version = m_connection->executeScalar(db::sql::SelectSchemaVersion);
            } catch (const db::DbError &error) {
                // A busy file says nothing about its contents. The error goes on as it is, and
                // onTarget in copyInventory reports it with the busy flag set.
                if (error.isBusy())
                    throw;
                throw CopyError(
                    CopyError::TargetTaken,
                    QStringLiteral("%1 exists and is no Rackmere inventory (%2); it was left as it is.")
                        .arg(shown, error.message()));
            } catch (const db::ConversionError &error) {
                // onTarget does not translate a ConversionError, so a version that cannot be read
                // as a number is turned into a CopyError here.
                throw CopyError(
                    CopyError::TargetTaken,
                    QStringLiteral("%1 exists and is no Rackmere inventory (%2); it was left as it is.")
                        .arg(shown, QString::fromUtf8(error.what())));
            }
            if (version != 1)
                throw CopyError(
                    CopyError::TargetTaken,
                    QStringLiteral("%1 has schema version %2; this program writes version 1. It was "
                                   "left as it is.")
                        .arg(shown)
                        .arg(version));
            // Leaves m_building empty, which tells keep that there is nothing to move.
            return;
        }
        // A new inventory is made and filled under a hidden name beside the target, so that a
        // copy that fails leaves nothing behind.
        const QDir folder = info.absoluteDir();
        if (!folder.exists())
            throw CopyError(CopyError::Target,
                            QStringLiteral("Cannot create %1: the folder %2 does not exist.")
                                .arg(shown, QDir::toNativeSeparators(folder.path())));
        // Comes before this copy's own folder is made, as that one matches the same pattern and is
        // not locked until m_held exists.
        removeLeftovers(info);
        // Being in the same folder as the target, the finished file can normally be renamed into
        // place without copying its contents. QTemporaryDir replaces the six X and removes the
        // folder when it is destroyed.
        m_building = std::make_unique<QTemporaryDir>(
            folder.filePath(QStringLiteral(".%1-XXXXXX").arg(info.fileName())));
        if (!m_building->isValid())
            throw CopyError(CopyError::Target,
                            QStringLiteral("Cannot create %1: %2").arg(shown, m_building->errorString()));
        m_held = std::make_unique<HeldFolder>(m_building->path());
        m_builtPath = m_building->filePath(QStringLiteral("Rackmere.db"));
        db::createInventory(m_builtPath);
        m_connection = std::make_unique<db::Connection>(m_builtPath);
    }

    // The commit is reached only if work returns; an exception from it passes the commit by.
    void write(const std::function<void()> &work) override
    {
        db::Transaction transaction(*m_connection);
        work();
        transaction.commit();
    }

    bool holdsServers() override { return m_connection->executeScalar(db::sql::SelectAnyServer) > 0; }

    // Services go first, as their rows refer to servers.
    void removeServers() override
    {
        m_connection->execute(db::sql::DeleteAllServices);
        m_connection->execute(db::sql::DeleteAllServers);
    }

    // The id is given explicitly instead of being left to the database, so that the services added
    // later find their server.
    void addServer(const ServerRow &server) override
    {
        const auto &t = server.texts;
        m_connection->execute(db::sql::InsertServerWithId,
                              {db::Param(server.id), paramOf(t[0]), paramOf(t[1]), paramOf(t[2]),
                               paramOf(t[3]), paramOf(t[4]), paramOf(t[5])});
    }

    void addService(const ServiceRow &service) override
    {
        m_connection->execute(db::sql::InsertService, {paramOf(service.name), paramOf(service.port),
                                                       paramOf(service.comment), db::Param(service.server)});
    }

    void keep() override
    {
        // An existing inventory was written in place, and the commit has already completed it.
        if (!m_building)
            return;
        // The connection is closed first, so that SQLite has finished with the file before its
        // name changes.
        m_connection->close();
        // Moving refuses to replace a file that appeared meanwhile.
        QFile built(m_builtPath);
        // If the move fails, the built file stays in the hidden folder and goes with it when this
        // object is destroyed.
        if (!built.rename(QFileInfo(m_path).absoluteFilePath()))
            throw CopyError(CopyError::Target,
                            QStringLiteral("Cannot create %1: %2; nothing was written there.")
                                .arg(m_shown, built.errorString()));
    }

private:
    QString m_path;
    QString m_shown;
    // Members are destroyed in reverse order, so the connection below closes before this folder is
    // removed. Keep m_connection declared after m_building.
    std::unique_ptr<QTemporaryDir> m_building;
    std::unique_ptr<HeldFolder> m_held;
    QString m_builtPath;
    std::unique_ptr<db::Connection> m_connection;
};

// Writes into a PostgreSQL database. Rows are gathered column by column in array parameters and
// sent a batch at a time, so a row handed to addServer or addService may not reach the server
// until a later call or finish.
class PgTarget final : public Target
{
public:
    PgTarget(const QString &uri, const QString &shown) : m_store(uri), m_shown(shown)
    {
        qint32 version = 0;
        try {
            // The constructor makes no tables; it needs an inventory that exists already. A
            // database error at this point therefore ends with the hint about the create command.
            version = m_store.schemaVersion();
        } catch (const db::DbError &error) {
            throw CopyError(
                CopyError::Target,
                QStringLiteral("Cannot copy into %1: %2 (rackmere-cli create %1 makes the tables of an "
                               "inventory).")
                    .arg(shown, error.message()));
        }
        if (version != 1)
            throw CopyError(
                CopyError::TargetTaken,
                QStringLiteral("%1 has schema version %2; this program writes version 1. It was left "
                               "as it is.")
                    .arg(shown)
                    .arg(version));
    }

    void write(const std::function<void()> &work) override
    {
        // The store can call this function more than once, so everything a run builds up must be
        // reset inside it. A run given up after 2500 servers, for example, leaves 500 in the
        // arrays, which would otherwise be sent along with the next run's rows.
        m_store.inTransaction(db::TransactionKind::Writes, [&] {
            // What an earlier run left unsent.
            m_serverIds = {};
            m_serverTexts = {};
            m_serviceTexts = {};
            m_serviceServers = {};
            m_servers = 0;
            m_services = 0;
            work();
        });
    }
    bool holdsServers() override { return m_store.run(pg::sql::SelectAnyServer).rows() > 0; }
    void removeServers() override { m_store.run(pg::sql::DeleteAllServers); }

    void addServer(const ServerRow &server) override
    {
        // The id and the six texts go into parallel arrays: entry n of each belongs to the same
        // server, so each array must get an entry for every row, NULL included.
        m_serverIds.append(server.id);
        for (size_t c = 0; c < server.texts.size(); ++c)
            m_serverTexts[c].append(checked(server.texts[c], server.id));
        // With 4500 servers, statements go out after the 2000th and the 4000th. The last 500 wait
        // for the first addService or for finish.
        if (++m_servers == batch)
            flushServers();
    }

    void addService(const ServiceRow &service) override
    {
        // Sends the servers still waiting, so that they are in the table before services that
        // refer to them. From the second service on there are none left and this does nothing.
        flushServers();
        m_serviceTexts[0].append(checked(service.name, service.server));
        m_serviceTexts[1].append(checked(service.port, service.server));
        m_serviceTexts[2].append(checked(service.comment, service.server));
        m_serviceServers.append(service.server);
        if (++m_services == batch)
            flushServices();
    }

    void finish() override
    {
        // Needed here too: if no service was copied, addService never ran and the last servers are
        // still waiting. They go before the services, as in addService.
        flushServers();
        flushServices();
        // Inserting explicit ids does not advance a PostgreSQL sequence, so this runs after the
        // last server has been sent.
        m_store.run(pg::sql::AdvanceServerIds);
    }

private:
    // Rows a statement: few round trips, parameters of a few hundred kilobytes.
    static constexpr int batch = 2000;

    // PostgreSQL's text holds no NUL character, and libpq would end the parameter there.
    const Text &checked(const Text &text, qint64 server) const
    {
        // NULL has no bytes to look at and passes. The cause is Source because the value lies
        // there, and onTarget lets a CopyError through unchanged.
        if (text && text->contains('\0'))
            throw CopyError(CopyError::Source,
                            QStringLiteral("A value of the server with id %1 holds a NUL character, which "
                                           "PostgreSQL cannot store; nothing was copied into %2.")
                                .arg(server)
                                .arg(m_shown));
        return text;
    }

    void flushServers()
    {
        if (m_servers == 0)
            return;
        // The count starts again for the next batch. With it at zero, another call before a new
        // server arrives sends nothing.
        m_servers = 0;
        m_store.run(pg::sql::InsertServersWithIds,
                    {m_serverIds.take(), m_serverTexts[0].take(), m_serverTexts[1].take(),
                     m_serverTexts[2].take(), m_serverTexts[3].take(), m_serverTexts[4].take(),
                     m_serverTexts[5].take()});
    }

    void flushServices()
    {
        if (m_services == 0)
            return;
        m_services = 0;
        // The arrays go in the order name, port, comment, server id, matching how addService fills
        // them.
        m_store.run(pg::sql::InsertServicesInOrder, {m_serviceTexts[0].take(), m_serviceTexts[1].take(),
                                                     m_serviceTexts[2].take(), m_serviceServers.take()});
    }

    pg::PgServerStore m_store;
    QString m_shown;
    // Ids and texts grow in step, and m_servers counts the rows waiting in them. The service
    // arrays and m_services work the same way.
    pg::ArrayParam m_serverIds;
    std::array<pg::ArrayParam, 6> m_serverTexts;
    int m_servers = 0;
    std::array<pg::ArrayParam, 3> m_serviceTexts;
    pg::ArrayParam m_serviceServers;
    int m_services = 0;
};

// Compares device and inode, so two spellings of a path, a symbolic link or a hard link to the
// same file are recognised. If either path does not exist the answer is false, as for a target
// still to be made.
bool sameFile(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

// Checks the source completely before touching the target, so a missing or unsuitable source
// leaves no trace there. Returns how many servers and services were copied and how many services
// were left out; every failure reported here as CopyError says which side it concerns.
Copied copyInventory(const QString &from, const QString &to, WhenTargetHolds whenHolds)
{
    const QString shownFrom = pg::redacted(from);
    const QString shownTo = pg::redacted(to);
    const bool fromServer = pg::isPostgresUri(from);
    const bool toServer = pg::isPostgresUri(to);
    // A file and a database cannot be the same inventory. Two databases are compared by their text
    // alone, two files also by identity, so lab.db and ./lab.db are caught. Without this,
    // replacing would delete the very rows to be copied.
    if (fromServer == toServer && (from == to || (!fromServer && sameFile(from, to))))
        throw CopyError(CopyError::TargetTaken,
                        QStringLiteral("%1 is the inventory copied from; nothing was copied.").arg(shownTo));

    // Runs work and passes its result on. The wrappers are nested below, and a CopyError is caught
    // by neither of them, so the innermost one decides the side and the wording, and the outer
    // ones leave it alone.
    const auto onSource = [&](const auto &work) {
        try {
            return work();
        } catch (const db::DbError &error) {
            throw CopyError(CopyError::Source,
                            QStringLiteral("Cannot read %1: %2; nothing was copied.")
                                .arg(shownFrom, reasonOf(error.message())),
                            error.isBusy());
        } catch (const db::ConversionError &error) {
            throw CopyError(CopyError::Source, QStringLiteral("%1 cannot be read: %2; nothing was copied.")
                                                   .arg(shownFrom, QString::fromUtf8(error.what())));
        }
    };
    const auto onTarget = [&](const auto &work) {
        try {
            return work();
        } catch (const db::WriteConflict &error) {
            // A conflict with other writers gets a cause of its own, so that the caller can tell
            // it from a target that cannot be written.
            throw CopyError(CopyError::Conflict,
                            QStringLiteral("Cannot copy into %1: %2").arg(shownTo, error.message()));
        } catch (const db::DbError &error) {
            throw CopyError(CopyError::Target,
                            QStringLiteral("Cannot copy into %1: %2; nothing was written there.")
                                .arg(shownTo, reasonOf(error.message())),
                            error.isBusy());
        }
    };

    std::unique_ptr<db::ServerStore> source;
    if (fromServer) {
        source = std::make_unique<pg::PgServerStore>(from);
    } else {
        const QFileInfo info(from);
        if (!info.exists())
            throw CopyError(CopyError::Source, QStringLiteral("%1 does not exist.").arg(shownFrom));
        if (const QString special = db::specialFileProblem(from); !special.isEmpty())
            throw CopyError(CopyError::Source, special);
        source = db::openServerStore(from, db::FileUse::SharedReading);
    }
    const qint32 version = onSource([&] { return source->schemaVersion(); });
    if (version != 1)
        throw CopyError(CopyError::Source,
                        QStringLiteral("%1 has schema version %2; this program reads version 1.")
                            .arg(shownFrom)
                            .arg(version));

    // The return type is spelled out because the two branches make pointers to different classes.
    // Constructing the target already checks it and, for a new file, creates the hidden folder.
    std::unique_ptr<Target> target = onTarget([&]() -> std::unique_ptr<Target> {
        if (toServer)
            return std::make_unique<PgTarget>(to, shownTo);
        return std::make_unique<FileTarget>(to, shownTo);
    });

    Copied copied;
    // The source's transaction encloses the target's, so servers and services are read within the
    // same one, even when the target runs its work again and the rows are read afresh.
    onSource([&] {
        source->inTransaction(db::TransactionKind::Reads, [&] {
            onTarget([&] {
                target->write([&] {
                    // A team inventory may run this again when it met another writer.
                    copied = Copied();
                    // The check, the removal and the inserts share one transaction. If a later
                    // step fails, the commit is not reached, and the old servers are not lost to
                    // half a copy.
                    if (onTarget([&] { return target->holdsServers(); })) {
                        if (whenHolds == WhenTargetHolds::Refuse)
                            throw CopyError(CopyError::TargetTaken,
                                            QStringLiteral("%1 holds servers already; nothing was copied "
                                                           "(--replace replaces them).")
                                                .arg(shownTo));
                        onTarget([&] { target->removeServers(); });
                    }
                    // The ids of the servers copied in this run, against which the services are
                    // checked.
                    std::vector<qint64> ids;
                    ServerRow server;
                    onSource([&] {
                        source->readRows(db::Rows::ServersAsStored, [&](const db::StoredRow &row) {
                            server.id = row.integer(0);
                            // Column 0 is the id, so text c comes from column 1 + c: for c = 2
                            // that is column 3, IPv4.
                            for (int c = 0; c < 6; ++c)
                                server.texts[size_t(c)] = textOf(row, 1 + c, serverColumns[c]);
                            // Wrapped again because this runs inside a read of the source; a
                            // failing insert would otherwise be reported as a source that cannot
                            // be read.
                            onTarget([&] { target->addServer(server); });
                            ids.push_back(server.id);
                        });
                    });
                    copied.servers = qint64(ids.size());
                    // binary_search below needs sorted ids, and the order in which the rows
                    // arrived is not relied on.
                    std::sort(ids.begin(), ids.end());
                    // The services come grouped by server: one look-up a server.
                    qint64 lastServer = 0;
                    bool lastKnown = false;
                    // Marks that no service has been seen yet. The starting 0 in lastServer cannot
                    // do this, as a service could carry 0 as its server id.
                    bool first = true;
                    ServiceRow service;
                    onSource([&] {
                        source->readRows(db::Rows::ServicesByServer, [&](const db::StoredRow &row) {
                            service.server = row.integer(3);
                            // For services of servers 3, 3 and 7 the ids are searched twice, not
                            // three times. If 7 is not among them, two services are copied and one
                            // is left out.
                            if (first || service.server != lastServer) {
                                first = false;
                                lastServer = service.server;
                                lastKnown = std::binary_search(ids.begin(), ids.end(), service.server);
                            }
                            // A service whose server is not in the source has nothing to belong to
                            // in the target. It is counted and skipped; the return ends only this
                            // row.
                            if (!lastKnown) {
                                ++copied.servicesLeftOut;
                                return;
                            }
                            // Converted only now, so a value that cannot be read in a service left
                            // out does not stop the copy.
                            service.name = textOf(row, 0, u"Name");
                            service.port = textOf(row, 1, u"Port");
                            service.comment = textOf(row, 2, u"Comment");
                            onTarget([&] { target->addService(service); });
                            ++copied.services;
                        });
                    });
                    // Still inside the transaction, so the rows PgTarget has waiting are committed
                    // with the rest.
                    onTarget([&] { target->finish(); });
                });
            });
        });
    });
    // Both transactions have ended by now. For a new file, this is the moment it appears under its
    // own name.
    onTarget([&] { target->keep(); });
    return copied;
}

} // namespace tool
