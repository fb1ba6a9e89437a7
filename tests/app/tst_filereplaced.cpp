// Another program deletes, moves or copies a file over the inventory while the window is open,
// as sync tools do: the next save, add or remove writes nothing and says so, and the file now
// at the path stays exactly as that program left it. The same when it takes away the journal
// that undoes a save cut short; a program that only touches the files changes nothing.

#include "Boxes.h"
#include "MainWindow.h"
#include "OtherProgram.h"
#include "TempInventory.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace testsupport;

class TestFileReplaced : public QObject
{
    Q_OBJECT

private slots:
    void writeAfterAnotherProgramChangedTheFile_data();
    void writeAfterAnotherProgramChangedTheFile();
    void everyWriteWorksWhileNobodyElseTouchesTheFile();
    void writeAfterAnotherProgramOnlyTouchedTheFiles_data();
    void writeAfterAnotherProgramOnlyTouchedTheFiles();
    void writeAfterAnotherProgramTookTheJournal_data();
    void writeAfterAnotherProgramTookTheJournal();
};

namespace {

enum class Change
{
    Removed,
    MovedOver,
    CopiedOver
};
enum class Action
{
    Save,
    Add,
    Remove
};

const QString Deleted =
    QStringLiteral("Rackmere.db was deleted or moved away by another program. Nothing was "
                   "saved; restart Rackmere once the file is back.");
const QString Replaced = QStringLiteral("Rackmere.db was replaced or changed by another program. Nothing was "
                                        "saved; restart Rackmere to load the file as it is now.");
const QString JournalGone =
    QStringLiteral("Rackmere.db-journal, which Rackmere keeps beside Rackmere.db to undo a save that is cut "
                   "short, was deleted or moved away by another program. Nothing was saved; restart Rackmere "
                   "to save again.");
const QString JournalReplaced = QStringLiteral(
    "Rackmere.db-journal, which Rackmere keeps beside Rackmere.db to undo a save that is cut "
    "short, was replaced by another program. Nothing was saved; restart Rackmere to save again.");
const QString JournalPutThere =
    QStringLiteral("Another program put a file Rackmere.db-journal beside Rackmere.db, where Rackmere keeps "
                   "what undoes a save that is cut short. Nothing was saved; move that file away, then save "
                   "again.");
const QString Confirm = QStringLiteral("Confirmation: Do you really intend to delete the server named "
                                       "\"alpha\" from your database?");

// Runs a command as another program would; its exit status, -1 when it did not finish.
int runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Compared by another process: opening and closing the inventory in this one would drop the
// locks the window's connection holds on it.
bool sameBytes(const QString &a, const QString &b)
{
    return runCommand(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

QString readAll(const char *path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The first bytes of a rollback journal, where its magic number stands while it holds pages to
// roll back; empty when there is none. The journal is not the database: reading it here leaves
// the window's locks alone.
QByteArray journalHeader(const QString &journal)
{
    QFile file(journal);
    return file.open(QIODevice::ReadOnly) ? file.read(28) : QByteArray();
}

QStringList describe(const QList<SeenBox> &boxes)
{
    QStringList lines;
    for (const SeenBox &box : boxes)
        lines << box.title + QStringLiteral(": ") + box.text;
    return lines;
}

// Saves the server shown after a change to its comment; the boxes the save showed.
QList<SeenBox> saveWithNewComment(TRackmereForm *form, const QString &comment)
{
    typeOver(child<QPlainTextEdit>(form, "etComment"), comment);
    return boxesShownBy([form]() { clickButton(form, "btnSaveChanges"); });
}

// Adds a server through the dialog; the boxes shown over it. The dialog is closed when it stays.
QList<SeenBox> addThroughTheDialog(TRackmereForm *form, const QString &nickname, bool *dialogStayed = nullptr)
{
    return boxesShownBy([form, nickname, dialogStayed]() {
        BoxWatch dialog(
            [nickname, dialogStayed](QWidget *d) {
                QTest::keyClicks(child<QLineEdit>(d, "etNickname"), nickname);
                clickButton(d, "btnAddServer");
                if (dialogStayed)
                    *dialogStayed = d->isVisible();
                if (d->isVisible())
                    d->close();
            },
            1);
        clickButton(form, "btnAddConn");
    });
}

QList<SeenBox> removeSelected(TRackmereForm *form)
{
    return boxesShownBy([form]() { clickButton(form, "btnRemoveConn"); },
                        {QMessageBox::Yes, QMessageBox::Ok});
}

} // namespace

void TestFileReplaced::writeAfterAnotherProgramChangedTheFile_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("boxes");

    const QString error = errorBoxTitle() + QStringLiteral(": ");
    const struct
    {
        Change change;
        const char *what;
        QString message;
    } changes[] = {
        {Change::Removed, "a deleted file", Deleted},
        {Change::MovedOver, "another inventory moved over the file", Replaced},
        {Change::CopiedOver, "another inventory copied into the file", Replaced},
    };
    for (const auto &c : changes) {
        QTest::addRow("a save after %s writes nothing and says so", c.what)
            << int(c.change) << int(Action::Save) << QStringList{error + c.message};
        QTest::addRow("an add after %s writes nothing and says so", c.what)
            << int(c.change) << int(Action::Add) << QStringList{error + c.message};
        QTest::addRow("a confirmed remove after %s writes nothing and says so", c.what)
            << int(c.change) << int(Action::Remove) << QStringList{Confirm, error + c.message};
    }
}

void TestFileReplaced::writeAfterAnotherProgramChangedTheFile()
{
    QFETCH(int, change);
    QFETCH(int, action);
    QFETCH(QStringList, boxes);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    inventory.addServer(QStringLiteral("beta"));

    // The other inventory: valid, with other rows, and larger, so that its copy differs from
    // ours in size even within one tick of the file system's clock.
    const QString other = inventory.path(QStringLiteral("Other.db"));
    const QString expected = inventory.path(QStringLiteral("Expected.db"));
    // An argument that starts with the schema's "--" would read as an option: BEGIN goes first.
    const OtherProgram::Outcome made = OtherProgram::runOnce(
        other,
        QStringLiteral("BEGIN;\n") + readAll(RACKMERE_SCHEMA_SQL) +
            QStringLiteral("INSERT INTO servers (Nickname, Comment) VALUES ('zeta', hex(zeroblob(20000)));\n"
                           "COMMIT;"));
    QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.output));
    QVERIFY(QFile::copy(other, expected));

    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));
    // The program has written the file once, so it knows the state it left it in.
    QCOMPARE(describe(saveWithNewComment(form, QStringLiteral("first save"))), QStringList{});

    const QString path = inventory.dbPath();
    switch (Change(change)) {
    case Change::Removed:
        QCOMPARE(runCommand(QStringLiteral("rm"), {path}), 0);
        break;
    case Change::MovedOver:
        QCOMPARE(runCommand(QStringLiteral("mv"), {other, path}), 0);
        break;
    case Change::CopiedOver:
        QCOMPARE(runCommand(QStringLiteral("cp"), {other, path}), 0);
        break;
    }

    bool dialogStayed = false;
    QList<SeenBox> shown;
    switch (Action(action)) {
    case Action::Save:
        shown = saveWithNewComment(form, QStringLiteral("second save"));
        break;
    case Action::Add:
        shown = addThroughTheDialog(form, QStringLiteral("gamma"), &dialogStayed);
        QVERIFY2(dialogStayed, "the add dialog stays open with what was typed");
        break;
    case Action::Remove:
        shown = removeSelected(form);
        break;
    }
    QCOMPARE(describe(shown), boxes);
    QCOMPARE(shown.last().icon, QMessageBox::Critical);

    // While the window keeps its exclusive lock SQLite keeps the journal at the path, its header
    // zeroed after each commit; a header that is not zero would be rolled into the file now there.
    const QString journal = path + QStringLiteral("-journal");
    QVERIFY2(journalHeader(journal).count('\0') == journalHeader(journal).size(),
             "a journal with pages to roll back is left at the path");
    if (Change(change) != Change::Removed)
        QVERIFY2(sameBytes(path, expected), "the file at the path was written");

    // The window goes: our connection's lock would keep the check out of a copied-into file.
    window.reset();
    QVERIFY2(!QFileInfo::exists(journal), "a journal is left at the path");
    if (Change(change) == Change::Removed) {
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    const OtherProgram::Outcome checked =
        OtherProgram::runOnce(path, QStringLiteral("PRAGMA integrity_check;"));
    QVERIFY(checked.finished);
    QCOMPARE(checked.output.trimmed(), QStringLiteral("ok"));
    QVERIFY2(sameBytes(path, expected), "the file at the path was written");
}

