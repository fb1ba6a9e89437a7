// rackmere-bench [LARGEST] [--reps N] [--sizes N,N...] [--parts PART,PART...]
// rackmere-bench --generate SIZE PATH
//
// Times, on generated inventories of 1,000, 10,000, 100,000 and 1,000,000 servers (up to
// LARGEST), what a user waits for: the whole program's start-up, the tree rebuild, a click on
// a server, a save and the export, and the program's peak memory. Each figure that has one is
// set against its floor, measured in the same run: an empty main window started the same way;
// the same rows read straight through SQLite's C API (the raw floors) or through our database
// layer; for the export, the sqlite3 shell's two flat passes over the same rows.
// Given a PostgreSQL server (RACKMERE_BENCH_PG, as scripts/bench starts one), each inventory is
// also copied into a database there and the start-up, the clicks and the saves are timed again
// on it over 127.0.0.1, beside the file's, with how long a colleague's save takes to reach the
// window's tree; these figures are the time on the clock, the server's work included. Once, how
// the window waits for its server: the paints it gets while a save waits five seconds for a
// colleague's lock, and the time from a link to the server that goes dark to the box saying so.
// Prints one table; the exit status is 0 whether or not the goals are met.
// --generate writes one inventory of SIZE servers to PATH and ends (for profiling).
// --sizes measures only those sizes; --parts only those of startup, tree, click (with the saves),
// find and export, so that two builds can be timed in turn on one part in minutes.

#include "BenchFloors.h"
#include "BenchInventory.h"
#include "BenchPostgres.h"
#include "BenchProcess.h"
#include "BenchTiming.h"
#include "RecordingShell.h"
#include "TcpRelay.h"

#include "app/MainForm.h"
#include "db/Database.h"
#include "db/ServerStore.h"
#include "db/SqliteServerStore.h"
#include "db/Statements.h"
#include "export/ServerListExport.h"
#include "pg/PgServerStore.h"
#include "platform/Shell.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <sqlite3.h>
#include <unistd.h>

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

// The columns a find looks at, each table in one plain pass: the floor of reading them.
constexpr char selectServerFindColumns[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers";
constexpr char selectServiceFindColumns[] = "SELECT Server, Name, Port, Comment FROM services";
// Typed into the find field one key at a time: ten characters that about a fifth of the
// servers hold, in their nickname and domain.
const QString typedWord = QStringLiteral("eu-central");

constexpr double frameGoalMs = 16.0;
constexpr int processTimeoutMs = 10 * 60 * 1000;

// Set while a measurement waits for a box of its own.
bool boxExpected = false;

// A message box would wait for a click that never comes: report it and stop instead.
void watchForModalWindows(QObject *owner)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, []() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || boxExpected)
            return;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        const QString text = box ? box->text() : QString::fromLatin1(modal->metaObject()->className());
        std::fprintf(stderr, "rackmere-bench: a modal window appeared, stopping: %s\n", qPrintable(text));
        std::fflush(stdout);
        std::_Exit(2);
    });
    timer->start(250);
}

// Lets the window do what it has queued: delayed layouts first, then the paints they cause.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

template <typename T> T *control(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QLatin1String(name));
    if (!found)
        throw std::runtime_error(std::string("no control named ") + name);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Floors

// The tree query's rows as strings, through our layer, as the program reads a large result.
qsizetype readTreeRows(db::Connection &connection)
{
    db::Query query(connection);
    query.setSql(db::sql::SelectServerNames);
    std::vector<qint32> ids;
    std::vector<QString> nicknames;
    int idColumn = -1;
    int nicknameColumn = -1;
    query.forSomeRows(
        [&](const db::Query::RawRow &row) {
            if (idColumn < 0) {
                idColumn = query.columnIndex(u"id");
                nicknameColumn = query.columnIndex(u"Nickname");
            }
            ids.push_back(row.value(idColumn).toInt32(u"id"));
            nicknames.push_back(row.value(nicknameColumn).toText(u"Nickname"));
        },
        db::Query::AllRows);
    return qsizetype(nicknames.size());
}

// A connection of SQLite's own, without our layer, for the raw floors.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("the raw floor cannot open the inventory");
    }
    ~RawDatabase() { sqlite3_close(m_db); }
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// The tree query's rows straight from SQLite's C API into QStrings, as plain code would read
// them: the least a rebuild must do. Returns the nicknames' size in UTF-16 bytes.
qint64 readTreeRowsRaw(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, db::sql::SelectServerNames, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error("the raw tree floor cannot prepare its statement");
    std::vector<qint32> ids;
    std::vector<QString> nicknames;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int(stmt, 0));
        nicknames.push_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                                              sqlite3_column_bytes(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    require(rc == SQLITE_DONE, "the raw tree floor reads every row");
    qint64 utf16Bytes = 0;
    for (const QString &nickname : nicknames)
        utf16Bytes += 2 * nickname.size();
    return utf16Bytes;
}

