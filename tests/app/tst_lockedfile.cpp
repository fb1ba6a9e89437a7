#include "Boxes.h"
#include "MainWindow.h"
#include "OtherProgram.h"
#include "TempInventory.h"

#include "widgets/UpdateTreeEvent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

// Another program holds the database file: every action that meets its lock ends at once in
// an error box, changes nothing, and works once the other program lets go, in the same window.
class TestLockedFile : public QObject
{
    Q_OBJECT

private slots:
    void actionWhileAnotherProgramHoldsTheFile_data();
    void actionWhileAnotherProgramHoldsTheFile();
};

namespace {

// The file's bytes as another process reads them. Opening and closing the file in this
// process would drop the POSIX locks our own SQLite connection holds on it.
QByteArray bytesReadElsewhere(const QString &path)
{
    QProcess cat;
    cat.start(QStringLiteral("cat"), {path});
    if (!cat.waitForFinished(10000))
        return QByteArrayLiteral("(cat did not finish)");
    return cat.readAllStandardOutput();
}

// When the other program takes the file. From its first read on our connection keeps a
// shared lock, so from then on the other program can only hold the file for writing.
enum class Hold
{
    FromBeforeTheStart,
    ForWritingWhileShown
};
enum class Action
{
    Rebuild,
    Click,
    Save,
    Add,
    Remove,
    Export
};

QStringList describe(const QList<SeenBox> &boxes)
{
    QStringList lines;
    for (const SeenBox &box : boxes)
        lines << box.title + QStringLiteral(": ") + box.text;
    return lines;
}

const QString listName = QStringLiteral("Serverlist.txt");

} // namespace

void TestLockedFile::actionWhileAnotherProgramHoldsTheFile_data()
{
    QTest::addColumn<int>("hold");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("heldBoxes");     // the boxes the action shows while the file is held
    QTest::addColumn<QStringList>("releasedBoxes"); // the boxes the same action shows after the release
    QTest::addColumn<QStringList>("tree");          // the tree after the release
    QTest::addColumn<QStringList>("stored");        // the servers stored in the end, with their services

    const QString locked = errorBoxTitle() + QStringLiteral(": [Rackmere DB] database is locked.");
    const QString confirm =
        QStringLiteral("Confirmation: Do you really intend to delete the server named \"alpha\" "
                       "from your database?");
    const QString complete =
        QStringLiteral("Complete!: A list of your servers has been exported as Serverlist.txt.\n"
                       "The file will be opened in your default text editor for your "
                       "convenience.");
    const QString root = QStringLiteral("My Servers");
    const QString alpha = QStringLiteral("alpha");
    const QString beta = QStringLiteral("beta");
    const QStringList unchanged{QStringLiteral("alpha|Debian 12|ssh"), QStringLiteral("beta||<NULL>")};

    QTest::newRow("a start with the file held shows the lock and opens the window; a rebuild then works")
        << int(Hold::FromBeforeTheStart) << int(Action::Rebuild) << QStringList{locked} << QStringList{}
        << QStringList{root, alpha, beta} << unchanged;
    QTest::newRow("an export with the file held since the start shows the lock, then works")
        << int(Hold::FromBeforeTheStart) << int(Action::Export) << QStringList{locked}
        << QStringList{complete} << QStringList{} << unchanged;
    QTest::newRow("an add with the file held since the start shows the lock, then works")
        << int(Hold::FromBeforeTheStart) << int(Action::Add) << QStringList{locked} << QStringList{}
        << QStringList{root, alpha, beta, QStringLiteral("gamma")}
        << QStringList{unchanged[0], unchanged[1], QStringLiteral("gamma||<NULL>")};
    QTest::newRow("a save while another program writes shows the lock, then works")
        << int(Hold::ForWritingWhileShown) << int(Action::Save) << QStringList{locked} << QStringList{}
        << QStringList{root, alpha, beta}
        << QStringList{QStringLiteral("alpha|Debian 12 (upgraded)|ssh"), unchanged[1]};
    QTest::newRow("a remove while another program writes shows the lock after the question, then works")
        << int(Hold::ForWritingWhileShown) << int(Action::Remove) << QStringList{confirm, locked}
        << QStringList{confirm} << QStringList{root, beta} << QStringList{unchanged[1]};
    QTest::newRow("an add while another program writes shows the lock, then works")
        << int(Hold::ForWritingWhileShown) << int(Action::Add) << QStringList{locked} << QStringList{}
        << QStringList{root, alpha, beta, QStringLiteral("gamma")}
        << QStringList{unchanged[0], unchanged[1], QStringLiteral("gamma||<NULL>")};
    // Reads go on: the window holds its shared lock, which a writer does not take away.
    QTest::newRow("a click while another program writes shows the server")
        << int(Hold::ForWritingWhileShown) << int(Action::Click) << QStringList{} << QStringList{}
        << QStringList{root, alpha, beta} << unchanged;
    QTest::newRow("an export while another program writes works")
        << int(Hold::ForWritingWhileShown) << int(Action::Export) << QStringList{complete}
        << QStringList{complete} << QStringList{root, alpha, beta} << unchanged;
}