void TestFileReplaced::everyWriteWorksWhileNobodyElseTouchesTheFile()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    inventory.addServer(QStringLiteral("beta"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));

    // Each write, also the add dialog's through its own connection, is the program's own: the
    // next one goes ahead.
    QCOMPARE(describe(saveWithNewComment(form, QStringLiteral("first save"))), QStringList{});
    bool dialogStayed = true;
    QCOMPARE(describe(addThroughTheDialog(form, QStringLiteral("gamma"), &dialogStayed)), QStringList{});
    QVERIFY(!dialogStayed);
    clickTreeNode(form, QStringLiteral("alpha"));
    QCOMPARE(describe(saveWithNewComment(form, QStringLiteral("second save"))), QStringList{});
    QCOMPARE(describe(removeSelected(form)), QStringList{Confirm});

    QCOMPARE(treeTexts(form),
             (QStringList{QStringLiteral("My Servers"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    window.reset();
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname, Comment FROM servers ORDER BY id")),
             (QStringList{QStringLiteral("beta|"), QStringLiteral("gamma|")}));
}

namespace {

// Runs the action on the window: the boxes it showed.
QList<SeenBox> runAction(TRackmereForm *form, Action action, bool *dialogStayed)
{
    switch (action) {
    case Action::Save:
        return saveWithNewComment(form, QStringLiteral("second save"));
    case Action::Add:
        return addThroughTheDialog(form, QStringLiteral("gamma"), dialogStayed);
    case Action::Remove:
        break;
    }
    return removeSelected(form);
}

// What the inventory holds once the action went through, or when nothing was written.
QStringList rowsAfter(Action action, bool written)
{
    const QString beta = QStringLiteral("beta|");
    if (!written)
        return {QStringLiteral("alpha|first save"), beta};
    switch (action) {
    case Action::Save:
        return {QStringLiteral("alpha|second save"), beta};
    case Action::Add:
        return {QStringLiteral("alpha|first save"), beta, QStringLiteral("gamma|")};
    case Action::Remove:
        break;
    }
    return {beta};
}

// A journal whose header is zero, as a window that ended without closing leaves it: nothing
// to roll back.
void writeZeroJournal(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(512, '\0')), 512);
}

} // namespace

