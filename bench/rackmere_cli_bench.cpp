// rackmere-cli-bench [LARGEST] [--reps N]
//
// Times rackmere-cli's JSON and CSV exports and its JSON import on generated inventories of
// 10,000 and 100,000 servers (up to LARGEST), three services each, against their floors
// measured in the same run: for an export, reading every row once through our database layer
// and writing a file of the same size; for the import, a bare loop of prepared INSERTs of the
// same rows in one transaction. Prints one table; the exit status is 0 whether or not the
// goals are met.

#include "BenchFloors.h"
#include "BenchInventory.h"
#include "BenchTiming.h"

#include "db/Database.h"
#include "db/Inventory.h"
#include "db/Statements.h"
#include "tool/Entries.h"
#include "tool/Formats.h"
#include "tool/Import.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::readEveryRow;
using bench::require;
using bench::Samples;
using bench::timeMs;
using bench::writeFile;

constexpr int goalSize = 100000;
constexpr double ratioGoal = 1.5;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "a file is read");
    return file.readAll();
}

// The rows of an import as the floor binds them: UTF-8 texts, NULL as nothing.
struct FloorServer
{
    std::optional<std::string> fields[6];
    std::vector<std::array<std::optional<std::string>, 3>> services;
};

std::optional<std::string> utf8(const tool::Field &field)
{
    return field ? std::optional<std::string>(field->toStdString()) : std::nullopt;
}

std::vector<FloorServer> floorRows(const std::vector<tool::ImportRecord> &records)
{
    std::vector<FloorServer> rows;
    rows.reserve(records.size());
    for (const tool::ImportRecord &record : records) {
        FloorServer row;
        row.fields[0] = record.server.nickname.toStdString();
        for (int f = 0; f < tool::ServerFieldCount; ++f)
            row.fields[f + 1] = utf8(record.server.fields[size_t(f)]);
        for (const tool::ServiceEntry &service : record.server.services)
            row.services.push_back({utf8(service.name), utf8(service.port), utf8(service.comment)});
        rows.push_back(std::move(row));
    }
    return rows;
}

