#include "Connection.h"

#include "Libpq.h"
#include "Statements.h"
#include "Waiting.h"
#include "core/Secrets.h"

#include <QByteArray>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace pg {

namespace {

QString trimmed(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

} // namespace

PgError::PgError(const QString &message, const QString &sqlState)
    : std::runtime_error(message.toStdString()), m_sqlState(sqlState)
{
}

TextHoldsNul::TextHoldsNul()
    : PgError(QStringLiteral("a text holds a NUL character, which PostgreSQL cannot store"))
{
}

namespace {

// A connection made on a thread of its own, so that nothing of it blocks the program: libpq looks
// the server's name up without any bound of its own, and bounds the rest (connect_timeout) only
// in PQconnectdb, not step by step. The thread keeps to the connection's bound by itself; the
// program waits for it a little longer (for a name that takes long to look up) and otherwise
// leaves it behind, to end on its own.
constexpr std::chrono::seconds lookupGrace(2);

enum AttemptState
{
    Running,
    Done,
    Abandoned
};

// The connect_timeout given, by whatever source: the URI, the service file, PGCONNECT_TIMEOUT.
// libpq takes less than 2 seconds as 2; 0 or nothing means the program's own bound.
int connectTimeoutOf(pg_conn *connection, int programs)
{
    const Libpq &pq = libpq();
    int seconds = 0;
    if (PQconninfoOption *options = pq.conninfo(connection)) {
        for (PQconninfoOption *option = options; option->keyword; ++option) {
            if (qstrcmp(option->keyword, "connect_timeout") == 0 && option->val)
                seconds = QByteArray(option->val).trimmed().toInt();
        }
        pq.conninfoFree(options);
    }
    return seconds > 0 ? std::max(seconds, 2) : programs;
}

void wake(int eventFd)
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

} // namespace

struct ConnectAttempt
{
    // The texts handed to libpq live as long as the attempt.
    std::vector<QByteArray> keywords;
    std::vector<QByteArray> values;
    bool givenPassword = false;
    // The program's bound, as it was when the attempt began.
    int defaultSeconds = bounds().connectSeconds;
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Clock::time_point started = Clock::now();
    std::atomic<int> state{Running};
    // The connection's own deadline, in the clock's ticks; 0 until the thread knows it.
    std::atomic<Clock::rep> deadline{0};
    std::atomic<int> limitSeconds{0};
    // Set by the thread before it ends (state Done).
    pg_conn *connection = nullptr;
    bool timedOut = false;

