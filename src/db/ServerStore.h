#pragma once

#include "Value.h"
#include "core/ByteBuffer.h"
#include "core/Records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace db {

// Every server's id and nickname in tree order, as the tree and the id map share them: the
// nicknames as UTF-8 in one block, so a million servers cost little more than their text.
class ServerNameList
{
public:
    ServerNameList() = default;
    ServerNameList(const ServerNameList &other);
    ServerNameList &operator=(const ServerNameList &other);
    ServerNameList(ServerNameList &&) = default;
    ServerNameList &operator=(ServerNameList &&) = default;
    ~ServerNameList() = default;

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    qint64 idAt(size_t row) const { return m_wide ? m_wideIds[row] : m_ids[row]; }
    QString nicknameAt(size_t row) const;
    // The same nickname as UTF-8, as kept.
    QByteArrayView utf8At(size_t row) const;

    // Appends a server whose nickname was read from the database as UTF-8, its trailing
    // blanks not yet dropped.
    void appendUtf8(qint64 id, QByteArrayView nickname);
    // Appends a server; the nickname holds no lone surrogate (no text read from a file does).
    void append(qint64 id, const QString &nickname);
    // Keeps the first count servers.
    void truncate(size_t count);
    // Room for as many servers, and nickname bytes, as another list holds.
    void reserveLike(const ServerNameList &other);

    // The first row, in list order, whose nickname equals text exactly.
    std::optional<size_t> firstRowOf(const QString &text) const;
    // Hands visit each row whose nickname equals text exactly, in list order, until it returns
    // true; returns whether it did. Takes a binary search, not a walk over every row.
    bool findRows(const QString &text, const std::function<bool(size_t)> &visit) const;

private:
    void appendStored(qint64 id, QByteArrayView utf8);
    void widenIds();

    // In blocks that grow in place and in huge pages: in a virtual machine each small page's
    // first touch costs more than filling it (at 100,000 servers lists and a byte array took
    // 700 page faults). The ids are kept in 32 bits while each fits, as in nearly every file
    // (half the memory of 64 bits), and all in m_wideIds once one does not.
    PodArray<qint32> m_ids;
    PodArray<qint64> m_wideIds;
    bool m_wide = false;
    // Where each nickname ends in m_text.
    PodArray<size_t> m_ends;
    ByteBuffer m_text;
    // True while the nicknames stand in byte order, as the tree query of an ordinary file lists
    // them: equal nicknames then sit together, in list order.
    bool m_inByteOrder = true;
    // Otherwise the rows ordered by nickname, then row; made by the first search.
    mutable std::vector<quint32> m_byText;
};

// What a tree rebuild reads: every server's id and nickname in tree order (nickname ascending).
struct ServerNamesRead
{
    ServerNameList servers;
    // The error of the first row that could not be read (an id that is no whole number, a NULL
    // nickname): servers holds the rows before it, and the caller raises it once it has shown them.
    std::exception_ptr stoppedBy;
};

// Hands onRow what a server can be found by: one row with a server's id and its six fields, one
// per service with its server's id and its name, port and comment. A row's texts are UTF-8 as
// stored (numbers as their decimal text, NULL as empty text), valid only during the call. Rows
// come in no particular order; several carry the same server.
using MatchTextsRow = std::function<void(qint64 server, const QByteArrayView *texts, size_t count)>;

// One row of a result as the database hands it over, valid only during the call it is handed
// to; its columns are those the read names, in that order.
class StoredRow
{
public:
    virtual Value::Type type(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    // A text's (or a real's) UTF-8 bytes as stored, trailing blanks included.
    virtual QByteArrayView utf8(int column) const = 0;
    // The value as a whole, numbers and texts as Value::toText() reads them.
    virtual Value value(int column) const = 0;
    // The value as value(column).toInt64(name) reads it.
    virtual qint64 toInt64(int column, QStringView name) const = 0;

protected:
    ~StoredRow() = default;
};
using OnStoredRow = std::function<void(const StoredRow &)>;

// The reads of many rows. Each hands over the columns it names, in that order; "in tree order"
// is the tree's: nickname ascending by its bytes, servers sharing one by id.
enum class Rows
{
    // id, Nickname: every server as the tree reads them, nickname ascending.
    TreeNames,
    // id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment: every server, in no
    // particular order.
    ServersAsStored,
    // The same columns in tree order.
    Servers,
    // id, Nickname, IPv4, IPv6 in tree order.
    ServerAddresses,
    // id, Nickname, PrimaryDomain, IPv4, IPv6 in tree order.
    ServerTargets,
    // Server, then six texts: one row per server (its nickname and five fields) and one per
    // service (its name, port and comment, then three NULLs), in no particular order.
    MatchTexts,
    // Name, Port, Comment, Server: every service, grouped by server, each server's in name order.
    ServicesByServer,
    // id, Nickname, Name, Port, Comment: the services with their server's id and nickname, the
    // servers in tree order and each server's services as ServicesByServer hands them; services
    // of no server are left out.
    ServicesInTreeOrder,
    // id, Nickname, Name, Port: the services whose name may be ssh's (a store may hand more;
    // the reader checks the name), each server's as ServicesByServer hands them, the servers in
    // no particular order; services of no server are left out.
    SshServices,
};

// One read of many rows, taken in steps as the reader wants them. Other reads and writes of the
// store may run between the steps, another read of the same rows included.
class RowReader
{
public:
    virtual ~RowReader() = default;
    // Hands up to maxRows more rows to onRow; true once every row is read. A failure of the
    // database throws DbError, possibly after some rows were handed on, and ends the read; so
    // does whatever onRow throws.
    virtual bool readMore(const OnStoredRow &onRow, size_t maxRows) = 0;

