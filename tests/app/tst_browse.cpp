/*
 * Exercises the main form's browsing side: filling the server tree from a database, finding nodes
 * by their text, and filling the details panel, service grid and buttons from a clicked node. Each
 * test prepares its own TempInventory before it creates the form, because the form builds its tree
 * during construction, and then acts through simulated input, posted events, model edits or direct
 * calls. Results are read back from the widgets, which are looked up by object name, so renaming a
 * widget breaks these tests. A function ending in _data fills the table whose columns its namesake
 * fetches, one run per row.
 */
#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "widgets/UpdateTreeEvent.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

using namespace testsupport;

// The tree of servers and the details panel, driven as a user drives them.
class TestBrowse : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds tests through these private slots, so a new test must be declared here to run.
    // A _data slot is not a test itself and pairs with its test by name alone.
    void treeListsServersSortedUnderTheRoot();
    void emptyInventoryShowsTheNotice();
    void nullNicknameStopsTheRebuild();
    void reloadRequestRebuildsOnlyForItsText();
    void repeatedIdStopsTheRebuild_data();
    void repeatedIdStopsTheRebuild();
    void findServerNodeTakesTheFirstMatch_data();
    void findServerNodeTakesTheFirstMatch();
    void findServerNodeSeesEditedLabels();
    void clickShowsTheServer();
    void longValuesShowFromTheirStart();
    void clickOnTheRootHidesTheDetails();
    void clickOnEmptySpaceReshowsTheSelectedNode();
    void clickOnEmptySpaceWithNothingSelectedHidesTheDetails();
    void rightClicksAndKeyboardMovesChangeNothing();
    void otherButtonsChangeNothing_data();
    void otherButtonsChangeNothing();
    void otherDoubleClicksLeaveTheRootOpen_data();
    void otherDoubleClicksLeaveTheRootOpen();
    void doubleClickShowsTheServer();
    void editedLabelKeepsTheServerShown();
    void editedLabelBeforeAnyServerShowsEmptyFields();
    void gridRowsFollowTheServer();
    void nullColumnsShowAsEmpty();
    void buttonRules_data();
    void buttonRules();
    void settingTheSameCommentRaisesNoChange();
    void commentLineBreaksShowAsLines_data();
    void commentLineBreaksShowAsLines();
};

void TestBrowse::treeListsServersSortedUnderTheRoot()
{
    // Declared before the window so that it is destroyed after it: the database must exist for as
    // long as a form can read it.
    TempInventory inventory;
    // Insertion order (beta, alpha, Gamma), case-blind order (alpha, beta, Gamma) and binary order
    // (Gamma, alpha, beta) all differ, so the expected list can only come from a binary sort.
    inventory.addServer(QStringLiteral("beta"));
    inventory.addServer(QStringLiteral("alpha"));
    inventory.addServer(QStringLiteral("Gamma"));
    auto w = openMainWindow();
    QVERIFY(w);
    // Binary collation: capitals sort before small letters.
    QCOMPARE(treeTexts(w->form.get()), (QStringList{QStringLiteral("My Servers"), QStringLiteral("Gamma"),
                                                    QStringLiteral("alpha"), QStringLiteral("beta")}));
    auto *tree = child<QTreeView>(w->form.get(), "TreeView1");
    // The single top-level node is the root and the servers are its children, hence index(0, 0)
    // without a parent. A fresh tree is open but has no selected node.
    QVERIFY(tree->isExpanded(tree->model()->index(0, 0)));
    QVERIFY(selectedTreeTexts(w->form.get()).isEmpty());
    QVERIFY(!child<QLabel>(w->form.get(), "lblNoServers")->isVisible());
    QVERIFY(child<QPushButton>(w->form.get(), "btnExportList")->isEnabled());
}

void TestBrowse::emptyInventoryShowsTheNotice()
{
    TempInventory inventory;
    auto w = openMainWindow();
    QVERIFY(w);
    // The root stays even without servers, so the list holds one text instead of being empty. The
    // notice and the export button are set oppositely to the test above.
    QCOMPARE(treeTexts(w->form.get()), QStringList{QStringLiteral("My Servers")});
    QVERIFY(child<QLabel>(w->form.get(), "lblNoServers")->isVisible());
    QVERIFY(!child<QPushButton>(w->form.get(), "btnExportList")->isEnabled());
}