// A bare loop of prepared INSERTs in one transaction, with the connection settings of the
// program's own connections.
void insertFloor(const QString &path, const std::vector<FloorServer> &rows)
{
    sqlite3 *db = nullptr;
    require(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK,
            "the floor's inventory opens");
    for (const char *pragma : db::sql::ConnectionPragmas)
        sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA locking_mode = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt *server = nullptr;
    sqlite3_stmt *service = nullptr;
    sqlite3_prepare_v2(db, db::sql::InsertServer, -1, &server, nullptr);
    sqlite3_prepare_v2(db, db::sql::InsertService, -1, &service, nullptr);
    const auto bind = [](sqlite3_stmt *stmt, int index, const std::optional<std::string> &text) {
        if (text)
            sqlite3_bind_text(stmt, index, text->data(), int(text->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(stmt, index);
    };
    require(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "the floor begins");
    for (const FloorServer &row : rows) {
        for (int i = 0; i < 6; ++i)
            bind(server, i + 1, row.fields[i]);
        require(sqlite3_step(server) == SQLITE_DONE, "the floor inserts a server");
        sqlite3_reset(server);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
        for (const auto &entry : row.services) {
            for (int i = 0; i < 3; ++i)
                bind(service, i + 1, entry[size_t(i)]);
            sqlite3_bind_int64(service, 4, id);
            require(sqlite3_step(service) == SQLITE_DONE, "the floor inserts a service");
            sqlite3_reset(service);
        }
    }
    require(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "the floor commits");
    sqlite3_finalize(server);
    sqlite3_finalize(service);
    sqlite3_close(db);
}

struct Row
{
    int size = 0;
    QString measurement;
    Samples samples;
    std::optional<double> floorMs;
    bool goal = false;
};

void printTable(const std::vector<Row> &rows, int reps)
{
#ifdef NDEBUG
    const char *build = "Release build";
#else
    const char *build = "build WITH ASSERTIONS, not representative";
#endif
    std::printf("\nrackmere-cli bench: %s, median of %d runs (ms)\n\n", build, reps);
    std::printf("%8s  %-40s %10s %10s %10s %7s  %s\n", "size", "measurement", "median", "min", "floor",
                "ratio", "goal");
    for (const Row &row : rows) {
        const double median = row.samples.median();
        const QString floor = row.floorMs ? QString::number(*row.floorMs, 'f', 1) : QStringLiteral("-");
        const QString ratio = row.floorMs && *row.floorMs > 0
                                  ? QString::number(median / *row.floorMs, 'f', 2) + QLatin1Char('x')
                                  : QStringLiteral("-");
        QString goal;
        if (row.goal && row.floorMs) {
            goal = QStringLiteral("<= %1x floor").arg(ratioGoal, 0, 'f', 1);
            if (row.size == goalSize)
                goal +=
                    median <= ratioGoal * *row.floorMs ? QStringLiteral(": met") : QStringLiteral(": MISSED");
        }
        std::printf("%8d  %-40s %10.1f %10.1f %10s %7s  %s\n", row.size, qPrintable(row.measurement), median,
                    row.samples.min(), qPrintable(floor), qPrintable(ratio), qPrintable(goal));
    }
    std::fflush(stdout);
}

void benchSize(int size, int reps, std::vector<Row> &rows)
{
    QTemporaryDir dir;
    require(dir.isValid(), "a temporary folder can be made");
    const QString dbPath = dir.filePath(QStringLiteral("Rackmere.db"));
    std::fprintf(stderr, "[%d] generating the inventory\n", size);
    bench::createInventory(dbPath, size);

    db::Connection connection(dbPath);
    connection.execute(db::sql::UseNormalLocking);
    const QString jsonPath = dir.filePath(QStringLiteral("inventory.json"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.out"));

    // --- Exports against reading every row and writing as many bytes.
    // As the program does it: the rows read, then the text written in pieces.
    using Put = std::function<void(QByteArrayView)>;
    const auto writeInPieces = [](const QString &path, const std::function<void(const Put &)> &write) {
        QSaveFile file(path);
        require(file.open(QIODevice::WriteOnly), "an export file opens");
        write([&file](QByteArrayView piece) {
            require(file.write(piece.data(), piece.size()) == piece.size(), "an export file is written");
        });
        require(file.commit(), "an export file is committed");
    };
    const auto exportJson = [&] {
        const tool::ServerEntries servers = tool::readInventory(connection);
        writeInPieces(jsonPath, [&](const Put &put) { tool::writeJson(servers, put); });
    };
    const auto exportCsv = [&] {
        const tool::ServerEntries servers = tool::readInventory(connection);
        writeInPieces(dir.filePath(QStringLiteral("servers.csv")),
                      [&](const Put &put) { tool::writeCsvServers(servers, false, put); });
        writeInPieces(dir.filePath(QStringLiteral("services.csv")),
                      [&](const Put &put) { tool::writeCsvServices(servers, false, put); });
    };
    exportJson();
    exportCsv();
    const QByteArray jsonSized(QFileInfo(jsonPath).size(), 'x');
    const QByteArray serversSized(QFileInfo(dir.filePath(QStringLiteral("servers.csv"))).size(), 'x');
    const QByteArray servicesSized(QFileInfo(dir.filePath(QStringLiteral("services.csv"))).size(), 'x');
    std::fprintf(stderr, "[%d] JSON %.1f MB, CSV %.1f + %.1f MB\n", size, double(jsonSized.size()) / 1e6,
                 double(serversSized.size()) / 1e6, double(servicesSized.size()) / 1e6);

    Row jsonFloor{size, QStringLiteral("floor: read all rows + write JSON's size"), {}, {}, false};
    Row json{size, QStringLiteral("export --format json"), {}, {}, true};
    Row csvFloor{size, QStringLiteral("floor: read all rows + write CSVs' size"), {}, {}, false};
    Row csv{size, QStringLiteral("export --format csv and csv-services"), {}, {}, true};
    std::fprintf(stderr, "[%d] exports\n", size);
    for (int i = 0; i < reps; ++i) {
        jsonFloor.samples.add(timeMs([&] {
            readEveryRow(connection);
            writeFile(floorPath, jsonSized);
        }));
        json.samples.add(timeMs(exportJson));
        csvFloor.samples.add(timeMs([&] {
            readEveryRow(connection);
            writeFile(floorPath, serversSized);
            writeFile(floorPath, servicesSized);
        }));
        csv.samples.add(timeMs(exportCsv));
    }
    json.floorMs = jsonFloor.samples.median();
    csv.floorMs = csvFloor.samples.median();
    connection.close();

    // --- The import into an empty inventory against bare INSERTs of the same rows.
    const tool::ParsedFile parsed = tool::readJson(readFile(jsonPath));
    require(parsed.problems.isEmpty() && int(parsed.records.size()) == size, "the export reads back");
    const std::vector<FloorServer> sameRows = floorRows(parsed.records);
    Row importFloor{size, QStringLiteral("floor: prepared INSERTs, one transaction"), {}, {}, false};
    Row importing{size, QStringLiteral("import --format json (read, parse, write)"), {}, {}, true};
    Row importParse{size, QStringLiteral("  of which reading and parsing the file"), {}, {}, false};
    std::fprintf(stderr, "[%d] imports\n", size);
    for (int i = 0; i < reps; ++i) {
        const QString floorTarget = dir.filePath(QStringLiteral("floor-%1.db").arg(i));
        const QString importTarget = dir.filePath(QStringLiteral("import-%1.db").arg(i));
        db::createInventory(floorTarget);
        db::createInventory(importTarget);
        importFloor.samples.add(timeMs([&] { insertFloor(floorTarget, sameRows); }));
        importing.samples.add(timeMs([&] {
            tool::ParsedFile file;
            importParse.samples.add(timeMs([&] { file = tool::readJson(readFile(jsonPath)); }));
            db::Connection target(importTarget);
            target.execute(db::sql::UseNormalLocking);
            const tool::ImportOutcome outcome =
                tool::importRecords(target, file.records, tool::ExistingServers::Refuse, false);
            require(outcome.problems.isEmpty(), "the import is accepted");
        }));
        QFile::remove(floorTarget);
        QFile::remove(importTarget);
    }
    importing.floorMs = importFloor.samples.median();

    for (Row *row : {&jsonFloor, &json, &csvFloor, &csv, &importFloor, &importing, &importParse})
        rows.push_back(std::move(*row));
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: rackmere-cli-bench [LARGEST-SIZE] [--reps N]   (defaults: 100000, 5)\n");
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int largest = goalSize;
    int reps = 5;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--reps") && i + 1 < arguments.size()) {
            reps = arguments[++i].toInt(&ok);
            if (!ok || reps < 1)
                usage();
        } else {
            largest = arguments[i].toInt(&ok);
            if (!ok || largest < 2)
                usage();
        }
    }
    std::vector<int> sizes;
    for (int size : {10000, 100000}) {
        if (size <= largest)
            sizes.push_back(size);
    }
    if (sizes.empty() || sizes.back() != largest)
        sizes.push_back(largest);

    std::vector<Row> rows;
    try {
        for (int size : sizes)
            benchSize(size, reps, rows);
    } catch (const std::exception &error) {
        printTable(rows, reps);
        std::fprintf(stderr, "rackmere-cli-bench: %s\n", error.what());
        return 1;
    }
    printTable(rows, reps);
    return 0;
}
