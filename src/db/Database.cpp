/*
 * Runs SQL on one SQLite file and turns results into typed values, with failures thrown as
 * exceptions. A connection opens itself on first use and caches prepared statements, which its own
 * calls and the query objects share. Each run follows the same path: fetch the statement, bind,
 * step, then reset it so that no lock stays behind. Queries either read the whole result into
 * memory or walk it in portions, taking the statement out of the cache meanwhile. Writes outside a
 * transaction and whole transactions are bracketed by WriteGuard calls: a check before, a note
 * after.
 */
#include "Database.h"

#include "Check.h"
#include "FileStamp.h"
#include "Statements.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace db {

namespace {

const QString errorPrefix = QStringLiteral("[Rackmere DB] ");

QString textColumn(sqlite3_stmt *stmt, int column)
{
    // The text is asked for before the size: sqlite3_column_text may convert the value, and only
    // then does sqlite3_column_bytes count the bytes of the UTF-8 form.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    return QString::fromUtf8(bytes, size);
}

// A column of the current row as the program reads it: texts lose their trailing blanks.
Value columnValue(sqlite3_stmt *stmt, int column)
{
    // The type is read before anything else, because fetching a value as text may convert it and
    // leave the type undefined.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER:
        return Value::integer(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return Value::real(textColumn(stmt, column));
    case SQLITE_BLOB:
        return Value::blob(sqlite3_column_bytes(stmt, column));
    default:
        return Value::text(trimTrailingBlanks(textColumn(stmt, column)));
    }
}

} // namespace

DbError::DbError(const QString &message, int sqliteCode)
    : std::runtime_error(message.toStdString()), m_sqliteCode(sqliteCode)
{
}

bool DbError::isBusy() const
{
    // SQLITE_BUSY means another connection holds the lock, SQLITE_LOCKED a conflict inside a
    // shared page cache. Comparing with the plain codes works because open() turns extended result
    // codes off.
    return m_sqliteCode == SQLITE_BUSY || m_sqliteCode == SQLITE_LOCKED;
}

ConversionError::ConversionError(const QString &message) : std::runtime_error(message.toStdString()) {}

// ---------------------------------------------------------------------------------------------
// Value

Value Value::integer(qint64 number)
{
    Value v;
    v.m_type = Type::Integer;
    v.m_number = number;
    return v;
}

Value Value::real(QString asText)
{
    Value v;
    v.m_type = Type::Real;
    v.m_text = std::move(asText);
    return v;
}

Value Value::text(QString text)
{
    Value v;
    v.m_type = Type::Text;
    v.m_text = std::move(text);
    return v;
}

// Keeps only the length of the binary data, in the field that holds an integer's value otherwise;
// the bytes themselves are not read.
Value Value::blob(qsizetype size)
{
    Value v;
    v.m_type = Type::Blob;
    v.m_number = size;
    return v;
}

QString Value::toText(QStringView column) const
{
    switch (m_type) {
    case Type::Null:
        throw ConversionError(
            QStringLiteral("The column %1 holds no value (NULL) where a text was expected").arg(column));
    case Type::Blob:
        throw ConversionError(
            QStringLiteral("The column %1 holds binary data of %2 bytes where a text was expected")
                .arg(column)
                .arg(m_number));
    case Type::Integer:
        // Made only when asked for: most integers read are ids, never shown.
        return QString::number(m_number);
    // Reals and texts both live in m_text, a real in the form SQLite printed it.
    default:
        return m_text;
    }
}

// Only NULL becomes an empty text; binary data still throws through toText().
QString Value::textOrEmpty(QStringView column) const
{
    return isNull() ? QString() : toText(column);
}

qint64 Value::toInt64(QStringView column) const
{
    qint64 number = 0;
    bool ok = false;
    switch (m_type) {
    case Type::Integer:
        return m_number;
    case Type::Text:
        // Surrounding blanks are tolerated, so " 42 " gives 42, while "12a", an empty text or a
        // number beyond 64 bits leaves ok false and throws below.
        number = m_text.trimmed().toLongLong(&ok);
        break;
    case Type::Real: {
        // A whole number stored as a real (1.0) converts; 1.5 does not. 2^63 is the first double
        // past the largest 64-bit integer.
        const double real = m_text.toDouble(&ok);
        // The lower bound is inclusive because -2^63 is itself a valid 64-bit integer. The cast
        // below comes only after this test, since converting a double outside the range is
        // undefined.
        ok = ok && std::trunc(real) == real && real >= -0x1p63 && real < 0x1p63;
        number = ok ? qint64(real) : 0;
        break;
    }
    case Type::Null:
    case Type::Blob:
        break;
    }
    if (!ok)
        throwNotAnInteger(column);
    return number;
}