    ~ConnectAttempt()
    {
        if (connection)
            libpq().finish(connection);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // When the program stops waiting for the thread.
    Clock::time_point limit() const
    {
        const Clock::rep known = deadline.load();
        if (known != 0)
            return Clock::time_point(Clock::duration(known)) + lookupGrace;
        return started + std::chrono::seconds(defaultSeconds) + lookupGrace;
    }

    int seconds() const
    {
        const int known = limitSeconds.load();
        return known > 0 ? known : defaultSeconds;
    }

    void run()
    {
        const Libpq &pq = libpq();
        std::vector<const char *> keys;
        std::vector<const char *> texts;
        for (size_t i = 0; i < keywords.size(); ++i) {
            keys.push_back(keywords[i].constData());
            texts.push_back(values[i].constData());
        }
        keys.push_back(nullptr);
        texts.push_back(nullptr);
        pg_conn *made = pq.connectStartParams(keys.data(), texts.data(), 1);
        if (made && pq.status(made) != CONNECTION_BAD) {
            const int timeout = connectTimeoutOf(made, defaultSeconds);
            const Clock::time_point until = Clock::now() + std::chrono::seconds(timeout);
            limitSeconds = timeout;
            deadline = until.time_since_epoch().count();
            wake(wakeFd);
            // As libpq asks: a new connection is first waited on for writing.
            PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
            while (polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
                if (!socketReady(pq.socket(made), polled == PGRES_POLLING_WRITING, until)) {
                    timedOut = true;
                    break;
                }
                polled = pq.connectPoll(made);
            }
        }
        connection = made;
        int expected = Running;
        if (!state.compare_exchange_strong(expected, Done)) {
            // Nobody waits any longer: the attempt goes with the thread.
            return;
        }
        wake(wakeFd);
    }
};

PendingConnection::PendingConnection(std::shared_ptr<ConnectAttempt> attempt, std::thread thread)
    : m_attempt(std::move(attempt)), m_thread(std::move(thread))
{
}

PendingConnection::~PendingConnection()
{
    int expected = Running;
    m_attempt->state.compare_exchange_strong(expected, Abandoned);
    letGoOfThread();
}

void PendingConnection::letGoOfThread()
{
    if (!m_thread.joinable())
        return;
    // A thread that is done only has to end: joined, it has given back what libpq's libraries
    // keep for each thread. One still waiting for a name's look-up ends on its own.
    if (m_attempt->state.load() == Done)
        m_thread.join();
    else
        m_thread.detach();
}

int PendingConnection::socket() const
{
    return m_attempt->wakeFd;
}

bool PendingConnection::settled()
{
    quint64 woken = 0;
    while (::read(m_attempt->wakeFd, &woken, sizeof woken) > 0) {
    }
    return m_attempt->state.load() == Done || Clock::now() >= m_attempt->limit();
}

std::unique_ptr<Connection> PendingConnection::take()
{
    return std::unique_ptr<Connection>(new Connection(wait()));
}

PendingConnection::Made PendingConnection::wait()
{
    ConnectAttempt &attempt = *m_attempt;
    for (;;) {
        quint64 woken = 0;
        while (::read(attempt.wakeFd, &woken, sizeof woken) > 0) {
        }
        if (attempt.state.load() == Done)
            break;
        const Clock::time_point limit = attempt.limit();
        if (Clock::now() >= limit) {
            int expected = Running;
            if (attempt.state.compare_exchange_strong(expected, Abandoned))
                throw ConnectionFailed(
                    QStringLiteral("no answer within %1 seconds (connect_timeout)").arg(attempt.seconds()));
            break;
        }
        waiting().waitFor(attempt.wakeFd, false, limit);
    }
    letGoOfThread();
    if (attempt.timedOut)
        throw ConnectionFailed(
            QStringLiteral("no connection within %1 seconds (connect_timeout)").arg(attempt.seconds()));
    if (!attempt.connection)
        throw ConnectionFailed(QStringLiteral("out of memory"));
    return {std::exchange(attempt.connection, nullptr), attempt.givenPassword};
}

std::unique_ptr<PendingConnection> Connection::start(const QString &uri, const QString &password)
{
    // libpq's messages quote what it could not read of the URI, a password's pieces among
    // them: every message the program shows hides those it remembers.
    db::rememberSecretsOf(uri);
    // Loading the library may fail as a connection does, and is told the same way.
    libpq();
    auto attempt = std::make_shared<ConnectAttempt>();
    if (attempt->wakeFd < 0)
        throw ConnectionFailed(QStringLiteral("no connection can be waited for: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Later options win: the URI names the program only when it wants to, and every text is
    // exchanged in UTF-8. The bounds are no options here: given so, they would hide a service
    // file's.
    attempt->keywords = {"fallback_application_name", "dbname", "client_encoding"};
    attempt->values = {"rackmere", uri.toUtf8(), "UTF8"};
    if (!password.isEmpty()) {
        attempt->keywords.push_back("password");
        attempt->values.push_back(password.toUtf8());
        attempt->givenPassword = true;
    }
    std::thread thread([attempt] { attempt->run(); });
    return std::make_unique<PendingConnection>(attempt, std::move(thread));
}

Connection::Connection(const QString &uri, const QString &password) : Connection(start(uri, password)->wait())
{
}

Connection::Connection(PendingConnection::Made made)
    : m_connection(made.connection), m_answerBound(answerBound(bounds().statementTimeoutMs))
{
    const Libpq &pq = libpq();
    if (pq.status(m_connection) != CONNECTION_OK) {
        const QString reason = trimmed(pq.errorMessage(m_connection));
        const bool needsPassword = pq.connectionNeedsPassword(m_connection);
        const bool refused = made.givenPassword && pq.connectionUsedPassword(m_connection);
        const QString user = QString::fromUtf8(pq.user(m_connection));
        pq.finish(m_connection);
        m_connection = nullptr;
        if (needsPassword)
            throw PasswordNeeded(reason +
                                     QStringLiteral(" (The server asks for a password: put it in ~/.pgpass, "
                                                    "in the file PGPASSFILE names, in a service file or "
                                                    "in PGPASSWORD.)"),
                                 user);
        if (refused)
            throw PasswordRefused(reason);
        throw ConnectionFailed(reason);
    }
    // The server's notices (such as a NOTICE a trigger raises) are not for the user's terminal.
    // One thing is taken from them: a server that ends the connection while it is idle says so
    // as such a notice, before it closes the socket.
    pq.setNoticeReceiver(
        m_connection,
        [](void *connection, const PGresult *notice) {
            const char *severity = libpq().resultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity && (qstrcmp(severity, "FATAL") == 0 || qstrcmp(severity, "PANIC") == 0))
                static_cast<Connection *>(connection)->m_ended = true;
        },
        this);
    // Nothing is ever waited for inside libpq: the waits are the program's, and bounded.
    pq.setnonblocking(m_connection, 1);
    try {
        boundSocket();
        boundStatements();
    } catch (const PgError &error) {
        if (m_connection)
            pq.finish(m_connection);
        m_connection = nullptr;
        throw ConnectionFailed(error.message());
    }
}

void Connection::boundSocket()
{
    // Over TCP only: a local socket's other end cannot vanish unseen.
    const int socket = libpq().socket(m_connection);
    sockaddr_storage address = {};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        return;
    // What the URI or the service file set is libpq's, and already applied.
    std::map<QByteArray, QByteArray> given;
    if (PQconninfoOption *options = libpq().conninfo(m_connection)) {
        for (PQconninfoOption *option = options; option->keyword; ++option) {
            if (option->val && *option->val)
                given[option->keyword] = option->val;
        }
        libpq().conninfoFree(options);
    }
    const Bounds &bound = bounds();
    const auto set = [&](int level, int name, const char *keyword, int value) {
        // A system without the option keeps its own: the other bounds still hold.
        if (!given.count(keyword))
            ::setsockopt(socket, level, name, &value, sizeof value);
    };
    if (given.count("keepalives") == 0 || given["keepalives"].toInt() != 0) {
        set(IPPROTO_TCP, TCP_KEEPIDLE, "keepalives_idle", bound.keepaliveIdleSeconds);
        set(IPPROTO_TCP, TCP_KEEPINTVL, "keepalives_interval", bound.keepaliveIntervalSeconds);
        set(IPPROTO_TCP, TCP_KEEPCNT, "keepalives_count", bound.keepaliveCount);
    }
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, "tcp_user_timeout", bound.tcpUserTimeoutMs);
}

void Connection::boundStatements()
{
    const Bounds &bound = bounds();
    const std::map<QByteArray, int> ours = {{"lock_timeout", bound.lockTimeoutMs},
                                            {"statement_timeout", bound.statementTimeoutMs}};
    const Result result = query(sql::ApplyDefaultBounds, {QByteArray::number(bound.lockTimeoutMs),
                                                          QByteArray::number(bound.statementTimeoutMs)});
    for (int row = 0; row < result.rows(); ++row) {
        const QByteArray name = result.bytes(row, 0).toByteArray();
        const bool set = result.bytes(row, 2) == QByteArrayView("t");
        const int ms = set ? ours.at(name) : result.bytes(row, 1).toByteArray().toInt();
        (name == "lock_timeout" ? m_lockTimeoutMs : m_statementTimeoutMs) = ms;
    }
    // A connection told to wait as long as a statement takes is still given the program's bound.
    m_answerBound = answerBound(m_statementTimeoutMs > 0 ? m_statementTimeoutMs : bound.statementTimeoutMs);
}

Connection::~Connection()
{
    if (m_connection)
        libpq().finish(m_connection);
}

namespace {

Result checked(pg_conn *connection, PGresult *raw)
{
    const Libpq &pq = libpq();
    Result result(raw);
    const ExecStatusType status = raw ? pq.resultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    if (pq.status(connection) == CONNECTION_BAD)
        throw ConnectionLost(trimmed(raw ? pq.resultErrorMessage(raw) : pq.errorMessage(connection)));
    if (!raw)
        throw PgError(trimmed(pq.errorMessage(connection)));
    // The server's own sentence, without libpq's "ERROR:" and line breaks around it.
    const char *primary = pq.resultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
    throw PgError(trimmed(primary ? primary : pq.resultErrorMessage(raw)),
                  QString::fromLatin1(pq.resultErrorField(raw, PG_DIAG_SQLSTATE)));
}

} // namespace

void Connection::execute(const char *sql)
{
    checked(m_connection,
            exchange([sql](pg_conn *connection) { return libpq().sendQuery(connection, sql); }));
}

QStringList Connection::column(const char *sql)
{
    const Result result = checked(
        m_connection, exchange([sql](pg_conn *connection) { return libpq().sendQuery(connection, sql); }));
    QStringList values;
    for (int row = 0; row < result.rows(); ++row)
        values << (result.isNull(row, 0) ? QString() : QString::fromUtf8(result.bytes(row, 0)));
    return values;
}

Result Connection::query(const char *sql, const std::vector<Param> &params)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    lengths.reserve(params.size());
    for (const Param &param : params) {
        // The one place every value passes on its way to the server.
        if (param && param->contains('\0'))
            throw TextHoldsNul();
        values.push_back(param ? param->constData() : nullptr);
        lengths.push_back(param ? int(param->size()) : 0);
    }
    return checked(m_connection, exchange([&](pg_conn *connection) {
                       return libpq().sendQueryParams(connection, sql, int(params.size()), nullptr,
                                                      values.data(), lengths.data(), nullptr, 0);
                   }));
}

namespace {

// A reply that comes at once is taken without a turn of the program's event loop.
constexpr std::chrono::milliseconds promptReply(4);

} // namespace

bool Connection::awaitSocket(bool forWriting, Clock::time_point deadline)
{
    const int socket = libpq().socket(m_connection);
    if (socket < 0)
        return true; // libpq's next step says what became of the connection.
    if (socketReady(socket, forWriting, std::min(deadline, Clock::now() + promptReply)))
        return true;
    while (Clock::now() < deadline) {
        waiting().waitFor(socket, forWriting, deadline);
        if (socketReady(socket, forWriting, Clock::now()))
            return true;
    }
    return false;
}

PGresult *Connection::exchange(const std::function<int(pg_conn *)> &send)
{
    if (!m_connection)
        return nullptr;
    const Clock::time_point deadline = Clock::now() + m_answerBound;
    if (send(m_connection) != 1)
        return nullptr;
    return awaitResults(deadline);
}

PGresult *Connection::awaitResults(Clock::time_point deadline)
{
    const Libpq &pq = libpq();
    for (int flushed = pq.flush(m_connection); flushed != 0; flushed = pq.flush(m_connection)) {
        if (flushed < 0)
            return nullptr;
        if (!awaitSocket(true, deadline))
            giveUp(nullptr);
        // What the server sent meanwhile must not fill its way back.
        if (pq.consumeInput(m_connection) != 1)
            return nullptr;
    }
    // As PQexec: the last result, but never anything after an error.
    PGresult *kept = nullptr;
    for (;;) {
        while (pq.isBusy(m_connection)) {
            if (!awaitSocket(false, deadline))
                giveUp(kept);
            if (pq.consumeInput(m_connection) != 1)
                break;
        }
        PGresult *next = pq.getResult(m_connection);
        if (!next)
            break;
        if (kept && pq.resultStatus(kept) == PGRES_FATAL_ERROR) {
            pq.clear(next);
            continue;
        }
        if (kept)
            pq.clear(kept);
        kept = next;
        // A COPY now waits for its rows, or hands them over.
        const ExecStatusType status = pq.resultStatus(kept);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH)
            break;
    }
    return kept;
}

