// "save changes" and "remove" in the main window, driven by clicks over a real inventory file
// in a temporary folder.

#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

using namespace testsupport;

// Puts the main window's "save changes" and "remove" buttons through whole user actions and
// compares three views of the outcome: the rows in the file, the nodes of the tree, and the fields
// and grid on screen. Each test fills its inventory before the window opens, clicks a server's
// node, changes something and presses the button. The result is then read from the file with SQL
// of the test's own, so a window that merely looks right does not pass. A slot whose name has a
// twin ending in _data runs once for each row that the twin adds. The inventory is declared ahead
// of the window in every test, so the window is destroyed first.
class TestSaveRemove : public QObject
{
    Q_OBJECT

private slots:
    void saveWritesTheFieldsOfTheClickedServer();
    void saveKeepsTheCellBeingEdited();
    void saveKeepsLongValuesWhole();
    void saveReplacesTheServiceList_data();
    void saveReplacesTheServiceList();
    void saveSelectsTheNodeOfTheNickname_data();
    void saveSelectsTheNodeOfTheNickname();
    void failedSaveStoresNothing_data();
    void failedSaveStoresNothing();
    void removeFollowsTheAnswer_data();
    void removeFollowsTheAnswer();
    void removingTheLastServerBringsTheNoticeBack();
    void removeWithoutAServerNodeDoesNothing_data();
    void removeWithoutAServerNodeDoesNothing();
    void removeOnAnEditedLabelDeletesNothingAndRebuilds();
};

namespace {

// Text of the tree's top node. Every expected tree starts with it, and two cases save a server
// under this same text to see which node the window then picks.
const QString Root = QStringLiteral("My Servers");

// Sorted by id, so lists taken before and after an action compare row by row. It also puts alpha,
// the first server added, in front, which the remove test uses to cut it off.
const QString ServerRowsSql = QStringLiteral(
    "SELECT id, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment FROM servers ORDER BY id");
// Sorted by rowid, so a change in the stored order shows as well as a change in the values. The
// rowid itself is not read: the same rows written again in the same order compare equal.
const QString ServiceRowsSql =
    QStringLiteral("SELECT Server, Name, Port, Comment FROM services ORDER BY rowid");

// Three servers; alpha and delta have services. alpha's are added in the order the grid
// lists them (by name), so a save that keeps them keeps their row order too.
struct Inventory
{
    TempInventory files;
    // Row ids in the file, set by the constructor. The tests look servers up by these, because
    // nicknames change during a save and may occur twice.
    qint64 alpha = 0, beta = 0, delta = 0;

    Inventory()
    {
        // alpha has every field filled, so a save that loses or swaps one shows. Its comment holds
        // a CR LF line break, the form in which the save test expects breaks to be stored.
        alpha = files.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"),
                                QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1"),
                                QStringLiteral("Debian 12"), QStringLiteral("rack 1\r\nshelf 4"));
        // beta gets no services: the test that types into a cell starts from it, so whatever is
        // stored for beta afterwards came from that typing.
        beta = files.addServer(QStringLiteral("beta"), QStringLiteral("beta.example"));
        delta = files.addServer(QStringLiteral("delta"), QStringLiteral("delta.example"));
        files.addService(alpha, QStringLiteral("http"), QStringLiteral("80"), QStringLiteral("site"));
        files.addService(alpha, QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admin"));
        files.addService(delta, QStringLiteral("smtp"), QStringLiteral("25"), QStringLiteral("mail"));
    }