    // As maxRows: the rest in one step.
    static constexpr size_t AllRows = std::numeric_limits<size_t>::max();
};

// The tree's read in steps, so that a window can show the first servers before the rest are
// read. Other reads and writes of the store may run between the steps, another tree read
// included.
class ServerNamesReader
{
public:
    // Over a read of Rows::TreeNames. The list read last time, when given, tells how much room
    // to make.
    ServerNamesReader(std::unique_ptr<RowReader> rows, const ServerNameList *previous);

    // Reads up to maxRows more rows; true once every row is read. A result that cannot be read
    // throws DbError.
    bool readMore(size_t maxRows);
    // What was read so far.
    const ServerNamesRead &read() const { return m_read; }
    ServerNamesRead take() { return std::move(m_read); }

    // As maxRows: the rest in one step.
    static constexpr size_t AllRows = RowReader::AllRows;

private:
    std::unique_ptr<RowReader> m_rows;
    ServerNamesRead m_read;
};

// A save or removal found the server stored otherwise than the window showed it: someone else
// changed or removed it meanwhile. Nothing was written.
class ChangedMeanwhile : public std::runtime_error
{
public:
    explicit ChangedMeanwhile(const QString &nickname);
    // The nickname the window showed.
    QString nickname() const { return m_nickname; }

private:
    QString m_nickname;
};

// Several writers met on the same servers, time after time: the change was run again as often as
// a store tries it, and was never stored. Nothing of it was written.
class WriteConflict : public DbError
{
public:
    explicit WriteConflict(int attempts);
};

// A value that the inventory cannot hold as given (a team inventory's text holds no NUL
// character). Nothing of the write was stored.
class UnstorableValue : public DbError
{
public:
    using DbError::DbError;
};

// What a transaction of ServerStore::inTransaction() does.
enum class TransactionKind
{
    // Reads only: what work reads is one state of the inventory.
    Reads,
    // Reads and writes a batch of servers (an import, a copy): kept apart from every other writer
    // of servers until it ends, so that a nickname it found free is still free when it adds it. A
    // store that others write may run work again from its start when it met one of them, so work
    // must keep nothing of an earlier run.
    Writes,
};

// Every read and write of a server and its services, for the window and the command-line tool
// alike; what kind of database holds the inventory stays behind it. A failure of the database
// throws DbError carrying the text the window's error box shows; a value that cannot be read as
// asked throws ConversionError.
class ServerStore
{
public:
    virtual ~ServerStore() = default;

    // The schema version the inventory declares; 0 when it declares none.
    virtual qint32 schemaVersion() = 0;

    // Starts a read of many rows (see Rows); nothing is read before the first step.
    virtual std::unique_ptr<RowReader> openRows(Rows rows) = 0;
    // The whole read in one step; onRow may run other reads of the store.
    void readRows(Rows rows, const OnStoredRow &onRow);
    // The services of one server in name order: name, port, comment.
    virtual void readServiceRowsOf(qint64 server, const OnStoredRow &onRow) = 0;

    // The tree's servers, read in steps. The list read last time, when given, tells how much
    // room to make, so that a rebuild rarely grows the new one.
    std::unique_ptr<ServerNamesReader> readServerNamesInSteps(const ServerNameList *previous = nullptr);
    // The same read in one step.
    ServerNamesRead readServerNames(const ServerNameList *previous = nullptr);
    // What the servers can be found by (see MatchTextsRow).
    void readMatchTexts(const MatchTextsRow &onRow);