qint32 Value::toInt32(QStringView column) const
{
    const qint64 number = toInt64(column);
    // A number that does not survive the narrowing is out of range: 2147483648 would come back as
    // -2147483648, so it throws instead.
    if (number != qint32(number))
        throwNotAnInteger(column);
    return qint32(number);
}

void Value::throwNotAnInteger(QStringView column) const
{
    // The integer case is reached from toInt32(), when a valid 64-bit number does not fit into 32
    // bits.
    const QString shown = m_type == Type::Null      ? QStringLiteral("NULL")
                          : m_type == Type::Blob    ? QStringLiteral("binary data")
                          : m_type == Type::Integer ? QString::number(m_number)
                                                    : QStringLiteral("'%1'").arg(m_text);
    throw ConversionError(
        QStringLiteral("The column %1 holds %2, which is not a valid integer").arg(column, shown));
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(QString fileName, Access access) : m_fileName(std::move(fileName)), m_access(access) {}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Finalizes the cached statements before the handle goes. A statement taken out by a walk is
    // not in this map; sqlite3_close_v2 keeps the handle alive until givePrepared() finalizes that
    // one. Closing twice does no harm, and the next statement opens the file again.
    for (auto &entry : m_statements)
        sqlite3_finalize(entry.second.stmt);
    m_statements.clear();
    if (m_db) {
        WriteGuard::closed(m_fileName, m_db);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Connection::open()
{
    // SQLite would wait for ever for a writer to a named pipe, and write into a device.
    if (const QString special = specialFileProblem(m_fileName); !special.isEmpty())
        throw DbError(errorPrefix + special, SQLITE_CANTOPEN);
    sqlite3 *db = nullptr;
    // Never create the file; share one page cache and one set of locks with the process's
    // other connections, so the add dialog is not locked out by the main window.
    // Only the user-interface thread uses a connection, so SQLite's own mutex is not needed.
    const int flags = m_access == Access::ReadOnly
                          ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                          : SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(m_fileName.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing a null one does nothing. The message is copied first because it belongs to the
        // handle.
        sqlite3_close_v2(db);
        throw DbError(errorPrefix + message, rc);
    }
    // Errors then arrive as primary codes, which isBusy() relies on.
    sqlite3_extended_result_codes(db, 0);
    if (m_lockWaitMs > 0)
        sqlite3_busy_timeout(db, m_lockWaitMs);
    const auto apply = [db](const auto &pragmas) {
        for (const char *pragma : pragmas) {
            if (const int pragmaRc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
                pragmaRc != SQLITE_OK) {
                const QString message = QString::fromUtf8(sqlite3_errmsg(db));
                sqlite3_close_v2(db);
                throw DbError(errorPrefix + message, pragmaRc);
            }
        }
    };
    if (m_access == Access::ReadOnly)
        apply(sql::ReadOnlyConnectionPragmas);
    else
        apply(sql::ConnectionPragmas);
    m_db = db;
    WriteGuard::opened(m_fileName, db);
}

sqlite3 *Connection::handle()
{
    if (!m_db)
        open();
    return m_db;
}

void Connection::fail(int code)
{
    // The message describes the latest call on the handle, so this must run before the statement
    // is reset or another one is used. When the handle has recorded no error, the general text for
    // the code stands in.
    QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
    if (message.isEmpty() || message == QLatin1String("not an error"))
        message = QString::fromUtf8(sqlite3_errstr(code));
    throw DbError(errorPrefix + message, code);
}

// Returns the cached statement for this text, preparing it on first use. The reference stays valid
// while other statements are added, but not once this entry is taken out or the connection is
// closed.
Connection::PreparedStatement &Connection::prepared(const char *sql)
{
    sqlite3 *db = handle();
    auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        if (found->second.text == sql)
            return found->second;
        // The same address now holds a different text, so the old statement is dropped and the new
        // text prepared below.
        sqlite3_finalize(found->second.stmt);
        m_statements.erase(found);
    }
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    PreparedStatement entry{sql, stmt, {}};
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        entry.columns.push_back(QString::fromUtf8(sqlite3_column_name(stmt, c)));
    return m_statements.emplace(sql, std::move(entry)).first->second;
}

Connection::PreparedStatement Connection::takePrepared(const char *sql)
{
    // Makes sure the entry exists. Bindings already set on the statement stay with it when it
    // moves out, which forSomeRows() depends on.
    prepared(sql);
    auto found = m_statements.find(sql);
    PreparedStatement taken = std::move(found->second);
    m_statements.erase(found);
    return taken;
}

void Connection::givePrepared(const char *sql, PreparedStatement statement)
{
    // The cache holds only statements that are reset and unbound, so a later user inherits neither
    // an open read nor old values.
    sqlite3_reset(statement.stmt);
    sqlite3_clear_bindings(statement.stmt);
    // Kept for reuse unless the connection was closed or another statement took its place.
    if (m_db && m_statements.count(sql) == 0)
        m_statements.emplace(sql, std::move(statement));
    else
        sqlite3_finalize(statement.stmt);
}

namespace {

// Binds one parameter and returns SQLite's result code.
int bindParam(sqlite3_stmt *stmt, int index, const Param &param)
{
    int rc;
    if (param.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (param.isText()) {
        // Trimmed on the way in as columnValue() trims on the way out. SQLITE_TRANSIENT makes
        // SQLite copy the bytes, which are gone at the end of this block.
        const QByteArray utf8 = trimTrailingBlanks(param.text()).toUtf8();
        // An empty text stays text, never NULL: a null QByteArray still has a valid pointer.
        rc = sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
        rc = sqlite3_bind_int64(stmt, index, param.number());
    }
    return rc;
}

} // namespace

void Connection::bindAll(sqlite3_stmt *stmt, std::initializer_list<Param> params)
{
    // SQLite would treat a parameter left unbound as NULL without complaint, so a wrong count is
    // refused before anything runs.
    if (int(params.size()) != sqlite3_bind_parameter_count(stmt))
        throw DbError(errorPrefix + QStringLiteral("%1 parameters given for a statement with %2")
                                        .arg(params.size())
                                        .arg(sqlite3_bind_parameter_count(stmt)));
    // SQLite numbers parameters from 1.
    int index = 1;
    for (const Param &param : params)
        if (const int rc = bindParam(stmt, index++, param); rc != SQLITE_OK)
            fail(rc);
}

namespace {

// Resets a statement whatever happens, so no read or write lock stays with it.
struct StatementReset
{
    sqlite3_stmt *stmt;
    ~StatementReset()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

} // namespace

template <typename OnRow> void Connection::stepAll(sqlite3_stmt *stmt, OnRow onRow)
{
    // A statement that writes on its own, outside a transaction, first makes sure the file is
    // still the one this process read and wrote; its changes are then this process's own.
    const bool writesAlone = !sqlite3_stmt_readonly(stmt) && sqlite3_get_autocommit(m_db);
    if (writesAlone)
        WriteGuard::checkBeforeWrite(m_fileName);
    // Declared after the check, so a refused write is not noted, and run as a destructor, so a
    // statement that fails halfway is noted too.
    struct NoteWrite
    {
        const Connection *connection;
        bool active;
        ~NoteWrite()
        {
            if (active)
                WriteGuard::wrote(connection->m_fileName);
        }
    } noteWrite{this, writesAlone};

    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        onRow();
    // Thrown while the statement is not yet reset, so the error message is still that of the
    // failed step.
    if (rc != SQLITE_DONE)
        fail(rc);
}

void Connection::execute(const char *sql, std::initializer_list<Param> params)
{
    sqlite3_stmt *stmt = prepared(sql).stmt;
    // Created before binding, so that a binding that fails halfway is cleared as well.
    StatementReset reset{stmt};
    bindAll(stmt, params);
    stepAll(stmt, [] {});
}

// Takes at most one step and does not go through stepAll(), so WriteGuard is not called here; use
// it for statements that read. No row gives 0, but a row holding NULL, such as max() over an empty
// table, throws a ConversionError.
qint32 Connection::executeScalar(const char *sql, std::initializer_list<Param> params)
{
    sqlite3_stmt *stmt = prepared(sql).stmt;
    StatementReset reset{stmt};
    bindAll(stmt, params);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW)
        fail(rc);
    return columnValue(stmt, 0).toInt32(QString::fromUtf8(sqlite3_column_name(stmt, 0)));
}

qint64 Connection::lastInsertedId()
{
    return sqlite3_last_insert_rowid(handle());
}

// ---------------------------------------------------------------------------------------------
// Query

Query::Query(Connection &connection) : m_connection(connection) {}

Query::~Query()
{
    // Gives an unfinished walk's statement back, so the connection object must outlive the query.
    endWalk();
}

void Query::setSql(const char *sql)
{
    // Closing comes first because endWalk() returns the statement under the old m_sql. The new
    // text is kept as a pointer, not copied, so it must outlive its use here.
    close();
    m_sql = sql;
    m_params.clear();
}

// Setting a name again replaces its value. Values are bound when the query is next run, so a walk
// already under way keeps those it started with.
void Query::setParam(const char *name, const Param &value)
{
    for (auto &param : m_params) {
        if (param.first == name) {
            param.second = value;
            return;
        }
    }
    m_params.emplace_back(name, value);
}

Connection::PreparedStatement &Query::bound()
{
    if (!m_sql)
        throw DbError(errorPrefix + QStringLiteral("the query has no statement"));
    Connection::PreparedStatement &prepared = m_connection.prepared(m_sql);
    sqlite3_stmt *stmt = prepared.stmt;
    for (const auto &[name, value] : m_params) {
        // Names are given without the colon: "id" looks for ":id". A name the statement lacks
        // throws, whereas a placeholder never set stays unbound and counts as NULL.
        const std::string placeholder = ':' + name;
        const int index = sqlite3_bind_parameter_index(stmt, placeholder.c_str());
        if (index == 0)
            throw DbError(errorPrefix +
                          QStringLiteral("parameter %1 not found").arg(QString::fromStdString(name)));
        if (const int rc = bindParam(stmt, index, value); rc != SQLITE_OK)
            m_connection.fail(rc);
    }
    return prepared;
}

void Query::open()
{
    close();
    Connection::PreparedStatement &prepared = bound();
    sqlite3_stmt *stmt = prepared.stmt;
    StatementReset reset{stmt};

    const int columnCount = int(prepared.columns.size());
    int rows = 0;
    try {
        m_connection.stepAll(stmt, [&] {
            for (int c = 0; c < columnCount; ++c)
                m_values.push_back(columnValue(stmt, c));
            ++rows;
        });
    } catch (...) {
        // Rows read before the failure are dropped, and m_open is still false, so no partial
        // result can be read.
        m_values = {};
        throw;
    }

    m_columns = prepared.columns;
    m_rowCount = rows;
    m_row = 0;
    m_open = true;
}

void Query::next()
{
    ++m_row;
}

void Query::execute()
{
    close();
    sqlite3_stmt *stmt = bound().stmt;
    StatementReset reset{stmt};
    m_connection.stepAll(stmt, [] {});
}

// With five rows and maxRows 2, the calls hand over 2, 2 and 1 rows, and the third returns true.
// With maxRows 5, the first call returns false, as the end is not yet seen, and the second hands
// over nothing and returns true. A call after that starts the result anew.
bool Query::forSomeRows(const std::function<void(const RawRow &)> &onRow, size_t maxRows)
{
    if (!m_walk) {
        close();
        // The names are copied and the parameters bound while the statement is still in the cache;
        // the next line moves it out.
        m_columns = bound().columns;
        m_walk = m_connection.takePrepared(m_sql);
        m_walkRows = 0;
    }
    sqlite3_stmt *stmt = m_walk->stmt;
    const RawRow row(stmt);
    // The reader keeps the rows itself, so the pages they came from need not stay in the page
    // cache as well: every few thousand rows the pages no longer in use go back to the
    // allocator, and the next ones reuse their memory (more often, the giving back itself costs
    // more than it saves). For a large inventory that keeps tens of megabytes from piling up; a
    // later read takes them from the system's file cache again.
    sqlite3 *db = m_connection.handle();
    try {
        for (size_t handed = 0; handed < maxRows; ++handed) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                close();
                sqlite3_db_release_memory(db);
                return true;
            }
            if (rc != SQLITE_ROW)
                m_connection.fail(rc);
            onRow(row);
            // Counted over the whole walk, not per call, so small portions reach the threshold as
            // well.
            if (++m_walkRows % 8192 == 0)
                sqlite3_db_release_memory(db);
        }
    } catch (...) {
        // An exception from onRow ends the walk just as a database failure does.
        close();
        throw;
    }
    return false;
}

