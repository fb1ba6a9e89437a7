// The add dialog, opened the way a user opens it: a click on "add" in the main window, over a
// real inventory file in a temporary folder.

#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include <QClipboard>
#include <QDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <optional>

using namespace testsupport;

// Drives the add dialog through withAddDialog, which clicks the main window's button and runs a
// lambda while the dialog's own event loop is running. The lambda types, clicks and copies what it
// sees into locals of the test, such as a DialogState; the checks follow once withAddDialog has
// returned. This split is needed because a failing QCOMPARE or QVERIFY would only leave the lambda
// and not the test. Each test creates its TempInventory before the window, so the window is
// destroyed first, and tests of storing read the result back from the inventory.
class TestAddServer : public QObject
{
    Q_OBJECT

private slots:
    void controlIsLaidOut_data();
    void controlIsLaidOut();
    void dialogIsAFixedWindow();
    void tabOrderFollowsTheFields();
    void addButtonFollowsTheNickname_data();
    void addButtonFollowsTheNickname();
    void addStoresTheServerInItsSortedPlace_data();
    void addStoresTheServerInItsSortedPlace();
    void longValuesAreStoredWhole();
    void takenNicknameKeepsTheDialogOpen_data();
    void takenNicknameKeepsTheDialogOpen();
    void keysAndClosingStoreNothing_data();
    void keysAndClosingStoreNothing();
    void everyAddStartsEmpty();
    void databaseFailureKeepsTheDialogOpen_data();
    void databaseFailureKeepsTheDialogOpen();
};

namespace {

// The single-line edits in dialog order. The field lists here use the same order for their first
// five entries; the comment comes sixth and is handled apart because it is a QPlainTextEdit.
const char *const fieldNames[] = {"etNickname", "etDomain", "etIPv4", "etIPv6", "etOS"};

// What the dialog showed at one moment, read inside its own event loop so that the
// checks can run once it has gone.
struct DialogState
{
    // Six texts: the edits of fieldNames in their order, then the comment.
    QStringList fields;
    bool addEnabled = false;
    // False after a click on the add button means the dialog has closed, which is how the tests
    // tell an accepted server from a refused one.
    bool visible = false;
};

// Can also be called after the dialog has closed, as long as the widget exists; the tests do so
// inside the lambda to see whether a click closed it.
DialogState stateOf(QWidget *dialog)
{
    DialogState state;
    for (const char *name : fieldNames)
        state.fields << child<QLineEdit>(dialog, name)->text();
    state.fields << child<QPlainTextEdit>(dialog, "etComment")->toPlainText();
    state.addEnabled = child<QPushButton>(dialog, "btnAddServer")->isEnabled();
    state.visible = dialog->isVisible();
    return state;
}

// Types the six fields in the order of the dialog; line breaks of the comment are typed
// as Return keys.
void typeFields(QWidget *dialog, const QStringList &fields)
{
    // fields needs six entries, since at() does not allow an index past the end. Nothing is
    // cleared first, so the keys add to what an edit already holds.
    for (int i = 0; i < 5; ++i)
        QTest::keyClicks(child<QLineEdit>(dialog, fieldNames[i]), fields.at(i));
    auto *comment = child<QPlainTextEdit>(dialog, "etComment");
    const QStringList lines = fields.at(5).split(QLatin1Char('\n'));
    // A comment of "rack 3", a line break and "shelf 2" becomes the first text, Return, the second
    // text. Return goes before each line but the first, so no extra break is added at the end.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(comment, Qt::Key_Return);
        QTest::keyClicks(comment, lines.at(i));
    }
}

void clickAdd(QWidget *dialog)
{
    clickButton(dialog, "btnAddServer");
}

// Clicks "Add this server" and answers every box it shows with OK; returns them.
QList<SeenBox> clickAddAnswering(QWidget *dialog)
{
    // Has to exist before the click: a modal box keeps the click from returning until it is
    // answered.
    BoxWatch boxes;
    clickAdd(dialog);
    return boxes.boxes();
}

