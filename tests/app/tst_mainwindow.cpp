/*
 * Pins the main window's appearance to literal numbers and texts: places, captions, menu, focus
 * order, anchoring, font and the exit button. Each test first makes its own TempInventory and then
 * a window over it, declared in that order so that the window is destroyed before the inventory.
 * Tests that need a running window get one from openMainWindow(), the others construct the form
 * directly with a RecordingShell and read its state. The places listed in the data table are also
 * the starting point of the resize test, so a change of layout has to be carried through both.
 */
#include "MainWindow.h"
#include "TempInventory.h"

#include "dialogs/AddNewServerForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace testsupport;

// Qt Test calls the private slots in the order of declaration. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void controlStartsAsLaidOut_data();
    void controlStartsAsLaidOut();
    void clientAreaAndGrid();
    void helpMenuHoldsItsEntries();
    void tabOrderFollowsTheLayout();
    void resizeKeepsAnchoredDistances();
    void exitEndsTheEventLoop();
    void windowFontIsTahoma();
    void noCaptionIsClipped_data();
    void noCaptionIsClipped();
};

namespace {

// Each caption among parent's children that is cut: narrower than its text, or running into a
// control that starts to its right on the same line, or past the parent's right edge.
QStringList clippedCaptions(const QWidget *parent)
{
    QStringList clipped;
    const QList<QWidget *> siblings = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *widget : siblings) {
        const auto *label = qobject_cast<const QLabel *>(widget);
        if (label == nullptr)
            continue;
        // The rectangle the caption would fill if nothing limited it: the label's real corner with
        // the size its text asks for. The edge and neighbour checks use this and not the label's
        // own geometry, which may already be too small.
        const QRect needed(label->pos(), label->sizeHint());
        const QString name = label->objectName() + QStringLiteral(" \"") + label->text() + QLatin1Char('"');
        if (label->width() < needed.width())
            clipped << QStringLiteral("%1 is %2 wide, needs %3")
                           .arg(name)
                           .arg(label->width())
                           .arg(needed.width());
        // QRect::right() is the last pixel inside, x + width - 1. A caption at x 10 needing 100
        // pixels ends at 109, so it fits a parent 110 wide and is reported for one of 109.
        if (needed.right() >= parent->width())
            clipped << QStringLiteral("%1 runs past the window's edge").arg(name);
        for (const QWidget *other : siblings) {
            // Two spans share a line when each starts no lower than the other ends. A control at y
            // 13 with height 21 covers 13 to 33, so a caption covering 16 to 28 is on its line,
            // while one starting at 34 is not.
            const bool sameLine = other->y() <= needed.bottom() && needed.top() <= other->geometry().bottom();
            // Only controls that start further right count, so one beginning at the same x or to
            // the left is never reported. Hidden siblings are in the list too, because
            // findChildren() does not look at visibility.
            if (other != widget && sameLine && other->x() > label->x() && other->x() <= needed.right())
                clipped << QStringLiteral("%1 runs into %2").arg(name, other->objectName());
        }
    }
    return clipped;
}

} // namespace

void TestMainWindow::controlStartsAsLaidOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");

    // The row's name doubles as the object name that the test looks up, so a failure names the
    // control directly.
    const auto row = [](const char *name, QRect place, const char *caption, bool enabled,
                        bool visible = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << place << QString::fromUtf8(caption) << enabled
                            << visible;
    };
    row("TreeView1", {8, 8, 177, 373}, "", true);
    row("btnAddConn", {8, 387, 81, 25}, "add", true);
    row("btnRemoveConn", {103, 388, 82, 25}, "remove", false);
    // The details group and the notice lblNoServers share the corner (191, 8). With an empty
    // inventory the group is hidden and the notice is seen in its place.
    row("grpDetails", {191, 8, 474, 407}, "", true, false);
    row("btnExit", {590, 421, 75, 25}, "exit", true);
    row("btnExportList", {8, 421, 177, 25}, "export server list as ASCII text", false);
    row("lblNoServers", {191, 8, 437, 270}, "Please add a server to continue. :-)", true);
    // From here on the places are relative to the details group, not to the window: geometry() is
    // measured from the parent's corner.
    row("etNickname", {135, 13, 330, 21}, "", true);
    row("etDomain", {135, 46, 164, 21}, "", true);
    row("btnPingDomain", {305, 42, 49, 25}, "Ping", false);
    row("btnOpenInWeb", {360, 42, 106, 25}, "Open as Website", false);
    row("etIPv4", {135, 80, 139, 21}, "", true);
    row("btnPingIPv4", {280, 77, 49, 25}, "Ping", false);
    row("etIPv6", {135, 110, 139, 21}, "", true);
    row("btnPingIPv6", {280, 107, 49, 25}, "Ping", false);
    row("etOS", {135, 142, 330, 21}, "", true);
    row("etComment", {135, 176, 329, 68}, "", true);
    row("vleServices", {135, 253, 343, 120}, "", true);
    row("btnAddService", {10, 272, 113, 25}, "add a service", true);
    row("btnSaveChanges", {371, 379, 101, 25}, "save changes", false);
}

