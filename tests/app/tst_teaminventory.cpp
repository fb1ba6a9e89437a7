// The main window on an inventory in a PostgreSQL database, driven by clicks: the same texts
// and boxes as on a file, and what only a shared inventory meets (roles, passwords, colleagues).

#include "Boxes.h"
#include "MainWindow.h"
#include "PgDatabase.h"
#include "PgServer.h"
#include "TcpRelay.h"

#include "db/ServerStore.h"
#include "pg/Inventory.h"
#include "pg/InventoryName.h"
#include "pg/OpenStore.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString root = u"My Servers"_s;
const QString secret = u"Sesame-91d2"_s;

QStringList describe(const QList<SeenBox> &boxes)
{
    QStringList lines;
    for (const SeenBox &box : boxes)
        lines << box.title + u": "_s + box.text;
    return lines;
}

// Makes an inventory in the database uri names with web and alpha, alpha with ssh; returns
// why not, or nothing.
QString makeInventory(const QString &uri)
{
    try {
        pg::createInventory(uri);
        const std::unique_ptr<db::ServerStore> store = pg::openStore(uri);
        for (const QString &nickname : {u"web"_s, u"alpha"_s}) {
            db::ServerRecord server;
            server.nickname = nickname;
            server.fields = {nickname + u".example"_s, QString(), QString(), QString(), QString()};
            store->addServer(server);
        }
        db::ServerRecord alpha = *store->readServer(2);
        alpha.services = {{u"ssh"_s, u"22"_s, QString()}};
        store->saveServer(alpha);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    }
    return {};
}

// An inventory of its own on the test server with web and alpha, alpha with ssh.
struct TeamInventory
{
    PgDatabase db;
    QString error;

    TeamInventory()
    {
        error = db.error();
        if (error.isEmpty())
            error = makeInventory(db.uri());
    }

    QStringList servers() const
    {
        return db.rows(u"SELECT id, Nickname, PrimaryDomain FROM servers ORDER BY id"_s);
    }
};

std::unique_ptr<MainWindow> openOn(const QString &uri)
{
    return openMainWindow([&uri](MainFormContext &context) { context.databaseFile = uri; });
}

// Answers the password box with typed (Escape when it is null) and every other box with OK.
Answer typingPassword(const QString &typed, QLineEdit::EchoMode *echo = nullptr)
{
    return [typed, echo](QWidget *window) {
        auto *box = qobject_cast<QInputDialog *>(window);
        if (!box) {
            pressing(QMessageBox::Ok)(window);
            return;
        }
        if (echo)
            *echo = box->textEchoMode();
        auto *edit = box->findChild<QLineEdit *>();
        if (typed.isNull() || !edit) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// A URI with the password secret for each way of failing (and one of working): a host where
// nothing listens, a database that is not there, a wrong password, a database without an
// inventory, the right password. The role and the empty database live as long as the object.
struct PasswordUri
{
    PgDatabase empty;
    std::unique_ptr<PgRole> role;
    QString uri;
    QString error;

    PasswordUri(const TeamInventory &inventory, const QString &kind)
    {
        role = std::make_unique<PgRole>(inventory.db, u"typist"_s, secret);
        error = role->error().isEmpty() ? empty.error() : role->error();
        if (error.isEmpty())
            error = inventory.db.execute(
                u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role->name()));
        const QString name = role->name();
        if (kind == u"closed"_s)
            uri = PgDatabase::closedPortUri().replace(u"://"_s, u"://%1:%2@"_s.arg(name, secret));
        else if (kind == u"gone"_s)
            uri = inventory.db.loopbackUri(name, secret) + u"_gone"_s;
        else if (kind == u"wrong"_s)
            uri = inventory.db.loopbackUri(name, u"x"_s + secret);
        else if (kind == u"empty"_s)
            uri = empty.loopbackUri(name, secret);
        else
            uri = inventory.db.loopbackUri(name, secret);
    }
};

void addPasswordUriRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("fails");
    QTest::newRow("A host where nothing listens") << u"closed"_s << true;
    QTest::newRow("A database that is not there") << u"gone"_s << true;
    QTest::newRow("A wrong password") << u"wrong"_s << true;
    QTest::newRow("A database without an inventory") << u"empty"_s << true;
    QTest::newRow("The right password") << u"right"_s << false;
}

// Runs an X client program (xdotool) and hands back what it printed, trimmed.
QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows of a process, the newest last.
QStringList windowsOf(qint64 pid)
{
    const QString found = xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    return found.isEmpty() ? QStringList() : found.split(u'\n');
}

// Ends every other connection to the inventory's database, as a restart of the server does.
void endOtherConnections(const PgDatabase &db)
{
    const QString others =
        u"FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"_s;
    db.rows(u"SELECT pg_terminate_backend(pid) "_s + others);
    QTRY_COMPARE(db.rows(u"SELECT count(*) "_s + others), QStringList{u"0"_s});
    QTest::qWait(50);
}

// A role whose password the server asks for over 127.0.0.1, with the writers' grants.
QString grantWriting(const PgDatabase &db, const QString &role)
{
    for (const QString &grant :
         {u"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1"_s,
          u"GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1"_s}) {
        const QString error = db.execute(grant.arg(role));
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Asks the window to repaint every 20 ms, as an uncovered or animated window does, and counts
// the paints it gets; notes whether the busy cursor was up meanwhile.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *window) : m_window(window)
    {
        window->installEventFilter(this);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_window->update();
            if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                m_busySeen = true;
        });
        m_ticker.start(20);
    }
    ~PaintWatch() override { m_window->removeEventFilter(this); }

    int paints() const { return m_paints; }
    bool busySeen() const { return m_busySeen; }
    void reset()
    {
        m_paints = 0;
        m_busySeen = false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

private:
    QWidget *m_window;
    QTimer m_ticker;
    int m_paints = 0;
    bool m_busySeen = false;
};

// A writer's URI of the inventory over 127.0.0.1 through relay, its query added; the role lives
// as long as the object.
struct RelayedUri
{
    std::unique_ptr<PgRole> role;
    std::unique_ptr<TcpRelay> relay;
    QString uri;
    QString error;

    RelayedUri(const TeamInventory &inventory, const QString &query)
    {
        role = std::make_unique<PgRole>(inventory.db, u"remote"_s, secret);
        error = role->error().isEmpty() ? grantWriting(inventory.db, role->name()) : role->error();
        const QString direct = inventory.db.loopbackUri(role->name(), secret);
        relay = std::make_unique<TcpRelay>(QUrl(direct).port());
        if (error.isEmpty())
            error = relay->error();
        uri = relay->through(direct) + u'?' + query;
    }
};

} // namespace