// Clicks "add" in the main window and runs action on the dialog inside its own event loop.
// A dialog the action left open is closed by its title-bar button afterwards, so a failed
// check never leaves the test waiting. Returns what the window looked like, if one opened.
std::optional<SeenBox> withAddDialog(QWidget *form, const std::function<void(QWidget *)> &action)
{
    // The watch is set up before the click, because the click returns only after the dialog has
    // closed. Its callback therefore does all the work on the dialog.
    BoxWatch dialog(
        [action](QWidget *d) {
            // Any other window that opens is not handed to action but is still closed and
            // returned, so a wrong window shows up in the SeenBox and does not hang the test.
            if (d->objectName() == QLatin1String("TAddServerForm"))
                action(d);
            if (d->isVisible())
                d->close();
        },
        1);
    clickButton(form, "btnAddConn");
    if (dialog.count() == 0)
        return std::nullopt;
    return dialog.boxes().first();
}

// One string for each server, with the columns joined by a vertical bar. Ordering by id puts the
// server added last at the end, which the tests rely on when they take first() or last().
QStringList servers(const TempInventory &inventory)
{
    return inventory.rows(QStringLiteral(
        "SELECT Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers ORDER BY id"));
}

QStringList someFields(const QString &nickname)
{
    return {nickname,
            QStringLiteral("example.org"),
            QStringLiteral("192.0.2.7"),
            QStringLiteral("2001:db8::7"),
            QStringLiteral("Debian 12"),
            QStringLiteral("rack 3\nshelf 2")};
}

} // namespace

// The rectangles are x, y, width and height in the parent's coordinates. The add button, for
// example, ends at 247 + 89 = 336 across and 310 + 25 = 335 down, inside the 344 by 343 that
// dialogIsAFixedWindow expects. The hint is empty for controls that are not a QLineEdit.
void TestAddServer::controlIsLaidOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("hint");

    QTest::newRow("the nickname edit asks for a unique name")
        << QStringLiteral("etNickname") << QRect(109, 12, 212, 21)
        << QStringLiteral("Enter an unique name for this server.");
    QTest::newRow("the domain edit asks for the primary domain")
        << QStringLiteral("etDomain") << QRect(109, 44, 164, 21)
        << QStringLiteral("This server's primary domain.");
    QTest::newRow("the IPv4 edit asks for an IPv4 address")
        << QStringLiteral("etIPv4") << QRect(109, 77, 124, 21) << QStringLiteral("Enter IPv4 here.");
    QTest::newRow("the IPv6 edit asks for an IPv6 address")
        << QStringLiteral("etIPv6") << QRect(109, 109, 124, 21) << QStringLiteral("Enter IPv6 here.");
    QTest::newRow("the system edit asks for the operating system")
        << QStringLiteral("etOS") << QRect(109, 141, 164, 21)
        << QStringLiteral("This server's operating system.");
    QTest::newRow("the comment edit fills the lower left")
        << QStringLiteral("etComment") << QRect(109, 173, 220, 124) << QString();
    QTest::newRow("the add button sits in the lower right")
        << QStringLiteral("btnAddServer") << QRect(247, 310, 89, 25) << QString();
}

void TestAddServer::controlIsLaidOut()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, hint);

    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    QRect seenPlace;
    QString seenHint;
    bool found = false;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        // Looked up directly, so that a missing control sets found to false and the test can
        // report its name after the dialog has closed.
        auto *control = d->findChild<QWidget *>(name);
        found = control != nullptr;
        if (!found)
            return;
        seenPlace = control->geometry();
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            seenHint = edit->placeholderText();
    });
    QVERIFY(dialog);
    QVERIFY2(found, qPrintable(name));
    QCOMPARE(seenPlace, place);
    QCOMPARE(seenHint, hint);
}