    // One "name|port|comment" string per service, the form that gridRows() and setGrid() use too,
    // so grid and file can be compared directly. Rowid order stands for the order in which the
    // rows were stored.
    QStringList servicesOf(qint64 id) const
    {
        return files.rows(
            QStringLiteral("SELECT Name, Port, Comment FROM services WHERE Server = %1 ORDER BY rowid")
                .arg(id));
    }
    // The six text columns joined with "|", without the id, or an empty string when the server is
    // gone. Callers that need just nickname and domain cut out sections 0 to 1.
    QString serverRow(qint64 id) const
    {
        const QStringList rows =
            files.rows(QStringLiteral("SELECT Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem, Comment "
                                      "FROM servers WHERE id = %1")
                           .arg(id));
        return rows.isEmpty() ? QString() : rows.first();
    }
};

// Brings the grid to the given rows, "name|port|comment", where "~" is a cell never filled.
// Missing rows are added with "add a service"; surplus ones are dropped from the grid.
void setGrid(QWidget *form, const QStringList &rows)
{
    auto *grid = child<QTableWidget>(form, "vleServices");
    // Shrinking drops rows from the bottom, and the loop below overwrites whatever stays, so it
    // does not matter which rows were there before.
    if (grid->rowCount() > rows.size())
        grid->setRowCount(int(rows.size()));
    // Growing goes through the window's own button, so added rows are made just as a user makes
    // them. The loop ends only if every click adds a row.
    while (grid->rowCount() < rows.size())
        clickButton(form, "btnAddService");
    for (int row = 0; row < grid->rowCount(); ++row) {
        // Empty parts are kept: "|80|site" gives an empty name, "80" and "site". Each string needs
        // two bars, since three cells are read from it.
        const QStringList cells = rows.at(row).split(QLatin1Char('|'));
        for (int column = 0; column < 3; ++column) {
            // A cell never filled has no item at all, which is different from an item with empty
            // text, so "~" and "" test two separate paths. takeItem() hands the item over to the
            // caller, hence the delete, which does nothing for a cell that had none. setItem()
            // gives the new item to the grid, which deletes the old one.
            if (cells.at(column) == QLatin1String("~"))
                delete grid->takeItem(row, column);
            else
                grid->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        }
    }
}

// The selected node's place in node order (the root is 0), or -1 when nothing is selected.
int selectedNode(QWidget *form)
{
    const QModelIndexList selected = child<QTreeView>(form, "TreeView1")->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return -1;
    // Counts on a single top node with the servers directly below it. With Root, beta, delta,
    // epsilon, the node epsilon is row 2 under the root, so its place is 3. A place tells two
    // nodes with the same text apart, which comparing texts could not.
    const QModelIndex node = selected.first();
    return node.parent().isValid() ? node.row() + 1 : 0;
}

// The ways to answer the confirmation box. They travel through the test data as int and are cast
// back before use.
enum Reply
{
    YesButton,
    EnterKey,
    NoButton,
    EscapeKey,
    CloseBox
};

// How a test comes to a tree with "remove" enabled and no server node selected.
enum Before
{
    AddedAServer,
    // Typed as "alpha " but stored as "alpha": the node's text differs from the field's, so the
    // search for the typed text finds nothing.
    SavedWithTrailingSpaces,
    // The server now bears the root's text, and the root is met first, so the root is what gets
    // selected.
    SavedAsTheRootsText
};

QAbstractItemModel *treeModel(QWidget *form)
{
    return child<QTreeView>(form, "TreeView1")->model();
}

} // namespace

void TestSaveRemove::saveWritesTheFieldsOfTheClickedServer()
{
    Inventory inventory;
    // Taken before the window opens, as the yardstick for the end of the test: an update that
    // reached more than the clicked server would change these rows.
    const QString betaBefore = inventory.serverRow(inventory.beta);
    const QString deltaBefore = inventory.serverRow(inventory.delta);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));

    // The values mix the cases on purpose: trailing blanks in nickname and domain, a leading blank
    // in IPv4, an emptied IPv6, and a comment with blanks inside as well as at its end.
    typeOver(child<QLineEdit>(&form, "etNickname"), QStringLiteral("alpha-2 "));
    typeOver(child<QLineEdit>(&form, "etDomain"), QStringLiteral("new.example  "));
    typeOver(child<QLineEdit>(&form, "etIPv4"), QStringLiteral(" 198.51.100.4"));
    typeOver(child<QLineEdit>(&form, "etIPv6"), QString());
    typeOver(child<QLineEdit>(&form, "etOS"), QStringLiteral("Debian 13"));
    // The edit holds plain "\n" breaks and the file gets CR LF. The two blanks after "two" stay
    // because they are not at the end of the whole text, while those after "three" go.
    typeOver(child<QPlainTextEdit>(&form, "etComment"), QStringLiteral("one\ntwo  \nthree  "));
    QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());

    // Trailing blanks go, of the whole comment only; leading ones stay; an emptied field is
    // empty text.
    QCOMPARE(inventory.serverRow(inventory.alpha),
             QStringLiteral("alpha-2|new.example| 198.51.100.4||Debian 13|one\r\ntwo  \r\nthree"));
    // Asks the database for the value's type, since an emptied field must be text of length zero
    // and not NULL.
    QCOMPARE(inventory.files.rows(
                 QStringLiteral("SELECT typeof(IPv6) FROM servers WHERE id = %1").arg(inventory.alpha)),
             QStringList{QStringLiteral("text")});
    // The grid was not touched, yet a save writes the service list too. It must come back with the
    // same rows in the same order.
    QCOMPARE(inventory.servicesOf(inventory.alpha),
             (QStringList{QStringLiteral("http|80|site"), QStringLiteral("ssh|22|admin")}));
    QCOMPARE(inventory.serverRow(inventory.beta), betaBefore);
    QCOMPARE(inventory.serverRow(inventory.delta), deltaBefore);
    QCOMPARE(inventory.servicesOf(inventory.delta), QStringList{QStringLiteral("smtp|25|mail")});
    QVERIFY(child<QPushButton>(&form, "btnSaveChanges")->isEnabled());
}