class TestTeamInventory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theWindowShowsSavesAddsAndRemovesAsOnAFile();
    void aTakenNicknameGetsTheNoticeAndAddsNothing();
    void aRoleThatMayOnlyReadIsToldSoOnASave();
    void aRoleWithoutTheReadersRightsIsToldItMayNotRead();
    void aServerThatCannotBeReachedIsNamedWithoutThePassword();
    void aServerChangedMeanwhileIsNeitherSavedNorRemoved_data();
    void aServerChangedMeanwhileIsNeitherSavedNorRemoved();
    void ofTwoWindowsSavingOneServerTheSecondGetsTheBox();
    void aColleaguesChangesReachTheOtherWindowKeepingItsSelectionAndEdits();
    void aConnectionEndedWhileIdleIsMadeAgainByTheNextAction();
    void aPasswordTheServerAsksForIsTypedIntoTheBox_data();
    void aPasswordTheServerAsksForIsTypedIntoTheBox();
    void aPasswordTypedOnceServesTheWindowsReconnectsAndItsAddDialog();
    void aServerStoppedMidSessionGivesTheBoxAndWorksOnceStartedAgain_data();
    void aServerStoppedMidSessionGivesTheBoxAndWorksOnceStartedAgain();
    void aWindowKilledMidSaveLeavesTheServerAsItWas();
    void aPasswordInTheUriIsInNoBox_data();
    void aPasswordInTheUriIsInNoBox();
    void theWindowProgramPrintsNoPasswordOfTheUri_data();
    void theWindowProgramPrintsNoPasswordOfTheUri();
    void aTeamInventoryThatCannotBeOpenedGivesItsBoxAndTheProgramEnds_data();
    void aTeamInventoryThatCannotBeOpenedGivesItsBoxAndTheProgramEnds();
    void aSaveWhoseAnswerNeverComesEndsInTheBoxWhileTheWindowPaints();
    void aLockAColleagueHoldsEndsInTheBoxAfterTheLockTimeout_data();
    void aLockAColleagueHoldsEndsInTheBoxAfterTheLockTimeout();
    void anIdleWindowHearsColleaguesAgainAfterTheServerRestarts();
    void aFloodOfChangeNoticesRebuildsTheTreeAtMostFourTimesASecond();
    void theShownServerFollowsAColleaguesChangeUntilTheUserTypes_data();
    void theShownServerFollowsAColleaguesChangeUntilTheUserTypes();
    void theLauncherOnATeamServiceThatIsMissingEndsAfterTheBox();
    void keysTypedWhileAStatementWaitsReachTheWindowOnlyOnceItIsAnswered();
    void aPasswordLibpqMisreadsIsInNoBox_data();
    void aPasswordLibpqMisreadsIsInNoBox();
};

void TestTeamInventory::init()
{
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
    // None of libpq's own sources may hold a password for the tests' roles.
    qputenv("PGPASSFILE", "/nonexistent/rackmere-test-pgpass");
    for (const char *name : {"PGPASSWORD", "PGSERVICE", "PGSERVICEFILE"})
        qunsetenv(name);
}

void TestTeamInventory::theWindowShowsSavesAddsAndRemovesAsOnAFile()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    QList<SeenBox> startBoxes;
    std::unique_ptr<MainWindow> window;
    startBoxes = boxesShownBy([&] { window = openOn(inventory.db.uri()); });
    QVERIFY(window);
    QCOMPARE(describe(startBoxes), QStringList());
    QWidget *form = window->form.get();
    QCOMPARE(treeTexts(form), (QStringList{root, u"alpha"_s, u"web"_s}));

    clickTreeNode(form, u"alpha"_s);
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), u"alpha.example"_s);
    QCOMPARE(gridRows(form), QStringList{u"ssh|22|"_s});
    typeOver(child<QLineEdit>(form, "etNickname"), u"beta"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"beta.example"_s);
    QCOMPARE(clickExpectingNoBox(form, "btnSaveChanges"), QStringList());
    QCOMPARE(inventory.servers(), (QStringList{u"1|web|web.example"_s, u"2|beta|beta.example"_s}));
    QCOMPARE(inventory.db.rows(u"SELECT Server, Name, Port FROM services"_s), QStringList{u"2|ssh|22"_s});
    QCOMPARE(treeTexts(form), (QStringList{root, u"beta"_s, u"web"_s}));

    BoxWatch dialog(
        [](QWidget *d) {
            if (d->objectName() == QLatin1String("TAddServerForm")) {
                typeOver(child<QLineEdit>(d, "etNickname"), u"Mail"_s);
                clickButton(d, "btnAddServer");
            }
            if (d->isVisible())
                d->close();
        },
        1);
    clickButton(form, "btnAddConn");
    QCOMPARE(dialog.count(), 1);
    QTRY_COMPARE(treeTexts(form), (QStringList{root, u"Mail"_s, u"beta"_s, u"web"_s}));
    QCOMPARE(inventory.db.rows(u"SELECT Nickname FROM servers WHERE id = 3"_s), QStringList{u"Mail"_s});

    clickTreeNode(form, u"web"_s);
    const QList<SeenBox> removeBoxes =
        boxesShownBy([form] { clickButton(form, "btnRemoveConn"); }, {QMessageBox::Yes});
    QCOMPARE(describe(removeBoxes),
             QStringList{u"Confirmation: Do you really intend to delete the server named \"web\" from your "
                         "database?"_s});
    QCOMPARE(treeTexts(form), (QStringList{root, u"Mail"_s, u"beta"_s}));
    QCOMPARE(inventory.servers(), (QStringList{u"2|beta|beta.example"_s, u"3|Mail|"_s}));
}

void TestTeamInventory::aTakenNicknameGetsTheNoticeAndAddsNothing()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);

    QList<SeenBox> notices;
    BoxWatch dialog(
        [&notices](QWidget *d) {
            if (d->objectName() == QLatin1String("TAddServerForm")) {
                typeOver(child<QLineEdit>(d, "etNickname"), u"web"_s);
                notices = boxesShownBy([d] { clickButton(d, "btnAddServer"); });
            }
            if (d->isVisible())
                d->close();
        },
        1);
    clickButton(window->form.get(), "btnAddConn");
    QCOMPARE(describe(notices),
             QStringList{u"Information: Server nicknames have to be unique (for now) - sorry!"_s});
    QCOMPARE(inventory.servers(), (QStringList{u"1|web|web.example"_s, u"2|alpha|alpha.example"_s}));
}

void TestTeamInventory::aRoleThatMayOnlyReadIsToldSoOnASave()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const PgRole testRole(inventory.db, u"reader"_s, secret);
    QCOMPARE(testRole.error(), QString());
    const QString role = testRole.name();
    QCOMPARE(inventory.db.execute(u"GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1"_s.arg(role)),
             QString());

    const std::unique_ptr<MainWindow> window = openOn(inventory.db.loopbackUri(role, secret));
    QVERIFY(window);
    QWidget *form = window->form.get();
    QCOMPARE(treeTexts(form), (QStringList{root, u"alpha"_s, u"web"_s}));
    clickTreeNode(form, u"web"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);
    const QList<SeenBox> boxes = boxesShownBy([form] { clickButton(form, "btnSaveChanges"); });
    QCOMPARE(describe(boxes),
             QStringList{errorBoxTitle() + u": You may read this inventory but not change it."_s});
    QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(inventory.servers(), (QStringList{u"1|web|web.example"_s, u"2|alpha|alpha.example"_s}));
}

