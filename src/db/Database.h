#pragma once

#include "Value.h"
#include "core/Text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A parameter value: texts are bound as text, ids as integers. NULL is bound only where a
// value read from elsewhere was NULL (an imported inventory); the program's own saves never
// bind it.
class Param
{
public:
    Param(const QString &text) : m_isText(true), m_text(text) {}
    Param(qint64 number) : m_isText(false), m_number(number) {}
    Param(int number) : m_isText(false), m_number(number) {}
    static Param null()
    {
        Param param(0);
        param.m_isNull = true;
        return param;
    }

    bool isNull() const { return m_isNull; }
    bool isText() const { return m_isText; }
    const QString &text() const { return m_text; }
    qint64 number() const { return m_number; }

private:
    bool m_isText;
    bool m_isNull = false;
    QString m_text;
    qint64 m_number = 0;
};

// A connection to one database file. It opens itself on its first statement, never creating
// the file. Read-write, it shares its page cache and locks with the process's other connections
// to the same file. Read-only, it never writes the file nor changes its journal mode, so that
// reading leaves the file, its header and its modification time as they were, and a file the
// user may only read can be read in any journal mode. It never waits for a lock held by
// another process.
class Connection
{
public:
    enum class Access
    {
        ReadWrite,
        ReadOnly,
    };
    explicit Connection(QString fileName = QStringLiteral("Rackmere.db"), Access access = Access::ReadWrite);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // How long a statement waits for a lock another connection holds before it fails as busy;
    // by default it never waits. Set before the first statement.
    void waitForLocks(int milliseconds) { m_lockWaitMs = milliseconds; }

    // One-off execute; parameters are bound in the order their placeholders appear.
    void execute(const char *sql, std::initializer_list<Param> params = {});
    // The first column of the first row as a 32-bit integer; no row gives 0.
    qint32 executeScalar(const char *sql, std::initializer_list<Param> params = {});
    // The id of the row this connection's last INSERT added. Cheaper than RETURNING, which keeps
    // every returned row aside until the statement ends.
    qint64 lastInsertedId();

    void close();

private:
    friend class Query;
    friend class Transaction;

    // A prepared statement, reset and without bindings, with its column names; kept for
    // reuse, so a text run once per server is prepared only once per connection.
    struct PreparedStatement
    {
        std::string text;
        sqlite3_stmt *stmt = nullptr;
        std::vector<QString> columns;
    };
    PreparedStatement &prepared(const char *sql);
    // A walk in steps takes its statement out of the cache for as long as it runs, so that another
    // query running the same text meanwhile gets a statement of its own; then gives it back.
    PreparedStatement takePrepared(const char *sql);
    void givePrepared(const char *sql, PreparedStatement statement);
    [[noreturn]] void fail(int code);
    sqlite3 *handle();
    void open();
    void bindAll(sqlite3_stmt *stmt, std::initializer_list<Param> params);
    // Steps the statement to its end, handing each row to onRow; any failure throws.
    template <typename OnRow> void stepAll(sqlite3_stmt *stmt, OnRow onRow);

    QString m_fileName;
    Access m_access = Access::ReadWrite;
    int m_lockWaitMs = 0;
    sqlite3 *m_db = nullptr;
    // Keyed by the text's address, which is a constant of the statement catalogue; the text
    // itself is compared too, so a reused buffer never finds another statement.
    std::unordered_map<const char *, PreparedStatement> m_statements;
};

// A reusable query object: its text is replaced, parameters are set by name, then it is
// opened for rows or executed. open() reads the whole result, so its row count is known
// before the first row is taken.
class Query
{
public:
    explicit Query(Connection &connection);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    void setSql(const char *sql);
    void setParam(const char *name, const Param &value);

    void open();
    void execute();
    void close();

    int rowCount() const { return m_rowCount; }
    bool eof() const { return !m_open || m_row >= m_rowCount; }
    void next();

    // A column of the current row by its name.
    Value field(QStringView column) const;
    int columnIndex(QStringView column) const;
    Value fieldAt(int columnIndex) const;

    // One row as SQLite hands it over, valid only during the call it is handed to.
    class RawRow
    {
    public:
        Value::Type type(int column) const;
        qint64 integer(int column) const;
        // A text's (or a real's) UTF-8 bytes as stored, trailing blanks included.
        QByteArrayView utf8(int column) const;
        // The value as fieldAt() would give it.
        Value value(int column) const;
        // The value as fieldAt(column).toInt64(name) reads it, without a Value for an integer.
        qint64 toInt64(int column, QStringView name) const;

    private:
        friend class Query;
        explicit RawRow(sqlite3_stmt *stmt) : m_stmt(stmt) {}
        sqlite3_stmt *m_stmt;
    };
    // For a reader that keeps the rows in a form of its own: steps through the result without
    // keeping it, handing at most maxRows rows to onRow, and leaves it where it stopped; the next
    // call goes on from there. Returns true once the result has ended, leaving the query closed.
    // A failure of the database throws, possibly after some rows were handed on, and ends the
    // walk. Changing the statement, opening, closing or destroying the query in between ends it
    // too. Other queries of the connection may run meanwhile, the same statement text included.
    bool forSomeRows(const std::function<void(const RawRow &)> &onRow, size_t maxRows);
    // As maxRows: the whole result in one call.
    static constexpr size_t AllRows = std::numeric_limits<size_t>::max();

private:
    Connection::PreparedStatement &bound();

    void endWalk();

    Connection &m_connection;
    const char *m_sql = nullptr;
    // The statement a walk in steps has stopped in, between two calls of forSomeRows(); its own
    // while the walk lasts.
    std::optional<Connection::PreparedStatement> m_walk;
    unsigned m_walkRows = 0;
    std::vector<std::pair<std::string, Param>> m_params;
    bool m_open = false;
    std::vector<QString> m_columns;
    // The result's rows one after the other, as many values each as it has columns.
    std::vector<Value> m_values;
    int m_rowCount = 0;
    int m_row = 0;
};

// Everything run between construction and commit() is stored together or not at all.
class Transaction
{
public:
    enum class Start
    {
        Deferred,  // the locks are taken as the statements need them
        Immediate, // the write lock first, waited for as the connection waits for locks
    };
    explicit Transaction(Connection &connection, Start start = Start::Deferred);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Connection &m_connection;
    bool m_done = false;
};

} // namespace db