void TestSaveRemove::saveKeepsTheCellBeingEdited()
{
    Inventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("beta"));

    // The user types into a cell and, with its editor still open, presses "save changes"
    // without the button taking the focus (as buttons do on some desktops).
    auto *grid = child<QTableWidget>(&form, "vleServices");
    grid->setFocus();
    grid->setCurrentCell(0, 0);
    // Opens the cell's editor, a child widget inside the grid. isAncestorOf() is false for the
    // grid itself, so the wait below ends only when the focus has really moved into the editor.
    grid->edit(grid->model()->index(0, 0));
    QTRY_VERIFY(grid->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("dns"));
    // click() triggers the button without a mouse press, so the focus stays in the cell. Until the
    // editor is closed or committed, "dns" exists only there, and the save has to fetch it into
    // the grid before reading the rows.
    child<QPushButton>(&form, "btnSaveChanges")->click();

    // The port and comment cells were never filled and are stored as empty text, hence the two
    // bars with nothing after them.
    QCOMPARE(inventory.servicesOf(inventory.beta), QStringList{QStringLiteral("dns||")});
}

void TestSaveRemove::saveKeepsLongValuesWhole()
{
    // Far beyond the 32,767 characters a single-line edit takes by default; each field's own text
    // ends in a mark, so a value cut anywhere shows.
    const auto longValue = [](const char *field) {
        // For "etNickname." with 11 characters, 100000 / 11 + 1 is 9091 repeats, or 100001
        // characters. These are cut to 99997, and "END" brings the value to exactly 100000. The
        // added 1 makes up for the rounding down, so every field name gives enough text to cut.
        const QString unit = QString::fromLatin1(field) + QLatin1Char('.');
        QString value = unit.repeated(100000 / unit.size() + 1).left(99997);
        return value + QStringLiteral("END");
    };
    // The two arrays run in parallel: entry i names the edit and the column of the same value.
    // values follows the same order, which is also the order of the arguments to addServer()
    // below.
    const char *const fields[] = {"etNickname", "etDomain", "etIPv4", "etIPv6", "etOS"};
    const char *const columns[] = {"Nickname", "PrimaryDomain", "IPv4", "IPv6", "OperatingSystem"};
    QStringList values;
    for (const char *field : fields)
        values << longValue(field);

    TempInventory inventory;
    const qint64 id = inventory.addServer(values[0], values[1], values[2], values[3], values[4]);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    // The node's label is far wider than the tree: a click near its left end.
    auto *tree = child<QTreeView>(&form, "TreeView1");
    // The first child of the root, the only server here. visualRect() is in viewport coordinates,
    // so the click goes to the viewport. Clicking the middle of so wide a label would land outside
    // the visible part.
    const QRect node = tree->visualRect(tree->model()->index(0, 0, tree->model()->index(0, 0)));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(node.left() + 5, node.center().y()));

    for (int i = 0; i < 5; ++i) {
        const QString shown = child<QLineEdit>(&form, fields[i])->text();
        // Compared with QVERIFY2 so that a failure reports two lengths and not two texts of 100000
        // characters.
        QVERIFY2(shown == values[i], qPrintable(QStringLiteral("%1 shows %2 of %3 characters")
                                                    .arg(QLatin1String(fields[i]))
                                                    .arg(shown.size())
                                                    .arg(values[i].size())));
    }
    // Only the comment is changed, but the save writes the other fields back from their edits. A
    // value shortened on display would therefore be stored shortened.
    typeOver(child<QPlainTextEdit>(&form, "etComment"), QStringLiteral("only the comment"));
    QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());

    for (int i = 0; i < 5; ++i) {
        const QStringList stored = inventory.rows(
            QStringLiteral("SELECT %1 FROM servers WHERE id = %2").arg(QLatin1String(columns[i])).arg(id));
        // value(0) gives an empty string when no row came back, so the message can be built in
        // that case too.
        QVERIFY2(stored == QStringList{values[i]},
                 qPrintable(QStringLiteral("%1 was stored with %2 characters")
                                .arg(QLatin1String(columns[i]))
                                .arg(stored.value(0).size())));
    }
    QCOMPARE(inventory.rows(QStringLiteral("SELECT Comment FROM servers WHERE id = %1").arg(id)),
             QStringList{QStringLiteral("only the comment")});
}