void TestBrowse::nullNicknameStopsTheRebuild()
{
    TempInventory inventory;
    // A file prepared elsewhere, without the NOT NULL of our schema.
    inventory.exec(
        QStringLiteral("DROP TABLE services; DROP TABLE servers; "
                       "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname TEXT, PrimaryDomain TEXT, "
                       "IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT); "
                       "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER); "
                       "INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (2, NULL), (3, 'beta')"));
    RecordingShell shell;
    // The watch has to exist before the form, since the error box appears while the constructor is
    // still running.
    BoxWatch boxes;
    TRackmereForm form(testContext(shell));
    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.title, errorBoxTitle());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text,
             QStringLiteral("The column Nickname holds no value (NULL) where a text was expected."));
    // NULL sorts first, so the rebuild stopped before any server; the later steps did not run.
    QCOMPARE(treeTexts(&form), QStringList{QStringLiteral("My Servers")});
    // A failed rebuild is reported but does not count as a refused start, so the form stays usable
    // with a bare root.
    QVERIFY(!form.startupRefused());
    // The form is never shown here, so isVisible() would be false whatever the label's own state;
    // isVisibleTo() asks whether it would appear with the form. A visible notice beside an enabled
    // export button is a pair that no completed rebuild leaves: with servers the notice is hidden,
    // without them the button is disabled.
    QVERIFY(child<QLabel>(&form, "lblNoServers")->isVisibleTo(&form));
    QVERIFY(child<QPushButton>(&form, "btnExportList")->isEnabled());
}

void TestBrowse::reloadRequestRebuildsOnlyForItsText()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    auto w = openMainWindow();
    QVERIFY(w);
    // Added after the window has read the inventory, so beta can appear only through another
    // rebuild.
    inventory.addServer(QStringLiteral("beta"));

    // The event queue takes ownership of a posted event and deletes it after delivery, so events
    // are created with new and not freed here. These two differ from the accepted text in capitals
    // and in a trailing blank, which shows that the text is compared exactly.
    QCoreApplication::postEvent(w->form.get(), new UpdateTreeEvent(QStringLiteral("UpdateTree")));
    QCoreApplication::postEvent(w->form.get(), new UpdateTreeEvent(QStringLiteral("updatetree ")));
    // Delivers both events now; without this the size check would pass simply because nothing had
    // arrived yet. Two texts are the root and alpha.
    QCoreApplication::processEvents();
    QCOMPARE(treeTexts(w->form.get()).size(), 2);

    QCoreApplication::postEvent(w->form.get(), new UpdateTreeEvent(QStringLiteral("updatetree")));
    // Nothing has processed the event yet, so the comparison is retried while the event loop runs,
    // until beta shows up or the time limit ends the test.
    QTRY_COMPARE(treeTexts(w->form.get()), (QStringList{QStringLiteral("My Servers"), QStringLiteral("alpha"),
                                                        QStringLiteral("beta")}));
}

