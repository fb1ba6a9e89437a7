// rackmere-cli-bench [LARGEST] [--reps N]
//
// Runs the real rackmere-cli on generated inventories of 100,000 servers (and 1,000,000 when
// LARGEST asks for it), three services each: every export format, and the JSON import into an
// empty inventory. Each is put beside its floor, measured in the same run: the sqlite3 shell
// writing the rows the format is made of, in the same order (-csv or -json), and for the import,
// the shell's .import of the same rows into an empty inventory. The figure compared is CPU time (user and
// system), which other programs on the machine disturb less than the time on the clock; each is
// the median of N runs. Peak memory is each program's own. Prints one table; the exit status is
// 0 whether or not the goals are met.
//
// Given a PostgreSQL server (RACKMERE_BENCH_PG, a URI of its superuser over a socket, as
// scripts/with-postgres hands one), the same inventories are copied into a database there and
// exported over 127.0.0.1: the text export against psql's \copy of the same rows, in the same
// order, into a file. Both sides then include the server's work, so these figures are the time
// on the clock.

#include "BenchFloors.h"
#include "BenchInventory.h"
#include "BenchPostgres.h"
#include "BenchProcess.h"
#include "BenchTiming.h"

#include "db/Inventory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using bench::require;
using bench::Samples;

constexpr double exportGoal = 1.5;
constexpr double importGoal = 2.0;
constexpr int timeoutMs = 30 * 60 * 1000;

// What each format reads, in the order it writes it: servers by nickname (ties by id), a server's
// services by name. Sorted in one pass (the + keeps the shell from walking the nickname index
// and fetching each row on its own, which costs it twice as much here).
const char serverRows[] =
    "SELECT Nickname AS nickname, PrimaryDomain AS primary_domain, IPv4 AS ipv4, IPv6 AS ipv6, "
    "OperatingSystem AS operating_system, Comment AS comment FROM servers ORDER BY +Nickname, id;";
const char serviceRows[] =
    "SELECT s.Nickname AS nickname, v.Name AS name, v.Port AS port, v.Comment AS comment "
    "FROM servers s JOIN services v ON v.Server = s.id ORDER BY +s.Nickname, s.id, v.Name;";
const char addressRows[] = "SELECT Nickname, IPv4, IPv6 FROM servers ORDER BY +Nickname, id;";
const char targetRows[] = "SELECT Nickname, PrimaryDomain, IPv4, IPv6 FROM servers ORDER BY +Nickname, id;";
const char sshRows[] = "SELECT Server, Port FROM services WHERE Name = 'ssh' ORDER BY Server;";

struct Case
{
    QString format;    // rackmere-cli's
    QStringList floor; // the shell's arguments after the file
};

const std::vector<Case> cases = {
    {QStringLiteral("csv"),
     {QStringLiteral("-csv"), QStringLiteral("-header"), QString::fromLatin1(serverRows)}},
    {QStringLiteral("csv-services"),
     {QStringLiteral("-csv"), QStringLiteral("-header"), QString::fromLatin1(serviceRows)}},
    {QStringLiteral("json"),
     {QStringLiteral("-json"), QString::fromLatin1(serverRows), QString::fromLatin1(serviceRows)}},
    {QStringLiteral("hosts"), {QStringLiteral("-csv"), QString::fromLatin1(addressRows)}},
    {QStringLiteral("ssh-config"),
     {QStringLiteral("-csv"), QString::fromLatin1(sshRows), QString::fromLatin1(targetRows)}},
    {QStringLiteral("ansible"),
     {QStringLiteral("-json"), QString::fromLatin1(sshRows), QString::fromLatin1(targetRows)}},
};

// A program's CPU time and peak memory, as rackmere-bench-measured reports them.
struct Measured
{
    double cpuMs = 0;
    double peakMb = 0;
};

class Runner
{
public:
    explicit Runner(const QString &dir) : m_dir(dir) {}

    Measured run(const QString &program, const QStringList &arguments, const QString &outputPath)
    {
        const QString figures = QDir(m_dir).filePath(QStringLiteral("figures"));
        bench::runProcess(QStringLiteral(RACKMERE_BENCH_MEASURED), QStringList{figures, program} + arguments,
                          m_dir, {}, outputPath, QDir(m_dir).filePath(QStringLiteral("errors")), timeoutMs);
        QFile file(figures);
        require(file.open(QIODevice::ReadOnly), "the figures of a run are read");
        const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
        require(parts.size() == 3, "the figures of a run have three parts");
        return {(parts[0].toDouble() + parts[1].toDouble()) / 1000.0, parts[2].toDouble() / 1024.0};
    }

private:
    QString m_dir;
};