// Both columns use the "name|port|comment" form. In "grid", "~" stands for a cell without an item.
// In "stored" such a cell appears as empty text, as the file should hold it.
void TestSaveRemove::saveReplacesTheServiceList_data()
{
    QTest::addColumn<QStringList>("grid");
    QTest::addColumn<QStringList>("stored");

    // A single row without a name yields no service, while the old ones are still deleted: saving
    // an empty list is a valid way to clear it.
    QTest::newRow("one empty row below the heading deletes every service and stores none")
        << QStringList{QStringLiteral("~|~|~")} << QStringList();
    QTest::newRow("a row without a name is left out and a cell never filled is stored as empty text")
        << QStringList{QStringLiteral("ssh|22|~"), QStringLiteral("~|80|web")}
        << QStringList{QStringLiteral("ssh|22|")};
    // Here the name cell has an item whose text is empty. It must count as no name, just like a
    // cell without an item.
    QTest::newRow("an emptied name cell drops that service")
        << QStringList{QStringLiteral("|80|site"), QStringLiteral("ssh|22|admin")}
        << QStringList{QStringLiteral("ssh|22|admin")};
    // The counterpart of the row above: three spaces are not an empty name when the row is chosen,
    // and lose their blanks only when stored. Trimming before the choice would drop this service
    // and fail the case.
    QTest::newRow("a name of only spaces is stored as a service with an empty name")
        << QStringList{QStringLiteral("   |8080|proxy")} << QStringList{QStringLiteral("|8080|proxy")};
    QTest::newRow("trailing blanks leave every cell and leading ones stay")
        << QStringList{QStringLiteral(" web  |443  |tls  ")} << QStringList{QStringLiteral(" web|443|tls")};
    QTest::newRow("rows added with the button are stored after the shown ones in grid order")
        << QStringList{QStringLiteral("http|80|site"), QStringLiteral("ssh|22|admin"),
                       QStringLiteral("smtp|25|mail"), QStringLiteral("imap|143|~")}
        << QStringList{QStringLiteral("http|80|site"), QStringLiteral("ssh|22|admin"),
                       QStringLiteral("smtp|25|mail"), QStringLiteral("imap|143|")};
}

void TestSaveRemove::saveReplacesTheServiceList()
{
    QFETCH(QStringList, grid);
    QFETCH(QStringList, stored);

    Inventory inventory;
    const QString alphaBefore = inventory.serverRow(inventory.alpha);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));
    // Confirms the starting grid, so that the rows setGrid() changes are known to be alpha's
    // stored services.
    QCOMPARE(gridRows(&form), (QStringList{QStringLiteral("http|80|site"), QStringLiteral("ssh|22|admin")}));

    setGrid(&form, grid);
    // Read back after filling, so it holds the texts with their blanks. The same list is expected
    // after the save, even where the file now holds trimmed values or fewer rows.
    const QStringList shown = gridRows(&form);
    QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());

    QCOMPARE(inventory.servicesOf(inventory.alpha), stored);
    QCOMPARE(inventory.servicesOf(inventory.delta), QStringList{QStringLiteral("smtp|25|mail")});
    QCOMPARE(inventory.serverRow(inventory.alpha), alphaBefore);
    // The grid is not read back from the file: it keeps what was typed.
    QCOMPARE(gridRows(&form), shown);
    QCOMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("alpha")});
}