void TestBrowse::repeatedIdStopsTheRebuild_data()
{
    // Rows holds the VALUES list of the INSERT, message the exact box text, and tree the texts
    // that remain after the stop, root included.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("tree");

    const QString root = QStringLiteral("My Servers");
    // In nickname order the ids run 3 (alpha), 2 (beta), 2 (delta), so the rebuild stops before
    // delta. The second pair, id 1 for gamma and zeta, comes later in that order and is never
    // reported.
    QTest::newRow("an id read a second time stops the tree before that server")
        << QStringLiteral(
               "(3, 'alpha'), (2, 'beta'), (1, 'gamma'), (2, 'delta'), (4, 'epsilon'), (1, 'zeta')")
        << QStringLiteral("The server id 2 occurs twice in the database.")
        << QStringList{root, QStringLiteral("alpha"), QStringLiteral("beta")};
    // Tree order gives -2000000000, 2000000000, 7, 7, 2000000000. The repeated 7 at eta is met
    // before the repeated 2000000000 at gamma, so 7 is the id named. The outer ids lie 4000000000
    // apart, more than a signed 32-bit difference can hold.
    QTest::newRow("ids far apart are checked as well, and the first repeat in tree order counts")
        << QStringLiteral("(-2000000000, 'alpha'), (2000000000, 'beta'), (7, 'delta'), (7, 'eta'),"
                          " (2000000000, 'gamma')")
        << QStringLiteral("The server id 7 occurs twice in the database.")
        << QStringList{root, QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta")};
}

void TestBrowse::repeatedIdStopsTheRebuild()
{
    QFETCH(QString, rows);
    QFETCH(QString, message);
    QFETCH(QStringList, tree);

    TempInventory inventory;
    // A file prepared elsewhere, whose ids are not a key.
    inventory.exec(
        QStringLiteral("DROP TABLE services; DROP TABLE servers; "
                       "CREATE TABLE servers (id INTEGER, Nickname TEXT, PrimaryDomain TEXT, "
                       "IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, Comment TEXT); "
                       "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER); "
                       "INSERT INTO servers (id, Nickname) VALUES ") +
        rows);
    RecordingShell shell;
    // Declared outside the lambda because the form has to outlive the call that collects its
    // boxes: the half-built tree is inspected afterwards. It also comes after the shell, so it is
    // destroyed before it.
    std::unique_ptr<TRackmereForm> form;
    const QList<SeenBox> boxes =
        boxesShownBy([&]() { form = std::make_unique<TRackmereForm>(testContext(shell)); });
    // Exactly one box: the first repeat ends the rebuild, so later repeats add no further
    // messages.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, message);
    // Nodes added before the repeat are kept; the stop does not roll the tree back to the bare
    // root.
    QCOMPARE(treeTexts(form.get()), tree);
    // The rest of the rebuild did not run.
    QVERIFY(child<QLabel>(form.get(), "lblNoServers")->isVisibleTo(form.get()));
}

void TestBrowse::findServerNodeTakesTheFirstMatch_data()
{
    QTest::addColumn<QString>("collation");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<int>("row"); // -1: no node, 0: the root, n: the n-th server node

    // Binary collation (our schema) lists GAMMA, Gamma, alpha, beta, beta; a case-blind one, as
    // a file prepared elsewhere may have, lists alpha, beta, beta, Gamma, GAMMA.
    const QString binary;
    const QString caseBlind = QStringLiteral("COLLATE NOCASE");
    // Each case runs under both orders, since the first match depends on how the tree is sorted
    // while the text comparison must not. The order is added to the row name to keep names
    // distinct.
    for (const QString &collation : {binary, caseBlind}) {
        const char *order = collation.isEmpty() ? ", binary order" : ", case-blind order";
        QTest::addRow("a nickname that no node has finds nothing%s", order)
            << collation << QStringLiteral("delta") << -1;
        QTest::addRow("the root is found by its text%s", order)
            << collation << QStringLiteral("My Servers") << 0;
        // With the root as 0, binary order puts GAMMA at 1, Gamma at 2, alpha at 3 and the first
        // beta at 4. Case-blind order puts alpha at 1 and the first beta at 2.
        QTest::addRow("a shared nickname finds the first in tree order%s", order)
            << collation << QStringLiteral("beta") << (collation.isEmpty() ? 4 : 2);
        QTest::addRow("the search is case-sensitive%s", order) << collation << QStringLiteral("gamma") << -1;
        // NOCASE treats Gamma and GAMMA as equal, so the sort leaves them side by side at 4 and 5.
        // A search that ignored case would stop at Gamma in row 4 instead of reaching GAMMA in row
        // 5.
        QTest::addRow("of two nicknames equal but for case the one searched for is found%s", order)
            << collation << QStringLiteral("GAMMA") << (collation.isEmpty() ? 1 : 5);
    }
}

void TestBrowse::findServerNodeTakesTheFirstMatch()
{
    QFETCH(QString, collation);
    QFETCH(QString, nickname);
    QFETCH(int, row);
    TempInventory inventory;
    // The case-blind rows replace the tables so that Nickname carries the collation itself, which
    // SQLite then uses when sorting by that column. Index entries that compare equal are kept in
    // rowid order, which puts Gamma, inserted first, ahead of GAMMA, inserted last.
    if (!collation.isEmpty())
        inventory.exec(
            QStringLiteral("DROP TABLE services; DROP TABLE servers; "
                           "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname TEXT %1, "
                           "PrimaryDomain TEXT, IPv4 TEXT, IPv6 TEXT, OperatingSystem TEXT, "
                           "Comment TEXT); "
                           "CREATE INDEX servers_by_nickname ON servers (Nickname); "
                           "CREATE TABLE services (Name TEXT, Port TEXT, Comment TEXT, Server INTEGER)")
                .arg(collation));
    // The insertion order matches neither sort order, so a tree listed by id would fail the row
    // checks.
    for (const char *name : {"Gamma", "beta", "alpha", "beta", "GAMMA"})
        inventory.addServer(QString::fromLatin1(name));
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    const QModelIndex node = form.FindServerNode(nickname);
    if (row < 0) {
        QVERIFY(!node.isValid());
    } else {
        QVERIFY(node.isValid());
        // The expected row counts the root as 0, while a model row counts from 0 under its parent:
        // 4 becomes row 3. The root and the first server both have model row 0, so the parent
        // check below is what tells them apart.
        QCOMPARE(node.row(), row == 0 ? 0 : row - 1);
        QCOMPARE(node.parent().isValid(), row != 0);
        QCOMPARE(node.data().toString(), nickname);
    }
}

void TestBrowse::findServerNodeSeesEditedLabels()
{
    TempInventory inventory;
    for (const char *name : {"alpha", "beta", "beta", "gamma"})
        inventory.addServer(QString::fromLatin1(name));
    RecordingShell shell;
    TRackmereForm form(testContext(shell));
    // Labels are changed through the model only. The starting rows are alpha, beta, beta, gamma at
    // 0 to 3, and the edits below build on one another, so their order matters.
    auto *model = child<QTreeView>(&form, "TreeView1")->model();
    const QModelIndex root = model->index(0, 0);

    // The first beta is renamed in place: the search finds the second, and the new label.
    model->setData(model->index(1, 0, root), QStringLiteral("renamed"), Qt::EditRole);
    QCOMPARE(form.FindServerNode(QStringLiteral("beta")), model->index(2, 0, root));
    QCOMPARE(form.FindServerNode(QStringLiteral("renamed")), model->index(1, 0, root));
    // A later node renamed to the text of an earlier one does not come first.
    model->setData(model->index(3, 0, root), QStringLiteral("alpha"), Qt::EditRole);
    // The labels are now alpha, renamed, beta, alpha: rows 0 and 3 match, and the lower row wins
    // although row 3 was edited last.
    QCOMPARE(form.FindServerNode(QStringLiteral("alpha")), model->index(0, 0, root));
    // The only gamma has just been overwritten, so its old text must no longer lead to a node.
    QCOMPARE(form.FindServerNode(QStringLiteral("gamma")), QModelIndex());
    // An earlier node renamed to the text of a later one comes first.
    model->setData(model->index(0, 0, root), QStringLiteral("beta"), Qt::EditRole);
    QCOMPARE(form.FindServerNode(QStringLiteral("beta")), model->index(0, 0, root));
    // Row 0 has given up the text alpha, so the search moves on to row 3. The labels are now beta,
    // renamed, beta, alpha.
    QCOMPARE(form.FindServerNode(QStringLiteral("alpha")), model->index(3, 0, root));
    // The root's own label counts too.
    model->setData(root, QStringLiteral("beta"), Qt::EditRole);
    // Three nodes now read beta, and the root comes first because it precedes its children in tree
    // order.
    QCOMPARE(form.FindServerNode(QStringLiteral("beta")), root);
}

void TestBrowse::clickShowsTheServer()
{
    TempInventory inventory;
    // Every column gets a different value, so a value shown in the wrong field fails the
    // comparison for that field.
    const qint64 id = inventory.addServer(QStringLiteral("alpha"), QStringLiteral("example.org"),
                                          QStringLiteral("192.0.2.10"), QStringLiteral("2001:db8::10"),
                                          QStringLiteral("Debian 12"), QStringLiteral("front"));
    inventory.addService(id, QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admins"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    QVERIFY(!child<QWidget>(form, "grpDetails")->isVisible());

    clickTreeNode(form, QStringLiteral("alpha"));
    QVERIFY(child<QWidget>(form, "grpDetails")->isVisible());
    QCOMPARE(form->currentServerId(), qint64(id));
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), QStringLiteral("example.org"));
    QCOMPARE(child<QLineEdit>(form, "etIPv4")->text(), QStringLiteral("192.0.2.10"));
    QCOMPARE(child<QLineEdit>(form, "etIPv6")->text(), QStringLiteral("2001:db8::10"));
    QCOMPARE(child<QLineEdit>(form, "etOS")->text(), QStringLiteral("Debian 12"));
    QCOMPARE(child<QPlainTextEdit>(form, "etComment")->toPlainText(), QStringLiteral("front"));
    // A grid row is compared as its cells joined by a bar: name, port, comment.
    QCOMPARE(gridRows(form), QStringList{QStringLiteral("ssh|22|admins")});
    // All the fields behind these buttons are filled, so none of them has a reason to stay
    // disabled.
    for (const char *name :
         {"btnRemoveConn", "btnSaveChanges", "btnPingDomain", "btnOpenInWeb", "btnPingIPv4", "btnPingIPv6"})
        QVERIFY2(child<QPushButton>(form, name)->isEnabled(), name);
}