void TestFileReplaced::writeAfterAnotherProgramOnlyTouchedTheFiles_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("touchArguments");
    QTest::addColumn<QStringList>("boxes");

    const QStringList now{QStringLiteral("Rackmere.db")};
    const QStringList past{QStringLiteral("-d"), QStringLiteral("2001-02-03 04:05"),
                           QStringLiteral("Rackmere.db"), QStringLiteral("Rackmere.db-journal")};
    QTest::newRow("a save after touch writes without a box") << int(Action::Save) << now << QStringList{};
    QTest::newRow("an add after touch writes without a box") << int(Action::Add) << now << QStringList{};
    QTest::newRow("a confirmed remove after touch writes without a box")
        << int(Action::Remove) << now << QStringList{Confirm};
    QTest::newRow("a save after both files were dated back writes without a box")
        << int(Action::Save) << past << QStringList{};
}

void TestFileReplaced::writeAfterAnotherProgramOnlyTouchedTheFiles()
{
    QFETCH(int, action);
    QFETCH(QStringList, touchArguments);
    QFETCH(QStringList, boxes);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    inventory.addServer(QStringLiteral("beta"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));
    QCOMPARE(describe(saveWithNewComment(form, QStringLiteral("first save"))), QStringList{});

    const QDateTime modifiedBefore =
        QFileInfo(inventory.dbPath()).fileTime(QFileDevice::FileModificationTime);
    QCOMPARE(runCommand(QStringLiteral("touch"), touchArguments), 0);
    QVERIFY2(QFileInfo(inventory.dbPath()).fileTime(QFileDevice::FileModificationTime) != modifiedBefore,
             "the file's time did not change");

    bool dialogStayed = true;
    QCOMPARE(describe(runAction(form, Action(action), &dialogStayed)), boxes);
    if (Action(action) == Action::Add)
        QVERIFY(!dialogStayed);
    window.reset();
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname, Comment FROM servers ORDER BY id")),
             rowsAfter(Action(action), true));
}