void TestTeamInventory::aRoleWithoutTheReadersRightsIsToldItMayNotRead()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    // A role that may connect, as any may where the database was not closed to others.
    const PgRole testRole(inventory.db, u"stranger"_s, secret);
    QCOMPARE(testRole.error(), QString());

    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> boxes =
        boxesShownBy([&] { window = openOn(inventory.db.loopbackUri(testRole.name(), secret)); });
    QVERIFY(window);
    QCOMPARE(describe(boxes), QStringList{errorBoxTitle() + u": You may not read this inventory."_s});
}

void TestTeamInventory::aServerThatCannotBeReachedIsNamedWithoutThePassword()
{
    const QString uri = PgDatabase::closedPortUri().replace(u"://"_s, u"://alice:%1@"_s.arg(secret));
    QList<SeenBox> startBoxes;
    std::unique_ptr<MainWindow> window;
    startBoxes = boxesShownBy([&] { window = openOn(uri); });
    QVERIFY(window);
    QCOMPARE(startBoxes.size(), 1);
    QCOMPARE(startBoxes.first().title, errorBoxTitle());
    const QString shown = QString(uri).replace(secret, u"***"_s);
    QVERIFY2(startBoxes.first().text.startsWith(u"[Rackmere DB] cannot connect to "_s + shown + u": "_s),
             qPrintable(startBoxes.first().text));
    QVERIFY2(!startBoxes.first().text.contains(secret), qPrintable(startBoxes.first().text));
    // Then the program ends, as it does without its file: an empty window would look like an
    // empty inventory.
    QVERIFY(window->form->startupRefused());
}

using Colleague = std::function<void(db::ServerStore &)>;

void TestTeamInventory::aServerChangedMeanwhileIsNeitherSavedNorRemoved_data()
{
    QTest::addColumn<Colleague>("colleague");
    QTest::addColumn<bool>("remove"); // else the window saves web with a new comment
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("after"); // id, nickname, domain, comment of every server

    const auto changed = [](const QString &what) {
        return QStringList{errorBoxTitle() +
                           u": web was changed by someone else since it was shown. Nothing was "_s + what +
                           u"; click it again to see the stored values."_s};
    };
    const Colleague savesWeb = [](db::ServerStore &store) {
        db::ServerRecord web = *store.readServer(1);
        web.fields[db::PrimaryDomain] = u"colleague.example"_s;
        store.saveServer(web);
    };
    const Colleague addsAServiceToWeb = [](db::ServerStore &store) {
        db::ServerRecord web = *store.readServer(1);
        web.services.push_back({u"http"_s, u"80"_s, QString()});
        store.saveServer(web);
    };
    const Colleague removesWeb = [](db::ServerStore &store) { store.removeServer(1); };
    const Colleague savesAlpha = [](db::ServerStore &store) {
        db::ServerRecord alpha = *store.readServer(2);
        alpha.fields[db::Comment] = u"theirs"_s;
        store.saveServer(alpha);
    };
    const QString alphaAfter = u"2|alpha|alpha.example|theirs"_s;
    const QString alphaBefore = u"2|alpha|alpha.example|"_s;

    QTest::newRow("A save after a colleague saved the server shown")
        << savesWeb << false << changed(u"saved"_s)
        << QStringList{u"1|web|colleague.example|"_s, alphaBefore};
    QTest::newRow("A save after a colleague gave the server shown a service")
        << addsAServiceToWeb << false << changed(u"saved"_s)
        << QStringList{u"1|web|web.example|"_s, alphaBefore};
    QTest::newRow("A save after a colleague removed the server shown")
        << removesWeb << false << changed(u"saved"_s) << QStringList{alphaBefore};
    QTest::newRow("A save after a colleague saved another server is stored")
        << savesAlpha << false << QStringList() << QStringList{u"1|web|web.example|mine"_s, alphaAfter};
    QTest::newRow("A removal after a colleague saved the server shown")
        << savesWeb << true << changed(u"removed"_s)
        << QStringList{u"1|web|colleague.example|"_s, alphaBefore};
    QTest::newRow("A removal after a colleague saved another server is done")
        << savesAlpha << true << QStringList() << QStringList{alphaAfter};
}

void TestTeamInventory::aServerChangedMeanwhileIsNeitherSavedNorRemoved()
{
    QFETCH(Colleague, colleague);
    QFETCH(bool, remove);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, after);

    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();
    clickTreeNode(form, u"web"_s);
    typeOver(child<QPlainTextEdit>(form, "etComment"), u"mine"_s);

    colleague(*pg::openStore(inventory.db.uri()));

    QList<SeenBox> shown;
    if (remove)
        shown =
            boxesShownBy([form] { clickButton(form, "btnRemoveConn"); }, {QMessageBox::Yes, QMessageBox::Ok});
    else
        shown = boxesShownBy([form] { clickButton(form, "btnSaveChanges"); });
    QStringList seen = describe(shown);
    if (remove)
        seen.removeFirst(); // the confirmation
    QCOMPARE(seen, boxes);
    QCOMPARE(inventory.db.rows(u"SELECT id, Nickname, PrimaryDomain, Comment FROM servers ORDER BY id"_s),
             after);
}

void TestTeamInventory::ofTwoWindowsSavingOneServerTheSecondGetsTheBox()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> a = openOn(inventory.db.uri());
    const std::unique_ptr<MainWindow> b = openOn(inventory.db.uri());
    QVERIFY(a && b);
    clickTreeNode(a->form.get(), u"alpha"_s);
    clickTreeNode(b->form.get(), u"alpha"_s);
    typeOver(child<QLineEdit>(a->form.get(), "etOS"), u"Debian 12"_s);
    typeOver(child<QLineEdit>(b->form.get(), "etOS"), u"Alpine 3"_s);

    QCOMPARE(describe(boxesShownBy([&] { clickButton(a->form.get(), "btnSaveChanges"); })), QStringList());
    QCOMPARE(describe(boxesShownBy([&] { clickButton(b->form.get(), "btnSaveChanges"); })),
             QStringList{errorBoxTitle() +
                         u": alpha was changed by someone else since it was shown. Nothing was "
                         "saved; click it again to see the stored values."_s});
    QCOMPARE(inventory.db.rows(u"SELECT OperatingSystem FROM servers WHERE id = 2"_s),
             QStringList{u"Debian 12"_s});

    // Clicked again, B shows what A stored, and its own save then goes through.
    clickTreeNode(b->form.get(), u"alpha"_s);
    QCOMPARE(child<QLineEdit>(b->form.get(), "etOS")->text(), u"Debian 12"_s);
    typeOver(child<QLineEdit>(b->form.get(), "etOS"), u"Alpine 3"_s);
    QCOMPARE(describe(boxesShownBy([&] { clickButton(b->form.get(), "btnSaveChanges"); })), QStringList());
    QCOMPARE(inventory.db.rows(u"SELECT OperatingSystem FROM servers WHERE id = 2"_s),
             QStringList{u"Alpine 3"_s});
    QCOMPARE(inventory.db.rows(u"SELECT Name, Port FROM services WHERE Server = 2"_s),
             QStringList{u"ssh|22"_s});
}