void TestSaveRemove::saveSelectsTheNodeOfTheNickname_data()
{
    // "typed" goes into the nickname field and "stored" is what the file must hold. "selected" is
    // a place as selectedNode() counts it, with -1 for no selection.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("keyboardMove"); // the Down key moves the current item before the save
    QTest::addColumn<int>("moreServers");   // servers "m 01", "m 02", ... added besides

    const QString alpha = QStringLiteral("alpha");
    const QString beta = QStringLiteral("beta");
    const QString delta = QStringLiteral("delta");
    const QString epsilon = QStringLiteral("epsilon");
    QTest::newRow("the unchanged nickname selects its own node again")
        << alpha << alpha << QStringList{Root, alpha, beta, delta} << 1 << false << 0;
    QTest::newRow("after the keyboard moved the current item the unchanged nickname selects its own node")
        << alpha << alpha << QStringList{Root, alpha, beta, delta} << 1 << true << 0;
    QTest::newRow("a changed nickname re-sorts the tree and selects its node")
        << epsilon << epsilon << QStringList{Root, beta, delta, epsilon} << 3 << false << 0;
    // alpha becomes a second delta. The two nodes stand at places 2 and 3, and the first match, 2,
    // is expected, which need not be the node of the server just saved.
    QTest::newRow("the nickname of another server is accepted and the first node of that text is selected")
        << delta << delta << QStringList{Root, beta, delta, delta} << 2 << false << 0;
    // The tree is searched for the text as typed. "epsilon  " matches no node, since the node
    // shows the stored "epsilon", so the selection ends up empty although the save succeeded.
    QTest::newRow("a nickname saved with trailing spaces is stored without them and nothing is selected")
        << QStringLiteral("epsilon  ") << epsilon << QStringList{Root, beta, delta, epsilon} << -1 << false
        << 0;
    // The server sorts before beta because the capital M precedes small letters in this order.
    // Both top entries read the same, and the search meets the root first, giving place 0.
    QTest::newRow("a nickname equal to the root's text selects the root")
        << Root << Root << QStringList{Root, Root, beta, delta} << 0 << false << 0;
    QStringList longTree{Root, beta, delta};
    // Two digits with a leading zero make text order equal number order. The root is 0, beta 1,
    // delta 2, "m 01" to "m 60" take 3 to 62, and zulu lands on 63.
    for (int i = 1; i <= 60; ++i)
        longTree << QStringLiteral("m %1").arg(i, 2, 10, QLatin1Char('0'));
    longTree << QStringLiteral("zulu");
    QTest::newRow("a nickname that sorts far down a long list is scrolled into view")
        << QStringLiteral("zulu") << QStringLiteral("zulu") << longTree << 63 << false << 60;
}

void TestSaveRemove::saveSelectsTheNodeOfTheNickname()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QStringList, tree);
    QFETCH(int, selected);
    QFETCH(bool, keyboardMove);
    QFETCH(int, moreServers);

    Inventory inventory;
    for (int i = 1; i <= moreServers; ++i)
        inventory.files.addServer(QStringLiteral("m %1").arg(i, 2, 10, QLatin1Char('0')));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));
    auto *view = child<QTreeView>(&form, "TreeView1");
    if (keyboardMove) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        // Proves that the current item has left alpha while the form still belongs to it. The save
        // must go by the server that was clicked, and alpha's row is checked for that below.
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("beta"));
    }

    auto *nickname = child<QLineEdit>(&form, "etNickname");
    auto *domain = child<QLineEdit>(&form, "etDomain");
    typeOver(nickname, typed);
    // Trailing spaces the file drops: were the click handler run, they would be gone.
    typeOver(domain, QStringLiteral("alpha.example  "));
    QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());

    QCOMPARE(inventory.serverRow(inventory.alpha).section(QLatin1Char('|'), 0, 1),
             stored + QStringLiteral("|alpha.example"));
    QCOMPARE(treeTexts(&form), tree);
    QCOMPARE(selectedNode(&form), selected);
    // With -1 there is no selected node to take, and first() on an empty list is not allowed.
    if (selected >= 0) {
        const QModelIndex node = view->selectionModel()->selectedIndexes().first();
        QVERIFY(view->viewport()->rect().contains(view->visualRect(node)));
    }
    // As after any rebuild, whether or not this save needed one: no current item.
    QVERIFY(!view->currentIndex().isValid());
    QVERIFY(child<QGroupBox>(&form, "grpDetails")->isVisible());
    // The field keeps the text as typed, with any trailing spaces, although the file has them
    // removed. Filling the form again from the file would lose them.
    QCOMPARE(nickname->text(), typed);
    QCOMPARE(domain->text(), QStringLiteral("alpha.example  "));
    QVERIFY(child<QPushButton>(&form, "btnSaveChanges")->isEnabled());
}

void TestSaveRemove::failedSaveStoresNothing_data()
{
    // Each trigger makes one step of the save fail inside the database. The text given to RAISE
    // must reach the user between the "[Rackmere DB] " prefix and a closing full stop.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("message");

    // Fires for the name boom alone, which is the last row the test puts in the grid. The inserts
    // before it succeed, so there is something to undo.
    QTest::newRow("a refused service after other new rows undoes the whole save")
        << QStringLiteral("CREATE TRIGGER boom BEFORE INSERT ON services WHEN NEW.Name = 'boom' "
                          "BEGIN SELECT RAISE(ABORT, 'no boom here'); END")
        << QStringLiteral("[Rackmere DB] no boom here.");
    // Lets the update of the server's row through and stops the deletion of its services. A save
    // without one transaction around both would leave the new nickname behind.
    QTest::newRow("a refused removal of the old services undoes the server's fields")
        << QStringLiteral("CREATE TRIGGER boom BEFORE DELETE ON services "
                          "BEGIN SELECT RAISE(ABORT, 'services stay'); END")
        << QStringLiteral("[Rackmere DB] services stay.");
    QTest::newRow("a refused server row stores none of the services")
        << QStringLiteral("CREATE TRIGGER boom BEFORE UPDATE ON servers "
                          "BEGIN SELECT RAISE(ABORT, 'servers stay'); END")
        << QStringLiteral("[Rackmere DB] servers stay.");
}