void TestAddServer::dialogIsAFixedWindow()
{
    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    QSize size, minimum, maximum;
    QString buttonText;
    bool isDialog = false, plainComment = false, bothScrollBars = false, modal = false;
    DialogState state;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        isDialog = qobject_cast<QDialog *>(d) != nullptr;
        modal = d->isModal();
        size = d->size();
        minimum = d->minimumSize();
        maximum = d->maximumSize();
        buttonText = child<QPushButton>(d, "btnAddServer")->text();
        auto *comment = child<QPlainTextEdit>(d, "etComment");
        plainComment = comment != nullptr;
        bothScrollBars = comment && comment->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn &&
                         comment->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
        state = stateOf(d);
    });
    QVERIFY(dialog);
    QCOMPARE(dialog->className, QStringLiteral("TAddServerForm"));
    QCOMPARE(dialog->title, QStringLiteral("Add A New Server"));
    QCOMPARE(dialog->parentName, QStringLiteral("TRackmereForm"));
    QVERIFY(isDialog);
    QVERIFY(modal);
    QCOMPARE(size, QSize(344, 343));
    // Not resizable: the smallest and largest sizes are the size itself.
    QCOMPARE(minimum, size);
    QCOMPARE(maximum, size);
    QVERIFY(plainComment);
    QVERIFY(bothScrollBars);
    QCOMPARE(buttonText, QStringLiteral("Add this server"));
    QVERIFY(!state.addEnabled);
}

// Walks the focus chain from the nickname edit and notes the name of each field it meets. The
// expected list serves twice: as the filter for what counts as a field, and as the result the walk
// has to give.
void TestAddServer::tabOrderFollowsTheFields()
{
    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    const QStringList expected = {QStringLiteral("etNickname"),  QStringLiteral("etDomain"),
                                  QStringLiteral("etIPv4"),      QStringLiteral("etIPv6"),
                                  QStringLiteral("etOS"),        QStringLiteral("etComment"),
                                  QStringLiteral("btnAddServer")};
    QStringList order;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        QWidget *w = child<QWidget>(d, "etNickname");
        // The chain is a ring, so the inner loop ends at a field or at the dialog itself. If the
        // dialog comes too early, its own name lands in order and the comparison fails. After the
        // seventh name the count ends the walk before it goes round again.
        for (qsizetype i = 0; i < expected.size() && w; ++i) {
            order << w->objectName();
            // Labels are in the chain too but take no focus; skip everything not a field.
            do
                w = w->nextInFocusChain();
            while (w != d && !expected.contains(w->objectName()));
        }
    });
    QVERIFY(dialog);
    QCOMPARE(order, expected);
}

// typed goes into the empty nickname edit, then as many backspaces as erased says. For " ab" with
// 2 erased a single space is left, which must disable the button just as an empty edit does.
void TestAddServer::addButtonFollowsTheNickname_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("erased");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("a nickname of spaces only leaves the button disabled")
        << QStringLiteral("   ") << 0 << false;
    QTest::newRow("a single letter enables the button") << QStringLiteral("x") << 0 << true;
    QTest::newRow("an exclamation mark, the first character above the space, is a nickname")
        << QStringLiteral("!") << 0 << true;
    QTest::newRow("a letter between spaces enables the button") << QStringLiteral("  x  ") << 0 << true;
    QTest::newRow("erasing part of the nickname keeps the button enabled")
        << QStringLiteral("ab") << 1 << true;
    QTest::newRow("erasing every letter disables the button again") << QStringLiteral("ab") << 2 << false;
    QTest::newRow("erasing down to spaces disables the button again") << QStringLiteral(" ab") << 2 << false;
}

