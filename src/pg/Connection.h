#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pg {

// A failure of PostgreSQL or of the connection to it. The message is the server's or libpq's
// own text; the SQLSTATE is the server's five-character code, empty when libpq failed alone.
class PgError : public std::runtime_error
{
public:
    explicit PgError(const QString &message, const QString &sqlState = {});
    QString message() const { return QString::fromUtf8(what()); }
    QString sqlState() const { return m_sqlState; }

private:
    QString m_sqlState;
};

// The server could not be reached, or did not let us in.
class ConnectionFailed : public PgError
{
public:
    using PgError::PgError;
};

// The server wants a password, and neither the URI nor libpq's own sources (~/.pgpass, the file
// PGPASSFILE names, the service file, PGPASSWORD) gave one.
class PasswordNeeded : public ConnectionFailed
{
public:
    PasswordNeeded(const QString &message, const QString &user) : ConnectionFailed(message), m_user(user) {}
    // The role libpq tried to log in as.
    QString user() const { return m_user; }

private:
    QString m_user;
};

// The server refused the password the connection was given.
class PasswordRefused : public ConnectionFailed
{
public:
    using ConnectionFailed::ConnectionFailed;
};

// The connection broke during a statement (the server stopped, the network went away): the
// statement's transaction was not committed, and the connection is of no further use.
class ConnectionLost : public PgError
{
public:
    using PgError::PgError;
};

// The server did not answer a statement within the connection's bound (answerBound() of its
// statement_timeout): the statement was cancelled and the connection dropped, so that nothing of
// its transaction was committed.
class NoAnswer : public ConnectionLost
{
public:
    NoAnswer(const QString &message, std::chrono::milliseconds waited)
        : ConnectionLost(message), m_waited(waited)
    {
    }
    std::chrono::milliseconds waited() const { return m_waited; }

private:
    std::chrono::milliseconds m_waited;
};

// A parameter held a NUL character, which PostgreSQL's text cannot hold (libpq would cut the text
// there): the statement was not sent.
class TextHoldsNul : public PgError
{
public:
    TextHoldsNul();
};

// A parameter of a statement: its text as UTF-8, or NULL.
using Param = std::optional<QByteArray>;

// The whole result of a statement, as libpq keeps it: every value as text.
class Result
{
public:
    explicit Result(pg_result *result = nullptr);
    ~Result();
    Result(Result &&other) noexcept;
    Result &operator=(Result &&other) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    // The value's bytes as the server sent them: UTF-8 for text, decimal digits for a number.
    QByteArrayView bytes(int row, int column) const;
    // Whether the column holds whole numbers (an id), not text.
    bool isInteger(int column) const;
    // The number of rows an INSERT, UPDATE or DELETE touched.
    qint64 rowsAffected() const;

private:
    pg_result *m_result = nullptr;
};

struct ConnectAttempt;
class Connection;

// A connection being made in the background (Connection::start).
class PendingConnection
{
public:
    // The attempt runs on thread.
    PendingConnection(std::shared_ptr<ConnectAttempt> attempt, std::thread thread);
    ~PendingConnection();
    PendingConnection(const PendingConnection &) = delete;
    PendingConnection &operator=(const PendingConnection &) = delete;

    // Becomes readable once the attempt is over, or once it knows its time limit.
    int socket() const;
    // Whether take() would not wait: the attempt is over, or past its time limit. Reads what made
    // the socket readable.
    bool settled();
    // The connection, waiting for it as every statement waits; throws ConnectionFailed as the
    // Connection constructor does.
    std::unique_ptr<Connection> take();

private:
    friend class Connection;
    struct Made
    {
        pg_conn *connection;
        bool givenPassword;
    };
    // Waits for the attempt; throws ConnectionFailed when it ran out of time.
    Made wait();

    // Done with, or left to end on its own.
    void letGoOfThread();

    std::shared_ptr<ConnectAttempt> m_attempt;
    std::thread m_thread;
};

// One connection to a PostgreSQL database, in UTF-8 whatever the URI asks. Every wait for the
// server is bounded (Waiting.h): the connection's making by connect_timeout, an idle connection
// by TCP keepalives and tcp_user_timeout, a statement on the server by lock_timeout and
// statement_timeout, and the wait for its answer by the program itself, which cancels the
// statement and drops the connection when the answer does not come. Meanwhile the program waits
// as pg::waiting() does.
class Connection
{
public:
    // Connects to what uri names, in any form libpq takes, with the password from libpq's own
    // sources. Throws ConnectionFailed with libpq's reason when it cannot, or naming the
    // package to install when libpq itself cannot be loaded. A password, when given, is used
    // instead of whatever the URI or libpq's sources hold.
    explicit Connection(const QString &uri, const QString &password = {});
    // Starts the same in the background; throws only when libpq cannot be loaded.
    static std::unique_ptr<PendingConnection> start(const QString &uri, const QString &password = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs sql (one statement or several); throws PgError when it fails.
    void execute(const char *sql);
    // The first column of every row sql gives, NULL as a null string.
    QStringList column(const char *sql);
    // Runs one statement with its parameters ($1, $2, ...) bound, never spliced into the text.
    // Throws TextHoldsNul, without sending anything, when a parameter holds a NUL character;
    // ConnectionLost when the connection broke; PgError for every other failure.
    Result query(const char *sql, const std::vector<Param> &params = {});

    // Runs a COPY ... FROM STDIN statement with rows in COPY's text format. Throws as query()
    // does, TextHoldsNul when the rows hold a NUL character.
    void copyIn(const char *sql, QByteArrayView rows);

    // The socket libpq talks to the server over.
    int socket() const;
    // How many notifications from other connections arrived, each taken once; those of this
    // connection's own statements are passed over.
    int takeNotifications();

    // False once the connection broke.
    bool isUsable() const;
    // Reads what the server sent meanwhile, without waiting: false when that was the end of the
    // connection (the server stopped or restarted, the network went away).
    bool isAlive();

    // The connection's bounds on the server, in milliseconds (0: none).
    int lockTimeoutMs() const { return m_lockTimeoutMs; }
    int statementTimeoutMs() const { return m_statementTimeoutMs; }

private:
    friend class PendingConnection;
    // Takes over a connection libpq made; throws ConnectionFailed when it failed.
    explicit Connection(PendingConnection::Made made);
    void boundSocket();
    void boundStatements();
    // Sends a statement through send and waits for its results, at most the connection's bound;
    // returns what PQexec would: the last result, or the first error, or a COPY's start.
    pg_result *exchange(const std::function<int(pg_conn *)> &send);
    // Sends what libpq holds and waits for the results of what was sent, until deadline.
    pg_result *awaitResults(std::chrono::steady_clock::time_point deadline);
    // Hands libpq data through put, waiting within the connection's bound while its buffer is
    // full; false when libpq refused it.
    bool putWithin(const std::function<int(pg_conn *)> &put);
    // Waits until the socket can be read (written); false once deadline has passed.
    bool awaitSocket(bool forWriting, std::chrono::steady_clock::time_point deadline);
    // Cancels the statement under way without waiting for the cancel's answer, drops the
    // connection and throws NoAnswer.
    [[noreturn]] void giveUp(pg_result *partial);

    pg_conn *m_connection = nullptr;
    int m_lockTimeoutMs = 0;
    int m_statementTimeoutMs = 0;
    std::chrono::milliseconds m_answerBound;
    // The server said it ends this connection.
    bool m_ended = false;
};

} // namespace pg