void TestSaveRemove::failedSaveStoresNothing()
{
    QFETCH(QString, trigger);
    QFETCH(QString, message);

    Inventory inventory;
    inventory.files.exec(trigger);
    const QStringList serversBefore = inventory.files.rows(ServerRowsSql);
    const QStringList servicesBefore = inventory.files.rows(ServiceRowsSql);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));
    const QStringList treeBefore = treeTexts(&form);
    // Attached after the window has been filled and the node clicked, so it counts only the tree
    // resets that come from the save.
    QSignalSpy rebuilds(treeModel(&form), &QAbstractItemModel::modelReset);

    auto *nickname = child<QLineEdit>(&form, "etNickname");
    typeOver(nickname, QStringLiteral("omega"));
    typeOver(child<QLineEdit>(&form, "etDomain"), QStringLiteral("omega.example"));
    // Changes one service, adds three and keeps one, with boom at the end so that the first
    // trigger strikes after four inserts.
    setGrid(&form,
            {QStringLiteral("http|80|site"), QStringLiteral("ssh|2222|moved"), QStringLiteral("ftp|21|files"),
             QStringLiteral("smtp|25|mail"), QStringLiteral("boom|1|bang")});
    const QStringList typedGrid = gridRows(&form);

    BoxWatch boxes;
    clickButton(&form, "btnSaveChanges");
    QCOMPARE(boxes.count(), 1);
    const SeenBox &error = boxes.boxes().first();
    QCOMPARE(error.title, errorBoxTitle());
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.text, message);
    QCOMPARE(error.buttons, QStringList{QStringLiteral("OK")});

    QCOMPARE(inventory.files.rows(ServerRowsSql), serversBefore);
    QCOMPARE(inventory.files.rows(ServiceRowsSql), servicesBefore);
    // Delivers events still waiting in the queue. A rebuild that had been posted for later would
    // otherwise go unseen by the count below.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(rebuilds.size(), 0);
    QCOMPARE(treeTexts(&form), treeBefore);
    QCOMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("alpha")});
    QVERIFY(child<QGroupBox>(&form, "grpDetails")->isVisible());
    QCOMPARE(nickname->text(), QStringLiteral("omega"));
    QCOMPARE(gridRows(&form), typedGrid);
    QVERIFY(child<QPushButton>(&form, "btnSaveChanges")->isEnabled());

    // Nothing of the failed save is left open either: once the file accepts it, the same
    // save goes through whole.
    inventory.files.exec(QStringLiteral("DROP TRIGGER boom"));
    // Nothing is typed again between the two presses: the form still holds the failed values, and
    // those are what the second save must store.
    QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());
    QCOMPARE(inventory.serverRow(inventory.alpha).section(QLatin1Char('|'), 0, 1),
             QStringLiteral("omega|omega.example"));
    QCOMPARE(inventory.servicesOf(inventory.alpha),
             (QStringList{QStringLiteral("http|80|site"), QStringLiteral("ssh|2222|moved"),
                          QStringLiteral("ftp|21|files"), QStringLiteral("smtp|25|mail"),
                          QStringLiteral("boom|1|bang")}));
    QCOMPARE(treeTexts(&form),
             (QStringList{Root, QStringLiteral("beta"), QStringLiteral("delta"), QStringLiteral("omega")}));
}

void TestSaveRemove::removeFollowsTheAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("removed");

    QTest::newRow("the Yes button removes the server") << int(YesButton) << true;
    QTest::newRow("the Enter key answers Yes") << int(EnterKey) << true;
    QTest::newRow("the No button keeps everything") << int(NoButton) << false;
    QTest::newRow("the Escape key keeps everything") << int(EscapeKey) << false;
    QTest::newRow("closing the box keeps everything") << int(CloseBox) << false;
}