void TestMainWindow::controlStartsAsLaidOut()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);

    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    auto *control = form.findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->isEnabled(), enabled);
    // isVisible() would be false for everything inside the hidden details group. isVisibleTo() the
    // parent asks only whether the control itself was hidden, which is why the edits in that group
    // are expected to be visible.
    QCOMPARE(control->isVisibleTo(control->parentWidget()), visible);
    // Only these four kinds of widget have a caption to compare. For others, such as the tree and
    // the grid, the empty caption in the row is not checked.
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->text(), caption);
    else if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), caption);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        QCOMPARE(edit->text(), caption);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        QCOMPARE(group->title(), caption);
}

void TestMainWindow::clientAreaAndGrid()
{
    TempInventory inventory;
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    QCOMPARE(form.objectName(), QStringLiteral("TRackmereForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Rackmere"));
    // The size agrees with the table of places: the exit button ends at 590 + 75 = 665, which
    // leaves 8 pixels to the right edge, and at 421 + 25 = 446, the bottom edge.
    QCOMPARE(form.centralWidget()->size(), QSize(673, 446));

    auto *grid = child<QTableWidget>(&form, "vleServices");
    QCOMPARE(grid->columnCount(), 3);
    QCOMPARE(grid->rowCount(), 1); // the heading row is the header; one data row below it
    QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
    QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Port"));
    QCOMPARE(grid->horizontalHeaderItem(2)->text(), QStringLiteral("Comment"));
    QCOMPARE(grid->columnWidth(0), 135);
    QCOMPARE(grid->columnWidth(1), 64);
    QCOMPARE(grid->columnWidth(2), 120);
    QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 24);
    // The heading row is as high as a data row: on screen the data start 24 pixels below its top.
    QCOMPARE(grid->horizontalHeader()->height(), 24);
    // The grid's inner parts get their final positions when it is laid out on screen, so the
    // distance between header and viewport is measured only once the window is exposed.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(grid->viewport()->y() - grid->horizontalHeader()->y(), 24);
    QVERIFY(grid->tabKeyNavigation());
    QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);

    auto *tree = child<QTreeView>(&form, "TreeView1");
    QCOMPARE(tree->indentation(), 19);
    // rowCount() without an index counts top-level nodes only, so this holds the tree to a single
    // root.
    QCOMPARE(tree->model()->rowCount(), 1);
    QCOMPARE(tree->model()->index(0, 0).data().toString(), QStringLiteral("My Servers"));
}

void TestMainWindow::helpMenuHoldsItsEntries()
{
    TempInventory inventory;
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    const QList<QAction *> menus = form.menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    QCOMPARE(menus.first()->text(), QStringLiteral("?"));
    QStringList entries;
    // Separators have no text worth comparing and become "-", so one list comparison covers the
    // entries, their order and the place of the separator.
    for (QAction *action : menus.first()->menu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-")
                                          : action->objectName() + QLatin1Char('=') + action->text());
    QCOMPARE(entries, (QStringList{QStringLiteral("mnuFrostjam=Frostjam 2017"), QStringLiteral("-"),
                                   QStringLiteral("mnuLicense=License"), QStringLiteral("mnuAbout=About")}));
}

void TestMainWindow::tabOrderFollowsTheLayout()
{
    TempInventory inventory;
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    const QStringList expected = {
        QStringLiteral("TreeView1"),    QStringLiteral("btnAddConn"),    QStringLiteral("btnRemoveConn"),
        QStringLiteral("etNickname"),   QStringLiteral("etDomain"),      QStringLiteral("etIPv4"),
        QStringLiteral("etIPv6"),       QStringLiteral("etOS"),          QStringLiteral("etComment"),
        QStringLiteral("vleServices"),  QStringLiteral("btnAddService"), QStringLiteral("btnSaveChanges"),
        QStringLiteral("btnPingIPv4"),  QStringLiteral("btnPingIPv6"),   QStringLiteral("btnPingDomain"),
        QStringLiteral("btnOpenInWeb"), QStringLiteral("btnExit"),       QStringLiteral("btnExportList")};
    QStringList order;
    // The focus chain is a ring, so the walk can begin at any widget; the tree is the first one
    // expected.
    QWidget *w = child<QWidget>(&form, "TreeView1");
    for (qsizetype i = 0; i < expected.size(); ++i) {
        order << w->objectName();
        // The ring also holds unnamed widgets and inner parts of controls, which are stepped over.
        // The search ends because the tree, an expected name, comes round again. Should a control
        // be missing from the chain, the walk wraps early and the lists differ instead of the loop
        // hanging.
        do
            w = w->nextInFocusChain();
        while (w->objectName().isEmpty() || !expected.contains(w->objectName()));
    }
    QCOMPARE(order, expected);
}