bool Connection::putWithin(const std::function<int(pg_conn *)> &put)
{
    const Libpq &pq = libpq();
    for (;;) {
        const int taken = put(m_connection);
        if (taken != 0)
            return taken == 1;
        // libpq's buffer is full: it takes more once the server has taken some of it.
        if (!awaitSocket(true, Clock::now() + m_answerBound))
            giveUp(nullptr);
        if (pq.consumeInput(m_connection) != 1 || pq.flush(m_connection) < 0)
            return false;
    }
}

void Connection::giveUp(PGresult *partial)
{
    const Libpq &pq = libpq();
    if (partial)
        pq.clear(partial);
    // The cancel request goes over a connection of its own, which libpq waits on without any
    // bound: it is sent from a thread of its own, and nobody waits for its answer. The server
    // stops the statement (and lets go of its locks) when the request reaches it; otherwise when
    // it finds the connection gone.
    if (PGcancel *cancel = pq.getCancel(m_connection)) {
        std::thread([cancel] {
            char reason[256];
            libpq().cancel(cancel, reason, int(sizeof reason));
            libpq().freeCancel(cancel);
        }).detach();
    }
    pq.finish(m_connection);
    m_connection = nullptr;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(m_answerBound);
    throw NoAnswer(
        QStringLiteral("no answer from the server within %1 seconds").arg(double(waited.count()) / 1000.0),
        waited);
}