// Every column a find looks at, as strings, through our layer, each table in one walk as the
// program reads it. Returns the characters seen.
qsizetype readFindColumns(db::Connection &connection)
{
    qsizetype characters = 0;
    const auto readAll = [&](const char *sql, std::initializer_list<const char16_t *> names) {
        db::Query query(connection);
        query.setSql(sql);
        std::vector<std::pair<int, QStringView>> columns;
        query.forSomeRows(
            [&](const db::Query::RawRow &row) {
                if (columns.empty()) {
                    for (const char16_t *name : names)
                        columns.emplace_back(query.columnIndex(name), name);
                }
                characters += row.value(columns.front().first).toInt32(columns.front().second) != 0;
                for (size_t c = 1; c < columns.size(); ++c)
                    characters += row.value(columns[c].first).textOrEmpty(columns[c].second).size();
            },
            db::Query::AllRows);
    };
    readAll(selectServerFindColumns,
            {u"id", u"Nickname", u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"});
    readAll(selectServiceFindColumns, {u"Server", u"Name", u"Port", u"Comment"});
    return characters;
}

// ---------------------------------------------------------------------------------------------
// The table

struct Goal
{
    enum class Kind
    {
        None,
        RatioToFloor,
        AtMost,
        // Every sample, not only the median, within the limit.
        MaxAtMost
    };
    Kind kind = Kind::None;
    double limit = 0;
};

Goal noGoal()
{
    return {};
}

Goal ratioGoal(double limit)
{
    return {Goal::Kind::RatioToFloor, limit};
}

Goal frameGoal()
{
    return {Goal::Kind::AtMost, frameGoalMs};
}

struct Row
{
    int size = 0;
    QString measurement;
    Goal goal;
    Samples samples;
    std::optional<double> floor;
};

QString goalText(const Row &row)
{
    switch (row.goal.kind) {
    case Goal::Kind::None:
        return QString();
    case Goal::Kind::RatioToFloor:
        return QStringLiteral("<= %1x floor").arg(row.goal.limit, 0, 'f', 1);
    case Goal::Kind::AtMost:
        return QStringLiteral("<= %1 ms").arg(row.goal.limit, 0, 'f', 0);
    case Goal::Kind::MaxAtMost:
        return QStringLiteral("max <= %1 ms").arg(row.goal.limit, 0, 'f', 0);
    }
    return QString();
}

QString verdict(const Row &row)
{
    switch (row.goal.kind) {
    case Goal::Kind::None:
        return QString();
    case Goal::Kind::RatioToFloor:
        if (!row.floor)
            return QStringLiteral("(no floor)");
        return row.samples.median() <= row.goal.limit * *row.floor ? QStringLiteral("met")
                                                                   : QStringLiteral("MISSED");
    case Goal::Kind::AtMost:
        return row.samples.median() <= row.goal.limit ? QStringLiteral("met") : QStringLiteral("MISSED");
    case Goal::Kind::MaxAtMost:
        return row.samples.max() <= row.goal.limit
                   ? QStringLiteral("met (max %1)").arg(row.samples.max(), 0, 'f', 2)
                   : QStringLiteral("MISSED (max %1)").arg(row.samples.max(), 0, 'f', 2);
    }
    return QString();
}

// The sizes whose exports are timed side by side for the export's growth.
constexpr int growthSmall = 100000;
constexpr int growthLarge = 1000000;

void printTable(const std::vector<Row> &rows, int reps)
{
#ifdef NDEBUG
    const char *build = "Release build";
#else
    const char *build = "build WITH ASSERTIONS, not representative";
#endif
    std::printf(
        "\nRackmere bench: %s, %s platform, median of %d runs unless noted (ms, or MB where noted)\n\n",
        build, qPrintable(QGuiApplication::platformName()), reps);
    std::printf("%8s  %-50s %4s %10s %10s %10s %7s  %-14s %s\n", "size", "measurement", "runs", "median",
                "min", "floor", "ratio", "goal", "");
    for (const Row &row : rows) {
        const QString floor = row.floor ? QString::number(*row.floor, 'f', 2) : QStringLiteral("-");
        const QString ratio =
            row.floor && *row.floor > 0
                ? QString::number(row.samples.median() / *row.floor, 'f', 2) + QLatin1Char('x')
                : QStringLiteral("-");
        std::printf("%8d  %-50s %4d %10.2f %10.2f %10s %7s  %-14s %s\n", row.size,
                    qPrintable(row.measurement), row.samples.count(), row.samples.median(), row.samples.min(),
                    qPrintable(floor), qPrintable(ratio), qPrintable(goalText(row)),
                    qPrintable(verdict(row)));
    }

    // The export's time should grow with the inventory, not faster. Measured with both sizes
    // timed in turn; the growth between each size's own rows and the shell floor's are shown
    // beside it.
    const auto median = [&rows](int size, QLatin1StringView measurement) -> std::optional<double> {
        for (const Row &row : rows) {
            if (row.size == size && row.measurement.startsWith(measurement))
                return row.samples.median();
        }
        return std::nullopt;
    };
    const auto growth = [&](QLatin1StringView measurement) -> std::optional<double> {
        const auto small = median(growthSmall, measurement);
        const auto large = median(growthLarge, measurement);
        if (small && large && *small > 0)
            return *large / *small;
        return std::nullopt;
    };
    if (const auto pairedGrowth = growth(QLatin1StringView("export, timed in turn"))) {
        std::printf(
            "\nexport growth from 100,000 to 1,000,000 servers, timed in turn: %.1fx (goal <= 11x: %s)\n",
            *pairedGrowth, *pairedGrowth <= 11.0 ? "met" : "MISSED");
    }
    if (const auto exportGrowth = growth(QLatin1StringView("export ("))) {
        std::printf("export growth between the two sizes' own rows, timed minutes apart: %.1fx",
                    *exportGrowth);
        if (const auto floorGrowth = growth(QLatin1StringView("floor (raw): sqlite3 shell")))
            std::printf("; the shell's floor's the same way: %.1fx", *floorGrowth);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void progress(int size, const char *what)
{
    std::fprintf(stderr, "[%d] %s\n", size, what);
}

// ---------------------------------------------------------------------------------------------
// The whole program's start-up

// The parts of the bench to run; all of them when empty.
QStringList chosenParts;

bool runs(QLatin1StringView part)
{
    return chosenParts.isEmpty() || chosenParts.contains(part);
}

struct StartupSetup
{
    QString workingDir;      // holds a Rackmere.db of its own, which no other connection locks
    QString withoutIndexDir; // the same inventory without the nickname index
    QString logDir;
    const bench::VirtualDisplay *display = nullptr;
    double nicknameMb = 0;
    // The same inventory in a PostgreSQL database; empty without a server.
    QString pgUri;
};

// The program and an empty QMainWindow, each started with a helper preloaded that ends it once
// its main window has been painted, in pairs on the offscreen platform and under Xvfb. Peak
// memory above the empty window is set against the nicknames' size in UTF-16.
void benchStartup(int size, int reps, const StartupSetup &setup, std::vector<Row> &rows)
{
    struct Platform
    {
        const char *name;
        bench::Environment environment;
    };
    const QByteArray preload(RACKMERE_FIRST_PAINT_QUIT);
    std::vector<Platform> platforms{
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"LD_PRELOAD", preload}}}};
    if (setup.display->isRunning())
        platforms.push_back(
            {"Xvfb",
             {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", setup.display->display()}, {"LD_PRELOAD", preload}}});
    else
        std::fprintf(stderr, "[%d] Xvfb not found: start-up under X is not measured\n", size);

    const Goal startupGoal = size == 100000 ? ratioGoal(1.5) : size == 1000000 ? ratioGoal(3.0) : noGoal();
    const QString peakFile = QDir(setup.logDir).filePath(QStringLiteral("startup.peak"));
    const auto run = [&](const char *program, const Platform &platform, const char *quitWhen = "painted",
                         const QString &workingDir = QString(), const QStringList &arguments = {}) {
        bench::Environment environment = platform.environment;
        environment.append(qMakePair(QByteArray("RACKMERE_BENCH_QUIT_WHEN"), QByteArray(quitWhen)));
        environment.append(qMakePair(QByteArray("RACKMERE_BENCH_PEAK_FILE"), QFile::encodeName(peakFile)));
        QFile::remove(peakFile);
        bench::ProcessRun result = bench::runProcess(
            QString::fromLocal8Bit(program), arguments, workingDir.isEmpty() ? setup.workingDir : workingDir,
            environment, QDir(setup.logDir).filePath(QStringLiteral("startup.out")),
            QDir(setup.logDir).filePath(QStringLiteral("startup.err")), processTimeoutMs);
        // The program's own peak, as its helper read it.
        QFile peak(peakFile);
        bool known = peak.open(QIODevice::ReadOnly);
        const double peakKb = known ? peak.readAll().trimmed().toDouble(&known) : 0;
        require(known, "the started program reports its peak memory");
        result.peakMb = peakKb / 1024.0;
        return result;
    };
    for (const Platform &platform : platforms) {
        progress(size, "whole-process start-up");
        const QString on = QStringLiteral(" (%1)").arg(QLatin1String(platform.name));
        Row empty{size, QStringLiteral("start-up: empty QMainWindow") + on, noGoal(), {}, {}};
        Row program{size, QStringLiteral("start-up to first paint and out") + on, startupGoal, {}, {}};
        // A file prepared elsewhere may lack the index that rackmere-cli optimize and the
        // launcher add; the window itself never adds it.
        Row withoutIndex{size, QStringLiteral("start-up to paint, no nickname index") + on, noGoal(), {}, {}};
        // The program paints its first servers before it reads the rest of a large tree: this
        // is the time until it has done that too and waits for input.
        Row emptyReady{
            size, QStringLiteral("start-up: empty QMainWindow, until idle") + on, noGoal(), {}, {}};
        Row programReady{
            size, QStringLiteral("start-up until ready for input and out") + on, noGoal(), {}, {}};
        Row memory{size,
                   QStringLiteral("peak memory above the empty window, MB") + on,
                   size == 1000000 ? ratioGoal(2.5) : noGoal(),
                   {},
                   setup.nicknameMb};
        // The same inventory in a PostgreSQL database over 127.0.0.1, against the file.
        const bool onServer = !setup.pgUri.isEmpty();
        const QStringList serverArguments{QStringLiteral("--inventory"), setup.pgUri};
        Row server{size,
                   QStringLiteral("start-up to first paint, PostgreSQL") + on,
                   size == 100000 ? ratioGoal(2.0) : noGoal(),
                   {},
                   {}};
        Row serverReady{size, QStringLiteral("start-up until ready, PostgreSQL") + on, noGoal(), {}, {}};
        Row serverMemory{
            size, QStringLiteral("peak memory above empty window, PostgreSQL, MB") + on, noGoal(), {}, {}};
        // The first pair only fills the system's caches.
        run(RACKMERE_EMPTY_WINDOW, platform);
        run(RACKMERE_PROGRAM, platform);
        run(RACKMERE_PROGRAM, platform, "painted", setup.withoutIndexDir);
        if (onServer)
            run(RACKMERE_PROGRAM, platform, "painted", QString(), serverArguments);
        for (int i = 0; i < reps; ++i) {
            const bench::ProcessRun emptyRun = run(RACKMERE_EMPTY_WINDOW, platform);
            const bench::ProcessRun programRun = run(RACKMERE_PROGRAM, platform);
            withoutIndex.samples.add(
                run(RACKMERE_PROGRAM, platform, "painted", setup.withoutIndexDir).wallMs);
            const bench::ProcessRun emptyReadyRun = run(RACKMERE_EMPTY_WINDOW, platform, "ready");
            const bench::ProcessRun programReadyRun = run(RACKMERE_PROGRAM, platform, "ready");
            empty.samples.add(emptyRun.wallMs);
            program.samples.add(programRun.wallMs);
            emptyReady.samples.add(emptyReadyRun.wallMs);
            programReady.samples.add(programReadyRun.wallMs);
            // The whole tree is in memory only once the program is ready.
            memory.samples.add(programReadyRun.peakMb - emptyReadyRun.peakMb);
            if (onServer) {
                server.samples.add(
                    run(RACKMERE_PROGRAM, platform, "painted", QString(), serverArguments).wallMs);
                const bench::ProcessRun serverReadyRun =
                    run(RACKMERE_PROGRAM, platform, "ready", QString(), serverArguments);
                serverReady.samples.add(serverReadyRun.wallMs);
                serverMemory.samples.add(serverReadyRun.peakMb - emptyReadyRun.peakMb);
            }
        }
        program.floor = empty.samples.median();
        withoutIndex.floor = empty.samples.median();
        programReady.floor = emptyReady.samples.median();
        if (onServer) {
            server.floor = program.samples.median();
            serverReady.floor = programReady.samples.median();
            serverMemory.floor = memory.samples.median();
        }
        rows.push_back(std::move(empty));
        rows.push_back(std::move(program));
        rows.push_back(std::move(withoutIndex));
        rows.push_back(std::move(emptyReady));
        rows.push_back(std::move(programReady));
        rows.push_back(std::move(memory));
        if (onServer) {
            for (Row *row : {&server, &serverReady, &serverMemory})
                rows.push_back(std::move(*row));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Clicks and saves in a window

// Clicks on the two busy servers, both on screen, and on the last two servers of the tree,
// which a search in tree order reaches last; then saves, each with a changed field: of the first
// busy server, then of the last server. store is another connection to the window's inventory,
// which checks what the window stored and times a save without the window. The rows' names
// begin with prefix.
void benchActions(int size, int reps, TRackmereForm &form, db::ServerStore &store,
                  const bench::BusyServers &busy, const QString &prefix, std::vector<Row> &rows)
{
    auto *view = control<QTreeView>(&form, "TreeView1");
    auto *nickname = control<QLineEdit>(&form, "etNickname");
    auto *operatingSystem = control<QLineEdit>(&form, "etOS");
    auto *services = control<QTableWidget>(&form, "vleServices");
    auto *details = control<QGroupBox>(&form, "grpDetails");
    auto *save = control<QPushButton>(&form, "btnSaveChanges");

    progress(size, qPrintable(prefix + QStringLiteral("ServerTreeClick")));
    const QModelIndex rootNode = view->model()->index(0, 0);
    const QModelIndex first = form.FindServerNode(busy.first);
    const QModelIndex second = form.FindServerNode(busy.second);
    require(first.isValid() && second.isValid(), "both busy servers are in the tree");
    const QModelIndex last = view->model()->index(size - 1, 0, rootNode);
    const QModelIndex beforeLast = view->model()->index(size - 2, 0, rootNode);
    const QString lastName = last.data().toString();
    const QString beforeLastName = beforeLast.data().toString();
    const auto clickOn = [&](const QModelIndex &node, const QString &expected, int serviceCount,
                             Samples &samples) {
        const QPoint centre = view->visualRect(node).center();
        require(view->viewport()->rect().contains(centre), "the node is on screen");
        samples.add(timeMs([&]() {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            settle();
        }));
        require(nickname->text() == expected, "the click shows the server clicked");
        require(services->rowCount() == serviceCount, "the click shows every service");
        require(details->isVisible(), "the details are shown");
    };
    view->scrollTo(first, QAbstractItemView::PositionAtCenter);
    settle();
    Row firstClick{size, prefix + QStringLiteral("ServerTreeClick, first (once)"), noGoal(), {}, {}};
    clickOn(first, busy.first, bench::busyServiceCount, firstClick.samples);
    Row click{size, prefix + QStringLiteral("ServerTreeClick, 50 services"), frameGoal(), {}, {}};
    for (int i = 0; i < 2 * reps; ++i) {
        const bool toSecond = i % 2 == 0;
        clickOn(toSecond ? second : first, toSecond ? busy.second : busy.first, bench::busyServiceCount,
                click.samples);
    }
    require(nickname->text() == busy.first, "the first busy server is shown for the save");

    progress(size, qPrintable(prefix + QStringLiteral("save")));
    Row firstSave{size, prefix + QStringLiteral("save, first (once)"), noGoal(), {}, {}};
    Row saveRow{size, prefix + QStringLiteral("save 50 services, whole handler"), frameGoal(), {}, {}};
    const auto saveShown = [&](const QString &shownName, int serviceCount, Row *once, Row &timed) {
        const std::vector<qint64> ids = store.serverIdsNamed(shownName);
        require(!ids.empty(), "the server shown has an id");
        const qint64 id = ids.front();
        for (int i = once ? 0 : 1; i <= reps; ++i) {
            const QString system = QStringLiteral("Debian GNU/Linux 12.%1").arg(i + 1);
            operatingSystem->setText(system);
            settle();
            require(save->isEnabled(), "save changes is enabled");
            (i == 0 ? once->samples : timed.samples).add(timeMs([&]() {
                QTest::mouseClick(save, Qt::LeftButton);
                settle();
            }));
            const std::optional<db::ServerRecord> stored = store.readServer(id);
            require(stored && stored->fields[db::OperatingSystem] == system, "the save was stored");
            require(int(stored->services.size()) == serviceCount, "the save kept every service");
            // Selected, not made current, as after any rebuild.
            const QModelIndexList selected = view->selectionModel()->selectedIndexes();
            require(selected.size() == 1 && selected.first().data().toString() == shownName,
                    "the saved server is selected");
        }
        return id;
    };
    const qint64 busyId = saveShown(busy.first, bench::busyServiceCount, &firstSave, saveRow);

    view->scrollTo(last, QAbstractItemView::PositionAtBottom);
    settle();
    Row lastClick{
        size, prefix + QStringLiteral("ServerTreeClick, last servers in the tree"), frameGoal(), {}, {}};
    for (int i = 0; i < 2 * reps; ++i) {
        const bool toLast = i % 2 == 1;
        clickOn(toLast ? last : beforeLast, toLast ? lastName : beforeLastName, 3, lastClick.samples);
    }
    Row lastSave{
        size, prefix + QStringLiteral("save of the last server, whole handler"), frameGoal(), {}, {}};
    saveShown(lastName, 3, nullptr, lastSave);

    // The same save without the window, to tell the database's share from the rest.
    db::ServerRecord record = store.readServer(busyId).value();
    require(int(record.services.size()) == bench::busyServiceCount, "the busy server's services were read");
    Row saveAlone{size, QStringLiteral("  of which the transaction alone"), noGoal(), {}, {}};
    for (int i = 0; i <= reps; ++i) {
        record.fields[db::OperatingSystem] = QStringLiteral("Debian GNU/Linux 12.%1 (alone)").arg(i + 1);
        const double ms = timeMs([&]() { store.saveServer(record); });
        if (i > 0)
            saveAlone.samples.add(ms);
    }
    for (Row *row : {&firstClick, &click, &lastClick, &firstSave, &saveRow, &saveAlone, &lastSave})
        rows.push_back(std::move(*row));
}

// ---------------------------------------------------------------------------------------------
// The same inventory in a PostgreSQL database, over 127.0.0.1

// A window on the inventory in the database uri names: its tree rebuild against the file's
// (fileReload), its clicks and saves, and how long a colleague's save, through a connection of
// its own, takes to reach this window's tree. Every figure includes the server's work.
void benchOnServer(int size, int reps, const QString &uri, const bench::BusyServers &busy,
                   std::optional<double> fileReloadMs, std::vector<Row> &rows)
{
    testsupport::RecordingShell shell;
    MainFormContext context;
    context.shell = &shell;
    context.databaseFile = uri;
    progress(size, "opening a window on PostgreSQL");
    TRackmereForm form(std::move(context));
    require(!form.startupRefused(), "the start-up check accepts the database");
    form.show();
    require(QTest::qWaitForWindowExposed(&form), "the window on PostgreSQL is exposed");
    settle();
    auto *view = control<QTreeView>(&form, "TreeView1");
    require(view->model()->rowCount(view->model()->index(0, 0)) == size, "the tree shows every server");

    progress(size, "pg: ReloadServerTree");
    Row reload{size, QStringLiteral("pg: ReloadServerTree + layout + paint"), noGoal(), {}, {}};
    reload.floor = fileReloadMs;
    for (int i = 0; i < reps; ++i) {
        reload.samples.add(timeMs([&]() {
            form.ReloadServerTree();
            view->viewport()->repaint();
            settle();
        }));
    }
    rows.push_back(std::move(reload));

    pg::PgServerStore colleague(uri);
    benchActions(size, reps, form, colleague, busy, QStringLiteral("pg: "), rows);

    // A colleague renames a server back and forth; each time until this window's tree shows the
    // new name, painted. The window learns of it through its connection's socket.
    progress(size, "pg: a colleague's save reaching the window");
    Row live{size,
             QStringLiteral("pg: a colleague's save until the tree shows it"),
             {Goal::Kind::AtMost, 1000.0},
             {},
             {}};
    db::ServerRecord renamed = colleague.readServer(colleague.serverIdsNamed(busy.second).front()).value();
    for (int i = 0; i < reps; ++i) {
        renamed.nickname = i % 2 == 0 ? busy.second + QStringLiteral(" (moved)") : busy.second;
        // The window shows others' changes at most once a quarter second: each save here comes
        // to a window that has shown none for longer, as a colleague's does.
        QTest::qWait(300);
        live.samples.add(timeMs([&]() {
            colleague.saveServer(renamed);
            QDeadlineTimer deadline(10000);
            while (!form.FindServerNode(renamed.nickname).isValid()) {
                require(!deadline.hasExpired(), "a colleague's save reaches the window within 10 s");
                // Returns at the socket's news, or at the bench's watch for boxes.
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            view->viewport()->repaint();
            settle();
        }));
    }
    if (reps % 2 == 1) {
        renamed.nickname = busy.second;
        colleague.saveServer(renamed);
    }
    rows.push_back(std::move(live));
}

// Asks a window to repaint every 16 ms, as an animation does, and counts the paints it gets and
// the longest time without one.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *window) : m_window(window)
    {
        window->installEventFilter(this);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_window->update(); });
    }
    ~PaintCounter() override { m_window->removeEventFilter(this); }

    void start()
    {
        m_paints = 0;
        m_longestGapMs = 0;
        m_sinceLast.start();
        m_ticker.start(16);
    }
    void stop()
    {
        m_ticker.stop();
        m_longestGapMs = std::max(m_longestGapMs, double(m_sinceLast.nsecsElapsed()) / 1e6);
    }
    int paints() const { return m_paints; }
    double longestGapMs() const { return m_longestGapMs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && m_ticker.isActive()) {
            ++m_paints;
            m_longestGapMs = std::max(m_longestGapMs, double(m_sinceLast.nsecsElapsed()) / 1e6);
            m_sinceLast.start();
        }
        return false;
    }

private:
    QWidget *m_window;
    QTimer m_ticker;
    QElapsedTimer m_sinceLast;
    int m_paints = 0;
    double m_longestGapMs = 0;
};

// How the window waits for its server, once: a save that waits five seconds for the lock a
// colleague's transaction holds on the server (the paints the window gets meanwhile, a repaint
// asked every 16 ms), and a save after the link to the server went dark (connections stay open,
// nothing comes back), from the moment it goes dark to the box that says so, with the program's
// own bounds.
void benchWaits(int size, const QString &uri, const bench::BenchServer &server, const QString &dir,
                const bench::BusyServers &busy, std::vector<Row> &rows)
{
    pg::PgServerStore colleague(uri);
    const qint64 id = colleague.serverIdsNamed(busy.second).front();
    const auto openWindow = [](const QString &on, testsupport::RecordingShell &shell) {
        MainFormContext context;
        context.shell = &shell;
        context.databaseFile = on;
        auto form = std::make_unique<TRackmereForm>(std::move(context));
        require(!form->startupRefused(), "the start-up check accepts the database");
        form->show();
        require(QTest::qWaitForWindowExposed(form.get()), "the window on PostgreSQL is exposed");
        settle();
        return form;
    };
    const auto showAndEdit = [](TRackmereForm &form, const QString &nickname) {
        auto *view = control<QTreeView>(&form, "TreeView1");
        const QModelIndex node = form.FindServerNode(nickname);
        view->scrollTo(node);
        settle();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(node).center());
        settle();
        require(control<QLineEdit>(&form, "etNickname")->text() == nickname, "the click shows the server");
        control<QLineEdit>(&form, "etOS")->setText(QStringLiteral("waited for"));
    };

    progress(size, "pg: a save behind a colleague's lock");
    testsupport::RecordingShell shell;
    {
        const std::unique_ptr<TRackmereForm> form = openWindow(uri, shell);
        showAndEdit(*form, busy.second);
        // The colleague's transaction holds the server's row for five seconds; the save starts once
        // it does.
        QProcess holder;
        holder.start(QStandardPaths::findExecutable(QStringLiteral("psql")),
                     {QStringLiteral("-X"), QStringLiteral("-q"), uri, QStringLiteral("-c"),
                      QStringLiteral("BEGIN; SELECT id FROM servers WHERE id = %1 FOR UPDATE; SELECT "
                                     "pg_sleep(5); ROLLBACK")
                          .arg(id)});
        require(holder.waitForStarted(), "psql holds the lock");
        const QString held = QDir(dir).filePath(QStringLiteral("held"));
        QDeadlineTimer deadline(10000);
        for (;;) {
            server.psql(
                uri,
                {QStringLiteral("-tAc"), QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                                        "query LIKE '%pg_sleep(5)%' AND state = 'active' "
                                                        "AND pid <> pg_backend_pid()")},
                dir, held);
            QFile answer(held);
            if (answer.open(QIODevice::ReadOnly) && answer.readAll().trimmed() == "1")
                break;
            require(!deadline.hasExpired(), "the colleague's lock is held within 10 s");
        }
        PaintCounter counter(form.get());
        counter.start();
        const double waitedMs =
            timeMs([&]() { control<QPushButton>(form.get(), "btnSaveChanges")->click(); });
        counter.stop();
        require(holder.state() == QProcess::NotRunning || holder.waitForFinished(30000),
                "the colleague's transaction ends");
        require(colleague.readServer(id)->fields[db::OperatingSystem] == QStringLiteral("waited for"),
                "the save behind the lock is stored");
        Row waited{
            size, QStringLiteral("pg: save behind a colleague's lock, whole handler"), noGoal(), {}, {}};
        waited.samples.add(waitedMs);
        Row paints{
            size, QStringLiteral("  repaints meanwhile (count, one asked per 16 ms)"), noGoal(), {}, {}};
        paints.samples.add(counter.paints());
        paints.floor = waitedMs / 16.0;
        Row gap{size, QStringLiteral("  longest time without a paint"), {Goal::Kind::AtMost, 100.0}, {}, {}};
        gap.samples.add(counter.longestGapMs());
        for (Row *row : {&waited, &paints, &gap})
            rows.push_back(std::move(*row));
    }

    progress(size, "pg: from a link gone dark to the box");
    testsupport::TcpRelay relay(QUrl(uri).port());
    require(relay.error().isEmpty(), "the relay listens");
    const std::unique_ptr<TRackmereForm> form = openWindow(relay.through(uri), shell);
    showAndEdit(*form, busy.second);
    QElapsedTimer sinceDark;
    double toBoxMs = -1;
    QString said;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            toBoxMs = double(sinceDark.nsecsElapsed()) / 1e6;
            said = box->text();
            box->done(QMessageBox::Ok);
        }
    });
    boxExpected = true;
    boxWatch.start(5);
    relay.stopForwarding();
    sinceDark.start();
    control<QPushButton>(form.get(), "btnSaveChanges")->click();
    boxExpected = false;
    require(toBoxMs >= 0 && said.contains(QStringLiteral("did not answer")),
            "a save through a dark link ends in the box that says so");
    std::fprintf(stderr, "[%d] the box: %s\n", size, qPrintable(said));
    Row toBox{size, QStringLiteral("pg: from a link gone dark to the save's box"), noGoal(), {}, {}};
    toBox.samples.add(toBoxMs);
    rows.push_back(std::move(toBox));
}