void TestMainWindow::resizeKeepsAnchoredDistances()
{
    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    // The group starts hidden, and Qt holds back a hidden widget's resize event until it is shown.
    // Showing it first lets its children react to the new size.
    child<QWidget>(&form, "grpDetails")->setVisible(true);
    form.resize(form.width() + 100, form.height() + 60);
    // 673 + 100 and 446 + 60. The window system may apply the resize later, so the check is
    // retried until it holds or times out.
    QTRY_COMPARE(form.centralWidget()->size(), QSize(773, 506));

    // The exit button follows the bottom-right corner; the tree grows in height only.
    QCOMPARE(child<QWidget>(&form, "btnExit")->geometry(), QRect(690, 481, 75, 25));
    // Each expected value is the starting place plus 100 across or 60 down, on the position or on
    // the size according to the anchors. Here only the height changes, 373 + 60 = 433, while the
    // button below moves from y 387 to 447.
    QCOMPARE(child<QWidget>(&form, "TreeView1")->geometry(), QRect(8, 8, 177, 433));
    QCOMPARE(child<QWidget>(&form, "btnAddConn")->geometry(), QRect(8, 447, 81, 25));
    // Anchored on all sides, the group grows both ways: 474 + 100 = 574 and 407 + 60 = 467. Its
    // children then see the same growth inside it.
    QCOMPARE(child<QWidget>(&form, "grpDetails")->geometry(), QRect(191, 8, 574, 467));
    // Inside the group: the nickname stretches, the domain buttons follow the right edge,
    // the IPv4 edit stays, "save changes" follows the bottom-right corner.
    QCOMPARE(child<QWidget>(&form, "etNickname")->geometry(), QRect(135, 13, 430, 21));
    QCOMPARE(child<QWidget>(&form, "btnOpenInWeb")->geometry(), QRect(460, 42, 106, 25));
    QCOMPARE(child<QWidget>(&form, "etIPv4")->geometry(), QRect(135, 80, 139, 21));
    QCOMPARE(child<QWidget>(&form, "btnSaveChanges")->geometry(), QRect(471, 439, 101, 25));
}

void TestMainWindow::exitEndsTheEventLoop()
{
    TempInventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    bool quit = false;
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&quit]() { quit = true; });
    // The zero timer delivers the click once exec() is running. Quitting before the loop has
    // started would have no effect, and exec() would then go on waiting.
    QTimer::singleShot(0, this,
                       [&form]() { QTest::mouseClick(child<QWidget>(&form, "btnExit"), Qt::LeftButton); });
    bool safetyNetFired = false;
    // A safety net, should the button do nothing.
    QTimer::singleShot(5000, qApp, [&safetyNetFired]() {
        safetyNetFired = true;
        QCoreApplication::quit();
    });
    const int status = QCoreApplication::exec();
    // QCoreApplication::quit() ends the loop with 0 whoever calls it, so neither the status nor
    // the quit flag tells the button from the timer. The safetyNetFired check below does.
    QCOMPARE(status, 0);
    QVERIFY(quit);
    QVERIFY2(!safetyNetFired, "the exit button did not end the event loop");
}

void TestMainWindow::windowFontIsTahoma()
{
    // Without a system Tahoma the program loads this free font with its metrics itself.
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        QSKIP("fonts-wine is not installed");
    TempInventory inventory;
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    // The font the window really draws with, not merely the family it asks for.
    QCOMPARE(QFontInfo(form.font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pointSize(), 8);
    TAddServerForm dialog(inventory.dbPath(), &form);
    // By default a window does not inherit the font of its parent widget, so the dialog is checked
    // separately although the form is its parent.
    QCOMPARE(QFontInfo(dialog.font()).family(), QStringLiteral("Tahoma"));
}

void TestMainWindow::noCaptionIsClipped_data()
{
    QTest::addColumn<bool>("addDialog");
    QTest::newRow("no caption of the main window's details is cut") << false;
    QTest::newRow("no caption of the add dialog is cut") << true;
}

void TestMainWindow::noCaptionIsClipped()
{
    QFETCH(bool, addDialog);

    TempInventory inventory;
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    QStringList clipped;
    if (addDialog) {
        TAddServerForm dialog(inventory.dbPath(), &form);
        clipped = clippedCaptions(&dialog);
    } else {
        // clippedCaptions() looks at direct children only, so it is given the group that holds the
        // labels and not the form.
        clipped = clippedCaptions(child<QGroupBox>(&form, "grpDetails"));
        // The notice wraps within its place, down to its last word, the smiley.
        auto *notice = child<QLabel>(&form, "lblNoServers");
        // A wrapping text is limited by height, not width, so the notice is measured apart: at its
        // 437 pixels of width the text may need at most 270 in height.
        if (notice->heightForWidth(notice->width()) > notice->height())
            clipped << QStringLiteral("the notice needs %1 pixels of %2")
                           .arg(notice->heightForWidth(notice->width()))
                           .arg(notice->height());
    }
    // The findings are collected first, so one failure lists every cut caption found in this row.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

// Supplies a main() with a QApplication, which the widgets need. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