void TestSaveRemove::removeFollowsTheAnswer()
{
    QFETCH(int, answer);
    QFETCH(bool, removed);

    Inventory inventory;
    const QStringList serversBefore = inventory.files.rows(ServerRowsSql);
    const QStringList servicesBefore = inventory.files.rows(ServiceRowsSql);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));
    auto *remove = child<QPushButton>(&form, "btnRemoveConn");
    auto *details = child<QGroupBox>(&form, "grpDetails");
    QVERIFY(remove->isEnabled());

    // Every return has to yield the same type for the lambda to compile. CloseBox leaves the
    // switch and shares the final return, so there is a result for any value.
    const auto answering = [](Reply given) {
        switch (given) {
        case YesButton:
            return pressing(QMessageBox::Yes);
        case EnterKey:
            return pressingKey(Qt::Key_Return);
        case NoButton:
            return pressing(QMessageBox::No);
        case EscapeKey:
            return pressingKey(Qt::Key_Escape);
        case CloseBox:
            break;
        }
        return closing();
    };
    // The watch must exist before the click, since the answer is given while the box raised by
    // that click is open.
    BoxWatch boxes(answering(Reply(answer)));
    clickButton(&form, "btnRemoveConn");

    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Confirmation"));
    QCOMPARE(box.text,
             QStringLiteral("Do you really intend to delete the server named \"alpha\" from your database?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    // The order of the buttons depends on the desktop's style, so they are sorted before the
    // comparison.
    QStringList buttons = box.buttons;
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
    QCOMPARE(box.defaultButton, QStringLiteral("Yes"));
    // The text contains a nickname the user chose. As plain text it is shown literally, where a
    // rich text box would interpret any markup in it.
    QCOMPARE(box.textFormat, Qt::PlainText);

    if (removed) {
        // alpha has the lowest id and comes first, so mid(1) is the old list without it. This also
        // shows that beta and delta kept their values and ids.
        QCOMPARE(inventory.files.rows(ServerRowsSql), serversBefore.mid(1));
        // The schema's cascade takes alpha's services along; delta keeps its own.
        QCOMPARE(inventory.files.rows(ServiceRowsSql),
                 QStringList{QStringLiteral("%1|smtp|25|mail").arg(inventory.delta)});
        QCOMPARE(treeTexts(&form), (QStringList{Root, QStringLiteral("beta"), QStringLiteral("delta")}));
        QVERIFY(!details->isVisible());
        QVERIFY(!remove->isEnabled());
    } else {
        QCOMPARE(inventory.files.rows(ServerRowsSql), serversBefore);
        QCOMPARE(inventory.files.rows(ServiceRowsSql), servicesBefore);
        QCOMPARE(treeTexts(&form), (QStringList{Root, QStringLiteral("alpha"), QStringLiteral("beta"),
                                                QStringLiteral("delta")}));
        QCOMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("alpha")});
        QVERIFY(details->isVisible());
        QVERIFY(remove->isEnabled());
    }
    // Servers are left either way: no notice, and the list can be exported.
    QVERIFY(!child<QLabel>(&form, "lblNoServers")->isVisible());
    QVERIFY(child<QPushButton>(&form, "btnExportList")->isEnabled());
}

void TestSaveRemove::removingTheLastServerBringsTheNoticeBack()
{
    TempInventory inventory;
    const qint64 only = inventory.addServer(QStringLiteral("solo"));
    inventory.addService(only, QStringLiteral("ssh"), QStringLiteral("22"));
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    auto *notice = child<QLabel>(&form, "lblNoServers");
    auto *exportButton = child<QPushButton>(&form, "btnExportList");
    // Checked before the removal too, so the opposite state at the end is a change made by the
    // button and not the way the window started.
    QVERIFY(!notice->isVisible());
    QVERIFY(exportButton->isEnabled());
    clickTreeNode(&form, QStringLiteral("solo"));

    BoxWatch boxes(pressing(QMessageBox::Yes));
    clickButton(&form, "btnRemoveConn");
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Confirmation")});

    QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM servers")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM services")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(treeTexts(&form), QStringList{Root});
    QVERIFY(notice->isVisible());
    QVERIFY(!exportButton->isEnabled());
    QVERIFY(!child<QGroupBox>(&form, "grpDetails")->isVisible());
    QVERIFY(!child<QPushButton>(&form, "btnRemoveConn")->isEnabled());
}