void TestLockedFile::actionWhileAnotherProgramHoldsTheFile()
{
    QFETCH(int, hold);
    QFETCH(int, action);
    QFETCH(QStringList, heldBoxes);
    QFETCH(QStringList, releasedBoxes);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, stored);

    TempInventory inventory;
    const qint64 alphaId =
        inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"),
                            QStringLiteral("192.0.2.1"), QString(), QStringLiteral("Debian 12"));
    inventory.addService(alphaId, QStringLiteral("ssh"), QStringLiteral("22"));
    inventory.addServer(QStringLiteral("beta"));
    const QByteArray before = bytesReadElsewhere(inventory.dbPath());
    QVERIFY(!before.isEmpty());

    OtherProgram other(inventory.dbPath());
    QVERIFY2(other.started(), "the sqlite3 shell is needed as the other program");

    std::unique_ptr<MainWindow> window;
    if (Hold(hold) == Hold::FromBeforeTheStart) {
        QCOMPARE(other.run("BEGIN EXCLUSIVE;"), QString());
        QElapsedTimer clock;
        clock.start();
        const QList<SeenBox> startBoxes = boxesShownBy([&]() { window = openMainWindow(); });
        QVERIFY2(clock.elapsed() < 3000, "the start waited for the lock");
        QVERIFY(window);
        QCOMPARE(describe(startBoxes),
                 QStringList{errorBoxTitle() + QStringLiteral(": [Rackmere DB] database is locked.")});
        QCOMPARE(startBoxes.first().icon, QMessageBox::Critical);
        // An error in the creation handler is shown and the start goes on.
        QVERIFY(!window->form->startupRefused());
        QCOMPARE(treeTexts(window->form.get()), QStringList{});
    } else {
        QCOMPARE(describe(boxesShownBy([&]() { window = openMainWindow(); })), QStringList{});
        QVERIFY(window);
        QCOMPARE(
            describe(boxesShownBy([&]() { clickTreeNode(window->form.get(), QStringLiteral("alpha")); })),
            QStringList{});
        QVERIFY(other.run("BEGIN EXCLUSIVE;").contains(QLatin1String("database is locked")));
        QCOMPARE(other.run("BEGIN IMMEDIATE;"), QString());
        if (Action(action) == Action::Save) {
            auto *os = child<QLineEdit>(window->form.get(), "etOS");
            QTest::keyClick(os, Qt::Key_End);
            QTest::keyClicks(os, QStringLiteral(" (upgraded)"));
            QVERIFY(child<QPushButton>(window->form.get(), "btnSaveChanges")->isEnabled());
        }
    }
    TRackmereForm *form = window->form.get();
    RecordingShell &shell = window->shell;

    bool dialogStayedOpen = false;
    const auto act = [&]() -> QList<SeenBox> {
        switch (Action(action)) {
        case Action::Rebuild:
            return boxesShownBy([form]() {
                QCoreApplication::postEvent(form, new UpdateTreeEvent(UpdateTreeEvent::requestText()));
            });
        case Action::Click:
            // Never on the selected node, where a click starts editing its label.
            return boxesShownBy([form]() {
                clickTreeNode(form, QStringLiteral("beta"));
                clickTreeNode(form, QStringLiteral("alpha"));
            });
        case Action::Save:
            return boxesShownBy([form]() { clickButton(form, "btnSaveChanges"); });
        case Action::Remove:
            return boxesShownBy([form]() { clickButton(form, "btnRemoveConn"); },
                                {QMessageBox::Yes, QMessageBox::Ok});
        case Action::Export:
            return boxesShownBy([form]() { clickButton(form, "btnExportList"); });
        case Action::Add:
            return boxesShownBy([form, &dialogStayedOpen]() {
                BoxWatch dialog(
                    [&dialogStayedOpen](QWidget *d) {
                        QTest::keyClicks(child<QLineEdit>(d, "etNickname"), QStringLiteral("gamma"));
                        clickButton(d, "btnAddServer");
                        dialogStayedOpen = d->isVisible();
                        if (dialogStayedOpen)
                            d->close();
                    },
                    1);
                clickButton(form, "btnAddConn");
            });
        }
        return {};
    };

    // While the other program holds the file.
    QElapsedTimer clock;
    clock.start();
    const QList<SeenBox> held = act();
    QVERIFY2(clock.elapsed() < 3000, "the action waited for the lock");
    QCOMPARE(describe(held), heldBoxes);
    for (const SeenBox &box : held) {
        if (box.title == errorBoxTitle())
            QCOMPARE(box.icon, QMessageBox::Critical);
    }
    QVERIFY(form->isVisible());
    if (Action(action) == Action::Add)
        QVERIFY2(dialogStayedOpen, "the add dialog stays open with what was typed");
    QVERIFY(bytesReadElsewhere(inventory.dbPath()) == before);
    QCOMPARE(QFile::exists(inventory.path(listName)),
             !heldBoxes.filter(QStringLiteral("Complete!")).isEmpty());

    // The other program lets go; the same action in the same window now works. It rolls back:
    // a commit needs the file exclusively, which our shared lock never allows while we run.
    QCOMPARE(other.run("ROLLBACK;"), QString());
    QCOMPARE(describe(act()), releasedBoxes);
    QVERIFY(form->isVisible());
    if (Action(action) == Action::Add)
        QVERIFY2(!dialogStayedOpen, "the add dialog closes once the server is added");
    QCOMPARE(treeTexts(form), tree);
    QCOMPARE(QFile::exists(inventory.path(listName)), Action(action) == Action::Export);
    QCOMPARE(shell.documents.isEmpty(), Action(action) != Action::Export);
    if (Action(action) == Action::Click)
        QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));
    QCOMPARE(inventory.rows(QStringLiteral("SELECT s.Nickname, s.OperatingSystem, group_concat(v.Name) "
                                           "FROM servers s LEFT JOIN services v ON v.Server = s.id "
                                           "GROUP BY s.id ORDER BY s.Nickname")),
             stored);
}

QTEST_MAIN(TestLockedFile)
#include "tst_lockedfile.moc"