struct Row
{
    int size = 0;
    QString measurement;
    Samples cpu;
    Samples floorCpu;
    double peakMb = 0;
    double floorPeakMb = 0;
    double outputMb = 0;
    double goal = exportGoal;
};

void printTable(const std::vector<Row> &rows, int reps)
{
#ifdef NDEBUG
    const char *build = "Release build";
#else
    const char *build = "build WITH ASSERTIONS, not representative";
#endif
    std::printf("\nrackmere-cli bench: %s; CPU time in ms (pg: time on the clock, over 127.0.0.1), median of "
                "%d runs; peak memory in MB\n\n",
                build, reps);
    std::printf("%8s  %-24s %9s %9s %7s  %-16s %8s %8s %8s\n", "size", "measurement", "cpu", "floor", "ratio",
                "goal", "peak", "floor", "out MB");
    for (const Row &row : rows) {
        const double cpu = row.cpu.median();
        const double floor = row.floorCpu.median();
        const double ratio = floor > 0 ? cpu / floor : 0;
        const QString goal =
            row.goal <= 0 ? QStringLiteral("(shown)")
                          : QStringLiteral("<= %1x: %2")
                                .arg(row.goal, 0, 'f', 1)
                                .arg(ratio <= row.goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
        std::printf("%8d  %-24s %9.1f %9.1f %6.2fx  %-16s %8.1f %8.1f %8.1f\n", row.size,
                    qPrintable(row.measurement), cpu, floor, ratio, qPrintable(goal), row.peakMb,
                    row.floorPeakMb, row.outputMb);
    }
    std::fflush(stdout);
}

void benchSize(int size, int reps, const QString &cli, const QString &shell, std::vector<Row> &rows)
{
    QTemporaryDir dir;
    require(dir.isValid(), "a temporary folder can be made");
    const QString dbPath = dir.filePath(QStringLiteral("Rackmere.db"));
    std::fprintf(stderr, "[%d] generating the inventory\n", size);
    bench::createInventory(dbPath, size);
    Runner runner(dir.path());
    const QString out = dir.filePath(QStringLiteral("export.out"));
    const QString floorOut = dir.filePath(QStringLiteral("floor.out"));
    const QString jsonPath = dir.filePath(QStringLiteral("inventory.json"));

    for (const Case &c : cases) {
        std::fprintf(stderr, "[%d] export --format %s\n", size, qPrintable(c.format));
        Row row;
        row.size = size;
        row.measurement = QStringLiteral("export ") + c.format;
        // Alternating, so that a spell of load elsewhere falls on both.
        for (int i = 0; i < reps; ++i) {
            const Measured floor =
                runner.run(shell, QStringList{QStringLiteral("-readonly"), dbPath} + c.floor, floorOut);
            const Measured own = runner.run(cli,
                                            {QStringLiteral("export"), QStringLiteral("--format"), c.format,
                                             QStringLiteral("-f"), dbPath, QStringLiteral("-o"), out},
                                            QStringLiteral("/dev/null"));
            row.floorCpu.add(floor.cpuMs);
            row.cpu.add(own.cpuMs);
            row.floorPeakMb = std::max(row.floorPeakMb, floor.peakMb);
            row.peakMb = std::max(row.peakMb, own.peakMb);
        }
        row.outputMb = double(QFileInfo(out).size()) / 1e6;
        if (c.format == QLatin1String("json"))
            require(QFile::copy(out, jsonPath), "the JSON export is kept for the import");
        rows.push_back(std::move(row));
    }

    // The import: the export read back into an empty inventory, against the shell loading the
    // same rows (as CSV of the two tables) into an empty inventory.
    std::fprintf(stderr, "[%d] import --format json\n", size);
    const QString serversCsv = dir.filePath(QStringLiteral("servers.csv"));
    const QString servicesCsv = dir.filePath(QStringLiteral("services.csv"));
    runner.run(shell, {QStringLiteral("-csv"), dbPath, QStringLiteral("SELECT * FROM servers")}, serversCsv);
    runner.run(shell, {QStringLiteral("-csv"), dbPath, QStringLiteral("SELECT * FROM services")},
               servicesCsv);
    Row row;
    row.size = size;
    row.measurement = QStringLiteral("import json");
    row.goal = importGoal;
    for (int i = 0; i < reps; ++i) {
        const QString floorTarget = dir.filePath(QStringLiteral("floor-%1.db").arg(i));
        const QString importTarget = dir.filePath(QStringLiteral("import-%1.db").arg(i));
        db::createInventory(floorTarget);
        db::createInventory(importTarget);
        const Measured floor =
            runner.run(shell,
                       {floorTarget, QStringLiteral(".import --csv %1 servers").arg(serversCsv),
                        QStringLiteral(".import --csv %1 services").arg(servicesCsv)},
                       QStringLiteral("/dev/null"));
        const Measured own =
            runner.run(cli,
                       {QStringLiteral("import"), QStringLiteral("--format"), QStringLiteral("json"),
                        QStringLiteral("-f"), importTarget, jsonPath},
                       QStringLiteral("/dev/null"));
        row.floorCpu.add(floor.cpuMs);
        row.cpu.add(own.cpuMs);
        row.floorPeakMb = std::max(row.floorPeakMb, floor.peakMb);
        row.peakMb = std::max(row.peakMb, own.peakMb);
        QFile::remove(floorTarget);
        QFile::remove(importTarget);
    }
    row.outputMb = double(QFileInfo(jsonPath).size()) / 1e6;
    rows.push_back(std::move(row));
}

// The text export's rows in PostgreSQL: every server in the tree's order, then every service by
// server and name, each pass into a file.
const char pgServerRows[] =
    "\\copy (SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment "
    "FROM servers ORDER BY Nickname COLLATE \"C\", id) TO 'floor-servers.out'";
const char pgServiceRows[] = "\\copy (SELECT Server, Name, Port, Comment FROM services ORDER BY Server, "
                             "Name COLLATE \"C\", rowid) TO 'floor-services.out'";
// The JSON export's: the servers as above, and every service with its server in the tree's order,
// as the file's JSON floor reads them.
const char pgServicesInTreeOrder[] = "\\copy (SELECT s.id, s.Nickname, v.Name, v.Port, v.Comment FROM "
                                     "servers s JOIN services v ON v.Server = s.id "
                                     "ORDER BY s.Nickname COLLATE \"C\", s.id, v.Name COLLATE \"C\" NULLS "
                                     "FIRST, v.rowid) TO 'floor-services.out'";

void benchServer(int size, int reps, const QString &cli, bench::BenchServer &server, std::vector<Row> &rows)
{
    QTemporaryDir dir;
    require(dir.isValid(), "a temporary folder can be made");
    const QString uri = server.loopbackUri(dir.path());
    const QString dbPath = dir.filePath(QStringLiteral("Rackmere.db"));
    std::fprintf(stderr, "[%d] generating the inventory and copying it into PostgreSQL\n", size);
    bench::createInventory(dbPath, size);
    // The tables are made once; a later size replaces the servers.
    server.createInventory(cli, uri, dir.path());
    Row copy;
    copy.size = size;
    copy.measurement = QStringLiteral("pg: copy file->db");
    copy.goal = 0;
    for (int i = 0; i < reps; ++i)
        copy.cpu.add(server.copyInto(cli, dbPath, uri, dir.path()));
    rows.push_back(std::move(copy));
    server.analyse(uri, dir.path());

    std::fprintf(stderr, "[%d] export --format text from PostgreSQL\n", size);
    Row row;
    row.size = size;
    row.measurement = QStringLiteral("pg: export text");
    const QString out = dir.filePath(QStringLiteral("export.out"));
    const QString errors = dir.filePath(QStringLiteral("errors"));
    for (int i = 0; i < reps; ++i) {
        const bench::ProcessRun floor =
            server.psql(uri,
                        {QStringLiteral("-c"), QString::fromLatin1(pgServerRows), QStringLiteral("-c"),
                         QString::fromLatin1(pgServiceRows)},
                        dir.path());
        const bench::ProcessRun own =
            bench::runProcess(cli,
                              {QStringLiteral("-f"), uri, QStringLiteral("export"),
                               QStringLiteral("--format"), QStringLiteral("text"), QStringLiteral("-o"), out},
                              dir.path(), {}, QStringLiteral("/dev/null"), errors, timeoutMs);
        row.floorCpu.add(floor.wallMs);
        row.cpu.add(own.wallMs);
        row.floorPeakMb = std::max(row.floorPeakMb, floor.peakMb);
        row.peakMb = std::max(row.peakMb, own.peakMb);
    }
    row.outputMb = double(QFileInfo(out).size()) / 1e6;
    rows.push_back(std::move(row));

    std::fprintf(stderr, "[%d] export --format json from PostgreSQL\n", size);
    const QString jsonPath = dir.filePath(QStringLiteral("inventory.json"));
    Row json;
    json.size = size;
    json.measurement = QStringLiteral("pg: export json");
    for (int i = 0; i < reps; ++i) {
        const bench::ProcessRun floor =
            server.psql(uri,
                        {QStringLiteral("-c"), QString::fromLatin1(pgServerRows), QStringLiteral("-c"),
                         QString::fromLatin1(pgServicesInTreeOrder)},
                        dir.path());
        const bench::ProcessRun own = bench::runProcess(
            cli,
            {QStringLiteral("-f"), uri, QStringLiteral("export"), QStringLiteral("--format"),
             QStringLiteral("json"), QStringLiteral("-o"), jsonPath},
            dir.path(), {}, QStringLiteral("/dev/null"), errors, timeoutMs);
        json.floorCpu.add(floor.wallMs);
        json.cpu.add(own.wallMs);
        json.floorPeakMb = std::max(json.floorPeakMb, floor.peakMb);
        json.peakMb = std::max(json.peakMb, own.peakMb);
    }
    json.outputMb = double(QFileInfo(jsonPath).size()) / 1e6;
    rows.push_back(std::move(json));

    // The import of that JSON into an empty team inventory, against the same import into an
    // empty file and against psql loading the same rows into the empty tables with \copy. Each
    // run starts from new tables.
    std::fprintf(stderr, "[%d] import --format json into PostgreSQL\n", size);
    server.psql(uri,
                {QStringLiteral("-c"), QStringLiteral("\\copy servers TO 'servers.tsv'"),
                 QStringLiteral("-c"),
                 QStringLiteral("\\copy (SELECT Name, Port, Comment, Server FROM services ORDER BY rowid) TO "
                                "'services.tsv'")},
                dir.path());
    Row againstFile;
    againstFile.size = size;
    againstFile.measurement = QStringLiteral("pg: import json/file");
    againstFile.goal = importGoal;
    Row againstCopy;
    againstCopy.size = size;
    againstCopy.measurement = QStringLiteral("pg: import json/\\copy");
    againstCopy.goal = 1.5;
    const QStringList import{QStringLiteral("import"), QStringLiteral("--format"), QStringLiteral("json"),
                             QStringLiteral("-f")};
    for (int i = 0; i < reps; ++i) {
        server.createInventory(cli, uri, dir.path());
        const bench::ProcessRun copied = server.psql(
            uri,
            {QStringLiteral("-c"), QStringLiteral("\\copy servers FROM 'servers.tsv'"), QStringLiteral("-c"),
             QStringLiteral("\\copy services (Name, Port, Comment, Server) FROM 'services.tsv'")},
            dir.path());
        server.createInventory(cli, uri, dir.path());
        const bench::ProcessRun own = bench::runProcess(cli, import + QStringList{uri, jsonPath}, dir.path(),
                                                        {}, QStringLiteral("/dev/null"), errors, timeoutMs);
        const QString file = dir.filePath(QStringLiteral("import-%1.db").arg(i));
        db::createInventory(file);
        const bench::ProcessRun intoFile =
            bench::runProcess(cli, import + QStringList{file, jsonPath}, dir.path(), {},
                              QStringLiteral("/dev/null"), errors, timeoutMs);
        QFile::remove(file);
        againstFile.floorCpu.add(intoFile.wallMs);
        againstCopy.floorCpu.add(copied.wallMs);
        for (Row *both : {&againstFile, &againstCopy}) {
            both->cpu.add(own.wallMs);
            both->peakMb = std::max(both->peakMb, own.peakMb);
        }
        againstFile.floorPeakMb = std::max(againstFile.floorPeakMb, intoFile.peakMb);
        againstCopy.floorPeakMb = std::max(againstCopy.floorPeakMb, copied.peakMb);
    }
    rows.push_back(std::move(againstFile));
    rows.push_back(std::move(againstCopy));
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
    int largest = 100000;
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
    for (int size : {100000, 1000000}) {
        if (size <= largest)
            sizes.push_back(size);
    }
    if (sizes.empty() || sizes.back() != largest)
        sizes.push_back(largest);

    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::fprintf(stderr,
                     "rackmere-cli-bench: the sqlite3 shell, the floor of every figure, is missing\n");
        return 1;
    }
    bench::BenchServer server;
    if (!server.isAvailable())
        std::fprintf(stderr, "rackmere-cli-bench: no PostgreSQL figures: %s\n", qPrintable(server.whyNot()));
    std::vector<Row> rows;
    try {
        for (int size : sizes) {
            benchSize(size, reps, QStringLiteral(RACKMERE_CLI), shell, rows);
            if (server.isAvailable())
                benchServer(size, reps, QStringLiteral(RACKMERE_CLI), server, rows);
        }
    } catch (const std::exception &error) {
        printTable(rows, reps);
        std::fprintf(stderr, "rackmere-cli-bench: %s\n", error.what());
        return 1;
    }
    printTable(rows, reps);
    return 0;
}
