// rackmere-bench [LARGEST] [--reps N]
//
// Times, on generated inventories of 1,000, 10,000 and 100,000 servers (up to LARGEST),
// what a user waits for: the tree rebuild, a click on a server, a save and the export.
// Each figure that has one is set against its floor: what merely reading the same rows
// through our database layer (and, for the export, writing a file of the same size) costs.
// Prints one table; the exit status is 0 whether or not the goals are met.

#include "BenchInventory.h"
#include "BenchTiming.h"

#include "app/MainForm.h"
#include "db/Database.h"
#include "db/ServerListExport.h"
#include "db/ServerStore.h"
#include "db/Statements.h"
#include "platform/Shell.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::Samples;
using bench::timeMs;

// Every service row in one pass, in the order the export lists them. Only the floor uses
// it: the program reads the services one server at a time.
constexpr char selectAllServicesInOrder[] =
    "SELECT Server, Name, Port, Comment FROM services ORDER BY Server, Name";
constexpr char countServicesOfServer[] = "SELECT COUNT(*) FROM services WHERE Server = ?";
// The columns a find looks at, each table in one plain pass: the floor of reading them.
constexpr char selectServerFindColumns[] =
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers";
constexpr char selectServiceFindColumns[] = "SELECT Server, Name, Port, Comment FROM services";
// Typed into the find field one key at a time: ten characters that about a fifth of the
// servers hold, in their nickname and domain.
const QString typedWord = QStringLiteral("eu-central");

constexpr int goalSize = 100000;
constexpr double ratioGoal = 2.0;
constexpr double findRatioGoal = 1.5;
constexpr double frameGoalMs = 16.0;

class RecordingShell : public platform::Shell
{
public:
    void openDocument(const QString &absolutePath) override { documents << absolutePath; }
    void openWebAddress(const QString &address) override { webAddresses << address; }
    QStringList documents;
    QStringList webAddresses;
    QStringList pings;

protected:
    void runPing(const QString &host, platform::AddressFamily) override { pings << host; }
};