void TestSaveRemove::removeWithoutAServerNodeDoesNothing_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QStringList>("tree");

    // The tree gains gamma, sorted last. The rebuild clears the selection, but alpha's details and
    // the enabled "remove" button are left from the earlier click.
    QTest::newRow("right after the add dialog's rebuild nothing is selected")
        << int(AddedAServer)
        << QStringList{Root, QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta"),
                       QStringLiteral("gamma")};
    QTest::newRow("after a save that finds no node for the typed nickname nothing is selected")
        << int(SavedWithTrailingSpaces)
        << QStringList{Root, QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta")};
    QTest::newRow("after a save that selected the root there is no server to remove")
        << int(SavedAsTheRootsText)
        << QStringList{Root, Root, QStringLiteral("beta"), QStringLiteral("delta")};
}

void TestSaveRemove::removeWithoutAServerNodeDoesNothing()
{
    QFETCH(int, before);
    QFETCH(QStringList, tree);

    Inventory inventory;
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));

    switch (Before(before)) {
    case AddedAServer: {
        // The function runs on the dialog that the click below opens, so it stands ready first. It
        // closes the dialog if adding has not done so, as otherwise the dialog would stay open.
        BoxWatch dialog(
            [](QWidget *d) {
                QTest::keyClicks(child<QLineEdit>(d, "etNickname"), QStringLiteral("gamma"));
                clickButton(d, "btnAddServer");
                if (d->isVisible())
                    d->close();
            },
            1);
        clickButton(&form, "btnAddConn");
        QCOMPARE(dialog.count(), 1);
        // Retries for a while, because the rebuild may come only after the click has returned.
        QTRY_COMPARE(treeTexts(&form), tree);
        break;
    }
    case SavedWithTrailingSpaces:
        typeOver(child<QLineEdit>(&form, "etNickname"), QStringLiteral("alpha "));
        QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());
        break;
    case SavedAsTheRootsText:
        typeOver(child<QLineEdit>(&form, "etNickname"), Root);
        QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());
        break;
    }
    QCOMPARE(treeTexts(&form), tree);
    QCOMPARE(selectedNode(&form), Before(before) == SavedAsTheRootsText ? 0 : -1);
    // "remove" is still enabled from the click on alpha: only the handler stands guard.
    QVERIFY(child<QPushButton>(&form, "btnRemoveConn")->isEnabled());

    const QStringList serversBefore = inventory.files.rows(ServerRowsSql);
    const QStringList servicesBefore = inventory.files.rows(ServiceRowsSql);
    // A Yes is kept ready although no box is expected. If one did appear it would be confirmed,
    // and a deletion would then show in the rows compared below as well.
    BoxWatch boxes(pressing(QMessageBox::Yes));
    clickButton(&form, "btnRemoveConn");
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(inventory.files.rows(ServerRowsSql), serversBefore);
    QCOMPARE(inventory.files.rows(ServiceRowsSql), servicesBefore);
    QCOMPARE(treeTexts(&form), tree);
}

void TestSaveRemove::removeOnAnEditedLabelDeletesNothingAndRebuilds()
{
    Inventory inventory;
    const QStringList serversBefore = inventory.files.rows(ServerRowsSql);
    const QStringList servicesBefore = inventory.files.rows(ServiceRowsSql);
    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    clickTreeNode(&form, QStringLiteral("alpha"));

    // The user renames the selected node in place; the new label names no server.
    auto *tree = child<QTreeView>(&form, "TreeView1");
    QTest::keyClick(tree, Qt::Key_F2);
    QTRY_VERIFY(tree->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != tree);
    QWidget *editor = QApplication::focusWidget();
    // Selects the old label so that the typed text replaces it and is not added to it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the edit once the event loop runs.
    QTRY_COMPARE(selectedTreeTexts(&form), QStringList{QStringLiteral("renamed")});

    // The box quotes the label as edited. Even with Yes no row may go, since no server has that
    // nickname, and alpha must not be deleted merely because its node was the one renamed.
    const QList<SeenBox> boxes =
        boxesShownBy([&form]() { clickButton(&form, "btnRemoveConn"); }, {QMessageBox::Yes});
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(
        boxes.first().text,
        QStringLiteral("Do you really intend to delete the server named \"renamed\" from your database?"));

    QCOMPARE(inventory.files.rows(ServerRowsSql), serversBefore);
    QCOMPARE(inventory.files.rows(ServiceRowsSql), servicesBefore);
    // Rebuilt from the file: the edited label is gone and alpha's own is back.
    QCOMPARE(treeTexts(&form),
             (QStringList{Root, QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta")}));
    // The rebuild leaves nothing selected, so pressing "remove" again would meet the case without
    // a server node tested above.
    QCOMPARE(selectedTreeTexts(&form), QStringList());
}

// Creates the application object and runs the private slots in the order of their declaration. The
// moc output is included after it because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestSaveRemove)
#include "tst_saveremove.moc"