void TestBrowse::longValuesShowFromTheirStart()
{
    TempInventory inventory;
    // Repeated to make each text far wider than its edit. The different prefixes keep the five
    // values apart.
    const QString longer =
        QStringLiteral(" and more words than the field has room for, many more than that, to the end")
            .repeated(2);
    inventory.addServer(QStringLiteral("web") + longer, QStringLiteral("web.example") + longer,
                        QStringLiteral("192.0.2.1") + longer, QStringLiteral("2001:db8::1") + longer,
                        QStringLiteral("Debian") + longer);
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();

    clickTreeNode(form, QStringLiteral("web") + longer);
    for (const char *name : {"etNickname", "etDomain", "etIPv4", "etIPv6", "etOS"}) {
        const auto *field = child<QLineEdit>(form, name);
        // Checks the premise first: if the text fitted, it would show from its start wherever the
        // cursor stood.
        QVERIFY2(field->fontMetrics().horizontalAdvance(field->text()) > field->width(), name);
        // A line edit scrolls to keep its cursor in view, and setText() leaves the cursor at the
        // end. The form therefore has to move it back to 0, or the user would see only the tail of
        // a long value.
        QVERIFY2(field->cursorPosition() == 0, name);
    }
}

void TestBrowse::clickOnTheRootHidesTheDetails()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    auto w = openMainWindow();
    QVERIFY(w);
    clickTreeNode(w->form.get(), QStringLiteral("alpha"));
    // Confirms that the group was visible, so that its hiding below is the effect of the click on
    // the root.
    QVERIFY(child<QWidget>(w->form.get(), "grpDetails")->isVisible());
    clickTreeNode(w->form.get(), QStringLiteral("My Servers"));
    QVERIFY(!child<QWidget>(w->form.get(), "grpDetails")->isVisible());
    QVERIFY(!child<QPushButton>(w->form.get(), "btnRemoveConn")->isEnabled());
    // The edits keep their texts while the group is hidden.
    QCOMPARE(child<QLineEdit>(w->form.get(), "etNickname")->text(), QStringLiteral("alpha"));
}