void TestAddServer::addButtonFollowsTheNickname()
{
    QFETCH(QString, typed);
    QFETCH(int, erased);
    QFETCH(bool, enabled);

    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    // Starts as true, so the check for a disabled button also fails if the lambda never read it.
    bool before = true;
    DialogState after;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        before = child<QPushButton>(d, "btnAddServer")->isEnabled();
        auto *nickname = child<QLineEdit>(d, "etNickname");
        QTest::keyClicks(nickname, typed);
        for (int i = 0; i < erased; ++i)
            QTest::keyClick(nickname, Qt::Key_Backspace);
        after = stateOf(d);
    });
    QVERIFY(dialog);
    QVERIFY(!before);
    QCOMPARE(after.addEnabled, enabled);
}

// existing holds the nicknames already in the file, typed what goes into the edit, stored what the
// column must hold, and tree the texts of the tree from the root down. Trailing spaces are dropped
// on the way to the file, leading ones are kept.
void TestAddServer::addStoresTheServerInItsSortedPlace_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("tree");

    const QString root = QStringLiteral("My Servers");
    const QString alpha = QStringLiteral("alpha");
    QTest::newRow("the first server hides the notice and enables the export")
        << QStringList() << alpha << alpha << QStringList{root, alpha};
    QTest::newRow("a server sorts in between the existing ones")
        << QStringList{alpha, QStringLiteral("delta")} << QStringLiteral("beta") << QStringLiteral("beta")
        << QStringList{root, alpha, QStringLiteral("beta"), QStringLiteral("delta")};
    QTest::newRow("a nickname typed with trailing spaces is stored without them")
        << QStringList{alpha} << QStringLiteral("gamma  ") << QStringLiteral("gamma")
        << QStringList{root, alpha, QStringLiteral("gamma")};
    // A space (32) sorts before a letter, so the new entry comes ahead of alpha.
    QTest::newRow("a nickname with leading spaces is not the nickname without them")
        << QStringList{alpha} << QStringLiteral("  alpha") << QStringLiteral("  alpha")
        << QStringList{root, QStringLiteral("  alpha"), alpha};
    // The order is by character code: A is 65 and a is 97, so Alpha goes first.
    QTest::newRow("a nickname differing only in case is a different nickname")
        << QStringList{alpha} << QStringLiteral("Alpha") << QStringLiteral("Alpha")
        << QStringList{root, QStringLiteral("Alpha"), alpha};
}

void TestAddServer::addStoresTheServerInItsSortedPlace()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QStringList, tree);

    TempInventory inventory;
    for (const QString &nickname : existing)
        inventory.addServer(nickname, nickname + QStringLiteral(".example"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    auto *notice = child<QLabel>(&form, "lblNoServers");
    auto *exportButton = child<QPushButton>(&form, "btnExportList");
    auto *details = child<QGroupBox>(&form, "grpDetails");
    // The dialog has an edit of the same name and is a child of this form. Fetching the main
    // window's edit before the dialog opens keeps the name from being ambiguous.
    auto *shownNickname = child<QLineEdit>(&form, "etNickname");
    QCOMPARE(notice->isVisible(), existing.isEmpty());
    QCOMPARE(exportButton->isEnabled(), !existing.isEmpty());
    // With servers already there, one is on show while the new one is added.
    if (!existing.isEmpty()) {
        clickTreeNode(&form, existing.first());
        QVERIFY(details->isVisible());
        QCOMPARE(shownNickname->text(), existing.first());
    }

    DialogState after;
    QStringList boxes;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        typeFields(d, someFields(typed));
        boxes = clickExpectingNoBox(d, "btnAddServer");
        after = stateOf(d);
    });
    QVERIFY(dialog);
    QCOMPARE(boxes, QStringList());
    QVERIFY(!after.visible);

    // The tree may be rebuilt only once control is back in the event loop, so this comparison is
    // retried until it holds or times out.
    QTRY_COMPARE(treeTexts(&form), tree);
    QCOMPARE(servers(inventory).size(), existing.size() + 1);
    // The comment was typed with a plain line break and must be stored with a carriage return
    // before it.
    QCOMPARE(servers(inventory).last(),
             stored + QStringLiteral("|example.org|192.0.2.7|2001:db8::7|Debian 12|"
                                     "rack 3\r\nshelf 2"));
    QVERIFY(!notice->isVisible());
    QVERIFY(exportButton->isEnabled());
    // The rebuilt tree selects nothing, and the details group still shows what it showed.
    QCOMPARE(selectedTreeTexts(&form), QStringList());
    QCOMPARE(details->isVisible(), !existing.isEmpty());
    if (!existing.isEmpty())
        QCOMPARE(shownNickname->text(), existing.first());
}