void TestTeamInventory::aColleaguesChangesReachTheOtherWindowKeepingItsSelectionAndEdits()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> a = openOn(inventory.db.uri());
    const std::unique_ptr<MainWindow> b = openOn(inventory.db.uri());
    QVERIFY(a && b);
    QWidget *other = b->form.get();
    clickTreeNode(other, u"web"_s);
    typeOver(child<QPlainTextEdit>(other, "etComment"), u"not saved yet"_s);

    clickTreeNode(a->form.get(), u"alpha"_s);
    typeOver(child<QLineEdit>(a->form.get(), "etNickname"), u"zeta"_s);
    QCOMPARE(describe(boxesShownBy([&] { clickButton(a->form.get(), "btnSaveChanges"); })), QStringList());
    QTRY_COMPARE(treeTexts(other), (QStringList{root, u"web"_s, u"zeta"_s}));
    QCOMPARE(selectedTreeTexts(other), QStringList{u"web"_s});
    QCOMPARE(child<QPlainTextEdit>(other, "etComment")->toPlainText(), u"not saved yet"_s);
    QCOMPARE(child<QLineEdit>(other, "etNickname")->text(), u"web"_s);

    // An add and a removal by someone else reach it too.
    const std::unique_ptr<db::ServerStore> colleague = pg::openStore(inventory.db.uri());
    db::ServerRecord mail;
    mail.nickname = u"mail"_s;
    mail.fields = {QString(), QString(), QString(), QString(), QString()};
    QVERIFY(colleague->addServer(mail));
    QTRY_COMPARE(treeTexts(other), (QStringList{root, u"mail"_s, u"web"_s, u"zeta"_s}));
    colleague->removeServer(2);
    QTRY_COMPARE(treeTexts(other), (QStringList{root, u"mail"_s, u"web"_s}));
    QCOMPARE(selectedTreeTexts(other), QStringList{u"web"_s});
    QCOMPARE(child<QPlainTextEdit>(other, "etComment")->toPlainText(), u"not saved yet"_s);
}

void TestTeamInventory::aConnectionEndedWhileIdleIsMadeAgainByTheNextAction()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();

    // As a restart of the server ends it.
    const QString others =
        u"FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"_s;
    QCOMPARE(inventory.db.rows(u"SELECT bool_and(pg_terminate_backend(pid)) "_s + others),
             QStringList{u"t"_s});
    QTRY_COMPARE(inventory.db.rows(u"SELECT count(*) "_s + others), QStringList{u"0"_s});
    QTest::qWait(50);

    clickTreeNode(form, u"web"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);
    QCOMPARE(describe(boxesShownBy([form] { clickButton(form, "btnSaveChanges"); })), QStringList());
    QCOMPARE(inventory.db.rows(u"SELECT PrimaryDomain FROM servers WHERE id = 1"_s),
             QStringList{u"www.example"_s});

    // And it listens again: a colleague's change reaches it.
    inventory.db.execute(u"UPDATE servers SET Nickname = 'beta' WHERE id = 2"_s);
    QTRY_COMPARE(treeTexts(form), (QStringList{root, u"beta"_s, u"web"_s}));
}

void TestTeamInventory::aPasswordTheServerAsksForIsTypedIntoTheBox_data()
{
    QTest::addColumn<QString>("typed");   // null: the box is cancelled
    QTest::addColumn<QString>("failure"); // what the connection-failure box says; empty: none

    QTest::newRow("The right password opens the inventory") << secret << QString();
    QTest::newRow("A wrong password gives the connection-failure box")
        << u"not-the-password"_s << u"password authentication failed"_s;
    QTest::newRow("Cancel gives the connection-failure box, saying where a password goes")
        << QString() << u"(The server asks for a password: put it in ~/.pgpass"_s;
}

void TestTeamInventory::aPasswordTheServerAsksForIsTypedIntoTheBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, failure);
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const PgRole role(inventory.db, u"typist"_s, secret);
    QCOMPARE(role.error(), QString());
    QCOMPARE(grantWriting(inventory.db, role.name()), QString());
    const QString uri = inventory.db.loopbackUri(role.name(), QString());

    QLineEdit::EchoMode echo = QLineEdit::Normal;
    std::unique_ptr<MainWindow> window;
    QList<SeenBox> boxes;
    {
        BoxWatch watch(typingPassword(typed, &echo));
        window = openOn(uri);
        QCoreApplication::processEvents();
        boxes = watch.boxes();
    }
    QVERIFY(window);
    // A connection that fails at start ends the program once its box is answered.
    QCOMPARE(window->form->startupRefused(), !failure.isEmpty());
    QVERIFY2(!boxes.isEmpty() && boxes.first().className == u"QInputDialog"_s,
             qPrintable(describe(boxes).join(u'\n')));
    QCOMPARE(boxes.first().text, u"Password for %1 on %2:"_s.arg(role.name(), uri));
    QCOMPARE(echo, QLineEdit::Password);
    for (const SeenBox &box : boxes)
        QVERIFY2(typed.isEmpty() || !box.text.contains(typed), qPrintable(box.text));

    QWidget *form = window->form.get();
    if (failure.isEmpty()) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(treeTexts(form), (QStringList{root, u"alpha"_s, u"web"_s}));
        return;
    }
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).title, errorBoxTitle());
    QVERIFY2(boxes.at(1).text.startsWith(u"[Rackmere DB] cannot connect to "_s + uri + u": "_s) &&
                 boxes.at(1).text.contains(failure),
             qPrintable(boxes.at(1).text));
    QCOMPARE(treeTexts(form), QStringList());

    // The password that failed is not kept: the next action asks again.
    BoxWatch again(typingPassword(secret));
    QTest::keyClick(form, Qt::Key_F, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(again.titles(), QStringList{errorBoxTitle()});
    QCOMPARE(again.boxes().first().className, u"QInputDialog"_s);
}