void Connection::copyIn(const char *sql, QByteArrayView rows)
{
    if (rows.contains('\0'))
        throw TextHoldsNul();
    const Libpq &pq = libpq();
    PGresult *started = exchange([sql](pg_conn *connection) { return libpq().sendQuery(connection, sql); });
    if (!started || pq.resultStatus(started) != PGRES_COPY_IN) {
        checked(m_connection, started);
        throw PgError(QStringLiteral("the server did not take the rows of %1").arg(QString::fromUtf8(sql)));
    }
    pq.clear(started);
    // In pieces of a megabyte: libpq keeps what it has not sent yet in a buffer of its own.
    constexpr qsizetype piece = qsizetype(1) << 20;
    bool sent = true;
    for (qsizetype at = 0; sent && at < rows.size(); at += piece) {
        const qsizetype length = std::min(piece, rows.size() - at);
        sent = putWithin(
            [&](pg_conn *connection) { return pq.putCopyData(connection, rows.data() + at, int(length)); });
    }
    if (!putWithin([sent](pg_conn *connection) {
            return libpq().putCopyEnd(connection, sent ? nullptr : "the rows could not be sent");
        }))
        throw ConnectionLost(trimmed(pq.errorMessage(m_connection)));
    // The statement's own result, then the end of its results; the first failure is told. The
    // bound counts from the last row sent.
    checked(m_connection, awaitResults(Clock::now() + m_answerBound));
}

