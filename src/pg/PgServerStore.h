#pragma once

#include "Connection.h"
#include "Password.h"
#include "db/ServerStore.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace pg {

// The store of an inventory in a PostgreSQL database. It connects at its first read or write,
// and again at the first one after the connection was lost. Every failure reaches the caller
// as db::DbError, its message never showing the URI's password.
class PgServerStore : public db::ServerStore
{
public:
    // A password the server wants is asked through prompt, or the default prompt when none.
    explicit PgServerStore(const QString &uri, std::shared_ptr<PasswordPrompt> prompt = {});
    ~PgServerStore() override;

    qint32 schemaVersion() override;
    std::unique_ptr<db::RowReader> openRows(db::Rows rows) override;
    void readServiceRowsOf(qint64 server, const db::OnStoredRow &onRow) override;
    std::optional<db::ServerRecord> readServer(qint64 id) override;
    std::vector<qint64> serverIdsNamed(const QString &nickname) override;
    bool addServer(const db::ServerRecord &server) override;
    void saveServer(const db::ServerRecord &server) override;
    void removeServer(qint64 id) override;
    void saveServerAsShown(const db::ServerRecord &server, const db::ServerRecord &shown) override;
    void removeServerAsShown(qint64 id, const QString &nickname, const db::ServerRecord *shown) override;
    void inTransaction(db::TransactionKind kind, const std::function<void()> &work) override;
    int changeNoticeSocket() override;
    bool takeChangeNotices() override;
    bool reconnectInBackground() override;
    Reconnected reconnected() override;
    qint64 insertServer(const db::ServerRecord &server) override;
    void insertServers(const std::vector<const db::ServerRecord *> &servers) override;
    void updateServerFields(const db::ServerRecord &server) override;
    void replaceServices(qint64 server, const std::vector<db::ServiceRecord> &services) override;

    // Runs one statement of the catalogue; a failure throws db::DbError. For the store's own
    // readers.
    Result run(const char *sql, const std::vector<Param> &params = {});

    // The reads of many rows, each through a cursor of its own. A cursor lives in a
    // transaction: the store's own when one is open, otherwise a read-only one begun for the
    // reads and committed when the last of them closes. A transaction that writes first takes
    // the rest of every open read's rows at once (detach), so that the reads go on unchanged.
    class CursorRead
    {
    public:
        virtual ~CursorRead() = default;
        // Takes every row still to come and lets go of the cursor.
        virtual void detach() = 0;
        // The cursor is gone with its connection; the next step says so.
        virtual void lose() = 0;
    };
    // Declares a cursor over sql, a statement of the catalogue without parameters; returns its name.
    QByteArray openCursor(CursorRead &read, const char *sql, bool firstRowsSoon);
    // Lets go of the cursor (when it is still there) and ends the reads' transaction with the
    // last of them.
    void closeCursor(CursorRead &read, const QByteArray &name);

private:
    enum class Retry
    {
        No,
        // Run work again, after a short random pause, when it met a concurrent writer (a
        // serialization failure or a deadlock); throw db::WriteConflict once that was tried
        // often enough.
        OnConflict,
    };
    // Runs work between begin and COMMIT, or rolls it back when anything throws. Inside another
    // transaction of the store, work simply runs in that one.
    void transaction(const char *begin, const std::function<void()> &work, Retry retry = Retry::OnConflict);
    void runOnce(const char *begin, const std::function<void()> &work);
    // Inside a transaction: locks the server's row until the transaction ends, then throws
    // db::ChangedMeanwhile unless it is stored with this nickname and, when given, as shown.
    void lockAsShown(qint64 id, const QString &nickname, const db::ServerRecord *shown);
    void insertServices(qint64 server, const std::vector<db::ServiceRecord> &services);
    // replaceServices() where this transaction holds the server's row already (a save updated
    // it, or locked it to check it is as shown).
    void replaceServicesOfLocked(qint64 server, const std::vector<db::ServiceRecord> &services);
    Connection &connection();
    // Throws error as db::DbError; sql is the statement that failed, none for one that writes.
    [[noreturn]] void fail(const PgError &error, const char *sql = nullptr);
    void walk(const char *sql, const db::OnStoredRow &onRow, const std::vector<Param> &params = {});

    // Takes the rest of every open read's rows and ends the reads' own transaction, if any.
    void detachReads();
    // Forgets the open reads: their cursors went with the connection or its transaction.
    void loseReads();
    bool inAnyTransaction() const { return m_transactionDepth > 0 || m_readTransaction; }

    QString m_uri;
    std::shared_ptr<PasswordPrompt> m_prompt;
    std::unique_ptr<Connection> m_connection;
    // A connection being made in the background, for listening again.
    std::unique_ptr<PendingConnection> m_reconnecting;
    int m_transactionDepth = 0;
    // A read-only transaction begun for the open reads, no transaction of the store's own.
    bool m_readTransaction = false;
    std::vector<CursorRead *> m_openReads;
    quint64 m_cursorCount = 0;
    // Whether this connection listens for the announcements of changes.
    bool m_listening = false;
};

} // namespace pg