void TestTeamInventory::aPasswordTypedOnceServesTheWindowsReconnectsAndItsAddDialog()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const PgRole role(inventory.db, u"typist"_s, secret);
    QCOMPARE(role.error(), QString());
    QCOMPARE(grantWriting(inventory.db, role.name()), QString());
    const QString uri = inventory.db.loopbackUri(role.name(), QString());

    std::unique_ptr<MainWindow> window;
    {
        BoxWatch watch(typingPassword(secret));
        window = openOn(uri);
        QCoreApplication::processEvents();
        QCOMPARE(watch.count(), 1);
    }
    QVERIFY(window);
    QWidget *form = window->form.get();

    // A connection the server ended is made again with the password typed, unasked.
    endOtherConnections(inventory.db);
    clickTreeNode(form, u"web"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);
    QCOMPARE(describe(boxesShownBy([form] { clickButton(form, "btnSaveChanges"); })), QStringList());
    QCOMPARE(inventory.db.rows(u"SELECT PrimaryDomain FROM servers WHERE id = 1"_s),
             QStringList{u"www.example"_s});

    // The add dialog connects with it too: only the dialog itself opens.
    QStringList seen;
    BoxWatch dialog(
        [&seen](QWidget *d) {
            seen << d->objectName();
            if (d->objectName() == QLatin1String("TAddServerForm")) {
                typeOver(child<QLineEdit>(d, "etNickname"), u"Mail"_s);
                BoxWatch inside([&seen](QWidget *box) {
                    seen << box->objectName();
                    box->close();
                });
                clickButton(d, "btnAddServer");
            }
            if (d->isVisible())
                d->close();
        },
        1);
    clickButton(form, "btnAddConn");
    QCOMPARE(seen, QStringList{u"TAddServerForm"_s});
    QCOMPARE(inventory.db.rows(u"SELECT Nickname FROM servers WHERE id = 3"_s), QStringList{u"Mail"_s});
}

void TestTeamInventory::aServerStoppedMidSessionGivesTheBoxAndWorksOnceStartedAgain_data()
{
    QTest::addColumn<bool>("whileSaving"); // else between two actions
    QTest::addColumn<QString>("boxStart"); // %1: the URI
    QTest::addColumn<QString>("boxEnd");

    QTest::newRow("Stopped between two actions: the save cannot connect")
        << false << u"[Rackmere DB] cannot connect to %1: "_s << QString();
    QTest::newRow("Stopped while the save waits in its transaction: the connection was lost")
        << true << u"[Rackmere DB] the connection to %1 was lost ("_s
        << u"). Nothing of this action was stored; the next one connects again."_s;
}

void TestTeamInventory::aServerStoppedMidSessionGivesTheBoxAndWorksOnceStartedAgain()
{
    QFETCH(bool, whileSaving);
    QFETCH(QString, boxStart);
    QFETCH(QString, boxEnd);
    if (PgDatabase::serverUri().isEmpty())
        QSKIP(PgDatabase::skipReason());
    PgServer server;
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QString made = makeInventory(server.uri());
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const std::unique_ptr<MainWindow> window = openOn(server.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();
    clickTreeNode(form, u"web"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);

    QString stopped = u"not stopped"_s;
    std::thread stopper;
    if (whileSaving) {
        // The save waits for the lock of the server's row; the server is stopped meanwhile.
        QCOMPARE(server.execute(u"BEGIN; SELECT id FROM servers WHERE id = 1 FOR UPDATE"_s), QString());
        stopper = std::thread([&server, &stopped] {
            for (int wait = 0; wait < 3000; ++wait) {
                const QStringList waiting = server.rowsElsewhere(
                    u"SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"_s);
                if (waiting == QStringList{u"1"_s})
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stopped = server.stop();
        });
    } else {
        stopped = server.stop();
        QTest::qWait(50);
    }
    const QList<SeenBox> boxes = boxesShownBy([form] { clickButton(form, "btnSaveChanges"); });
    if (stopper.joinable())
        stopper.join();
    QCOMPARE(stopped, QString());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, errorBoxTitle());
    QVERIFY2(boxes.first().text.startsWith(boxStart.arg(server.uri())) && boxes.first().text.endsWith(boxEnd),
             qPrintable(boxes.first().text));

    QCOMPARE(server.start(), QString());
    QCOMPARE(server.rows(u"SELECT PrimaryDomain FROM servers WHERE id = 1"_s), QStringList{u"web.example"_s});
    QCOMPARE(describe(boxesShownBy([form] { clickButton(form, "btnSaveChanges"); })), QStringList());
    QCOMPARE(server.rows(u"SELECT PrimaryDomain FROM servers WHERE id = 1"_s), QStringList{u"www.example"_s});

    // And it listens again: a colleague's change reaches it.
    QCOMPARE(server.execute(u"UPDATE servers SET Nickname = 'beta' WHERE id = 2"_s), QString());
    QTRY_COMPARE(treeTexts(form), (QStringList{root, u"beta"_s, u"web"_s}));
}

void TestTeamInventory::aWindowKilledMidSaveLeavesTheServerAsItWas()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    PgDatabase &db = inventory.db;
    QCOMPARE(db.execute(u"INSERT INTO services (Name, Port, Comment, Server) "
                        "SELECT 'old-' || n, n::text, 'old', 1 FROM generate_series(1, 40) n"_s),
             QString());
    const auto stored = [&db] {
        return db.rowsElsewhere(u"SELECT Nickname, PrimaryDomain, Comment FROM servers ORDER BY id"_s) +
               db.rowsElsewhere(u"SELECT Server, Name, Port, Comment FROM services ORDER BY rowid"_s);
    };
    const QStringList before = stored();

    // The save's 30th new service takes the row number of a service this test adds and holds
    // uncommitted: the save waits there, its transaction half written, until the test lets go.
    const QStringList next = db.rows(u"SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
                                     "FROM services_rowid_seq"_s);
    QCOMPARE(next.size(), 1);
    QCOMPARE(db.execute(u"BEGIN; INSERT INTO services (Name, Server, rowid) OVERRIDING SYSTEM VALUE "
                        "VALUES ('held', 2, %1)"_s.arg(next.first().toLongLong() + 29)),
             QString());

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QStringLiteral(RACKMERE_WINDOW_SAVE), {db.uri(), u"web"_s, u"60"_s});
    QVERIFY(window.waitForStarted());
    // The save's insert of the services, waiting on the held row.
    const QString waiting =
        u"SELECT left(query, 20) FROM pg_stat_activity WHERE datname = current_database() "
        "AND wait_event_type = 'Lock'"_s;
    QTRY_COMPARE_WITH_TIMEOUT(db.rowsElsewhere(waiting), QStringList{u"INSERT INTO services"_s}, 60000);
    window.kill();
    QVERIFY(window.waitForFinished());
    QCOMPARE(window.exitStatus(), QProcess::CrashExit);
    QCOMPARE(db.execute(u"ROLLBACK"_s), QString());

    // Its session ends once it finds nobody at the other end.
    QTRY_COMPARE_WITH_TIMEOUT(db.rowsElsewhere(u"SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                               "current_database() AND application_name = 'rackmere'"_s),
                              QStringList{u"0"_s}, 60000);
    QCOMPARE(stored(), before);
}

void TestTeamInventory::aPasswordInTheUriIsInNoBox_data()
{
    addPasswordUriRows();
}