void Query::endWalk()
{
    if (!m_walk)
        return;
    // The walk is marked as ended before the statement is handed back under the text it was taken
    // with.
    Connection::PreparedStatement statement = std::move(*m_walk);
    m_walk.reset();
    m_connection.givePrepared(m_sql, std::move(statement));
}

void Query::close()
{
    endWalk();
    m_open = false;
    m_columns.clear();
    m_values = {};
    m_rowCount = 0;
    m_row = 0;
}

// Letter case is ignored, and of two columns with the same name the leftmost wins. A closed query
// has no names, so the lookup throws.
int Query::columnIndex(QStringView column) const
{
    for (size_t c = 0; c < m_columns.size(); ++c) {
        if (QStringView(m_columns[c]).compare(column, Qt::CaseInsensitive) == 0)
            return int(c);
    }
    throw DbError(errorPrefix + QStringLiteral("Field '%1' not found").arg(column));
}

Value Query::fieldAt(int columnIndex) const
{
    if (eof())
        throw DbError(errorPrefix + QStringLiteral("no current row to read from"));
    // With three columns, column 1 of row 2 is at 2 * 3 + 1 = 7. The index is expected to come
    // from columnIndex(); only the row is checked here.
    return m_values[size_t(m_row) * m_columns.size() + size_t(columnIndex)];
}