void TestBrowse::clickOnEmptySpaceReshowsTheSelectedNode()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("example.org"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));
    // Changes the edit only, not the database, so the stored domain remains example.org.
    child<QLineEdit>(form, "etDomain")->setText(QStringLiteral("typed but not saved"));

    clickTreeEmptySpace(form);
    QCOMPARE(selectedTreeTexts(form), QStringList{QStringLiteral("alpha")});
    QVERIFY(child<QWidget>(form, "grpDetails")->isVisible());
    // A click on empty space acts on the node still selected and fills the details afresh, so text
    // typed but not saved is replaced by the stored value.
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), QStringLiteral("example.org"));
}

void TestBrowse::clickOnEmptySpaceWithNothingSelectedHidesTheDetails()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));
    // Rebuilding drops the selection, which gives the state this test needs: details on screen but
    // no selected node.
    form->ReloadServerTree();
    QVERIFY(selectedTreeTexts(form).isEmpty());
    // The rebuild leaves the group and "remove" as they were.
    QVERIFY(child<QWidget>(form, "grpDetails")->isVisible());
    QVERIFY(child<QPushButton>(form, "btnRemoveConn")->isEnabled());

    // With no selected node to show again, the click ends as a click on the root does: group
    // hidden and remove disabled.
    clickTreeEmptySpace(form);
    QVERIFY(!child<QWidget>(form, "grpDetails")->isVisible());
    QVERIFY(!child<QPushButton>(form, "btnRemoveConn")->isEnabled());
}

void TestBrowse::rightClicksAndKeyboardMovesChangeNothing()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    inventory.addServer(QStringLiteral("beta"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    clickTreeNode(form, QStringLiteral("alpha"));

    // Beta is the second child of the root in sorted order, hence row 1.
    const QModelIndex beta = tree->model()->index(1, 0, tree->model()->index(0, 0));
    // Mouse events go to the viewport, not the tree widget, and visualRect() is given in viewport
    // coordinates.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualRect(beta).center());
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));

    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    // Proves that the key did move the current node. The details still show alpha, so the current
    // node and the server shown can differ: only a left click brings them together.
    QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("beta"));
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));
}

void TestBrowse::otherButtonsChangeNothing_data()
{
    // The button travels through the table as a plain int and is cast back to Qt::MouseButton
    // where it is used.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("doubleClick");

    QTest::newRow("a right click on another server leaves remove on the server shown")
        << int(Qt::RightButton) << false;
    QTest::newRow("a middle click on another server leaves remove on the server shown")
        << int(Qt::MiddleButton) << false;
    QTest::newRow("a right double click on another server leaves remove on the server shown")
        << int(Qt::RightButton) << true;
}

void TestBrowse::otherButtonsChangeNothing()
{
    QFETCH(int, button);
    QFETCH(bool, doubleClick);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    inventory.addServer(QStringLiteral("beta"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    clickTreeNode(form, QStringLiteral("alpha"));
    // Kept to show that the current node does not move. A model index stays comparable only while
    // the model is not rebuilt, and nothing between here and the comparison rebuilds it.
    const QModelIndex current = tree->currentIndex();

    const QPoint at = tree->visualRect(tree->model()->index(1, 0, tree->model()->index(0, 0))).center();
    if (doubleClick)
        QTest::mouseDClick(tree->viewport(), Qt::MouseButton(button), {}, at);
    else
        QTest::mouseClick(tree->viewport(), Qt::MouseButton(button), {}, at);
    QCOMPARE(selectedTreeTexts(form), QStringList{QStringLiteral("alpha")});
    QCOMPARE(tree->currentIndex(), current);
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));

    // The question names the server that remove would act on, which shows whether the other button
    // changed the target. It is answered with No, so nothing is deleted.
    const QList<SeenBox> boxes =
        boxesShownBy([form]() { clickButton(form, "btnRemoveConn"); }, {QMessageBox::No});
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text,
             QStringLiteral("Do you really intend to delete the server named \"alpha\" from your database?"));
}

void TestBrowse::otherDoubleClicksLeaveTheRootOpen_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("a right double click on the root leaves it open") << int(Qt::RightButton);
    QTest::newRow("a middle double click on the root leaves it open") << int(Qt::MiddleButton);
}