void TestFileReplaced::writeAfterAnotherProgramTookTheJournal_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("boxes");

    const QString error = errorBoxTitle() + QStringLiteral(": ");
    QTest::newRow("a save after the journal was deleted writes nothing and says so")
        << QStringLiteral("deleted") << int(Action::Save) << QStringList{error + JournalGone};
    QTest::newRow("an add after the journal was deleted writes nothing and says so")
        << QStringLiteral("deleted") << int(Action::Add) << QStringList{error + JournalGone};
    QTest::newRow("a confirmed remove after the journal was deleted writes nothing and says so")
        << QStringLiteral("deleted") << int(Action::Remove) << QStringList{Confirm, error + JournalGone};
    QTest::newRow("a save after another file was moved over the journal writes nothing and says so")
        << QStringLiteral("replaced") << int(Action::Save) << QStringList{error + JournalReplaced};
    QTest::newRow("a save after another program put a journal beside the file writes nothing and says so")
        << QStringLiteral("put there") << int(Action::Save) << QStringList{error + JournalPutThere};
    QTest::newRow("a journal left by a window that ended without closing does not stop a save")
        << QStringLiteral("left by a crash") << int(Action::Save) << QStringList{};
    QTest::newRow("a journal deleted before the first write does not stop a save")
        << QStringLiteral("deleted before the first write") << int(Action::Save) << QStringList{};
}

void TestFileReplaced::writeAfterAnotherProgramTookTheJournal()
{
    QFETCH(QString, change);
    QFETCH(int, action);
    QFETCH(QStringList, boxes);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    inventory.addServer(QStringLiteral("beta"));
    inventory.exec(QStringLiteral("UPDATE servers SET Comment = 'first save' WHERE Nickname = 'alpha'"));
    const QString path = inventory.dbPath();
    const QString journal = path + QStringLiteral("-journal");
    const bool beforeTheFirstWrite = change.endsWith(QLatin1String("first write"));
    if (change == QLatin1String("left by a crash") || beforeTheFirstWrite)
        writeZeroJournal(journal);

    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm *form = window->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));
    // From its first write on, SQLite keeps the journal open beside the file.
    if (change == QLatin1String("deleted") || change == QLatin1String("replaced")) {
        QCOMPARE(describe(saveWithNewComment(form, QStringLiteral("first save"))), QStringList{});
        QVERIFY(QFileInfo::exists(journal));
    }
    const QString before = inventory.path(QStringLiteral("Before.db"));
    QCOMPARE(runCommand(QStringLiteral("cp"), {path, before}), 0);

    if (change.startsWith(QLatin1String("deleted"))) {
        QCOMPARE(runCommand(QStringLiteral("rm"), {journal}), 0);
    } else if (change == QLatin1String("replaced")) {
        const QString copy = inventory.path(QStringLiteral("Copy-journal"));
        QCOMPARE(runCommand(QStringLiteral("cp"), {journal, copy}), 0);
        QCOMPARE(runCommand(QStringLiteral("mv"), {copy, journal}), 0);
    } else if (change == QLatin1String("put there")) {
        writeZeroJournal(journal);
    }

    bool dialogStayed = false;
    const QList<SeenBox> shown = runAction(form, Action(action), &dialogStayed);
    QCOMPARE(describe(shown), boxes);
    const bool written = boxes.isEmpty() || boxes == QStringList{Confirm};
    if (!written) {
        QCOMPARE(shown.last().icon, QMessageBox::Critical);
        if (Action(action) == Action::Add)
            QVERIFY2(dialogStayed, "the add dialog stays open with what was typed");
        QVERIFY2(sameBytes(path, before), "the file was written");
    }

    window.reset();
    const OtherProgram::Outcome checked =
        OtherProgram::runOnce(path, QStringLiteral("PRAGMA integrity_check;"));
    QVERIFY(checked.finished);
    QCOMPARE(checked.output.trimmed(), QStringLiteral("ok"));
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname, Comment FROM servers ORDER BY id")),
             rowsAfter(Action(action), written));
}

QTEST_MAIN(TestFileReplaced)
#include "tst_filereplaced.moc"