    // One server's six fields and its services in name order; nothing when no row has this id.
    virtual std::optional<ServerRecord> readServer(qint64 id) = 0;
    // The ids of the servers carrying exactly this nickname (a file prepared elsewhere may hold
    // more than one), oldest first.
    virtual std::vector<qint64> serverIdsNamed(const QString &nickname) = 0;
    // Those servers with their services, read as one state of the inventory.
    std::vector<ServerRecord> readServersNamed(const QString &nickname);

    // Adds a server without services unless a server already carries exactly its nickname;
    // returns whether it was added.
    virtual bool addServer(const ServerRecord &server) = 0;
    // Stores a server's fields and replaces its whole service list, all at once: if anything
    // fails, nothing of this save is kept and the error goes on up.
    virtual void saveServer(const ServerRecord &server) = 0;
    // Removes the server with this id, if there is one.
    virtual void removeServer(qint64 id) = 0;

    // The window's save and removal where others may write the inventory meanwhile: in the
    // same transaction as the write, the server must first be stored as the window showed it
    // (shown as readServer() gave it; for a removal the nickname the tree showed and, when given,
    // the details shown), else ChangedMeanwhile is thrown and nothing is written. A store whose
    // inventory no one else writes while it is open (a file the window holds) checks nothing.
    virtual void saveServerAsShown(const ServerRecord &server, const ServerRecord &shown)
    {
        (void)shown;
        saveServer(server);
    }
    // Where others' changes to the inventory are announced: a socket to watch for reading for
    // as long as the store's connection lasts; -1 while none is open, or when the inventory
    // announces nothing (a file the window holds).
    virtual int changeNoticeSocket() { return -1; }
    // Reads what arrived on that socket, and what came along with the store's own statements,
    // without waiting: true when someone else changed the inventory. A connection that ended is
    // let go of: the next read or write connects again.
    virtual bool takeChangeNotices() { return false; }

    // Once the connection that announced changes has ended: starts connecting again in the
    // background, without waiting and without asking for a password; reconnected() then tells
    // how it goes. False when no attempt was needed: a connection is open (reconnected() says
    // so), or the inventory announces nothing. Throws DbError when no attempt can be made at all.
    virtual bool reconnectInBackground() { return false; }
    enum class Reconnected
    {
        // Still under way: watch the socket again.
        NotYet,
        // Connected and listening again; what others changed meanwhile was not announced.
        Yes,
        // Failed; a later attempt may work.
        No,
    };
    virtual Reconnected reconnected() { return Reconnected::No; }

    virtual void removeServerAsShown(qint64 id, const QString &nickname, const ServerRecord *shown)
    {
        (void)nickname;
        (void)shown;
        removeServer(id);
    }

    // Runs work as one transaction of that kind: what it reads is one state of the inventory, and
    // what it writes is stored together, or none of it when work throws (the exception goes on
    // up). A store that others write meanwhile throws WriteConflict when work met them too often.
    virtual void inTransaction(TransactionKind kind, const std::function<void()> &work) = 0;

    // The writes of a batch such as an import, each run inside inTransaction(). Fields that are
    // NULL are stored as NULL.
    // Adds a server with its services, whatever its nickname; returns its id.
    virtual qint64 insertServer(const ServerRecord &server) = 0;
    // Adds servers with their services, whatever their nicknames, in the order given (their ids
    // ascending in that order).
    virtual void insertServers(const std::vector<const ServerRecord *> &servers);
    // Stores a server's nickname and fields; its services stay as they are.
    virtual void updateServerFields(const ServerRecord &server) = 0;
    // Replaces a server's whole service list: the services of one writer, never a mix of two
    // writers' lists.
    virtual void replaceServices(qint64 server, const std::vector<ServiceRecord> &services) = 0;
};

// How a program uses an inventory file.
enum class FileUse
{
    // The window's: the file is the program's for as long as it runs.
    Window,
    // That of a program sharing the file with the window: locks are taken only for as long as
    // each statement or transaction needs them.
    Shared,
    // As Shared, by a program that only reads, and reads each page once: the file, its journal
    // mode and its modification time stay as they were (unless a journal left by a write that
    // stopped halfway must be rolled back first), and a file the user may only read can be read.
    SharedReading,
};

// The store of the SQLite inventory at file. Nothing is opened before the first read or write,
// and the file is never created.
std::unique_ptr<ServerStore> openServerStore(const QString &file, FileUse use = FileUse::Window);

} // namespace db