void TestBrowse::otherDoubleClicksLeaveTheRootOpen()
{
    QFETCH(int, button);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    const QModelIndex root = tree->model()->index(0, 0);
    // The root was clicked last, so a double click on it is a double click of the same node.
    clickTreeNode(form, QStringLiteral("My Servers"));

    // By default a tree view opens or closes a node on a double click. The root starts open, so a
    // toggle here would close it and hide the servers.
    QTest::mouseDClick(tree->viewport(), Qt::MouseButton(button), {}, tree->visualRect(root).center());
    QVERIFY(tree->isExpanded(root));
    QCOMPARE(selectedTreeTexts(form), QStringList{QStringLiteral("My Servers")});
}

void TestBrowse::doubleClickShowsTheServer()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"));
    inventory.addServer(QStringLiteral("beta"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    // Row 0 under the root, as alpha sorts before beta.
    const QModelIndex alpha = tree->model()->index(0, 0, tree->model()->index(0, 0));
    // A double click: the first click, then the second one that the system reports as double.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(alpha).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(alpha).center());
    QVERIFY(child<QWidget>(form, "grpDetails")->isVisible());
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("alpha"));
    // The next single click counts again.
    clickTreeNode(form, QStringLiteral("beta"));
    QCOMPARE(child<QLineEdit>(form, "etNickname")->text(), QStringLiteral("beta"));
}