bool Connection::isUsable() const
{
    return m_connection && libpq().status(m_connection) == CONNECTION_OK && !m_ended;
}

int Connection::socket() const
{
    return libpq().socket(m_connection);
}

int Connection::takeNotifications()
{
    int count = 0;
    const int own = libpq().backendPID(m_connection);
    while (PGnotify *notification = libpq().notifies(m_connection)) {
        if (notification->be_pid != own)
            ++count;
        libpq().freemem(notification);
    }
    return count;
}

bool Connection::isAlive()
{
    // A server that ends a connection sends why and then closes it: reading up to the close
    // takes more than one read. What arrives meanwhile (a notification) stays in libpq.
    for (int read = 0; read < 16 && isUsable(); ++read) {
        pollfd readable = {libpq().socket(m_connection), POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0)
            break;
        if (libpq().consumeInput(m_connection) != 1)
            return false;
        // Hands what was read to the notice receiver.
        libpq().isBusy(m_connection);
    }
    return isUsable();
}

Result::Result(pg_result *result) : m_result(result) {}

Result::~Result()
{
    if (m_result)
        libpq().clear(m_result);
}

Result::Result(Result &&other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}

Result &Result::operator=(Result &&other) noexcept
{
    if (this != &other) {
        if (m_result)
            libpq().clear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

int Result::rows() const
{
    return m_result ? libpq().ntuples(m_result) : 0;
}

int Result::columns() const
{
    return m_result ? libpq().nfields(m_result) : 0;
}

bool Result::isNull(int row, int column) const
{
    return libpq().getisnull(m_result, row, column) != 0;
}

QByteArrayView Result::bytes(int row, int column) const
{
    return QByteArrayView(libpq().getvalue(m_result, row, column), libpq().getlength(m_result, row, column));
}

bool Result::isInteger(int column) const
{
    // The types' fixed ids in every PostgreSQL: int8, int2, int4.
    const Oid type = libpq().ftype(m_result, column);
    return type == 20 || type == 21 || type == 23;
}

qint64 Result::rowsAffected() const
{
    return QByteArray(libpq().cmdTuples(m_result)).toLongLong();
}

} // namespace pg