// ---------------------------------------------------------------------------------------------
// One inventory size

void benchSize(int size, int reps, const bench::VirtualDisplay &display, bench::BenchServer &server,
               std::vector<Row> &rows, const QTemporaryDir &kept)
{
    QTemporaryDir dir;
    require(dir.isValid(), "a temporary folder can be made");
    const QString dbPath = dir.filePath(QStringLiteral("Rackmere.db"));

    progress(size, "generating the inventory");
    bench::BusyServers busy;
    const double generationMs = timeMs([&]() { busy = bench::createInventory(dbPath, size); });
    std::fprintf(stderr, "[%d] generated in %.0f ms, %.1f MB\n", size, generationMs,
                 double(QFileInfo(dbPath).size()) / 1e6);

    // A copy for the other processes and the raw floors: once the window below has saved, its
    // connection holds the file's locks until it closes.
    const QString copyDir = dir.filePath(QStringLiteral("copy"));
    const QString copyPath = QDir(copyDir).filePath(QStringLiteral("Rackmere.db"));
    require(QDir().mkpath(copyDir) && QFile::copy(dbPath, copyPath), "the inventory can be copied");
    RawDatabase raw(copyPath);
    const double nicknameMb = double(readTreeRowsRaw(raw.handle())) / 1e6;

    const QString withoutIndexDir = dir.filePath(QStringLiteral("without-index"));
    const QString withoutIndexPath = QDir(withoutIndexDir).filePath(QStringLiteral("Rackmere.db"));
    require(QDir().mkpath(withoutIndexDir) && QFile::copy(dbPath, withoutIndexPath),
            "the inventory can be copied");
    {
        sqlite3 *db = nullptr;
        const bool dropped =
            sqlite3_open_v2(QFile::encodeName(withoutIndexPath).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "DROP INDEX servers_by_nickname", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        require(dropped, "the copy without the nickname index can be made");
    }

    // The same inventory in a database of the bench's own server, for the window's figures there.
    QString pgUri;
    if (server.isAvailable() && (runs(QLatin1StringView("startup")) || runs(QLatin1StringView("click")))) {
        progress(size, "copying the inventory into PostgreSQL");
        pgUri = server.loopbackUri(dir.path());
        server.createInventory(QStringLiteral(RACKMERE_CLI), pgUri, dir.path());
        const double copyMs = server.copyInto(QStringLiteral(RACKMERE_CLI), copyPath, pgUri, dir.path());
        server.analyse(pgUri, dir.path());
        std::fprintf(stderr, "[%d] copied in %.0f ms\n", size, copyMs);
    }

    if (runs(QLatin1StringView("startup")))
        benchStartup(size, reps, {copyDir, withoutIndexDir, dir.path(), &display, nicknameMb, pgUri}, rows);
    if (!runs(QLatin1StringView("tree")) && !runs(QLatin1StringView("click")) &&
        !runs(QLatin1StringView("find")) && !runs(QLatin1StringView("export")))
        return;

    // The window opens Rackmere.db in the working directory, as the program does.
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    struct RestoreDir
    {
        QString path;
        ~RestoreDir() { QDir::setCurrent(path); }
    } restoreDir{previousDir};

    db::Connection benchConnection(dbPath);
    testsupport::RecordingShell shell;
    MainFormContext context;
    context.shell = &shell;

    progress(size, "opening the main window");
    TRackmereForm form(std::move(context));
    require(!form.startupRefused(), "the start-up check accepts the inventory");
    form.show();
    require(QTest::qWaitForWindowExposed(&form), "the main window is exposed");
    settle();

    auto *view = control<QTreeView>(&form, "TreeView1");

    // --- The tree rebuild against reading its rows. Alternating them spreads the noise of
    // other programs evenly over all three.
    progress(size, "ReloadServerTree");
    Row rawTreeFloor{size, QStringLiteral("floor (raw): tree rows, C API into QStrings"), noGoal(), {}, {}};
    Row treeFloor{size, QStringLiteral("floor: tree rows through db::Query"), noGoal(), {}, {}};
    Row reload{size,
               QStringLiteral("ReloadServerTree + layout + paint"),
               size == 1000000 ? ratioGoal(1.5) : noGoal(),
               {},
               {}};
    Row layout{size, QStringLiteral("  of which the view's layout + paint"), noGoal(), {}, {}};
    // Timed in two halves: the call, then the paint, which first runs the layout the view
    // put off after the model reset.
    const auto rebuild = [&](Samples *total, Samples *afterCall) {
        const double callMs = timeMs([&]() { form.ReloadServerTree(); });
        const double paintMs = timeMs([&]() {
            view->viewport()->repaint();
            settle();
        });
        if (total) {
            total->add(callMs + paintMs);
            afterCall->add(paintMs);
        }
    };
    require(readTreeRows(benchConnection) == size, "the tree query returns every server");
    rebuild(nullptr, nullptr);
    for (int i = 0; runs(QLatin1StringView("tree")) && i < reps; ++i) {
        rawTreeFloor.samples.add(timeMs([&]() { readTreeRowsRaw(raw.handle()); }));
        treeFloor.samples.add(timeMs([&]() { readTreeRows(benchConnection); }));
        rebuild(&reload.samples, &layout.samples);
    }
    require(view->model()->rowCount(view->model()->index(0, 0)) == size, "the tree shows every server");
    require(size < 100 || view->verticalScrollBar()->maximum() > 0, "the tree was laid out");
    treeFloor.floor = rawTreeFloor.samples.median();
    reload.floor = rawTreeFloor.samples.median();
    const std::optional<double> fileReloadMs =
        reload.samples.empty() ? std::nullopt : std::optional<double>(reload.samples.median());
    if (runs(QLatin1StringView("tree"))) {
        for (Row *row : {&rawTreeFloor, &treeFloor, &reload, &layout})
            rows.push_back(std::move(*row));
    }

    // --- Clicks: on the two busy servers, both on screen, and on the last two servers of the
    // tree, which a search in tree order reaches last.
    if (runs(QLatin1StringView("click"))) {
        db::SqliteServerStore fileStore(benchConnection);
        benchActions(size, reps, form, fileStore, busy, QString(), rows);
        if (!pgUri.isEmpty())
            benchOnServer(size, reps, pgUri, busy, fileReloadMs, rows);
        // The waits' figures do not depend on the inventory's size: measured at the first.
        static bool waitsMeasured = false;
        if (!pgUri.isEmpty() && !waitsMeasured) {
            waitsMeasured = true;
            benchWaits(size, pgUri, server, dir.path(), busy, rows);
        }
    }

    // --- Finding. The first Ctrl+F reads the match data; a rebuild while the field is hidden
    // drops it, so each run reads it anew. Then the word is typed and taken back key by key,
    // each key timed with the tree's update and a paint.
    if (runs(QLatin1StringView("find"))) {
        progress(size, "find");
        auto *find = control<QLineEdit>(&form, "edTreeFilter");
        form.activateWindow();
        require(QTest::qWaitForWindowActive(&form), "the main window is active");
        Row findFloor{size, QStringLiteral("floor: read find columns (db::Query)"), noGoal(), {}, {}};
        Row firstFind{size,
                      QStringLiteral("first Ctrl+F (reads match data) + paint"),
                      size == 100000 ? ratioGoal(1.5) : noGoal(),
                      {},
                      {}};
        // Keys are held to a frame up to 100,000 servers; beyond, they are shown without a goal.
        const bool keyGoals = size <= 100000;
        Row narrowKey{size,
                      QStringLiteral("find: a key that narrows + paint"),
                      keyGoals ? frameGoal() : noGoal(),
                      {},
                      {}};
        Row widenKey{size,
                     QStringLiteral("find: Backspace (widens) + paint"),
                     keyGoals ? frameGoal() : noGoal(),
                     {},
                     {}};
        Row slowestKey{size,
                       QStringLiteral("find: slowest key of a 10-key word"),
                       keyGoals ? Goal{Goal::Kind::MaxAtMost, frameGoalMs} : noGoal(),
                       {},
                       {}};
        const auto shownServers = [&]() { return view->model()->rowCount(view->model()->index(0, 0)); };
        const auto timeKey = [&](const std::function<void()> &press) {
            return timeMs([&]() {
                press();
                view->viewport()->repaint();
                settle();
            });
        };
        require(readFindColumns(benchConnection) > 0, "the find columns are read");
        for (int i = 0; i <= reps; ++i) {
            // Untimed, and also where the allocator tidies up after the last run's floor.
            form.ReloadServerTree();
            settle();
            const double findMs = timeKey([&]() { QTest::keyClick(&form, Qt::Key_F, Qt::ControlModifier); });
            require(find->isVisible() && find->hasFocus(), "Ctrl+F shows the find field");
            double slowest = 0;
            Samples narrow;
            for (QChar c : typedWord) {
                const double ms = timeKey([&]() { QTest::keyClicks(find, QString(c)); });
                narrow.add(ms);
                slowest = std::max(slowest, ms);
            }
            const int found = shownServers();
            require(found > 0 && found < size / 3, "the word narrows the tree to a part of it");
            Samples widen;
            for (int k = 0; k < typedWord.size(); ++k)
                widen.add(timeKey([&]() { QTest::keyClick(find, Qt::Key_Backspace); }));
            require(shownServers() == size, "an empty field shows every server");
            QTest::keyClick(find, Qt::Key_Escape);
            settle();
            require(!find->isVisible(), "Escape hides the find field");
            const double floorMs = timeMs([&]() { readFindColumns(benchConnection); });
            if (i == 0)
                continue; // the first run warms the caches
            findFloor.samples.add(floorMs);
            firstFind.samples.add(findMs);
            for (int k = 0; k < narrow.count(); ++k) {
                narrowKey.samples.add(narrow.at(k));
                widenKey.samples.add(widen.at(k));
            }
            slowestKey.samples.add(slowest);
        }
        findFloor.floor = findFloor.samples.median();
        firstFind.floor = findFloor.samples.median();
        for (Row *row : {&findFloor, &firstFind, &narrowKey, &widenKey, &slowestKey})
            rows.push_back(std::move(*row));
    }

    // --- The export against the sqlite3 shell's two flat passes over the same rows, and
    // against reading every row once through our layer and writing as many bytes.
    if (size < 10000 || !runs(QLatin1StringView("export")))
        return;
    progress(size, "export");
    db::SqliteServerStore benchStore(benchConnection);
    const QString exportPath = dir.filePath(QStringLiteral("Serverlist.txt"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.txt"));
    const auto exportList = [&]() { exportServerList(benchStore, exportPath); };
    exportList();
    const qint64 exportBytes = QFileInfo(exportPath).size();
    std::fprintf(stderr, "[%d] export file: %.1f MB\n", size, double(exportBytes) / 1e6);
    const QByteArray sameSize(exportBytes, 'x');
    const QString shell3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell3.isEmpty())
        std::fprintf(stderr, "[%d] the sqlite3 shell is missing: no raw export floor\n", size);
    // With the connection's own settings too: its larger page cache also lets SQLite sort the
    // servers in memory, which costs more than spilling runs to a temporary file would.
    QStringList connectionSettings;
    for (const char *pragma : db::sql::ConnectionPragmas)
        connectionSettings << QStringLiteral("-cmd") << QString::fromLatin1(pragma);
    const auto shellPasses = [&](const QStringList &settings) {
        return bench::runProcess(shell3,
                                 QStringList{QStringLiteral("-readonly")} + settings +
                                     QStringList{copyPath, QString::fromLatin1(db::sql::SelectAllServers),
                                                 QString::fromLatin1(db::sql::SelectAllServicesByServer)},
                                 dir.path(), {}, dir.filePath(QStringLiteral("shell.out")),
                                 dir.filePath(QStringLiteral("shell.err")), processTimeoutMs)
            .wallMs;
    };
    if (!shell3.isEmpty())
        shellPasses({});
    Row shellFloor{size, QStringLiteral("floor (raw): sqlite3 shell, two flat passes"), noGoal(), {}, {}};
    Row settingsFloor{
        size, QStringLiteral("floor (raw): shell with the connection's pragmas"), noGoal(), {}, {}};
    Row layerFloor{size, QStringLiteral("floor: read all rows (db::Query) + write file"), noGoal(), {}, {}};
    Row exportRow{size,
                  QStringLiteral("export (read, build and write the file)"),
                  size >= 100000 ? ratioGoal(1.5) : noGoal(),
                  {},
                  {}};
    // Each run writes up to a gigabyte: the system's write-back of the run before is finished
    // first, so no run waits for another's pages to reach the disk.
    for (int i = 0; i < reps; ++i) {
        if (!shell3.isEmpty()) {
            ::sync();
            shellFloor.samples.add(shellPasses({}));
            ::sync();
            settingsFloor.samples.add(shellPasses(connectionSettings));
        }
        ::sync();
        layerFloor.samples.add(timeMs([&]() {
            readEveryRow(benchConnection);
            writeFile(floorPath, sameSize);
        }));
        ::sync();
        exportRow.samples.add(timeMs(exportList));
    }
    if (!shellFloor.samples.empty()) {
        layerFloor.floor = shellFloor.samples.median();
        exportRow.floor = shellFloor.samples.median();
        settingsFloor.floor = shellFloor.samples.median();
        rows.push_back(std::move(shellFloor));
        rows.push_back(std::move(settingsFloor));
    }
    rows.push_back(std::move(layerFloor));
    rows.push_back(std::move(exportRow));

    if (size == growthSmall || size == growthLarge) {
        const QString keptDir = kept.filePath(QString::number(size));
        require(QDir().mkpath(keptDir) &&
                    QFile::copy(copyPath, QDir(keptDir).filePath(QStringLiteral("Rackmere.db"))),
                "the inventory can be kept for the export's growth");
    }
}

// The export's growth from growthSmall to growthLarge servers, both timed in turn in the same
// minutes, as every other ratio here is: timed minutes apart, as each size's own rows are, the
// machine's state in between (other programs, the disk's write-back) weighs on the ratio.
void benchExportGrowth(int reps, const QTemporaryDir &kept, std::vector<Row> &rows)
{
    struct Inventory
    {
        explicit Inventory(const QString &folder)
            : connection(QDir(folder).filePath(QStringLiteral("Rackmere.db"))), store(connection),
              listPath(QDir(folder).filePath(QStringLiteral("Serverlist.txt")))
        {
        }
        db::Connection connection;
        db::SqliteServerStore store;
        QString listPath;
        double exportMs()
        {
            return timeMs([&]() { exportServerList(store, listPath); });
        }
    };
    const QString smallFolder = kept.filePath(QString::number(growthSmall));
    const QString largeFolder = kept.filePath(QString::number(growthLarge));
    if (!runs(QLatin1StringView("export")) || !QFileInfo::exists(smallFolder) ||
        !QFileInfo::exists(largeFolder))
        return;
    progress(growthLarge, "export growth, both sizes in turn");
    Inventory small(smallFolder);
    Inventory large(largeFolder);
    small.exportMs();
    large.exportMs();
    Row smallRow{growthSmall, QStringLiteral("export, timed in turn with 1,000,000"), noGoal(), {}, {}};
    Row largeRow{growthLarge, QStringLiteral("export, timed in turn with 100,000"), noGoal(), {}, {}};
    for (int i = 0; i < reps; ++i) {
        ::sync();
        smallRow.samples.add(small.exportMs());
        ::sync();
        largeRow.samples.add(large.exportMs());
    }
    largeRow.floor = smallRow.samples.median();
    rows.push_back(std::move(smallRow));
    rows.push_back(std::move(largeRow));
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: rackmere-bench [LARGEST-SIZE] [--reps N] [--sizes N,N...] [--parts PART,PART...]\n"
                 "       (defaults: 100000, 7, every size up to LARGEST-SIZE, every part:\n"
                 "       startup, tree, click, find, export)\n"
                 "       rackmere-bench --generate SIZE PATH\n");
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int largest = 100000;
    int reps = 7;
    std::vector<int> sizes;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--generate")) {
        bool ok = false;
        const int size = arguments.value(1).toInt(&ok);
        if (!ok || size < 2 || arguments.size() != 3)
            usage();
        try {
            bench::createInventory(arguments[2], size);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "rackmere-bench: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--reps") && i + 1 < arguments.size()) {
            reps = arguments[++i].toInt(&ok);
            if (!ok || reps < 1)
                usage();
        } else if (arguments[i] == QLatin1String("--sizes") && i + 1 < arguments.size()) {
            for (const QString &size : arguments[++i].split(QLatin1Char(','))) {
                sizes.push_back(size.toInt(&ok));
                if (!ok || sizes.back() < 2)
                    usage();
            }
        } else if (arguments[i] == QLatin1String("--parts") && i + 1 < arguments.size()) {
            chosenParts = arguments[++i].split(QLatin1Char(','));
            for (const QString &part : chosenParts) {
                if (!QStringList{QStringLiteral("startup"), QStringLiteral("tree"), QStringLiteral("click"),
                                 QStringLiteral("find"), QStringLiteral("export")}
                         .contains(part))
                    usage();
            }
        } else {
            largest = arguments[i].toInt(&ok);
            if (!ok || largest < 2)
                usage();
        }
    }

    if (sizes.empty()) {
        for (int size : {1000, 10000, 100000, 1000000}) {
            if (size <= largest)
                sizes.push_back(size);
        }
        if (sizes.empty() || sizes.back() != largest)
            sizes.push_back(largest);
    }

    watchForModalWindows(&app);
    const bench::VirtualDisplay display;
    bench::BenchServer server;
    if (!server.isAvailable())
        std::fprintf(stderr, "rackmere-bench: no PostgreSQL figures: %s\n", qPrintable(server.whyNot()));
    std::vector<Row> rows;
    const QTemporaryDir kept;
    try {
        require(kept.isValid(), "a temporary folder can be made");
        for (int size : sizes)
            benchSize(size, reps, display, server, rows, kept);
        benchExportGrowth(reps, kept, rows);
    } catch (const std::exception &error) {
        printTable(rows, reps);
        std::fprintf(stderr, "rackmere-bench: %s\n", error.what());
        return 1;
    }
    printTable(rows, reps);
    return 0;
}