void TestAddServer::longValuesAreStoredWhole()
{
    // Far beyond the 32,767 characters a single-line edit takes by default, pasted as a user
    // would; each ends in a mark, so a value cut anywhere shows.
    const auto longValue = [](const char *field) {
        const QString unit = QString::fromLatin1(field) + QLatin1Char('.');
        // For etOS the unit is 5 characters: 100000 / 5 + 1 = 20001 copies give 100005, cut to
        // 99997, and END brings the value to 100000. The extra copy makes up for the rounded-down
        // division: with the 11 characters of the etNickname unit, 9090 copies would give only
        // 99990. The field's name in the unit also shows a value that went to the wrong column.
        return unit.repeated(100000 / unit.size() + 1).left(99997) + QStringLiteral("END");
    };
    QStringList values;
    for (const char *field : fieldNames)
        values << longValue(field);

    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    QStringList boxes;
    auto dialog = withAddDialog(window->form.get(), [&](QWidget *d) {
        for (int i = 0; i < 5; ++i) {
            auto *edit = child<QLineEdit>(d, fieldNames[i]);
            QGuiApplication::clipboard()->setText(values[i]);
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
        boxes = clickExpectingNoBox(d, "btnAddServer");
    });
    QVERIFY(dialog);
    QCOMPARE(boxes, QStringList());

    const QStringList stored = servers(inventory);
    QCOMPARE(stored.size(), 1);
    // Works because none of the pasted values contains a vertical bar; the comment was left empty.
    const QStringList columns = stored.first().split(QLatin1Char('|'));
    for (int i = 0; i < 5; ++i) {
        // Compared inside QVERIFY2 so that a failure prints the stored length, not 100000
        // characters. value() gives an empty string for a missing column, which then counts as a
        // mismatch.
        QVERIFY2(columns.value(i) == values[i], qPrintable(QStringLiteral("%1 was stored with %2 characters")
                                                               .arg(QLatin1String(fieldNames[i]))
                                                               .arg(columns.value(i).size())));
    }
}

void TestAddServer::takenNicknameKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("the exact nickname of a server collides") << QStringLiteral("alpha");
    QTest::newRow("a nickname typed with trailing spaces collides with the same nickname")
        << QStringLiteral("alpha  ");
}