void TestTeamInventory::aPasswordInTheUriIsInNoBox()
{
    QFETCH(QString, kind);
    QFETCH(bool, fails);
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const PasswordUri named(inventory, kind);
    QVERIFY2(named.error.isEmpty(), qPrintable(named.error));

    std::unique_ptr<MainWindow> window;
    QList<SeenBox> boxes = boxesShownBy([&] { window = openOn(named.uri); });
    QVERIFY(window);
    QWidget *form = window->form.get();
    // And once more at the next action, which connects again.
    boxes += boxesShownBy([form] { QTest::keyClick(form, Qt::Key_F, Qt::ControlModifier); });
    QCOMPARE(boxes.isEmpty(), !fails);
    for (const SeenBox &box : boxes) {
        QVERIFY2(box.className == u"QMessageBox"_s, qPrintable(box.className));
        QVERIFY2(!box.title.contains(secret) && !box.text.contains(secret), qPrintable(box.text));
    }
    QVERIFY(!window->form->windowTitle().contains(secret));
}

void TestTeamInventory::theWindowProgramPrintsNoPasswordOfTheUri_data()
{
    addPasswordUriRows();
}

void TestTeamInventory::theWindowProgramPrintsNoPasswordOfTheUri()
{
    QFETCH(QString, kind);
    QFETCH(bool, fails);
    // The program's boxes are answered through X (xdotool); their texts are checked in process by
    // aPasswordInTheUriIsInNoBox. Here: what the program itself writes.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("Needs an X server: the CTest entry tst_teaminventory_program_on_x runs it under one.");
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const PasswordUri named(inventory, kind);
    QVERIFY2(named.error.isEmpty(), qPrintable(named.error));

    const QTemporaryDir folder;
    QProcess program;
    program.setWorkingDirectory(folder.path());
    program.start(QStringLiteral(RACKMERE_WINDOW), {u"--inventory"_s, named.uri});
    QVERIFY(program.waitForStarted());
    const auto cleanup = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    QStringList windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = windowsOf(program.processId())).isEmpty(), 30000);
    const QString first = xdotool({u"getwindowname"_s, windows.first()});
    if (fails) {
        // The error box comes before the window; once it is answered the program ends.
        QCOMPARE(first, u"rackmere"_s);
        xdotool({u"windowfocus"_s, u"--sync"_s, windows.first()});
        xdotool({u"key"_s, u"--clearmodifiers"_s, u"Return"_s});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    } else {
        QCOMPARE(first, u"Rackmere"_s);
        program.terminate();
        QVERIFY(program.waitForFinished());
    }
    const QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
    QVERIFY2(!said.contains(secret.toUtf8()), said.constData());
}

void TestTeamInventory::aTeamInventoryThatCannotBeOpenedGivesItsBoxAndTheProgramEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // what the box says after the URI

    QTest::newRow("A server that takes the connection but never answers")
        << u"dark"_s << u"no connection within 2 seconds (connect_timeout)"_s;
    QTest::newRow("A URI libpq refuses") << u"bad"_s << u"invalid integer value \"99999x\""_s;
    QTest::newRow("A service the service file does not hold")
        << u"service"_s << u"definition of service \"rackmere_nowhere\" not found"_s;
    QTest::newRow("A database without an inventory") << u"empty"_s << u"relation \"meta\" does not exist"_s;
}

void TestTeamInventory::aTeamInventoryThatCannotBeOpenedGivesItsBoxAndTheProgramEnds()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    PgDatabase empty;
    QVERIFY2(empty.error().isEmpty(), qPrintable(empty.error()));
    TcpRelay relay(QUrl(empty.loopbackUri(u"nobody"_s, {})).port());
    QVERIFY2(relay.error().isEmpty(), qPrintable(relay.error()));
    relay.stopForwarding();
    QTemporaryDir folder;
    QString uri;
    QString shown;
    if (kind == u"dark"_s) {
        uri = relay.through(empty.loopbackUri(u"nobody"_s, secret)) + u"?connect_timeout=2"_s;
    } else if (kind == u"bad"_s) {
        uri = u"postgresql://nobody:%1@127.0.0.1:99999x/inventory"_s.arg(secret);
    } else if (kind == u"service"_s) {
        QFile file(folder.filePath(u"pg_service.conf"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[rackmere]\nhost=127.0.0.1\n");
        file.close();
        qputenv("PGSERVICEFILE", QFile::encodeName(file.fileName()));
        uri = u"postgresql://?service=rackmere_nowhere"_s;
    } else {
        uri = empty.uri();
    }
    const auto restore = qScopeGuard([] { qunsetenv("PGSERVICEFILE"); });

    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> boxes = boxesShownBy([&] { window = openOn(uri); });
    QVERIFY(window);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, errorBoxTitle());
    QVERIFY2(boxes.first().text.contains(reason), qPrintable(boxes.first().text));
    QVERIFY2(!boxes.first().text.contains(secret), qPrintable(boxes.first().text));
    // No "Please add a server": the program ends once the box is answered.
    QVERIFY(window->form->startupRefused());
}

void TestTeamInventory::aSaveWhoseAnswerNeverComesEndsInTheBoxWhileTheWindowPaints()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    // The server's bound of a second gives the window's of two.
    const RelayedUri relayed(inventory, u"options=-c%20statement_timeout%3D1000"_s);
    QVERIFY2(relayed.error.isEmpty(), qPrintable(relayed.error));
    const std::unique_ptr<MainWindow> window = openOn(relayed.uri);
    QVERIFY(window);
    QWidget *form = window->form.get();
    clickTreeNode(form, u"web"_s);
    typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);

    // The link goes dark: the connection stays open, and nothing comes back.
    relayed.relay->stopForwarding();
    PaintWatch watch(form);
    const QList<SeenBox> boxes = boxesShownBy([form] { clickButton(form, "btnSaveChanges"); });
    QCOMPARE(describe(boxes),
             QStringList{errorBoxTitle() + u": [Rackmere DB] "_s + pg::redacted(relayed.uri) +
                         u" did not answer within 2 seconds, so the statement was cancelled and the "
                         "connection closed. Nothing of this action was stored; the next one connects "
                         "again."_s});
    // Two seconds of waiting: far more than a few frames painted, and the busy cursor shown and
    // taken back.
    QVERIFY2(watch.paints() >= 10, qPrintable(QString::number(watch.paints())));
    QVERIFY(watch.busySeen());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(inventory.servers(), (QStringList{u"1|web|web.example"_s, u"2|alpha|alpha.example"_s}));
    // What was typed is still there, for when the server can be reached again.
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), u"www.example"_s);
}

void TestTeamInventory::aLockAColleagueHoldsEndsInTheBoxAfterTheLockTimeout_data()
{
    QTest::addColumn<QString>("held"); // what the colleague holds, in a transaction left open
    QTest::addColumn<bool>("adding");  // else the window saves web

    QTest::newRow("A save behind a colleague's change of the same server")
        << u"SELECT id FROM servers WHERE id = 1 FOR UPDATE"_s << false;
    QTest::newRow("Add this server behind a colleague's import")
        << u"INSERT INTO servers (Nickname) VALUES ('imported')"_s << true;
}

