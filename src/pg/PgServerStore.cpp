#include "PgServerStore.h"

#include "ArrayParam.h"
#include "InventoryName.h"
#include "Statements.h"
#include "core/Text.h"
#include "db/Value.h"

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <tuple>

namespace pg {

namespace {

const QString errorPrefix = QStringLiteral("[Rackmere DB] ");

Param paramOf(const db::Field &field)
{
    // Texts are stored without their trailing blanks, as in a file.
    if (!field)
        return std::nullopt;
    return db::trimTrailingBlanks(*field).toUtf8();
}

Param textParam(const QString &text)
{
    return db::trimTrailingBlanks(text).toUtf8();
}

Param idParam(qint64 id)
{
    return QByteArray::number(id);
}

qint64 integerOf(QByteArrayView bytes)
{
    qint64 number = 0;
    std::from_chars(bytes.data(), bytes.data() + bytes.size(), number);
    return number;
}

const QStringView serverColumns[] = {u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"};

// How many times a write that met a concurrent writer is run in all.
constexpr int WriteAttempts = 8;

// A transaction that met a concurrent writer: run again by the outermost transaction, never shown.
// No db::DbError, so that no handler of the database's errors inside the work takes it.
class ConcurrentWriter : public std::runtime_error
{
public:
    explicit ConcurrentWriter(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Where a server holds a text that PostgreSQL cannot store: its field or its service's; nothing
// when it holds none.
std::optional<QString> whereNulIs(const db::ServerRecord &server)
{
    const auto holdsNul = [](const db::Field &field) { return field && field->contains(QChar(0)); };
    if (server.nickname.contains(QChar(0)))
        return QStringLiteral("its Nickname");
    for (size_t f = 0; f < server.fields.size(); ++f) {
        if (holdsNul(server.fields[f]))
            return QStringLiteral("its %1").arg(serverColumns[f]);
    }
    for (const db::ServiceRecord &service : server.services) {
        const QString name = service.name.value_or(QString()).replace(QChar(0), QStringLiteral("\\0"));
        for (const auto &[field, column] :
             {std::pair{&service.name, u"Name"}, std::pair{&service.port, u"Port"},
              std::pair{&service.comment, u"Comment"}}) {
            if (holdsNul(*field))
                return QStringLiteral("the %1 of its service \"%2\"").arg(column, name);
        }
    }
    return std::nullopt;
}

[[noreturn]] void refuseNul(const db::ServerRecord &server)
{
    throw db::UnstorableValue(
        QStringLiteral("The server \"%1\" cannot be stored: %2 holds a NUL character, which a team "
                       "inventory cannot hold. Nothing was written.")
            .arg(QString(server.nickname).replace(QChar(0), QStringLiteral("\\0")),
                 whereNulIs(server).value_or(QStringLiteral("a value"))));
}

// Runs work, which writes server; a text of it that PostgreSQL cannot store is refused naming
// the server and where the text is.
template <typename Work> auto writingValuesOf(const db::ServerRecord &server, Work work)
{
    try {
        return work();
    } catch (const db::UnstorableValue &) {
        refuseNul(server);
    }
}

// A value in COPY's text format, after a column's tab or at a row's start: texts lose their
// trailing blanks, as every parameter does, and NULL is \N.
void appendCopyValue(QByteArray &rows, const db::Field &field)
{
    if (!field) {
        rows += "\\N";
        return;
    }
    const QByteArray text = db::trimTrailingBlanks(*field).toUtf8();
    for (const char c : text) {
        switch (c) {
        case '\\':
            rows += "\\\\";
            break;
        case '\t':
            rows += "\\t";
            break;
        case '\n':
            rows += "\\n";
            break;
        case '\r':
            rows += "\\r";
            break;
        default:
            rows += c;
        }
    }
}

// A row of a result, read as a file's rows are: texts lose their trailing blanks.
class ResultRow final : public db::StoredRow
{
public:
    ResultRow(const Result &result, int row) : m_result(result), m_row(row) {}
    void moveTo(int row) { m_row = row; }

    db::Value::Type type(int column) const override
    {
        if (m_result.isNull(m_row, column))
            return db::Value::Type::Null;
        return m_result.isInteger(column) ? db::Value::Type::Integer : db::Value::Type::Text;
    }
    qint64 integer(int column) const override { return integerOf(m_result.bytes(m_row, column)); }
    QByteArrayView utf8(int column) const override { return m_result.bytes(m_row, column); }
    db::Value value(int column) const override
    {
        switch (type(column)) {
        case db::Value::Type::Null:
            return db::Value();
        case db::Value::Type::Integer:
            return db::Value::integer(integer(column));
        default:
            return db::Value::text(db::trimTrailingBlanks(QString::fromUtf8(utf8(column))));
        }
    }
    qint64 toInt64(int column, QStringView name) const override { return value(column).toInt64(name); }
    db::Field field(int column, QStringView name) const
    {
        const db::Value v = value(column);
        return v.isNull() ? db::Field() : db::Field(v.toText(name));
    }

private:
    const Result &m_result;
    int m_row;
};

// A read of many rows takes at most this many at a time from the server, however many its
// reader asks for, so that a million servers never lie in memory whole.
constexpr size_t FetchStep = 10000;

// A read of many rows through a cursor of its own, taken from the server in steps.
class PgRowReader final : public db::RowReader, public PgServerStore::CursorRead
{
public:
    // firstRowsSoon: the reader shows the first rows before it reads the rest.
    PgRowReader(PgServerStore &store, const char *sql, bool firstRowsSoon)
        : m_store(store), m_sql(sql), m_firstRowsSoon(firstRowsSoon)
    {
    }

    ~PgRowReader() override
    {
        try {
            finish();
        } catch (const std::exception &) {
            // Nothing more of the read is wanted; the connection's next action says what broke.
        }
    }

    bool readMore(const db::OnStoredRow &onRow, size_t maxRows) override
    {
        if (m_lost)
            throw db::DbError(errorPrefix + QStringLiteral("the connection was lost during a read; "
                                                           "nothing more of it can be read"));
        try {
            if (!m_started) {
                m_started = true;
                m_cursor = m_store.openCursor(*this, m_sql, m_firstRowsSoon);
                m_open = true;
                m_onFirstRowsPlan = m_firstRowsSoon;
            }
            // As a file's read does, the end is told by the step that meets it, not the one that
            // takes the last row.
            ResultRow row(m_result, 0);
            for (size_t count = 0; count < maxRows;) {
                if (m_next < m_result.rows()) {
                    row.moveTo(m_next++);
                    onRow(row);
                    ++count;
                } else if (m_hasRest) {
                    m_result = std::move(m_rest);
                    m_hasRest = false;
                    m_next = 0;
                } else if (m_exhausted) {
                    finish();
                    return true;
                } else {
                    // The first step only as many as asked for, so that they come soon; then
                    // whole steps, so that a reader taking a few rows at a time costs no round
                    // trip for each.
                    const size_t wanted = m_fetched ? FetchStep : std::min(maxRows - count, FetchStep);
                    if (m_fetched && m_onFirstRowsPlan)
                        continueByWholePlan();
                    m_fetched = true;
                    m_result = m_store.run(QByteArray(sql::FetchRows)
                                               .replace("%1", QByteArray::number(quint64(wanted)))
                                               .replace("%2", m_cursor)
                                               .constData());
                    m_next = 0;
                    m_handedOn += quint64(m_result.rows());
                    m_exhausted = size_t(m_result.rows()) < wanted;
                }
            }
            return false;
        } catch (...) {
            try {
                finish();
            } catch (const std::exception &) {
                // The first failure is the one to tell.
            }
            throw;
        }
    }

    void detach() override
    {
        m_rest = m_store.run(QByteArray(sql::FetchAllRows).replace("%1", m_cursor).constData());
        m_hasRest = true;
        m_exhausted = true;
        m_open = false;
    }

    void lose() override
    {
        m_open = false;
        m_lost = true;
    }

private:
    // The first rows came by the plan that finds them soonest; the rest come by the one that
    // reads them all soonest. The new cursor reads the same snapshot in the same order, so it
    // goes on where the first one stopped.
    void continueByWholePlan()
    {
        const QByteArray rest = m_store.openCursor(*this, m_sql, false);
        m_store.run(QByteArray(sql::MoveForward)
                        .replace("%1", QByteArray::number(m_handedOn))
                        .replace("%2", rest)
                        .constData());
        m_store.closeCursor(*this, m_cursor);
        m_cursor = rest;
        m_onFirstRowsPlan = false;
    }

    void finish()
    {
        m_result = Result();
        m_rest = Result();
        m_hasRest = false;
        m_exhausted = true;
        if (m_open) {
            m_open = false;
            m_store.closeCursor(*this, m_cursor);
        }
    }

    PgServerStore &m_store;
    const char *m_sql;
    QByteArray m_cursor;
    // The step in hand, and the rows a write's transaction took at once.
    Result m_result;
    Result m_rest;
    int m_next = 0;
    bool m_firstRowsSoon;
    bool m_onFirstRowsPlan = false;
    // The rows the cursors fetched so far.
    quint64 m_handedOn = 0;
    bool m_hasRest = false;
    bool m_started = false;
    bool m_fetched = false;
    // The cursor is declared and not yet let go of.
    bool m_open = false;
    // The server has no more rows for the cursor.
    bool m_exhausted = false;
    bool m_lost = false;
};

const char *statementOf(db::Rows rows)
{
    switch (rows) {
    case db::Rows::TreeNames:
        return sql::SelectServerNames;
    case db::Rows::ServersAsStored:
        return sql::SelectAllServersAsStored;
    case db::Rows::Servers:
        return sql::SelectAllServers;
    case db::Rows::ServerAddresses:
        return sql::SelectServerAddresses;
    case db::Rows::ServerTargets:
        return sql::SelectServerTargets;
    case db::Rows::MatchTexts:
        return sql::SelectMatchTexts;
    case db::Rows::ServicesByServer:
        return sql::SelectAllServicesByServer;
    case db::Rows::ServicesInTreeOrder:
        return sql::SelectServicesInTreeOrder;
    case db::Rows::SshServices:
        break;
    }
    return sql::SelectSshServices;
}

// A field as the database keeps it: texts lose their trailing blanks.
db::Field stored(const db::Field &field)
{
    return field ? db::Field(db::trimTrailingBlanks(*field)) : field;
}

// Whether a server read from the database holds the values shown, which may not yet have lost
// their trailing blanks. Services are compared whatever their order among equal names.
bool sameValues(const db::ServerRecord &read, const db::ServerRecord &shown)
{
    if (read.nickname != db::trimTrailingBlanks(shown.nickname))
        return false;
    for (size_t f = 0; f < read.fields.size(); ++f) {
        if (read.fields[f] != stored(shown.fields[f]))
            return false;
    }
    using Key = std::tuple<db::Field, db::Field, db::Field>;
    const auto keys = [](const std::vector<db::ServiceRecord> &services) {
        std::vector<Key> list;
        for (const db::ServiceRecord &service : services)
            list.emplace_back(stored(service.name), stored(service.port), stored(service.comment));
        std::sort(list.begin(), list.end());
        return list;
    };
    return keys(read.services) == keys(shown.services);
}

std::vector<Param> serverParams(const db::ServerRecord &server)
{
    std::vector<Param> params{textParam(server.nickname)};
    for (const db::Field &field : server.fields)
        params.push_back(paramOf(field));
    return params;
}

// What the role was refused, told by the statement refused: the server's message names the
// table, not the right it lacks. A statement that writes, or locks rows to write them, wanted
// a change; setval (a copy's last step, which keeps the servers' ids) the sequence's UPDATE,
// which only its owner should hold; any other only reads.
QString refusalOf(const char *sql)
{
    const QByteArrayView statement(sql ? sql : "INSERT");
    for (const char *writes : {"INSERT", "UPDATE", "DELETE", "LOCK", "TRUNCATE", "COPY"}) {
        if (statement.startsWith(writes))
            return QStringLiteral("You may read this inventory but not change it.");
    }
    if (statement.contains("FOR UPDATE"))
        return QStringLiteral("You may read this inventory but not change it.");
    if (statement.contains("setval("))
        return QStringLiteral(
            "A copy into this inventory keeps the servers' ids, which only the owner of its "
            "tables may set: copy as that role.");
    return QStringLiteral("You may not read this inventory.");
}

} // namespace

PgServerStore::PgServerStore(const QString &uri, std::shared_ptr<PasswordPrompt> prompt)
    : m_uri(uri), m_prompt(std::move(prompt))
{
}

PgServerStore::~PgServerStore() = default;

Connection &PgServerStore::connection()
{
    // Between transactions a connection the server has closed is simply replaced: nothing of
    // the action has been sent yet.
    if (m_connection && !inAnyTransaction() && !m_connection->isAlive())
        m_connection.reset();
    if (!m_connection) {
        m_listening = false;
        try {
            m_connection = connect(m_uri, m_prompt.get());
        } catch (const ConnectionFailed &error) {
            throw db::DbError(
                errorPrefix +
                QStringLiteral("cannot connect to %1: %2").arg(redacted(m_uri), error.message()));
        }
    }
    return *m_connection;
}

namespace {

QString seconds(qint64 ms)
{
    return ms == 1000 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(double(ms) / 1000.0);
}

} // namespace

void PgServerStore::fail(const PgError &error, const char *sql)
{
    if (dynamic_cast<const TextHoldsNul *>(&error))
        throw db::UnstorableValue(errorPrefix + error.message() + QStringLiteral("; nothing was written."));
    if (const auto *silent = dynamic_cast<const NoAnswer *>(&error)) {
        m_connection.reset();
        loseReads();
        throw db::DbError(errorPrefix + QStringLiteral("%1 did not answer within %2, so the statement was "
                                                       "cancelled and the connection closed. Nothing of this "
                                                       "action was stored; the next one connects again")
                                            .arg(redacted(m_uri), seconds(silent->waited().count())));
    }
    if (dynamic_cast<const ConnectionLost *>(&error)) {
        m_connection.reset();
        loseReads();
        const QString reason = error.message().section(QLatin1Char('\n'), 0, 0).trimmed();
        throw db::DbError(errorPrefix + QStringLiteral("the connection to %1 was lost (%2). Nothing of this "
                                                       "action was stored; the next one connects again")
                                            .arg(redacted(m_uri), reason));
    }
    const QString state = error.sqlState();
    // A serialization failure, a deadlock: another writer met this one, and one of the two goes.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        throw ConcurrentWriter(error.message());
    // The server's own bounds (lock_timeout, statement_timeout): the statement failed, and with it
    // the transaction the caller now rolls back.
    if (state == QLatin1String("55P03"))
        throw db::DbError(errorPrefix +
                          QStringLiteral("another change to the inventory held what this action "
                                         "needs for longer than %1 (lock_timeout). Nothing of "
                                         "this action was stored; try it again in a moment")
                              .arg(seconds(m_connection ? m_connection->lockTimeoutMs() : 0)));
    if (state == QLatin1String("57014") && m_connection && error.message().contains(QLatin1String("timeout")))
        throw db::DbError(errorPrefix + QStringLiteral("the server stopped the statement after %1 "
                                                       "(statement_timeout). Nothing of this action was "
                                                       "stored; try it again in a moment")
                                            .arg(seconds(m_connection->statementTimeoutMs())));
    if (state == QLatin1String("42501"))
        throw db::DbError(refusalOf(sql));
    // A service of a server that is no longer there: the words a file gives.
    if (state == QLatin1String("23503"))
        throw db::DbError(errorPrefix + QStringLiteral("FOREIGN KEY constraint failed"));
    throw db::DbError(errorPrefix + error.message());
}

Result PgServerStore::run(const char *sql, const std::vector<Param> &params)
{
    Connection &pg = connection();
    try {
        return pg.query(sql, params);
    } catch (const PgError &error) {
        fail(error, sql);
    }
}

void PgServerStore::transaction(const char *begin, const std::function<void()> &work, Retry retry)
{
    if (m_transactionDepth > 0) {
        work();
        return;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            runOnce(begin, work);
            return;
        } catch (const ConcurrentWriter &conflict) {
            if (retry == Retry::No)
                throw db::DbError(errorPrefix + QString::fromUtf8(conflict.what()));
            if (attempt == WriteAttempts)
                throw db::WriteConflict(attempt);
        }
        // Apart at random, so that the writers that met do not meet again; longer each time, in
        // all at most two and a half seconds.
        const int most = 20 << std::min(attempt, 5);
        QThread::msleep(ulong(QRandomGenerator::global()->bounded(most / 2, most)));
    }
}

void PgServerStore::runOnce(const char *begin, const std::function<void()> &work)
{
    // Reads still open outside take the rest of their rows first: their transaction reads only.
    detachReads();
    run(begin);
    ++m_transactionDepth;
    try {
        work();
        // So do reads begun in this one, which its end would cut short.
        detachReads();
        --m_transactionDepth;
        run(sql::Commit);
    } catch (...) {
        m_transactionDepth = 0;
        loseReads();
        if (m_connection && m_connection->isUsable()) {
            try {
                m_connection->query(sql::Rollback);
            } catch (const PgError &) {
                // The connection went with it: the server rolls back what it never saw committed.
                m_connection.reset();
            }
        }
        throw;
    }
}

QByteArray PgServerStore::openCursor(CursorRead &read, const char *sql, bool firstRowsSoon)
{
    const QByteArray name = "rackmere_rows_" + QByteArray::number(++m_cursorCount);
    const QByteArray declare =
        QByteArray(firstRowsSoon ? sql::DeclareCursorForFirstRows : sql::DeclareCursorForAllRows)
            .replace("%1", name)
            .replace("%2", sql);
    if (!inAnyTransaction()) {
        run(sql::BeginRead);
        m_readTransaction = true;
    }
    m_openReads.push_back(&read);
    try {
        connection().execute(declare.constData());
    } catch (const PgError &error) {
        m_openReads.pop_back();
        if (m_readTransaction && m_openReads.empty()) {
            m_readTransaction = false;
            if (m_connection && m_connection->isUsable())
                m_connection->query(sql::Rollback);
        }
        fail(error, declare.constData());
    }
    return name;
}

void PgServerStore::closeCursor(CursorRead &read, const QByteArray &name)
{
    const auto found = std::find(m_openReads.begin(), m_openReads.end(), &read);
    if (found == m_openReads.end())
        return;
    m_openReads.erase(found);
    // The reads' own transaction ends with the last of them, and its cursors with it.
    if (m_readTransaction && m_openReads.empty()) {
        m_readTransaction = false;
        run(sql::Commit);
    } else {
        run(QByteArray(sql::CloseCursor).replace("%1", name).constData());
    }
}

void PgServerStore::detachReads()
{
    const std::vector<CursorRead *> reads = std::move(m_openReads);
    m_openReads.clear();
    for (CursorRead *read : reads)
        read->detach();
    if (m_readTransaction) {
        m_readTransaction = false;
        run(sql::Commit);
    }
}

void PgServerStore::loseReads()
{
    for (CursorRead *read : m_openReads)
        read->lose();
    m_openReads.clear();
    m_readTransaction = false;
}

void PgServerStore::walk(const char *sql, const db::OnStoredRow &onRow, const std::vector<Param> &params)
{
    const Result result = run(sql, params);
    ResultRow row(result, 0);
    for (int r = 0; r < result.rows(); ++r) {
        row.moveTo(r);
        onRow(row);
    }
}

qint32 PgServerStore::schemaVersion()
{
    const Result result = run(sql::SelectSchemaVersion);
    if (result.rows() == 0)
        return 0;
    return ResultRow(result, 0).value(0).toInt32(u"schema_ver");
}

std::unique_ptr<db::RowReader> PgServerStore::openRows(db::Rows rows)
{
    // Only the tree shows its first rows before it has read the rest.
    return std::make_unique<PgRowReader>(*this, statementOf(rows), rows == db::Rows::TreeNames);
}

std::optional<db::ServerRecord> PgServerStore::readServer(qint64 id)
{
    const Result result = run(sql::SelectServerWithServices, {idParam(id)});
    if (result.rows() == 0)
        return std::nullopt;
    ResultRow row(result, 0);
    db::ServerRecord server;
    server.id = id;
    server.nickname = row.value(0).textOrEmpty(u"Nickname");
    for (int f = 0; f < db::ServerFieldCount; ++f)
        server.fields[size_t(f)] = row.field(1 + f, serverColumns[f]);
    server.services.reserve(size_t(result.rows()));
    for (int r = 0; r < result.rows(); ++r) {
        row.moveTo(r);
        if (row.type(9) == db::Value::Type::Null)
            continue;
        server.services.push_back({row.field(6, u"Name"), row.field(7, u"Port"), row.field(8, u"Comment")});
    }
    return server;
}

void PgServerStore::readServiceRowsOf(qint64 server, const db::OnStoredRow &onRow)
{
    walk(sql::SelectServicesOfServer, onRow, {idParam(server)});
}

std::vector<qint64> PgServerStore::serverIdsNamed(const QString &nickname)
{
    const Result result = run(sql::SelectServerIdsByNickname, {textParam(nickname)});
    std::vector<qint64> ids;
    ResultRow row(result, 0);
    for (int r = 0; r < result.rows(); ++r) {
        row.moveTo(r);
        ids.push_back(row.toInt64(0, u"id"));
    }
    return ids;
}

bool PgServerStore::addServer(const db::ServerRecord &server)
{
    bool added = false;
    writingValuesOf(server, [&] {
        transaction(sql::Begin, [&] {
            added = false;
            // Two adds of one nickname at once: the second checks once the first has committed.
            run(sql::LockServersForAdd);
            if (run(sql::SelectServerIdByNickname, {textParam(server.nickname)}).rows() > 0)
                return;
            run(sql::InsertServer, serverParams(server));
            added = true;
        });
    });
    return added;
}

void PgServerStore::saveServer(const db::ServerRecord &server)
{
    transaction(sql::Begin, [&] {
        updateServerFields(server);
        replaceServicesOfLocked(server.id, server.services);
    });
}

void PgServerStore::removeServer(qint64 id)
{
    transaction(sql::Begin, [&] { run(sql::DeleteServerById, {idParam(id)}); });
}

void PgServerStore::lockAsShown(qint64 id, const QString &nickname, const db::ServerRecord *shown)
{
    // The lock first, the read after it: a save that committed while this one waited is then
    // what the read sees.
    if (run(sql::LockServer, {idParam(id)}).rows() == 0)
        throw db::ChangedMeanwhile(nickname);
    const std::optional<db::ServerRecord> now = readServer(id);
    if (!now || now->nickname != db::trimTrailingBlanks(nickname) || (shown && !sameValues(*now, *shown)))
        throw db::ChangedMeanwhile(nickname);
}

void PgServerStore::saveServerAsShown(const db::ServerRecord &server, const db::ServerRecord &shown)
{
    transaction(sql::Begin, [&] {
        lockAsShown(server.id, shown.nickname, &shown);
        updateServerFields(server);
        replaceServicesOfLocked(server.id, server.services);
    });
}

void PgServerStore::removeServerAsShown(qint64 id, const QString &nickname, const db::ServerRecord *shown)
{
    transaction(sql::Begin, [&] {
        lockAsShown(id, nickname, shown);
        run(sql::DeleteServerById, {idParam(id)});
    });
}

int PgServerStore::changeNoticeSocket()
{
    if (!m_connection || !m_connection->isUsable())
        return -1;
    if (!m_listening && !inAnyTransaction()) {
        try {
            m_connection->query(sql::ListenForChanges);
        } catch (const PgError &) {
            // The next action says why, as it connects again.
            m_connection.reset();
            return -1;
        }
        m_listening = true;
    }
    return m_connection->socket();
}

bool PgServerStore::takeChangeNotices()
{
    if (!m_connection || inAnyTransaction())
        return false;
    const bool alive = m_connection->isAlive();
    const bool changed = m_connection->takeNotifications() > 0;
    if (!alive)
        m_connection.reset();
    return changed;
}

bool PgServerStore::reconnectInBackground()
{
    if (m_connection && !inAnyTransaction() && !m_connection->isAlive())
        m_connection.reset();
    if (m_connection)
        return false;
    if (!m_reconnecting) {
        try {
            m_reconnecting = startConnecting(m_uri, m_prompt.get());
        } catch (const ConnectionFailed &error) {
            throw db::DbError(
                errorPrefix +
                QStringLiteral("cannot connect to %1: %2").arg(redacted(m_uri), error.message()));
        }
    }
    return true;
}

db::ServerStore::Reconnected PgServerStore::reconnected()
{
    if (m_reconnecting && !m_reconnecting->settled())
        return Reconnected::NotYet;
    const std::unique_ptr<PendingConnection> attempt = std::move(m_reconnecting);
    // An action connected meanwhile: its connection listens from now on.
    if (!m_connection) {
        if (!attempt)
            return Reconnected::No;
        try {
            m_connection = attempt->take();
        } catch (const PgError &) {
            // The next attempt, or the next action, says why.
            return Reconnected::No;
        }
        m_listening = false;
    }
    return changeNoticeSocket() >= 0 ? Reconnected::Yes : Reconnected::No;
}

void PgServerStore::inTransaction(db::TransactionKind kind, const std::function<void()> &work)
{
    if (kind == db::TransactionKind::Reads) {
        transaction(sql::BeginRead, work, Retry::No);
        return;
    }
    const bool outermost = m_transactionDepth == 0;
    transaction(sql::BeginSnapshot, [&] {
        if (outermost)
            run(sql::LockServersForAdd);
        work();
    });
}

qint64 PgServerStore::insertServer(const db::ServerRecord &server)
{
    return writingValuesOf(server, [&] {
        const Result result = run(sql::InsertServer, serverParams(server));
        const qint64 id = ResultRow(result, 0).toInt64(0, u"id");
        insertServices(id, server.services);
        return id;
    });
}

void PgServerStore::insertServers(const std::vector<const db::ServerRecord *> &servers)
{
    if (servers.empty())
        return;
    // Rows a statement rather than a round trip a row: 100,000 servers took 51 s one by one.
    const Result ids = run(sql::ReserveServerIds, {QByteArray::number(qulonglong(servers.size()))});
    QByteArray serverRows;
    QByteArray serviceRows;
    for (size_t i = 0; i < servers.size(); ++i) {
        const db::ServerRecord &server = *servers[i];
        const QByteArrayView id = ids.bytes(int(i), 0);
        serverRows += id;
        serverRows += '\t';
        appendCopyValue(serverRows, server.nickname);
        for (const db::Field &field : server.fields) {
            serverRows += '\t';
            appendCopyValue(serverRows, field);
        }
        serverRows += '\n';
        for (const db::ServiceRecord &service : server.services) {
            appendCopyValue(serviceRows, service.name);
            serviceRows += '\t';
            appendCopyValue(serviceRows, service.port);
            serviceRows += '\t';
            appendCopyValue(serviceRows, service.comment);
            serviceRows += '\t';
            serviceRows += id;
            serviceRows += '\n';
        }
    }
    try {
        connection().copyIn(sql::CopyServersIn, serverRows);
        connection().copyIn(sql::CopyServicesIn, serviceRows);
    } catch (const TextHoldsNul &) {
        const auto first = std::find_if(servers.begin(), servers.end(), [](const db::ServerRecord *server) {
            return whereNulIs(*server).has_value();
        });
        refuseNul(first != servers.end() ? **first : *servers.front());
    } catch (const PgError &error) {
        fail(error);
    }
}

void PgServerStore::updateServerFields(const db::ServerRecord &server)
{
    std::vector<Param> params = serverParams(server);
    params.push_back(idParam(server.id));
    writingValuesOf(server, [&] { run(sql::UpdateServer, params); });
}

void PgServerStore::replaceServices(qint64 server, const std::vector<db::ServiceRecord> &services)
{
    // The server's row first: a second writer of its services waits until this one commits,
    // then replaces this one's whole list, rather than both deleting the list they saw and
    // adding theirs beside each other's.
    run(sql::LockServer, {idParam(server)});
    replaceServicesOfLocked(server, services);
}

void PgServerStore::replaceServicesOfLocked(qint64 server, const std::vector<db::ServiceRecord> &services)
{
    run(sql::DeleteServicesOfServer, {idParam(server)});
    try {
        insertServices(server, services);
    } catch (const db::UnstorableValue &) {
        // Refused before it was sent: the transaction can still tell whose services they are.
        db::ServerRecord owner = readServer(server).value_or(db::ServerRecord());
        owner.services = services;
        refuseNul(owner);
    }
}

void PgServerStore::insertServices(qint64 server, const std::vector<db::ServiceRecord> &services)
{
    if (services.empty())
        return;
    ArrayParam names;
    ArrayParam ports;
    ArrayParam comments;
    for (const db::ServiceRecord &service : services) {
        names.append(paramOf(service.name));
        ports.append(paramOf(service.port));
        comments.append(paramOf(service.comment));
    }
    run(sql::InsertServicesOfServer, {names.take(), ports.take(), comments.take(), idParam(server)});
}

} // namespace pg