void TestAddServer::takenNicknameKeepsTheDialogOpen()
{
    QFETCH(QString, typed);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"));
    const QStringList before = servers(inventory);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    // Made after the window is open, so it counts only the rebuilds that come from here on.
    QSignalSpy rebuilds(child<QTreeView>(&form, "TreeView1")->model(), &QAbstractItemModel::modelReset);

    QList<SeenBox> notices;
    DialogState afterNotice;
    DialogState afterSecondTry;
    QStringList secondTryBoxes;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        typeFields(d, someFields(typed));
        notices = clickAddAnswering(d);
        afterNotice = stateOf(d);
        // The dialog is still usable: a free nickname is then added.
        QTest::keyClicks(child<QLineEdit>(d, "etNickname"), QStringLiteral("-2"));
        // The keys land at the end of what was typed, so "alpha  " becomes "alpha  -2". Its spaces
        // are now inside the nickname and are kept, as the expected tree shows.
        secondTryBoxes = clickExpectingNoBox(d, "btnAddServer");
        afterSecondTry = stateOf(d);
    });
    QVERIFY(dialog);
    QCOMPARE(notices.size(), 1);
    const SeenBox &notice = notices.first();
    QCOMPARE(notice.className, QStringLiteral("QMessageBox"));
    QCOMPARE(notice.title, QStringLiteral("Information"));
    QCOMPARE(notice.text, QStringLiteral("Server nicknames have to be unique (for now) - sorry!"));
    QCOMPARE(notice.icon, QMessageBox::Information);
    QCOMPARE(notice.buttons, QStringList{QStringLiteral("OK")});
    // No parent: centred on the screen's work area rather than over the dialog.
    QCOMPARE(notice.parentName, QString());
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2((notice.centre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2 on a work area centred at %3,%4")
                            .arg(notice.centre.x())
                            .arg(notice.centre.y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));

    QVERIFY(afterNotice.visible);
    // The edit keeps trailing spaces as typed; dropping them affects only what is compared and
    // stored.
    QCOMPARE(afterNotice.fields, someFields(typed));
    QVERIFY(afterNotice.addEnabled);
    QCOMPARE(secondTryBoxes, QStringList());
    QVERIFY(!afterSecondTry.visible);

    // The parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QTRY_COMPARE(treeTexts(&form), (QStringList{QStringLiteral("My Servers"), QStringLiteral("alpha"),
                                                typed + QStringLiteral("-2")}));
    // One reset for two clicks: the refused one must not rebuild the tree.
    QCOMPARE(rebuilds.size(), 1);
    const QStringList after = servers(inventory);
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.first(), before.first());
}

// A QDialog by default lets Return press a button and Escape reject the dialog; these rows require
// that neither happens here. target names the control that gets the key, and the closing row has
// none.
void TestAddServer::keysAndClosingStoreNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("staysOpen");

    // Key 0 stands for the title-bar close button.
    QTest::newRow("Return in the nickname edit adds nothing")
        << int(Qt::Key_Return) << QStringLiteral("etNickname") << true;
    QTest::newRow("keypad Enter in the system edit adds nothing")
        << int(Qt::Key_Enter) << QStringLiteral("etOS") << true;
    QTest::newRow("Return on the add button adds nothing")
        << int(Qt::Key_Return) << QStringLiteral("btnAddServer") << true;
    QTest::newRow("Escape in the nickname edit does not close the dialog")
        << int(Qt::Key_Escape) << QStringLiteral("etNickname") << true;
    QTest::newRow("Escape in the comment edit does not close the dialog")
        << int(Qt::Key_Escape) << QStringLiteral("etComment") << true;
    QTest::newRow("closing by the title-bar button stores nothing") << 0 << QString() << false;
}

void TestAddServer::keysAndClosingStoreNothing()
{
    QFETCH(int, key);
    QFETCH(QString, target);
    QFETCH(bool, staysOpen);

    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    QSignalSpy rebuilds(child<QTreeView>(&form, "TreeView1")->model(), &QAbstractItemModel::modelReset);

    const QStringList typed = someFields(QStringLiteral("alpha"));
    DialogState after;
    QStringList boxes;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        // All fields are filled, so the add button is enabled and a key that did trigger it would
        // store a server.
        typeFields(d, typed);
        if (key == 0) {
            d->close();
        } else {
            QWidget *control = d->findChild<QWidget *>(target);
            control->setFocus();
            BoxWatch unexpected;
            QTest::keyClick(control, Qt::Key(key));
            boxes = unexpected.titles();
        }
        after = stateOf(d);
    });
    QVERIFY(dialog);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(after.visible, staysOpen);
    if (staysOpen)
        QCOMPARE(after.fields, typed);

    // Whatever a reload request would do has had its chance to run.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(servers(inventory), QStringList());
    QCOMPARE(rebuilds.size(), 0);
    QCOMPARE(treeTexts(&form), QStringList{QStringLiteral("My Servers")});
}