void TestTeamInventory::aLockAColleagueHoldsEndsInTheBoxAfterTheLockTimeout()
{
    QFETCH(QString, held);
    QFETCH(bool, adding);

    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri(u"options=-c%20lock_timeout%3D900"_s));
    QVERIFY(window);
    QWidget *form = window->form.get();
    QCOMPARE(inventory.db.execute(u"BEGIN; "_s + held), QString());

    const auto act = [form, adding] {
        if (!adding) {
            clickTreeNode(form, u"web"_s);
            typeOver(child<QLineEdit>(form, "etDomain"), u"www.example"_s);
            return boxesShownBy([form] { clickButton(form, "btnSaveChanges"); });
        }
        QList<SeenBox> inside;
        BoxWatch dialog(
            [&inside](QWidget *d) {
                if (d->objectName() == QLatin1String("TAddServerForm")) {
                    typeOver(child<QLineEdit>(d, "etNickname"), u"Mail"_s);
                    inside = boxesShownBy([d] { clickButton(d, "btnAddServer"); });
                }
                if (d->isVisible())
                    d->close();
            },
            1);
        clickButton(form, "btnAddConn");
        return inside;
    };
    PaintWatch watch(form);
    QCOMPARE(describe(act()),
             QStringList{errorBoxTitle() + u": [Rackmere DB] another change to the inventory held what this "
                                           "action needs for longer than 0.9 seconds (lock_timeout). Nothing "
                                           "of this action was stored; try it again in a moment."_s});
    QVERIFY2(watch.paints() >= 5, qPrintable(QString::number(watch.paints())));
    QVERIFY(watch.busySeen());
    QCOMPARE(inventory.db.execute(u"ROLLBACK"_s), QString());
    QCOMPARE(inventory.servers(), (QStringList{u"1|web|web.example"_s, u"2|alpha|alpha.example"_s}));

    // Once the colleague is done, the same action goes through on the same connection.
    watch.reset();
    QCOMPARE(describe(act()), QStringList());
    QCOMPARE(inventory.db.rows(u"SELECT count(*) FROM servers WHERE PrimaryDomain = 'www.example' OR "
                               "Nickname = 'Mail'"_s),
             QStringList{u"1"_s});
}

void TestTeamInventory::anIdleWindowHearsColleaguesAgainAfterTheServerRestarts()
{
    PgServer server;
    QVERIFY2(server.error().isEmpty(), qPrintable(server.error()));
    const QString made = makeInventory(server.uri());
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const std::unique_ptr<MainWindow> window = openOn(server.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();

    QCOMPARE(server.stop(), QString());
    QTest::qWait(300);
    QCOMPARE(server.start(), QString());
    // Nothing is clicked from here on. A change the window misses while it connects again is
    // shown by the one rebuild when it is back; a later one is heard.
    QCOMPARE(server.execute(u"UPDATE servers SET Nickname = 'beta' WHERE id = 2"_s), QString());
    QTRY_COMPARE_WITH_TIMEOUT(treeTexts(form), (QStringList{root, u"beta"_s, u"web"_s}), 20000);
    QCOMPARE(server.execute(u"UPDATE servers SET Nickname = 'gamma' WHERE id = 2"_s), QString());
    QTRY_COMPARE_WITH_TIMEOUT(treeTexts(form), (QStringList{root, u"gamma"_s, u"web"_s}), 5000);
}

void TestTeamInventory::aFloodOfChangeNoticesRebuildsTheTreeAtMostFourTimesASecond()
{
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();
    int rebuilds = 0;
    QObject::connect(child<QTreeView>(form, "TreeView1")->model(), &QAbstractItemModel::modelReset, form,
                     [&rebuilds] { ++rebuilds; });

    // Anyone who may log in can send the notice; here thousands a second, each in a statement
    // of its own connection's.
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        while (flooding) {
            inventory.db.rowsElsewhere(
                u"SELECT count(pg_notify('rackmere_inventory', g::text)) FROM generate_series(1, 2000) g"_s);
            sent += 2000;
        }
    });
    const auto stop = qScopeGuard([&] {
        flooding = false;
        flood.join();
    });
    QElapsedTimer flooded;
    flooded.start();
    QTRY_VERIFY(sent >= 10000);
    // The window still answers a click, and a real change shows during the flood.
    clickTreeNode(form, u"web"_s);
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), u"web.example"_s);
    QCOMPARE(inventory.db.execute(u"UPDATE servers SET Nickname = 'beta' WHERE id = 2"_s), QString());
    QTRY_COMPARE(treeTexts(form), (QStringList{root, u"beta"_s, u"web"_s}));
    QTest::qWait(1000);
    const qint64 elapsed = flooded.elapsed();
    const int seen = rebuilds;
    QVERIFY2(seen >= 2 && seen <= elapsed / 250 + 2,
             qPrintable(u"%1 rebuilds in %2 ms of %3 notices"_s.arg(seen).arg(elapsed).arg(int(sent))));
}

void TestTeamInventory::theShownServerFollowsAColleaguesChangeUntilTheUserTypes_data()
{
    QTest::addColumn<QString>("change");    // the colleague's, on web
    QTest::addColumn<QString>("typed");     // into the comment first; empty: nothing
    QTest::addColumn<QStringList>("shown"); // nickname, domain, comment, then the grid's rows
    QTest::addColumn<bool>("detailsShown");

    QTest::newRow("A new domain is shown")
        << u"UPDATE servers SET PrimaryDomain = 'theirs.example' WHERE id = 1"_s << QString()
        << QStringList{u"web"_s, u"theirs.example"_s, QString(), u"||"_s} << true;
    QTest::newRow("A new service is shown")
        << u"INSERT INTO services (Name, Port, Server) VALUES ('http', '80', 1)"_s << QString()
        << QStringList{u"web"_s, u"web.example"_s, QString(), u"http|80|"_s} << true;
    QTest::newRow("A new name is shown")
        << u"UPDATE servers SET Nickname = 'www' WHERE id = 1"_s << QString()
        << QStringList{u"www"_s, u"web.example"_s, QString(), u"||"_s} << true;
    QTest::newRow("A server removed is no longer shown")
        << u"DELETE FROM servers WHERE id = 1"_s << QString() << QStringList() << false;
    QTest::newRow("What the user typed stays, and nothing else changes under it")
        << u"UPDATE servers SET PrimaryDomain = 'theirs.example' WHERE id = 1"_s << u"mine"_s
        << QStringList{u"web"_s, u"web.example"_s, u"mine"_s, u"||"_s} << true;
}