void TestBrowse::editedLabelKeepsTheServerShown()
{
    TempInventory inventory;
    const qint64 alpha = inventory.addServer(QStringLiteral("alpha"), QStringLiteral("a.example"));
    inventory.addServer(QStringLiteral("beta"), QStringLiteral("b.example"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    clickTreeNode(form, QStringLiteral("alpha"));

    // The user renames beta's node in place; the new label names no server.
    const QModelIndex beta = tree->model()->index(1, 0, tree->model()->index(0, 0));
    // Changes the node's text in the model alone; the stored nickname remains beta.
    tree->model()->setData(beta, QStringLiteral("renamed"), Qt::EditRole);
    clickTreeNode(form, QStringLiteral("renamed"));
    // The clicked node is matched to a server by its text. No server is called renamed, so nothing
    // is loaded and alpha, shown before, stays with its id and fields.
    QCOMPARE(form->currentServerId(), qint64(alpha));
    QCOMPARE(child<QLineEdit>(form, "etDomain")->text(), QStringLiteral("a.example"));
    // Nothing of the edit is stored, and the next rebuild brings the label back.
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Nickname FROM servers ORDER BY id")),
             (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    form->ReloadServerTree();
    // Beta sorts last, so the last text of the tree is its node.
    QCOMPARE(treeTexts(form).last(), QStringLiteral("beta"));
}

void TestBrowse::editedLabelBeforeAnyServerShowsEmptyFields()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("a.example"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    auto *tree = child<QTreeView>(form, "TreeView1");
    tree->model()->setData(tree->model()->index(0, 0, tree->model()->index(0, 0)), QStringLiteral("renamed"),
                           Qt::EditRole);

    // Set up after the window is open, so only boxes raised by the click are counted. A label
    // without a server is no error and raises none.
    BoxWatch boxes;
    clickTreeNode(form, QStringLiteral("renamed"));
    QVERIFY(boxes.boxes().isEmpty());
    // The id is 0 because no server has been shown yet. The group still appears, unlike after a
    // click on the root, but with empty edits.
    QCOMPARE(form->currentServerId(), 0);
    QVERIFY(child<QWidget>(form, "grpDetails")->isVisible());
    QVERIFY(child<QLineEdit>(form, "etNickname")->text().isEmpty());
    QVERIFY(child<QLineEdit>(form, "etDomain")->text().isEmpty());
    // A grid without services keeps one blank row, which reads as two bars between three empty
    // cells.
    QCOMPARE(gridRows(form), QStringList{QStringLiteral("||")});
}

void TestBrowse::gridRowsFollowTheServer()
{
    TempInventory inventory;
    // The servers have three, one and no services, so moving between them makes the grid shrink
    // and grow. The services of this one are added as ssh, http, smtp but are expected sorted by
    // name.
    const qint64 three = inventory.addServer(QStringLiteral("three"));
    inventory.addService(three, QStringLiteral("ssh"), QStringLiteral("22"));
    inventory.addService(three, QStringLiteral("http"), QStringLiteral("80"), QStringLiteral("web"));
    inventory.addService(three, QStringLiteral("smtp"), QStringLiteral("25"));
    const qint64 one = inventory.addServer(QStringLiteral("one"));
    inventory.addService(one, QStringLiteral("dns"), QStringLiteral("53"));
    inventory.addServer(QStringLiteral("none"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();

    clickTreeNode(form, QStringLiteral("three"));
    QCOMPARE(gridRows(form), (QStringList{QStringLiteral("http|80|web"), QStringLiteral("smtp|25|"),
                                          QStringLiteral("ssh|22|")}));
    clickTreeNode(form, QStringLiteral("none"));
    QCOMPARE(gridRows(form), QStringList{QStringLiteral("||")});

    // Nothing of an earlier server comes back in rows added later.
    clickTreeNode(form, QStringLiteral("three"));
    clickTreeNode(form, QStringLiteral("one"));
    // Three rows shrink to one and then grow to two. The second row held smtp, 25 while three was
    // shown, so cells that were merely hidden and not cleared would bring those values back.
    QTest::mouseClick(child<QPushButton>(form, "btnAddService"), Qt::LeftButton);
    QCOMPARE(gridRows(form), (QStringList{QStringLiteral("dns|53|"), QStringLiteral("||")}));
}

void TestBrowse::nullColumnsShowAsEmpty()
{
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("a.example"), QStringLiteral("192.0.2.1"),
                        QStringLiteral("::1"), QStringLiteral("BSD"), QStringLiteral("note"));
    // Only the nickname is given, since a column left out of an INSERT takes its default, which is
    // NULL where none is declared. The service below likewise gets only its server id.
    inventory.exec(QStringLiteral("INSERT INTO servers (Nickname) VALUES ('beta')"));
    inventory.exec(
        QStringLiteral("INSERT INTO services (Server) SELECT id FROM servers WHERE Nickname = 'beta'"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    // Alpha is shown first to fill every field, so a NULL that was skipped instead of shown as
    // empty would leave alpha's value behind.
    clickTreeNode(form, QStringLiteral("alpha"));
    clickTreeNode(form, QStringLiteral("beta"));
    for (const char *name : {"etDomain", "etIPv4", "etIPv6", "etOS"})
        QVERIFY2(child<QLineEdit>(form, name)->text().isEmpty(), name);
    QVERIFY(child<QPlainTextEdit>(form, "etComment")->toPlainText().isEmpty());
    QCOMPARE(gridRows(form), QStringList{QStringLiteral("||")});
    // A NULL address disables its buttons just as an empty one does.
    for (const char *name : {"btnPingDomain", "btnOpenInWeb", "btnPingIPv4", "btnPingIPv6"})
        QVERIFY2(!child<QPushButton>(form, name)->isEnabled(), name);
}

void TestBrowse::buttonRules_data()
{
    // Each row starts from a shown server "alpha" with every field filled, then types into
    // or clears fields in order; "" in steps clears the field.
    QTest::addColumn<QStringList>("steps"); // "field=text" in order
    QTest::addColumn<QString>("enabled");   // the enabled buttons, in a fixed order

    // The names follow the order of the button list in buttonRules(), because the result is
    // compared as one joined text: a different order fails even if the same buttons are enabled.
    const QString all = QStringLiteral("save pingDomain web pingIPv4 pingIPv6");
    QTest::newRow("a shown server enables every button") << QStringList{} << all;
    // Blanks alone count as no domain. Both the ping and the website button depend on this field;
    // the address pings and save do not.
    QTest::newRow("a domain of blanks disables its ping and website buttons")
        << QStringList{QStringLiteral("etDomain=   ")} << QStringLiteral("save pingIPv4 pingIPv6");
    QTest::newRow("clearing the IPv4 address disables its ping only")
        << QStringList{QStringLiteral("etIPv4=")} << QStringLiteral("save pingDomain web pingIPv6");
    QTest::newRow("clearing the IPv6 address disables its ping only")
        << QStringList{QStringLiteral("etIPv6=")} << QStringLiteral("save pingDomain web pingIPv4");
    QTest::newRow("clearing the nickname disables save changes")
        << QStringList{QStringLiteral("etNickname=")} << QStringLiteral("pingDomain web pingIPv4 pingIPv6");
    QTest::newRow("a nickname of blanks counts as cleared")
        << QStringList{QStringLiteral("etNickname= \t ")}
        << QStringLiteral("pingDomain web pingIPv4 pingIPv6");
    // Save depends on the nickname as it stands now, not on the last field edited: the new domain
    // keeps its own buttons enabled but cannot bring save back.
    QTest::newRow("typing a domain after clearing the nickname does not enable save")
        << QStringList{QStringLiteral("etNickname="), QStringLiteral("etDomain=other.example")}
        << QStringLiteral("pingDomain web pingIPv4 pingIPv6");
    QTest::newRow("typing into the comment with a blank nickname leaves save disabled")
        << QStringList{QStringLiteral("etNickname="), QStringLiteral("etComment=more")}
        << QStringLiteral("pingDomain web pingIPv4 pingIPv6");
    QTest::newRow("typing the nickname again enables save")
        << QStringList{QStringLiteral("etNickname="), QStringLiteral("etNickname=alpha2")} << all;
    // Emptying the IPv6 field disables its ping and ::1 enables it again. Clearing the nickname
    // then disables save, and the key typed into the system field must leave both as they are:
    // ping on, save off.
    QTest::newRow("the system edit updates the IPv6 ping as the IPv6 edit does")
        << QStringList{QStringLiteral("etIPv6="), QStringLiteral("etIPv6=::1"), QStringLiteral("etNickname="),
                       QStringLiteral("etOS=z")}
        << QStringLiteral("pingDomain web pingIPv4 pingIPv6");
    // The domain buttons go off with the empty field and return with a single letter, so any text
    // that is not blank is enough. The nickname is alpha throughout, which keeps save enabled.
    QTest::newRow("a domain typed with a named server enables save and its buttons")
        << QStringList{QStringLiteral("etDomain="), QStringLiteral("etDomain=x")} << all;
}

void TestBrowse::buttonRules()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, enabled);

    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), QStringLiteral("a.example"), QStringLiteral("192.0.2.1"),
                        QStringLiteral("2001:db8::1"), QStringLiteral("Debian"), QStringLiteral("note"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    clickTreeNode(form, QStringLiteral("alpha"));

    for (const QString &step : steps) {
        // The step is split at its first equals sign: the field is the part before it and the text
        // is everything after, further equals signs included. For "etIPv4=" the text is empty,
        // which clears the field.
        const QString field = step.section(QLatin1Char('='), 0, 0);
        const QString text = step.section(QLatin1Char('='), 1);
        // Looked up as a plain QWidget because the steps name both line edits and the comment,
        // which is a QPlainTextEdit.
        QWidget *edit = form->findChild<QWidget *>(field);
        QVERIFY2(edit, qPrintable(field));
        edit->setFocus();
        // A line edit has its text replaced, whereas keys sent to the comment are added to the
        // text already there.
        if (auto *line = qobject_cast<QLineEdit *>(edit))
            typeOver(line, text);
        else
            QTest::keyClicks(edit, text);
    }

    const QList<std::pair<const char *, const char *>> buttons = {{"save", "btnSaveChanges"},
                                                                  {"pingDomain", "btnPingDomain"},
                                                                  {"web", "btnOpenInWeb"},
                                                                  {"pingIPv4", "btnPingIPv4"},
                                                                  {"pingIPv6", "btnPingIPv6"}};
    QStringList actual;
    for (const auto &[label, name] : buttons) {
        if (child<QPushButton>(form, name)->isEnabled())
            actual << QString::fromLatin1(label);
    }
    // Comparing the whole list also catches a button that is enabled but should not be.
    QCOMPARE(actual.join(QLatin1Char(' ')), enabled);
}

void TestBrowse::settingTheSameCommentRaisesNoChange()
{
    TempInventory inventory;
    // The stored comment has CR LF, but the edit gives its text back with LF only. Comparing the
    // stored text with the shown text unconverted would find a difference every time and set the
    // comment again.
    inventory.addServer(QStringLiteral("alpha"), {}, {}, {}, {}, QStringLiteral("one\r\ntwo"));
    auto w = openMainWindow();
    QVERIFY(w);
    TRackmereForm *form = w->form.get();
    // Both spies are attached before the first click, so the count of 1 is the change from empty
    // to the server's values.
    QSignalSpy comment(child<QPlainTextEdit>(form, "etComment"), &QPlainTextEdit::textChanged);
    QSignalSpy nickname(child<QLineEdit>(form, "etNickname"), &QLineEdit::textChanged);
    clickTreeNode(form, QStringLiteral("alpha"));
    QCOMPARE(comment.size(), 1);
    QCOMPARE(nickname.size(), 1);
    // Shows the same server again. QPlainTextEdit signals a change even when it is given the text
    // it already holds, so the count stays at 1 only if the form leaves an equal comment alone.
    clickTreeEmptySpace(form);
    QCOMPARE(comment.size(), 1);
    QCOMPARE(nickname.size(), 1);
}

void TestBrowse::commentLineBreaksShowAsLines_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF breaks show as lines")
        << QStringLiteral("one\r\ntwo\r\nthree") << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("LF breaks show as lines") << QStringLiteral("one\ntwo") << QStringLiteral("one\ntwo");
    // The tags and the entity must come through as literal characters; setting the comment as HTML
    // would show a bold word and a bare ampersand.
    QTest::newRow("markup shows as typed")
        << QStringLiteral("<b>bold</b> &amp;") << QStringLiteral("<b>bold</b> &amp;");
}

void TestBrowse::commentLineBreaksShowAsLines()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    TempInventory inventory;
    inventory.addServer(QStringLiteral("alpha"), {}, {}, {}, {}, stored);
    auto w = openMainWindow();
    QVERIFY(w);
    clickTreeNode(w->form.get(), QStringLiteral("alpha"));
    auto *comment = child<QPlainTextEdit>(w->form.get(), "etComment");
    QCOMPARE(comment->toPlainText(), shown);
    // Each line has to be a block of its own: one, two, three holds two LF characters and so needs
    // 3 blocks. The text check cannot show this, because toPlainText() also turns line separators
    // inside a single block into LF.
    QCOMPARE(comment->document()->blockCount(), int(shown.count(QLatin1Char('\n')) + 1));
}

// Supplies main() with the application object that the widgets need. As the class with Q_OBJECT is
// declared in a .cpp file, its generated meta-object code has to be included at the end of that
// same file.
QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