void TestAddServer::everyAddStartsEmpty()
{
    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    // Once given up on, and once refused as a taken nickname: neither leaves a trace.
    auto first = withAddDialog(&form, [](QWidget *d) { typeFields(d, someFields(QStringLiteral("alpha"))); });
    QVERIFY(first);
    // Written straight to the inventory while the window is open, which makes the nickname of the
    // second dialog a taken one.
    inventory.addServer(QStringLiteral("beta"));
    auto second = withAddDialog(&form, [](QWidget *d) {
        typeFields(d, someFields(QStringLiteral("beta")));
        clickAddAnswering(d);
    });
    QVERIFY(second);

    DialogState fresh;
    auto third = withAddDialog(&form, [&](QWidget *d) { fresh = stateOf(d); });
    QVERIFY(third);
    QVERIFY(fresh.visible);
    QCOMPARE(fresh.fields, QStringList(6, QString()));
    QVERIFY(!fresh.addEnabled);
}

// breakage is SQL run on the inventory to make the add fail at a certain step, storedSql reads the
// nicknames left afterwards, and message is the full text of the error box.
void TestAddServer::databaseFailureKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("storedSql");
    QTest::addColumn<QString>("message");

    // The trigger stops only inserts, so the look-up of the nickname still works and the failure
    // comes from storing.
    QTest::newRow("an insert refused by the file shows the error and stores nothing")
        << QStringLiteral("CREATE TRIGGER no_add BEFORE INSERT ON servers BEGIN SELECT RAISE(ABORT, 'disk "
                          "says no'); END")
        << QStringLiteral("SELECT Nickname FROM servers") << QStringLiteral("[Rackmere DB] disk says no.");
    // With the table renamed, the first statement that names servers fails, before any insert. The
    // rows live on under the new name, so storedSql has to read old_servers.
    QTest::newRow("a nickname test that cannot run shows the error and stores nothing")
        << QStringLiteral("ALTER TABLE servers RENAME TO old_servers")
        << QStringLiteral("SELECT Nickname FROM old_servers")
        << QStringLiteral("[Rackmere DB] no such table: servers.");
}

void TestAddServer::databaseFailureKeepsTheDialogOpen()
{
    QFETCH(QString, breakage);
    QFETCH(QString, storedSql);
    QFETCH(QString, message);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    // Selected so that the end of the test can show the selection survived; a rebuilt tree selects
    // nothing.
    clickTreeNode(&form, QStringLiteral("alpha"));
    QCOMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("alpha")});
    // Done once the window is open and the tree is filled, so that only the add runs into the
    // broken inventory.
    inventory.exec(breakage);
    QSignalSpy rebuilds(child<QTreeView>(&form, "TreeView1")->model(), &QAbstractItemModel::modelReset);

    const QStringList typed = someFields(QStringLiteral("beta"));
    QList<SeenBox> errors;
    DialogState after;
    auto dialog = withAddDialog(&form, [&](QWidget *d) {
        typeFields(d, typed);
        errors = clickAddAnswering(d);
        after = stateOf(d);
    });
    QVERIFY(dialog);
    QCOMPARE(errors.size(), 1);
    const SeenBox &error = errors.first();
    QCOMPARE(error.className, QStringLiteral("QMessageBox"));
    QCOMPARE(error.title, errorBoxTitle());
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.text, message);
    QCOMPARE(error.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(after.visible);
    QCOMPARE(after.fields, typed);

    // Delivers a reload that may have been posted, so that a count of 0 means none was asked for
    // and not that one is still waiting.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(rebuilds.size(), 0);
    QCOMPARE(treeTexts(&form), (QStringList{QStringLiteral("My Servers"), QStringLiteral("alpha")}));
    QCOMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("alpha")});
    QCOMPARE(inventory.rows(storedSql), QStringList{QStringLiteral("alpha")});
}

// The widgets and the clipboard need a full QApplication, which QTEST_MAIN sets up.
QTEST_MAIN(TestAddServer)
#include "tst_addserver.moc"