void TestTeamInventory::theShownServerFollowsAColleaguesChangeUntilTheUserTypes()
{
    QFETCH(QString, change);
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QFETCH(bool, detailsShown);

    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();
    clickTreeNode(form, u"web"_s);
    if (!typed.isEmpty())
        typeOver(child<QPlainTextEdit>(form, "etComment"), typed);

    // With a change of another server, whose arrival the tree shows.
    QCOMPARE(inventory.db.execute(change + u"; UPDATE servers SET Nickname = 'beta' WHERE id = 2"_s),
             QString());
    QTRY_VERIFY(treeTexts(form).contains(u"beta"_s));
    const auto details = [form] {
        return QStringList{child<QLineEdit>(form, "etNickname")->text(),
                           child<QLineEdit>(form, "etDomain")->text(),
                           child<QPlainTextEdit>(form, "etComment")->toPlainText()} +
               gridRows(form);
    };
    QCOMPARE(child<QGroupBox>(form, "grpDetails")->isVisible(), detailsShown);
    if (!detailsShown)
        return;
    QCOMPARE(details(), shown);

    // A save of what is shown: refused where it was typed over a colleague's change, stored where
    // the details followed it.
    typeOver(child<QLineEdit>(form, "etOS"), u"Debian 12"_s);
    const QStringList boxes = describe(boxesShownBy([form] { clickButton(form, "btnSaveChanges"); }));
    QCOMPARE(boxes.size(), typed.isEmpty() ? 0 : 1);
    QCOMPARE(inventory.db.rows(u"SELECT count(*) FROM servers WHERE OperatingSystem = 'Debian 12'"_s),
             QStringList{typed.isEmpty() ? u"1"_s : u"0"_s});
}

void TestTeamInventory::theLauncherOnATeamServiceThatIsMissingEndsAfterTheBox()
{
    // The box is answered through X (xdotool), as a person answers it.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("Needs an X server: the CTest entry tst_teaminventory_program_on_x runs it under one.");
    // The real launcher with the real program beside it, as installed; a service file without the
    // team's service.
    const QTemporaryDir folder;
    const QString bin = folder.filePath(u"bin"_s);
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(QStringLiteral(RACKMERE_LAUNCHER), bin + u"/rackmere-launcher"_s));
    QVERIFY(QFile::link(QStringLiteral(RACKMERE_WINDOW), bin + u"/rackmere"_s));
    QFile services(folder.filePath(u"pg_service.conf"_s));
    QVERIFY(services.open(QIODevice::WriteOnly));
    services.write("[another]\nhost=127.0.0.1\n");
    services.close();

    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"PGSERVICEFILE"_s, services.fileName());
    environment.insert(u"XDG_DATA_HOME"_s, folder.filePath(u"data"_s));
    launcher.setProcessEnvironment(environment);
    launcher.start(bin + u"/rackmere-launcher"_s, {u"--team"_s});
    QVERIFY(launcher.waitForStarted());
    const auto cleanup = qScopeGuard([&launcher] {
        launcher.kill();
        launcher.waitForFinished();
    });
    // The launcher becomes the program: the box is its window.
    QStringList windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = windowsOf(launcher.processId())).isEmpty(), 30000);
    QCOMPARE(xdotool({u"getwindowname"_s, windows.first()}), u"rackmere"_s);
    xdotool({u"windowfocus"_s, u"--sync"_s, windows.first()});
    xdotool({u"key"_s, u"--clearmodifiers"_s, u"Return"_s});
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    // No window of an empty inventory came between.
    QVERIFY(!QFileInfo::exists(folder.filePath(u"data"_s)));
}

void TestTeamInventory::keysTypedWhileAStatementWaitsReachTheWindowOnlyOnceItIsAnswered()
{
    // Typed through X (xdotool), as a person types: keys the test sends itself would not wait.
    if (QGuiApplication::platformName() != u"xcb"_s)
        QSKIP("Needs an X server: the CTest entry tst_teaminventory_program_on_x runs it under one.");
    TeamInventory inventory;
    QVERIFY2(inventory.error.isEmpty(), qPrintable(inventory.error));
    const std::unique_ptr<MainWindow> window = openOn(inventory.db.uri());
    QVERIFY(window);
    QWidget *form = window->form.get();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    clickTreeNode(form, u"web"_s);
    auto *comment = child<QPlainTextEdit>(form, "etComment");
    comment->setFocus(Qt::OtherFocusReason);
    typeOver(comment, u"mine"_s);

    // A colleague holds the server's row for a second; meanwhile the user types.
    QCOMPARE(inventory.db.execute(u"BEGIN; SELECT id FROM servers WHERE id = 1 FOR UPDATE"_s), QString());
    QString duringTheWait;
    QTimer::singleShot(200, form, [] { xdotool({u"type"_s, u"--delay"_s, u"0"_s, u"xyz"_s}); });
    QTimer::singleShot(700, form, [&] { duringTheWait = comment->toPlainText(); });
    QTimer::singleShot(1000, form, [&] { inventory.db.execute(u"ROLLBACK"_s); });
    // Saved by its key, so that the comment keeps the focus.
    QCOMPARE(describe(boxesShownBy([comment] { QTest::keyClick(comment, Qt::Key_S, Qt::ControlModifier); })),
             QStringList());
    QCOMPARE(duringTheWait, u"mine"_s);
    QCOMPARE(inventory.db.rows(u"SELECT Comment FROM servers WHERE id = 1"_s), QStringList{u"mine"_s});
    // Then they reach the field, in order, none lost.
    QTRY_COMPARE(comment->toPlainText(), u"minexyz"_s);
}

void TestTeamInventory::aPasswordLibpqMisreadsIsInNoBox_data()
{
    QTest::addColumn<QString>("uri");
    // The halves of each password, Sesame and 91d2, may show nowhere. Nothing listens on port 1.
    QTest::newRow("A raw percent sign, which libpq quotes")
        << u"postgresql://alice:Sesame%zz91d2@127.0.0.1:1/inventory"_s;
    QTest::newRow("An encoded NUL, which libpq quotes")
        << u"postgresql://alice:Sesame%0091d2@127.0.0.1:1/inventory"_s;
    QTest::newRow("An unclosed bracket, for which libpq quotes the whole URI")
        << u"postgresql://alice:Sesame91d2@[::1/inventory"_s;
    QTest::newRow("A raw slash, whose first part libpq reads as the port")
        << u"postgresql://alice:Sesame/91d2@127.0.0.1:1/inventory"_s;
    QTest::newRow("A raw ampersand in the password parameter, whose rest libpq quotes")
        << u"postgresql://127.0.0.1:1/inventory?password=Sesame&91d2"_s;
}

void TestTeamInventory::aPasswordLibpqMisreadsIsInNoBox()
{
    QFETCH(QString, uri);
    std::unique_ptr<MainWindow> window;
    QList<SeenBox> boxes = boxesShownBy([&] { window = openOn(uri); });
    QVERIFY(window);
    // And once more at the next action, which connects again.
    boxes += boxesShownBy([&window] { QTest::keyClick(window->form.get(), Qt::Key_F, Qt::ControlModifier); });
    QCOMPARE(boxes.size(), 2);
    for (const SeenBox &box : boxes) {
        const QString shown = box.title + u'\n' + box.text;
        QVERIFY2(!shown.contains(u"Sesame"_s) && !shown.contains(u"91d2"_s), qPrintable(shown));
        QVERIFY2(shown.contains(u"***"_s), qPrintable(shown));
    }
}

QTEST_MAIN(TestTeamInventory)
#include "tst_teaminventory.moc"
