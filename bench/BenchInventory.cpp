#include "BenchInventory.h"

#include <QFile>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

// Straight SQLite, outside the program's own layer: the file is only the input here.
class Writer
{
public:
    explicit Writer(const QString &path)
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK)
            fail("open");
    }
    ~Writer()
    {
        for (sqlite3_stmt *stmt : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void exec(const std::string &sql)
    {
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            fail(sql);
        m_statements.push_back(stmt);
        return stmt;
    }

    void bindText(sqlite3_stmt *stmt, int index, const std::string &text)
    {
        if (sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail("bind");
    }

    void bindInt(sqlite3_stmt *stmt, int index, sqlite3_int64 value)
    {
        if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK)
            fail("bind");
    }

    void run(sqlite3_stmt *stmt)
    {
        if (sqlite3_step(stmt) != SQLITE_DONE)
            fail("insert");
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }

    sqlite3_int64 lastId() const { return sqlite3_last_insert_rowid(m_db); }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw std::runtime_error("inventory generation failed at " + what + ": " + sqlite3_errmsg(m_db));
    }

private:
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_statements;
};

struct Service
{
    const char *name;
    const char *port;
    const char *comment;
};

struct Role
{
    const char *prefix;
    Service services[3];
};

const Role roles[] = {
    {"web", {{"http", "80", "front"}, {"https", "443", "front, TLS"}, {"ssh", "22", "admin only"}}},
    {"db", {{"postgresql", "5432", "primary"}, {"pgbouncer", "6432", "pooler"}, {"ssh", "22", "admin only"}}},
    {"app",
     {{"http", "8080", "API behind the proxy"},
      {"metrics", "9100", "node exporter"},
      {"ssh", "22", "admin only"}}},
    {"cache", {{"redis", "6379", "sessions"}, {"memcached", "11211", "page fragments"}, {"ssh", "22", ""}}},
    {"mail", {{"smtp", "25", "inbound"}, {"imaps", "993", "mailboxes"}, {"submission", "587", "clients"}}},
    {"edge", {{"https", "443", "TLS terminator"}, {"http", "80", "redirects to https"}, {"ssh", "22", ""}}},
    {"build", {{"ci-runner", "8443", "pipelines"}, {"http", "80", "artefacts"}, {"ssh", "22", "admin only"}}},
    {"mon", {{"grafana", "3000", "dashboards"}, {"prometheus", "9090", "15 s scrape"}, {"ssh", "22", ""}}},
};

const char *const regions[] = {"eu-west", "eu-central", "us-east", "us-west", "ap-south"};

const char *const systems[] = {"Debian GNU/Linux 12 (bookworm)", "Ubuntu 22.04.3 LTS", "Rocky Linux 9.2",
                               "Windows Server 2022 Datacenter", "FreeBSD 13.2-RELEASE"};

const char *const comments[] = {
    "Rack B3, unit 17; owned by the platform team.",
    "Rack A1, unit 04.\r\nPatched monthly; reboot window Sunday 02:00 UTC.",
    "Leased until 2026; ask procurement before any upgrade.",
    "Rack C2, unit 33.\r\nSecond power feed missing, ticket OPS-4412.",
};

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *pattern, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    const int length = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return std::string(buffer, size_t(std::max(0, length)));
}

void flushToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot flush the inventory to disk");
}

QByteArray readSchema()
{
    QFile file(QStringLiteral(RACKMERE_SCHEMA_SQL));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " RACKMERE_SCHEMA_SQL);
    return file.readAll();
}

} // namespace

BusyServers createInventory(const QString &path, int serverCount)
{
    if (serverCount < 2)
        throw std::runtime_error("an inventory needs at least the two busy servers");
    if (QFile::exists(path))
        throw std::runtime_error("the inventory file exists already");

    const BusyServers busy{QStringLiteral("app-50svc-1.eu-central"),
                           QStringLiteral("app-50svc-2.eu-central")};
    {
        Writer writer(path);
        writer.exec(readSchema().toStdString());
        // Only the generation goes unjournalled; the program's own connection sets its pragmas.
        writer.exec("PRAGMA journal_mode = OFF");
        writer.exec("PRAGMA synchronous = OFF");
        writer.exec("BEGIN");

        sqlite3_stmt *insertServer = writer.prepare(
            "INSERT INTO servers (Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sqlite3_stmt *insertService =
            writer.prepare("INSERT INTO services (Name, Port, Comment, Server) VALUES (?1, ?2, ?3, ?4)");

        // Rowids in an order unrelated to the nicknames, as years of additions leave them.
        std::mt19937 random(20170214);
        std::vector<int> numbers(size_t(serverCount - 2));
        std::iota(numbers.begin(), numbers.end(), 0);
        std::shuffle(numbers.begin(), numbers.end(), random);

        const size_t busyAt = numbers.size() / 2;

        const auto addBusy = [&](const QString &nickname, int which) {
            writer.bindText(insertServer, 1, nickname.toStdString());
            writer.bindText(insertServer, 2, format("app-50svc-%d.eu-central.example.net", which));
            writer.bindText(insertServer, 3, format("10.200.0.%d", which));
            writer.bindText(insertServer, 4, format("2001:db8:200::%d", which));
            writer.bindText(insertServer, 5, "Debian GNU/Linux 12 (bookworm)");
            writer.bindText(insertServer, 6,
                            "Worker pool host.\r\nEvery port below belongs to one pool member.");
            writer.run(insertServer);
            const sqlite3_int64 id = writer.lastId();
            for (int s = 1; s <= busyServiceCount; ++s) {
                writer.bindText(insertService, 1, format("svc-%02d", s));
                writer.bindText(insertService, 2, format("%d", 8000 + s));
                writer.bindText(insertService, 3, format("worker pool member %02d", s));
                writer.bindInt(insertService, 4, id);
                writer.run(insertService);
            }
        };

        for (size_t i = 0; i < numbers.size(); ++i) {
            if (i == busyAt) {
                addBusy(busy.first, 1);
                addBusy(busy.second, 2);
            }
            const int n = numbers[i];
            const Role &role = roles[size_t(n) % std::size(roles)];
            const char *region = regions[size_t(n / 8) % std::size(regions)];
            writer.bindText(insertServer, 1, format("%s-%05d.%s", role.prefix, n, region));
            writer.bindText(insertServer, 2, format("%s-%05d.%s.example.net", role.prefix, n, region));
            writer.bindText(insertServer, 3, format("10.%d.%d.%d", (n >> 16) & 255, (n >> 8) & 255, n & 255));
            writer.bindText(insertServer, 4,
                            format("2001:db8:%x:%x::%x", (n >> 16) & 0xffff, (n >> 8) & 0xff, n & 0xff));
            writer.bindText(insertServer, 5, systems[size_t(n / 3) % std::size(systems)]);
            writer.bindText(insertServer, 6, comments[size_t(n / 5) % std::size(comments)]);
            writer.run(insertServer);
            const sqlite3_int64 id = writer.lastId();
            for (const Service &service : role.services) {
                writer.bindText(insertService, 1, service.name);
                writer.bindText(insertService, 2, service.port);
                writer.bindText(insertService, 3, service.comment);
                writer.bindInt(insertService, 4, id);
                writer.run(insertService);
            }
        }
        writer.exec("COMMIT");
    }
    // Written without syncing, the file would still be in the system's cache, and the first
    // save measured would pay for putting all of it on disk. An inventory in use is on disk.
    flushToDisk(path);
    return busy;
}

} // namespace bench