Value Query::field(QStringView column) const
{
    // Checked here as well as in fieldAt(), so that the message can name the column.
    if (eof())
        throw DbError(errorPrefix + QStringLiteral("no current row to read %1 from").arg(column));
    return fieldAt(columnIndex(column));
}

Value::Type Query::RawRow::type(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return Value::Type::Null;
    case SQLITE_INTEGER:
        return Value::Type::Integer;
    case SQLITE_FLOAT:
        return Value::Type::Real;
    case SQLITE_BLOB:
        return Value::Type::Blob;
    default:
        return Value::Type::Text;
    }
}

qint64 Query::RawRow::integer(int column) const
{
    // SQLite converts any other type to an integer here without an error, so ask type() first, as
    // toInt64() does.
    return sqlite3_column_int64(m_stmt, column);
}

QByteArrayView Query::RawRow::utf8(int column) const
{
    // The bytes belong to SQLite and last only until the statement moves on or is reset; copy
    // whatever must be kept.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QByteArrayView(bytes, sqlite3_column_bytes(m_stmt, column));
}

Value Query::RawRow::value(int column) const
{
    return columnValue(m_stmt, column);
}

qint64 Query::RawRow::toInt64(int column, QStringView name) const
{
    // The type is asked first: reading a value as another type converts it.
    if (type(column) == Value::Type::Integer)
        return integer(column);
    return value(column).toInt64(name);
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection &connection, Start start) : m_connection(connection)
{
    // One check covers the whole transaction, since stepAll() leaves WriteGuard alone while one is
    // open. If it throws, nothing has begun and the destructor does not run.
    WriteGuard::checkBeforeWrite(m_connection.m_fileName);
    m_connection.execute(start == Start::Immediate ? sql::BeginImmediateTransaction : sql::BeginTransaction);
}

// Without a successful commit() the changes are rolled back, using sqlite3_exec directly because
// its error code can be ignored where execute() would throw.
Transaction::~Transaction()
{
    if (m_done)
        return;
    // Rolling back must not throw while an error is already on its way up.
    if (m_connection.isOpen())
        sqlite3_exec(m_connection.handle(), sql::RollbackTransaction, nullptr, nullptr, nullptr);
    WriteGuard::wrote(m_connection.m_fileName);
}

void Transaction::commit()
{
    m_connection.execute(sql::CommitTransaction);
    // Set only after COMMIT succeeded; if that throws, for instance because the file is busy, the
    // destructor still rolls back.
    m_done = true;
    WriteGuard::wrote(m_connection.m_fileName);
}

} // namespace db