// A message box would wait for a click that never comes: report it and stop instead.
void watchForModalWindows(QObject *owner)
{
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, []() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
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

void require(bool condition, const char *what)
{
    if (!condition)
        throw std::runtime_error(std::string("check failed: ") + what);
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

// The tree query's rows as strings, through our layer: the least a rebuild must do.
qsizetype readTreeRows(db::Connection &connection)
{
    db::Query query(connection);
    query.setSql(db::sql::SelectServerNames);
    query.open();
    std::vector<qint32> ids;
    std::vector<QString> nicknames;
    ids.reserve(size_t(query.rowCount()));
    nicknames.reserve(size_t(query.rowCount()));
    const int idColumn = query.columnIndex(u"id");
    const int nicknameColumn = query.columnIndex(u"Nickname");
    for (; !query.eof(); query.next()) {
        ids.push_back(query.fieldAt(idColumn).toInt32(u"id"));
        nicknames.push_back(query.fieldAt(nicknameColumn).toText(u"Nickname"));
    }
    query.close();
    return qsizetype(nicknames.size());
}

// Every server and service row as strings, each table in one pass: the least an export
// must read. Returns the characters seen, so nothing is left out by the optimiser.
qsizetype readEveryRow(db::Connection &connection)
{
    qsizetype characters = 0;
    db::Query servers(connection);
    servers.setSql(db::sql::SelectAllServers);
    servers.open();
    const int serverColumns[] = {
        servers.columnIndex(u"Nickname"),
        servers.columnIndex(u"PrimaryDomain"),
        servers.columnIndex(u"IPv4"),
        servers.columnIndex(u"IPv6"),
        servers.columnIndex(u"OperatingSystem"),
        servers.columnIndex(u"Comment"),
    };
    const int serverId = servers.columnIndex(u"id");
    for (; !servers.eof(); servers.next()) {
        characters += servers.fieldAt(serverId).toInt32(u"id") != 0;
        for (int column : serverColumns)
            characters += servers.fieldAt(column).textOrEmpty(u"column").size();
    }
    servers.close();

    db::Query services(connection);
    services.setSql(selectAllServicesInOrder);
    services.open();
    const int serviceColumns[] = {services.columnIndex(u"Name"), services.columnIndex(u"Port"),
                                  services.columnIndex(u"Comment")};
    const int serviceServer = services.columnIndex(u"Server");
    for (; !services.eof(); services.next()) {
        characters += services.fieldAt(serviceServer).toInt32(u"Server") != 0;
        for (int column : serviceColumns)
            characters += services.fieldAt(column).textOrEmpty(u"column").size();
    }
    services.close();
    return characters;
}

// The same way the export replaces its file, so the floor pays the same flush to disk.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    require(file.open(QIODevice::WriteOnly), "the floor's file opens");
    require(file.write(bytes) == bytes.size(), "the floor's file is written");
    require(file.commit(), "the floor's file is committed");
}

// Every column a find looks at, as strings, through our layer. Returns the characters seen.
qsizetype readFindColumns(db::Connection &connection)
{
    qsizetype characters = 0;
    const auto readAll = [&](const char *sql, std::initializer_list<const char16_t *> names) {
        db::Query query(connection);
        query.setSql(sql);
        query.open();
        std::vector<std::pair<int, QStringView>> columns;
        for (const char16_t *name : names)
            columns.emplace_back(query.columnIndex(name), name);
        for (; !query.eof(); query.next()) {
            characters += query.fieldAt(columns.front().first).toInt32(columns.front().second) != 0;
            for (size_t c = 1; c < columns.size(); ++c)
                characters += query.fieldAt(columns[c].first).textOrEmpty(columns[c].second).size();
        }
        query.close();
    };
    readAll(selectServerFindColumns,
            {u"id", u"Nickname", u"PrimaryDomain", u"IPv4", u"IPv6", u"OperatingSystem", u"Comment"});
    readAll(selectServiceFindColumns, {u"Server", u"Name", u"Port", u"Comment"});
    return characters;
}

// ---------------------------------------------------------------------------------------------
// The table

enum class Goal
{
    None,
    RatioAtGoalSize,
    FrameBudget,
    // Every sample, not only the median, within the frame budget.
    NoFrameOver
};

struct Row
{
    int size = 0;
    QString measurement;
    Samples samples;
    std::optional<double> floorMs;
    Goal goal = Goal::None;
    double ratioGoal = ::ratioGoal;
};

QString goalText(const Row &row)
{
    switch (row.goal) {
    case Goal::None:
        return QString();
    case Goal::RatioAtGoalSize:
        return QStringLiteral("<= %1x floor at %2").arg(row.ratioGoal, 0, 'f', 1).arg(goalSize);
    case Goal::FrameBudget:
        return QStringLiteral("<= %1 ms").arg(frameGoalMs, 0, 'f', 0);
    case Goal::NoFrameOver:
        return QStringLiteral("max <= %1 ms").arg(frameGoalMs, 0, 'f', 0);
    }
    return QString();
}

QString verdict(const Row &row)
{
    switch (row.goal) {
    case Goal::None:
        return QString();
    case Goal::RatioAtGoalSize:
        if (row.size != goalSize || !row.floorMs)
            return QStringLiteral("(info)");
        return row.samples.median() <= row.ratioGoal * *row.floorMs ? QStringLiteral("met")
                                                                    : QStringLiteral("MISSED");
    case Goal::FrameBudget:
        return row.samples.median() <= frameGoalMs ? QStringLiteral("met") : QStringLiteral("MISSED");
    case Goal::NoFrameOver:
        return row.samples.max() <= frameGoalMs
                   ? QStringLiteral("met (max %1)").arg(row.samples.max(), 0, 'f', 2)
                   : QStringLiteral("MISSED (max %1)").arg(row.samples.max(), 0, 'f', 2);
    }
    return QString();
}

void printTable(const std::vector<Row> &rows, int reps)
{
#ifdef NDEBUG
    const char *build = "Release build";
#else
    const char *build = "build WITH ASSERTIONS, not representative";
#endif
    std::printf("\nRackmere bench: %s, %s platform, median of %d runs unless noted (ms)\n\n", build,
                qPrintable(QGuiApplication::platformName()), reps);
    std::printf("%8s  %-36s %4s %10s %10s %10s %7s  %-24s %s\n", "size", "measurement", "runs", "median",
                "min", "floor", "ratio", "goal", "");
    for (const Row &row : rows) {
        const QString floor = row.floorMs ? QString::number(*row.floorMs, 'f', 2) : QStringLiteral("-");
        const QString ratio =
            row.floorMs && *row.floorMs > 0
                ? QString::number(row.samples.median() / *row.floorMs, 'f', 2) + QLatin1Char('x')
                : QStringLiteral("-");
        std::printf("%8d  %-36s %4d %10.2f %10.2f %10s %7s  %-24s %s\n", row.size,
                    qPrintable(row.measurement), row.samples.count(), row.samples.median(), row.samples.min(),
                    qPrintable(floor), qPrintable(ratio), qPrintable(goalText(row)),
                    qPrintable(verdict(row)));
    }
    std::fflush(stdout);
}

void progress(int size, const char *what)
{
    std::fprintf(stderr, "[%d] %s\n", size, what);
}

// ---------------------------------------------------------------------------------------------
// One inventory size

void benchSize(int size, int reps, std::vector<Row> &rows)
{
    QTemporaryDir dir;
    require(dir.isValid(), "a temporary folder can be made");
    const QString dbPath = dir.filePath(QStringLiteral("Rackmere.db"));

    progress(size, "generating the inventory");
    bench::BusyServers busy;
    const double generationMs = timeMs([&]() { busy = bench::createInventory(dbPath, size); });
    std::fprintf(stderr, "[%d] generated in %.0f ms, %.1f MB\n", size, generationMs,
                 double(QFileInfo(dbPath).size()) / 1e6);

    // The window opens Rackmere.db in the working directory, as the program does.
    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    struct RestoreDir
    {
        QString path;
        ~RestoreDir() { QDir::setCurrent(path); }
    } restoreDir{previousDir};

    db::Connection benchConnection(dbPath);
    RecordingShell shell;
    MainFormContext context;
    context.shell = &shell;

    progress(size, "opening the main window");
    TRackmereForm form(std::move(context));
    require(!form.startupRefused(), "the start-up check accepts the inventory");
    form.show();
    require(QTest::qWaitForWindowExposed(&form), "the main window is exposed");
    settle();

    auto *view = control<QTreeView>(&form, "TreeView1");
    auto *nickname = control<QLineEdit>(&form, "etNickname");
    auto *operatingSystem = control<QLineEdit>(&form, "etOS");
    auto *services = control<QTableWidget>(&form, "vleServices");
    auto *details = control<QGroupBox>(&form, "grpDetails");
    auto *save = control<QPushButton>(&form, "btnSaveChanges");

    // --- The tree rebuild against reading its rows. Alternating the two spreads the noise
    // of other programs evenly over both.
    progress(size, "ReloadServerTree");
    Row treeFloor{size, QStringLiteral("floor: read tree rows (db::Query)"), {}, {}, Goal::None};
    Row reload{size, QStringLiteral("ReloadServerTree + layout + paint"), {}, {}, Goal::RatioAtGoalSize};
    Row layout{size, QStringLiteral("  of which the view's layout + paint"), {}, {}, Goal::None};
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
    for (int i = 0; i < reps; ++i) {
        treeFloor.samples.add(timeMs([&]() { readTreeRows(benchConnection); }));
        rebuild(&reload.samples, &layout.samples);
    }
    require(view->model()->rowCount(view->model()->index(0, 0)) == size, "the tree shows every server");
    require(size < 100 || view->verticalScrollBar()->maximum() > 0, "the tree was laid out");
    treeFloor.floorMs = treeFloor.samples.median();
    reload.floorMs = treeFloor.samples.median();

    // --- Clicks on the two busy servers, both on screen.
    progress(size, "ServerTreeClick");
    const QModelIndex first = form.FindServerNode(busy.first);
    const QModelIndex second = form.FindServerNode(busy.second);
    require(first.isValid() && second.isValid(), "both busy servers are in the tree");
    view->scrollTo(first, QAbstractItemView::PositionAtCenter);
    settle();
    const auto clickOn = [&](const QModelIndex &node, const QString &expected, Samples &samples) {
        const QPoint centre = view->visualRect(node).center();
        require(view->viewport()->rect().contains(centre), "the node is on screen");
        samples.add(timeMs([&]() {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            settle();
        }));
        require(nickname->text() == expected, "the click shows the server clicked");
        require(services->rowCount() == bench::busyServiceCount, "the click shows every service");
        require(details->isVisible(), "the details are shown");
    };
    Row firstClick{size, QStringLiteral("ServerTreeClick, first (once)"), {}, {}, Goal::None};
    clickOn(first, busy.first, firstClick.samples);
    Row click{size, QStringLiteral("ServerTreeClick, 50 services"), {}, {}, Goal::FrameBudget};
    for (int i = 0; i < 2 * reps; ++i) {
        const bool toSecond = i % 2 == 0;
        clickOn(toSecond ? second : first, toSecond ? busy.second : busy.first, click.samples);
    }
    require(nickname->text() == busy.first, "the first busy server is shown for the save");

    // --- Saves of the first busy server, each with a changed field.
    progress(size, "save");
    const qint32 busyId = benchConnection.executeScalar(db::sql::SelectServerIdByNickname, {busy.first});
    require(busyId > 0, "the busy server has an id");
    Row firstSave{size, QStringLiteral("save, first (once)"), {}, {}, Goal::None};
    Row saveRow{size, QStringLiteral("save 50 services, whole handler"), {}, {}, Goal::FrameBudget};
    for (int i = 0; i <= reps; ++i) {
        const QString system = QStringLiteral("Debian GNU/Linux 12.%1").arg(i + 1);
        operatingSystem->setText(system);
        settle();
        require(save->isEnabled(), "save changes is enabled");
        (i == 0 ? firstSave : saveRow).samples.add(timeMs([&]() {
            QTest::mouseClick(save, Qt::LeftButton);
            settle();
        }));
        db::Query check(benchConnection);
        check.setSql(db::sql::SelectServerById);
        check.setParam("id", busyId);
        check.open();
        require(check.field(u"OperatingSystem").textOrEmpty(u"OperatingSystem") == system,
                "the save was stored");
        require(benchConnection.executeScalar(countServicesOfServer, {busyId}) == bench::busyServiceCount,
                "the save kept every service");
    }

    // The same save without the window, to tell the database's share from the rebuild's.
    db::Query read(benchConnection);
    db::ServerRecord record = db::readServer(read, busyId).value();
    const std::vector<db::ServiceRecord> busyServices = db::readServices(read, busyId);
    require(int(busyServices.size()) == bench::busyServiceCount, "the busy server's services were read");
    Row saveAlone{size, QStringLiteral("  of which the transaction alone"), {}, {}, Goal::None};
    db::Query insertQuery(benchConnection);
    for (int i = 0; i <= reps; ++i) {
        record.operatingSystem = QStringLiteral("Debian GNU/Linux 12.%1 (alone)").arg(i + 1);
        const double ms =
            timeMs([&]() { db::saveServerWithServices(benchConnection, insertQuery, record, busyServices); });
        if (i > 0)
            saveAlone.samples.add(ms);
    }

    // --- Finding. The first Ctrl+F reads the match data; a rebuild while the field is hidden
    // drops it, so each run reads it anew. Then the word is typed and taken back key by key,
    // each key timed with the tree's update and a paint.
    progress(size, "find");
    auto *find = control<QLineEdit>(&form, "edTreeFilter");
    form.activateWindow();
    require(QTest::qWaitForWindowActive(&form), "the main window is active");
    Row findFloor{size, QStringLiteral("floor: read find columns (db::Query)"), {}, {}, Goal::None};
    Row firstFind{size,
                  QStringLiteral("first Ctrl+F (reads match data) + paint"),
                  {},
                  {},
                  Goal::RatioAtGoalSize,
                  findRatioGoal};
    Row narrowKey{size, QStringLiteral("find: a key that narrows + paint"), {}, {}, Goal::FrameBudget};
    Row widenKey{size, QStringLiteral("find: Backspace (widens) + paint"), {}, {}, Goal::FrameBudget};
    Row slowestKey{size, QStringLiteral("find: slowest key of a 10-key word"), {}, {}, Goal::NoFrameOver};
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
    findFloor.floorMs = findFloor.samples.median();
    firstFind.floorMs = findFloor.samples.median();

    rows.push_back(std::move(treeFloor));
    rows.push_back(std::move(reload));
    rows.push_back(std::move(layout));
    rows.push_back(std::move(firstClick));
    rows.push_back(std::move(click));
    rows.push_back(std::move(firstSave));
    rows.push_back(std::move(saveRow));
    rows.push_back(std::move(saveAlone));
    for (Row *row : {&findFloor, &firstFind, &narrowKey, &widenKey, &slowestKey})
        rows.push_back(std::move(*row));

    // --- The export against reading every row once and writing as many bytes.
    if (size < 10000)
        return;
    progress(size, "export");
    db::Query mainQuery(benchConnection);
    db::Query secondQuery(benchConnection);
    const QString exportPath = dir.filePath(QStringLiteral("Serverlist.txt"));
    const QString floorPath = dir.filePath(QStringLiteral("floor.txt"));
    // Each run is timed in its two halves; the halves are shown below the totals.
    const auto exportList = [&](Samples *build, Samples *write, Samples *total) {
        QString text;
        const double buildMs = timeMs([&]() { text = buildServerListText(mainQuery, secondQuery); });
        const double writeMs = timeMs([&]() {
            writeServerListFile(exportPath, text);
            text = QString();
        });
        if (total) {
            build->add(buildMs);
            write->add(writeMs);
            total->add(buildMs + writeMs);
        }
    };
    exportList(nullptr, nullptr, nullptr);
    const qint64 exportBytes = QFileInfo(exportPath).size();
    std::fprintf(stderr, "[%d] export file: %.1f MB\n", size, double(exportBytes) / 1e6);
    const QByteArray sameSize(exportBytes, 'x');
    const auto exportFloor = [&](Samples *read, Samples *write, Samples *total) {
        const double readMs = timeMs([&]() { readEveryRow(benchConnection); });
        const double writeMs = timeMs([&]() { writeFile(floorPath, sameSize); });
        if (total) {
            read->add(readMs);
            write->add(writeMs);
            total->add(readMs + writeMs);
        }
    };
    exportFloor(nullptr, nullptr, nullptr);
    Row floorRow{size, QStringLiteral("floor: read all rows + write file"), {}, {}, Goal::None};
    Row floorRead{size, QStringLiteral("  floor: read all rows"), {}, {}, Goal::None};
    Row floorWrite{size, QStringLiteral("  floor: write the file"), {}, {}, Goal::None};
    Row exportRow{size, QStringLiteral("export (build text + write file)"), {}, {}, Goal::RatioAtGoalSize};
    Row exportBuild{size, QStringLiteral("  export: buildServerListText"), {}, {}, Goal::None};
    Row exportWrite{size, QStringLiteral("  export: writeServerListFile"), {}, {}, Goal::None};
    for (int i = 0; i < reps; ++i) {
        exportFloor(&floorRead.samples, &floorWrite.samples, &floorRow.samples);
        exportList(&exportBuild.samples, &exportWrite.samples, &exportRow.samples);
    }
    floorRow.floorMs = floorRow.samples.median();
    exportRow.floorMs = floorRow.samples.median();
    exportBuild.floorMs = floorRead.samples.median();
    exportWrite.floorMs = floorWrite.samples.median();
    for (Row *row : {&floorRow, &exportRow, &floorRead, &exportBuild, &floorWrite, &exportWrite})
        rows.push_back(std::move(*row));
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: rackmere-bench [LARGEST-SIZE] [--reps N]   (defaults: 100000, 7)\n");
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
    for (int size : {1000, 10000, 100000}) {
        if (size <= largest)
            sizes.push_back(size);
    }
    if (sizes.empty() || sizes.back() != largest)
        sizes.push_back(largest);

    watchForModalWindows(&app);
    std::vector<Row> rows;
    try {
        for (int size : sizes)
            benchSize(size, reps, rows);
    } catch (const std::exception &error) {
        printTable(rows, reps);
        std::fprintf(stderr, "rackmere-bench: %s\n", error.what());
        return 1;
    }
    printTable(rows, reps);
    return 0;
}
