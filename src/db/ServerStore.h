#pragma once

#include "Database.h"
#include "core/Records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace db {

// Reads and writes of one server and its services. Every read goes through the caller's
// reusable query, so its prepared statement is kept for the next call.

// The server's six fields, NULL read as empty text; nothing when no row has this id.
std::optional<ServerRecord> readServer(Query &query, qint32 id);

// The server's services in name order, NULL read as empty text.
std::vector<ServiceRecord> readServices(Query &query, qint32 id);

// Every server's id and nickname in tree order, as the tree and the id map share them: the
// nicknames as UTF-8 in one block, so a million servers cost little more than their text.
class ServerNameList
{
public:
    size_t size() const { return size_t(m_ids.size()); }
    bool empty() const { return m_ids.isEmpty(); }
    qint32 idAt(size_t row) const { return m_ids[qsizetype(row)]; }
    QString nicknameAt(size_t row) const;
    // The same nickname as UTF-8, as kept.
    QByteArrayView utf8At(size_t row) const;

    // Appends a server whose nickname was read from the database as UTF-8, its trailing
    // blanks not yet dropped.
    void appendUtf8(qint32 id, QByteArrayView nickname);
    // Appends a server; the nickname holds no lone surrogate (no text read from a file does).
    void append(qint32 id, const QString &nickname);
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
    void appendStored(qint32 id, QByteArrayView utf8);

    QList<qint32> m_ids;
    // Where each nickname ends in m_text.
    QList<qsizetype> m_ends;
    QByteArray m_text;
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

// A result that cannot be read throws DbError, and nothing is handed on. The list read last
// time, when given, tells how much room to make, so that a rebuild rarely grows the new one.
ServerNamesRead readServerNames(Query &query, const ServerNameList *previous = nullptr);

// The same read in steps, so that a window can show the first servers before the rest are
// read. The query is the reader's own until the read ends; using it otherwise ends the read.
// Other queries of the connection may run between the steps, another tree read included.
class ServerNamesReader
{
public:
    explicit ServerNamesReader(Query &query, const ServerNameList *previous = nullptr);

    // Reads up to maxRows more rows; true once every row is read. A result that cannot be read
    // throws DbError.
    bool readMore(size_t maxRows);
    // What was read so far.
    const ServerNamesRead &read() const { return m_read; }
    ServerNamesRead take() { return std::move(m_read); }

private:
    Query &m_query;
    ServerNamesRead m_read;
    int m_idColumn = -1;
    int m_nicknameColumn = -1;
};

// Hands onRow what a server can be found by: one row with a server's id and its six fields, one
// per service with its server's id and its name, port and comment. A row's texts are UTF-8 as
// stored (numbers as their decimal text, NULL as empty text), valid only during the call. Rows
// come in no particular order; several carry the same server.
using MatchTextsRow = std::function<void(qint32 server, const QByteArrayView *texts, size_t count)>;
void readMatchTexts(Query &query, const MatchTextsRow &onRow);

// Stores a server's fields and replaces its whole service list, all in one transaction:
// if any statement fails, nothing of this save is kept and the error goes on up.
// The services are inserted through the given reusable query.
void saveServerWithServices(Connection &connection, Query &query, const ServerRecord &server,
                            const std::vector<ServiceRecord> &services);

} // namespace db
