// Finding servers from the tree (Ctrl+F) and the keyboard shortcuts of the main window, driven
// through the real window over a real inventory file in a temporary folder.

#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "app/ServerTreeModel.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

using namespace testsupport;

// Drives the find field above the server tree and the window's keyboard shortcuts with simulated
// keys and mouse clicks, then compares the tree, the details and the rows in the database file
// with what is expected. Each test fills a TempInventory, on its own or inside Inventory, before
// it creates a Window, and waits for ready() before it sends keys, because focus and shortcuts
// need an active window. findText opens the field and types into it, while BoxWatch objects record
// and answer the dialogs a step brings up. Every test run starts from a fresh inventory and
// window, so no row depends on the one before it.
class TestFindServers : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data: the data slot fills a table,
    // then the test slot runs once for each of its rows.
    void wordsShowTheServersThatHoldThem_data();
    void wordsShowTheServersThatHoldThem();
    void findFieldTakesTheTopOfTheTreesPlace_data();
    void findFieldTakesTheTopOfTheTreesPlace();
    void findFieldGoesAndEveryServerComesBack_data();
    void findFieldGoesAndEveryServerComesBack();
    void enterShowsTheFirstMatch_data();
    void enterShowsTheFirstMatch();
    void savedOrAddedServerStaysUntilTheWordsChange_data();
    void savedOrAddedServerStaysUntilTheWordsChange();
    // Without a _data slot the test runs just once.
    void removalKeepsTheWords();
    void aFoundServerIsTheOneActedOn_data();
    void aFoundServerIsTheOneActedOn();
    void findThatCannotReadSaysWhyAndChangesNothing();
    void valuesStoredOtherwiseAreFoundByTheirText_data();
    void valuesStoredOtherwiseAreFoundByTheirText();
    void keysDoWhatTheirButtonsDo_data();
    void keysDoWhatTheirButtonsDo();
    void buttonsKeepTheirCaptionsAndNameTheirKeys();
};

namespace {

// Text of the tree's single top node. The servers are its children, so expected lists of tree
// texts start with it.
const QString Root = QStringLiteral("My Servers");

// Four servers whose texts cover every field a find looks at, in two scripts.
struct Inventory
{
    // Declared first in each test, ahead of the window, so it is also destroyed after the window
    // that works on its file.
    TempInventory files;
    // Ids the rows got in the file. The tests put them into their SQL to read one server back even
    // after it was renamed.
    qint64 alpha = 0, beta = 0, gamma = 0, delta = 0;

    // The arguments are nickname, domain, IPv4, IPv6, operating system and comment. Many rows of
    // the tests rely on a word being in one server and missing in another, so a changed text here
    // can turn a row's expectation false.
    Inventory()
    {
        // The domain ends in "example" and the IPv4 address begins with "192": the find
        // "example192" would match if the fields were joined without a separator. The comment's
        // line break lets "shelf" test the second line.
        alpha = files.addServer(QStringLiteral("alpha"), QStringLiteral("alpha.example"),
                                QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1"),
                                QStringLiteral("Debian 12"), QStringLiteral("rack 1\r\nshelf 4"));
        // The capitals in the IPv6 address and the ß in the comment are there for the rows that
        // type the same text in another case.
        beta = files.addServer(QStringLiteral("beta"), QStringLiteral("beta.example"), QString(),
                               QStringLiteral("2001:DB8:BEEF::7"), QStringLiteral("FreeBSD 14"),
                               QStringLiteral("Hauptstraße 5\r\nsecond floor"));
        // "GROSSE" is to be found by "große". The dotted capital İ folds to an i followed by a
        // combining dot, which is why "istanbul" does not match it.
        gamma = files.addServer(QStringLiteral("gamma"), QStringLiteral("GROSSE.example"), QString(),
                                QString(), QStringLiteral("Windows"), QStringLiteral("İstanbul office"));
        // Has no domain, addresses, system or services, so it is found by its name or comment
        // alone. The comment holds markup and pattern characters that a find must treat as plain
        // text.
        delta = files.addServer(QStringLiteral("delta"), QString(), QString(), QString(), QString(),
                                QStringLiteral("<b>bold</b> a.b* (x|y) [z] $HOME \\d+"));
        // The http service comes first and so fills row 0 of the services grid, which the cell
        // editing setup relies on.
        files.addService(alpha, QStringLiteral("http"), QStringLiteral("80"), QStringLiteral("site"));
        files.addService(alpha, QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admin"));
        files.addService(beta, QStringLiteral("smtp"), QStringLiteral("2525"), QStringLiteral("mail relay"));
        // Here "rack" is a service comment's word, while alpha has it in the server's own comment.
        // The find "22 RACK" must still leave gamma out, as it has no 22.
        files.addService(gamma, QStringLiteral("rdp"), QStringLiteral("3389"),
                         QStringLiteral("KIRMIZI rack"));
    }
};

// Puts the root in front of the expected servers. An empty list gives the root alone, which is
// what a find without a match shows.
QStringList tree(const QStringList &servers)
{
    return QStringList{Root} + servers;
}

// The tree sorts by name: delta comes before gamma although it was added last.
QStringList everyServer()
{
    return tree(
        {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta"), QStringLiteral("gamma")});
}

// Declared ahead of its body because Window::findText, defined before it, calls it.
void typeText(QWidget *widget, const QString &text);

// The main window, shown and active, so that its keys reach it as a user's would.
struct Window
{
    // Has to stay above the form: members are built in this order, and the form's context is made
    // from the shell. It also keeps the exported documents, which a test counts.
    RecordingShell shell;
    TRackmereForm form;

    Window() : form(testContext(shell))
    {
        form.show();
        form.activateWindow();
    }
    // Returns false when the window does not become active within Qt's time limit. Tests wrap it
    // in QVERIFY, so they stop there instead of failing later on a missing focus.
    bool ready() { return QTest::qWaitForWindowActive(&form); }

    // Looked up by object name, which also finds the field while it is hidden, so tests can check
    // that it is not visible.
    QLineEdit *find() { return child<QLineEdit>(&form, "edTreeFilter"); }
    QTreeView *treeView() { return child<QTreeView>(&form, "TreeView1"); }
    QPushButton *button(const char *name) { return child<QPushButton>(&form, name); }
    // Sent to the form and not to the field, which is hidden until this key shows it.
    // QKeySequence::Find is the platform's own key for finding.
    void pressFindKey() { QTest::keySequence(&form, QKeySequence::Find); }
    void findText(const QString &text);
};

// The key must come first, since it shows the field. In a fresh window the field is empty then, so
// its text ends up equal to the given one; an empty text just opens the field.
void Window::findText(const QString &text)
{
    pressFindKey();
    typeText(find(), text);
}

// Types text key by key, any character (QTest::keyClicks knows Latin-1 alone).
void typeText(QWidget *widget, const QString &text)
{
    // The edit takes the character from the event's text, so the key code may stay unknown. Each
    // character is an event of its own, so the find passes through every prefix: "beta" goes
    // through "b", "be" and "bet".
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Replaces an edit's text key by key, whatever the characters.
void typeOverKeyByKey(QLineEdit *edit, const QString &text)
{
    // Selecting all and pressing Delete clears the edit as a user would. With an empty text
    // nothing is typed after that, which is how tests empty the find field.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    typeText(edit, text);
}

} // namespace

void TestFindServers::wordsShowTheServersThatHoldThem_data()
{
    // "typed" goes into the field as it stands; "shown" is the whole tree afterwards, root
    // included, in tree order.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");

    // The typed text is read as UTF-8 because several rows hold letters such as ß, İ and ı. The
    // root is added here, so rows name servers alone.
    const auto row = [](const char *name, const char *typed, const QStringList &servers) {
        QTest::newRow(name) << QString::fromUtf8(typed) << tree(servers);
    };
    const QString alpha = QStringLiteral("alpha"), beta = QStringLiteral("beta"),
                  gamma = QStringLiteral("gamma"), delta = QStringLiteral("delta");
    row("an empty field shows every server", "", {alpha, beta, delta, gamma});
    // Blanks separate words and are not looked for themselves, so three of them leave no word to
    // match.
    row("blanks alone show every server", "   ", {alpha, beta, delta, gamma});
    row("a part of a nickname finds it", "lph", {alpha});
    row("a part of a domain finds it", "beta.ex", {beta});
    row("an IPv4 address finds it", "192.0.2.1", {alpha});
    // Typed in small letters against the stored "DB8:BEEF". Alpha's address also has "db8:" but
    // goes on differently, so it stays out.
    row("an IPv6 address finds it whatever its case", "db8:beef", {beta});
    row("the operating system finds it", "freebsd", {beta});
    row("the second line of a comment finds it", "shelf", {alpha});
    row("a service name finds its server", "RDP", {gamma});
    row("a service port finds its server", "2525", {beta});
    row("a service comment finds its server", "relay", {beta});
    // Three domains contain the word; delta has no domain and is left out.
    row("a word in several servers finds them all, in tree order", "example", {alpha, beta, gamma});
    // "example" alone would show alpha, beta and gamma; "debian" narrows that to alpha. The
    // doubled blank must not change the result.
    row("two words must both match", "example  debian", {alpha});
    // Each word has a match, but in different servers. The words have to meet in one server.
    row("two words of two servers find neither", "alpha beta", {});
    // 22 is the port of alpha's ssh service and "rack 1" is in alpha's own comment, so a server
    // and its services are searched as one.
    row("words of different fields and services match together", "22 RACK", {alpha});
    // Alpha's domain ends in "example" and its IPv4 address starts with "192", yet a word must lie
    // within one field.
    row("no word spans two fields", "example192", {});
    // Case is folded in full: ß becomes "ss", so "STRASSE" and the stored "Hauptstraße" meet as
    // "strasse". A letter by letter lower case would not match them.
    row("ß matches SS", "STRASSE", {beta});
    row("SS matches ß", "große", {gamma});
    row("capital dotted I folds to i with its dot and finds itself", "İSTANBUL", {gamma});
    // The stored İ folds to two characters, i and a combining dot, so "is" is nowhere next to each
    // other in the folded text.
    row("a plain i does not match the dotted capital I", "istanbul", {});
    row("capital I folds to a plain i", "kirmizi", {gamma});
    // The stored "KIRMIZI" folds to "kirmizi" with plain i's, and ı folds to itself, so the two
    // differ. Folding here does not follow Turkish rules.
    row("dotless i is a letter of its own", "kırmızı", {});
    row("markup is taken literally", "<b>bold</b>", {delta});
    row("regular-expression characters are taken literally", "(x|y)", {delta});
    // As a pattern "l.h" would match the "lph" in alpha.
    row("a dot is no wildcard", "l.h", {});
    // As a pattern it would match any digits, and so alpha, beta and gamma too. Taken literally it
    // is in delta's comment alone.
    row("a backslash is no escape", "\\d+", {delta});
    row("no match shows the root alone", "zzz", {});
}

// Comparing the field's text first shows that every character arrived; otherwise a lost key would
// look like a wrong find.
void TestFindServers::wordsShowTheServersThatHoldThem()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);

    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    window.findText(typed);
    QCOMPARE(window.find()->text(), typed);
    QCOMPARE(treeTexts(&window.form), shown);
    // The root must stay expanded after the tree was narrowed, or the matches would be there but
    // out of sight.
    QVERIFY(window.treeView()->isExpanded(window.treeView()->model()->index(0, 0)));
    // The notice and the export follow the inventory, not the find.
    QVERIFY(!child<QWidget>(&window.form, "lblNoServers")->isVisible());
    // Checked for every row, so also where the find leaves no server in the tree.
    QVERIFY(window.button("btnExportList")->isEnabled());
}

// The field is 21 high and starts at 8, so it ends at 29; with a gap of 4 the tree starts at 33.
// It loses 25 in height, 373 to 348, and its lower edge stays at 381.
void TestFindServers::findFieldTakesTheTopOfTheTreesPlace_data()
{
    QTest::addColumn<QSize>("grownBy");
    QTest::addColumn<QRect>("treeAlone");
    QTest::addColumn<QRect>("treeBelowField");

    QTest::newRow("at the design size") << QSize(0, 0) << QRect(8, 8, 177, 373) << QRect(8, 33, 177, 348);
    // The extra height of 60 goes to the tree, 373 to 433 and 348 to 408. The extra width of 100
    // does not: the tree stays 177 wide.
    QTest::newRow("in a larger window") << QSize(100, 60) << QRect(8, 8, 177, 433) << QRect(8, 33, 177, 408);
}

void TestFindServers::findFieldTakesTheTopOfTheTreesPlace()
{
    QFETCH(QSize, grownBy);
    QFETCH(QRect, treeAlone);
    QFETCH(QRect, treeBelowField);

    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    // 673 by 446 is the size of the central widget, not of the whole window. The window is
    // therefore resized by a difference, which leaves menu bar and the like out of the sums.
    const QSize clientSize = QSize(673, 446) + grownBy;
    window.form.resize(window.form.size() + grownBy);
    // Retried, since the new size may reach the central widget only after some events were
    // handled.
    QTRY_COMPARE(window.form.centralWidget()->size(), clientSize);

    // Nothing of it before the key.
    QVERIFY(!window.find()->isVisible());
    QCOMPARE(window.treeView()->geometry(), treeAlone);

    window.pressFindKey();
    QVERIFY(window.find()->isVisible());
    QVERIFY(window.find()->hasFocus());
    QCOMPARE(window.find()->geometry(), QRect(8, 8, 177, 21));
    QCOMPARE(window.find()->placeholderText(), QStringLiteral("Find: name, address, OS, comment, service"));
    QVERIFY(window.find()->isClearButtonEnabled());
    QCOMPARE(window.treeView()->geometry(), treeBelowField);

    // Resizing while it is shown keeps both anchored.
    window.form.resize(window.form.size() + QSize(20, 30));
    QTRY_COMPARE(window.form.centralWidget()->size(), clientSize + QSize(20, 30));
    QCOMPARE(window.find()->geometry(), QRect(8, 8, 177, 21));
    // Just the lower edge moves, by the 30 the window grew in height; the 20 in width are not
    // followed.
    QCOMPARE(window.treeView()->geometry(), treeBelowField.adjusted(0, 0, 0, 30));
    // Back to the earlier size, so that the tree's place after Escape can be compared with
    // treeAlone again.
    window.form.resize(window.form.size() - QSize(20, 30));
    QTRY_COMPARE(window.form.centralWidget()->size(), clientSize);

    QTest::keyClick(window.find(), Qt::Key_Escape);
    QVERIFY(!window.find()->isVisible());
    QCOMPARE(window.treeView()->geometry(), treeAlone);
}

// The ways to leave the find field. The data table holds them as int, and the test casts them
// back.
enum Leaving
{
    EscapeKey,
    EmptiedAndTabbedAway,
    EmptiedAndClickedAway,
    TabbedAwayWithWords,
};

void TestFindServers::findFieldGoesAndEveryServerComesBack_data()
{
    QTest::addColumn<int>("leaving");
    QTest::addColumn<bool>("fieldStays");
    QTest::addColumn<QStringList>("shown");

    // Here the field still holds "beta" when Escape comes, so the key has to drop the words as
    // well as the field.
    QTest::newRow("Escape hides the field and shows every server")
        << int(EscapeKey) << false << everyServer();
    QTest::newRow("emptying the field and tabbing away hides it")
        << int(EmptiedAndTabbedAway) << false << everyServer();
    QTest::newRow("emptying the field and clicking the tree hides it")
        << int(EmptiedAndClickedAway) << false << everyServer();
    // The counterpart of the rows above: losing the focus hides an empty field, but words in it
    // keep both field and find.
    QTest::newRow("tabbing away with words keeps the field and the find")
        << int(TabbedAwayWithWords) << true << tree({QStringLiteral("beta")});
}

void TestFindServers::findFieldGoesAndEveryServerComesBack()
{
    QFETCH(int, leaving);
    QFETCH(bool, fieldStays);
    QFETCH(QStringList, shown);

    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    window.findText(QStringLiteral("beta"));
    QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("beta")}));

    switch (Leaving(leaving)) {
    case EscapeKey:
        QTest::keyClick(window.find(), Qt::Key_Escape);
        // The focus must land in the tree, not stay with a field that is hidden.
        QVERIFY(window.treeView()->hasFocus());
        break;
    case EmptiedAndTabbedAway:
        typeOverKeyByKey(window.find(), QString());
        QTest::keyClick(window.find(), Qt::Key_Tab);
        break;
    case EmptiedAndClickedAway:
        typeOverKeyByKey(window.find(), QString());
        // Clicking the root takes the focus from the field without choosing a server.
        clickTreeNode(&window.form, Root);
        break;
    case TabbedAwayWithWords:
        QTest::keyClick(window.find(), Qt::Key_Tab);
        break;
    }
    // Lets the event loop run for a moment, so that work posted by the focus change is done before
    // the checks.
    QTest::qWait(20);
    QCOMPARE(window.find()->isVisible(), fieldStays);
    QCOMPARE(treeTexts(&window.form), shown);
    // The tree's place must agree with the field: below it while it is shown, and at the top again
    // once it is gone.
    QCOMPARE(window.treeView()->geometry(), fieldStays ? QRect(8, 33, 177, 348) : QRect(8, 8, 177, 373));
    if (!fieldStays) {
        // The next find starts afresh.
        window.pressFindKey();
        // Matters most after Escape, which left the field with "beta" in it: the old words must
        // not come back with the field.
        QCOMPARE(window.find()->text(), QString());
        QCOMPARE(treeTexts(&window.form), everyServer());
    }
}

// An empty "shownServer" stands for a find on which Enter shows nothing.
void TestFindServers::enterShowsTheFirstMatch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shownServer");

    QTest::newRow("the first match in tree order") << QStringLiteral("example") << QStringLiteral("alpha");
    // "3389" is a port of gamma's service and in none of gamma's own fields.
    QTest::newRow("a match by its service") << QStringLiteral("3389") << QStringLiteral("gamma");
    QTest::newRow("an empty field: the first server") << QString() << QStringLiteral("alpha");
    QTest::newRow("no match: nothing") << QStringLiteral("zzz") << QString();
}

void TestFindServers::enterShowsTheFirstMatch()
{
    QFETCH(QString, typed);
    QFETCH(QString, shownServer);

    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    window.findText(typed);
    QTest::keyClick(window.find(), Qt::Key_Return);

    auto *details = child<QGroupBox>(&window.form, "grpDetails");
    // Without a match Enter must leave the window as it was at the start: no details, no
    // selection, and remove disabled.
    if (shownServer.isEmpty()) {
        QVERIFY(!details->isVisible());
        QVERIFY(!window.button("btnRemoveConn")->isEnabled());
        QCOMPARE(selectedTreeTexts(&window.form), QStringList());
        return;
    }
    QVERIFY(details->isVisible());
    QCOMPARE(child<QLineEdit>(&window.form, "etNickname")->text(), shownServer);
    QCOMPARE(selectedTreeTexts(&window.form), QStringList{shownServer});
    QVERIFY(window.button("btnRemoveConn")->isEnabled());
    // The id is read back from the file by name, which is unambiguous here as the four names
    // differ. It proves that the window holds the right server and not just the right text.
    QCOMPARE(
        window.form.currentServerId(),
        inventory.files.rows(QStringLiteral("SELECT id FROM servers WHERE Nickname = '%1'").arg(shownServer))
            .value(0)
            .toInt());
}

// What is done while a find is active.
enum Change
{
    SaveKeepingTheName,
    SaveWithANewName,
    AddAServer,
};

// "afterChange" is the tree right after the change, "selected" the selected nodes, and
// "afterTyping" the tree once the words were edited.
void TestFindServers::savedOrAddedServerStaysUntilTheWordsChange_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QStringList>("afterChange");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("afterTyping");

    // The find is "shelf", held by alpha's comment alone; each change leaves no server holding it.
    QTest::newRow("a save that keeps the name") << int(SaveKeepingTheName) << tree({QStringLiteral("alpha")})
                                                << QStringList{QStringLiteral("alpha")} << tree({});
    // The node must follow the server to its new name and stay selected, though the tree was built
    // anew and the server no longer holds "shelf".
    QTest::newRow("a save with a new name, which rebuilds the tree")
        << int(SaveWithANewName) << tree({QStringLiteral("omega")}) << QStringList{QStringLiteral("omega")}
        << tree({});
    // Epsilon is shown at once although it lacks the word, and goes when the words change. Alpha
    // is not touched, still holds "shelf" and stays.
    QTest::newRow("an added server that does not match")
        << int(AddAServer) << tree({QStringLiteral("alpha"), QStringLiteral("epsilon")}) << QStringList()
        << tree({QStringLiteral("alpha")});
}

void TestFindServers::savedOrAddedServerStaysUntilTheWordsChange()
{
    QFETCH(int, change);
    QFETCH(QStringList, afterChange);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, afterTyping);

    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    window.findText(QStringLiteral("shelf"));
    QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("alpha")}));

    switch (Change(change)) {
    case SaveKeepingTheName:
    case SaveWithANewName: {
        // The click fills the details with alpha, which the edits below then change.
        clickTreeNode(&window.form, QStringLiteral("alpha"));
        if (Change(change) == SaveWithANewName)
            typeOverKeyByKey(child<QLineEdit>(&window.form, "etNickname"), QStringLiteral("omega"));
        auto *comment = child<QPlainTextEdit>(&window.form, "etComment");
        // With everything selected the typing replaces the comment, so "shelf" is gone from alpha.
        comment->selectAll();
        QTest::keyClicks(comment, QStringLiteral("moved to rack 9"));
        // Has no answer to give: it is there to show that saving brings up no box.
        BoxWatch unexpected;
        QTest::mouseClick(window.button("btnSaveChanges"), Qt::LeftButton);
        QCOMPARE(unexpected.titles(), QStringList());
        QCOMPARE(inventory.files.rows(
                     QStringLiteral("SELECT Comment FROM servers WHERE id = %1").arg(inventory.alpha)),
                 QStringList{QStringLiteral("moved to rack 9")});
        break;
    }
    case AddAServer: {
        // Set up before the click, so that it is in place when the dialog opens. Its function
        // fills in the name and adds the server; a dialog that is still open after that is closed
        // so the test can go on.
        BoxWatch dialog(
            [](QWidget *d) {
                QTest::keyClicks(child<QLineEdit>(d, "etNickname"), QStringLiteral("epsilon"));
                QTest::mouseClick(child<QPushButton>(d, "btnAddServer"), Qt::LeftButton);
                if (d->isVisible())
                    d->close();
            },
            1);
        QTest::mouseClick(window.button("btnAddConn"), Qt::LeftButton);
        QVERIFY(dialog.waitFor(1));
        break;
    }
    }
    QTRY_COMPARE(treeTexts(&window.form), afterChange);
    QCOMPARE(selectedTreeTexts(&window.form), selected);
    // The change must not alter the words, even though the tree now shows a server that does not
    // hold them.
    QCOMPARE(window.find()->text(), QStringLiteral("shelf"));

    // Any change of the words finds again, over what is stored now.
    QTest::keyClick(window.find(), Qt::Key_Backspace);
    QCOMPARE(treeTexts(&window.form), afterTyping);
    // Brings the word back to "shelf". The result is the same as for "shel": the find reads the
    // stored texts anew and does not return to the tree it had before.
    typeText(window.find(), QStringLiteral("f"));
    QCOMPARE(treeTexts(&window.form), afterTyping);
    typeOverKeyByKey(window.find(), QStringLiteral("moved"));
    // "moved" is in the comment that was saved, so after a save the server is found by its new
    // text. After adding a server no one holds it, and the root is left alone.
    QCOMPARE(treeTexts(&window.form), Change(change) == AddAServer ? tree({}) : afterChange);
}

void TestFindServers::removalKeepsTheWords()
{
    Inventory inventory;
    Window window;
    QVERIFY(window.ready());
    // Shows alpha, beta and gamma; delta is held back by the find.
    window.findText(QStringLiteral("example"));
    clickTreeNode(&window.form, QStringLiteral("beta"));

    // Delete in the tree asks exactly what the button asks.
    QList<SeenBox> boxes;
    {
        // The inner block ends the watch before the checks, so the boxes are copied out of it.
        BoxWatch recorder(pressing(QMessageBox::Yes));
        QTest::keyClick(window.treeView(), Qt::Key_Delete);
        boxes = recorder.boxes();
    }
    // Compared before first() is used, which must not be called on an empty list.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Confirmation"));
    QCOMPARE(boxes.first().text,
             QStringLiteral("Do you really intend to delete the server named \"beta\" from your database?"));
    QCOMPARE(boxes.first().buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    // Delta is still stored but missing from the tree below, so the find was applied again after
    // the removal.
    QCOMPARE(inventory.files.rows(QStringLiteral("SELECT Nickname FROM servers ORDER BY Nickname")),
             (QStringList{QStringLiteral("alpha"), QStringLiteral("delta"), QStringLiteral("gamma")}));
    QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("alpha"), QStringLiteral("gamma")}));
    QVERIFY(!child<QGroupBox>(&window.form, "grpDetails")->isVisible());
}

// What is done with one of two servers of the same name. ClickWithoutFind is the one case that
// does not open the find field.
enum Act
{
    PressEnter,
    ClickIt,
    SaveIt,
    RemoveIt,
    PressDelete,
    ClickWithoutFind,
};

// "shown" is the id the window must hold. "stored" lists the rows left in the file as id, domain
// and operating system, with <NULL> for a system that was not set.
void TestFindServers::aFoundServerIsTheOneActedOn_data()
{
    QTest::addColumn<int>("act");
    QTest::addColumn<qint64>("shown");
    QTest::addColumn<QStringList>("stored");

    // Two servers named "dup": first.example (id 50) and second.example (id 20), which the tree
    // lists first. The find is "first.example".
    const QStringList untouched = {QStringLiteral("20|second.example|<NULL>"),
                                   QStringLiteral("50|first.example|<NULL>")};
    QTest::newRow("Enter shows the server found") << int(PressEnter) << qint64(50) << untouched;
    QTest::newRow("a click shows the server found") << int(ClickIt) << qint64(50) << untouched;
    QTest::newRow("a save stores the server found")
        << int(SaveIt) << qint64(50)
        << QStringList{QStringLiteral("20|second.example|<NULL>"), QStringLiteral("50|first.example|saved")};
    QTest::newRow("remove deletes the server found")
        << int(RemoveIt) << qint64(50) << QStringList{QStringLiteral("20|second.example|<NULL>")};
    QTest::newRow("Delete deletes the server found")
        << int(PressDelete) << qint64(50) << QStringList{QStringLiteral("20|second.example|<NULL>")};
    // The test clicks the node of id 50, and id 20 is shown: without a find the name decides, and
    // the first server of that name wins.
    QTest::newRow("without a find, a click on either node shows the first server of the name")
        << int(ClickWithoutFind) << qint64(20) << untouched;
}

void TestFindServers::aFoundServerIsTheOneActedOn()
{
    QFETCH(int, act);
    QFETCH(qint64, shown);
    QFETCH(QStringList, stored);

    TempInventory files;
    files.exec(QStringLiteral("INSERT INTO servers (id, Nickname, PrimaryDomain) VALUES"
                              " (50, 'dup', 'first.example'), (20, 'dup', 'second.example')"));
    Window window;
    QVERIFY(window.ready());
    QTreeView *view = window.treeView();
    if (Act(act) == ClickWithoutFind) {
        // The second node is id 50's, yet the name finds id 20 first.
        const QModelIndex second = view->model()->index(1, 0, view->model()->index(0, 0));
        QCOMPARE(second.data(ServerTreeModel::IdRole).toInt(), 50);
        // Clicked by position, since the text "dup" cannot tell the two nodes apart. With the find
        // below a single "dup" is left, so its text is enough.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second).center());
    } else {
        window.findText(QStringLiteral("first.example"));
        QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("dup")}));
        if (Act(act) == PressEnter)
            QTest::keyClick(window.find(), Qt::Key_Return);
        else
            clickTreeNode(&window.form, QStringLiteral("dup"));
    }
    QCOMPARE(window.form.currentServerId(), shown);
    // Both servers have the same nickname, so the domain is what tells which one fills the
    // details.
    QCOMPARE(child<QLineEdit>(&window.form, "etDomain")->text(),
             shown == 50 ? QStringLiteral("first.example") : QStringLiteral("second.example"));

    // Stays in place to the end of the test and answers Yes, so a removal that is asked for is
    // carried out.
    BoxWatch boxes(pressing(QMessageBox::Yes));
    switch (Act(act)) {
    case SaveIt:
        typeOverKeyByKey(child<QLineEdit>(&window.form, "etOS"), QStringLiteral("saved"));
        QTest::mouseClick(window.button("btnSaveChanges"), Qt::LeftButton);
        // The saved server's node is the one selected.
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
        // The name would fit both servers, so the selected node is checked by its id.
        QCOMPARE(view->selectionModel()->selectedIndexes().first().data(ServerTreeModel::IdRole).toInt(), 50);
        break;
    case RemoveIt:
        QTest::mouseClick(window.button("btnRemoveConn"), Qt::LeftButton);
        break;
    case PressDelete:
        // The tree must have the focus, as Delete removes a server from there and not from an
        // edit.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete);
        break;
    default:
        break;
    }
    // Both ways of removing ask once; showing and saving ask nothing.
    QCOMPARE(boxes.titles(), Act(act) == RemoveIt || Act(act) == PressDelete
                                 ? QStringList{QStringLiteral("Confirmation")}
                                 : QStringList());
    QCOMPARE(files.rows(QStringLiteral("SELECT id, PrimaryDomain, OperatingSystem FROM servers ORDER BY id")),
             stored);
}

void TestFindServers::findThatCannotReadSaysWhyAndChangesNothing()
{
    // A file made elsewhere without its services table: the tree is built, the find cannot read.
    Inventory inventory;
    // Done before the window exists, so the window meets the file in this state from the start.
    inventory.files.exec(QStringLiteral("DROP TABLE services"));
    // Taken after the table was dropped and before the window opens. Equal bytes at the end show
    // that neither opening the file nor the failed find wrote to it.
    const QByteArray fileBefore = inventory.files.fileBytes();
    Window window;
    QVERIFY(window.ready());
    QCOMPARE(treeTexts(&window.form), everyServer());

    QList<SeenBox> boxes;
    {
        BoxWatch recorder;
        window.pressFindKey();
        // Gives a box that comes up a little later the time to be recorded.
        QTest::qWait(50);
        boxes = recorder.boxes();
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, errorBoxTitle());
    // SQLite's own message has to reach the user; on failure the whole text is printed.
    QVERIFY2(boxes.first().text.contains(QStringLiteral("no such table: services")),
             qPrintable(boxes.first().text));
    // The failed find must leave no trace: the field stays hidden, and the tree keeps its full
    // height and all servers.
    QVERIFY(!window.find()->isVisible());
    QCOMPARE(window.treeView()->geometry(), QRect(8, 8, 177, 373));
    QCOMPARE(treeTexts(&window.form), everyServer());
    QCOMPARE(inventory.files.fileBytes(), fileBefore);
}

void TestFindServers::valuesStoredOtherwiseAreFoundByTheirText_data()
{
    // A file made elsewhere: no declared types, so values keep the kind they were stored as.
    // "plain" is there to be left out.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("typed");

    // Foreign keys are switched off and services goes first, so that dropping servers meets no
    // references. SQLite converts nothing on storing into a column without a type, so numbers,
    // blobs and text stay as inserted.
    const QString tables = QStringLiteral(
        "PRAGMA foreign_keys = OFF; DROP TABLE services; DROP TABLE servers;"
        "CREATE TABLE servers (id INTEGER PRIMARY KEY, Nickname, PrimaryDomain, IPv4, IPv6, OperatingSystem,"
        " Comment);"
        "CREATE TABLE services (Name, Port, Comment, Server);"
        "INSERT INTO servers (id, Nickname) VALUES (1, 'plain');");
    QTest::newRow("a port stored as a number")
        << tables + QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (2, 'odd');"
                                   "INSERT INTO services VALUES ('web', 8443, NULL, 2);")
        << QStringLiteral("8443");
    // 10.25 has an exact binary form, so its text is the same as what is typed.
    QTest::newRow("a real in an address field")
        << tables + QStringLiteral("INSERT INTO servers (id, Nickname, IPv4) VALUES (2, 'odd', 10.25);")
        << QStringLiteral("10.25");
    QTest::newRow("binary data in a comment, by its bytes")
        << tables +
               QStringLiteral("INSERT INTO servers (id, Nickname, Comment) VALUES (2, 'odd', X'4869646465');")
        << QStringLiteral("hidde");
    // The cast keeps the bytes as they are, though FF cannot occur in UTF-8. Read as text it turns
    // into U+FFFD, and the find must match that character between its neighbours.
    QTest::newRow("bytes that are not UTF-8, as replacement characters")
        << tables +
               QStringLiteral(
                   "INSERT INTO servers (id, Nickname, Comment) VALUES (2, 'odd', CAST(X'78FF79' AS TEXT));")
        << QStringLiteral("x\uFFFDy");
    // Server holds text with a blank in front, not a number, and the service must still count for
    // id 2.
    QTest::newRow("a service whose server is kept as text")
        << tables + QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (2, 'odd');"
                                   "INSERT INTO services VALUES ('backup', '873', 'rsync', ' 2');")
        << QStringLiteral("RSYNC");
    // In SQL, joining text with NULL gives NULL, so an empty name and port could swallow the
    // comment after them. It has to be found all the same.
    QTest::newRow("a name after NULL fields")
        << tables + QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (2, 'odd');"
                                   "INSERT INTO services VALUES (NULL, NULL, 'cold spare', 2);")
        << QStringLiteral("spare");
}

void TestFindServers::valuesStoredOtherwiseAreFoundByTheirText()
{
    QFETCH(QString, sql);
    QFETCH(QString, typed);

    TempInventory files;
    files.exec(sql);
    Window window;
    QVERIFY(window.ready());
    // Both servers are there before the find, so the check after it proves that "plain" was
    // filtered out.
    QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("odd"), QStringLiteral("plain")}));

    window.findText(typed);
    QCOMPARE(treeTexts(&window.form), tree({QStringLiteral("odd")}));
}

// The state the window is brought to before the key is pressed.
enum Setup
{
    Nothing,
    ClickedAServer,
    ClickedAndRemovedAServer,
    EditingALabel,
    EditingAGridCell,
    FindFieldShown,
    EmptyInventory,
};

// "focus" names the widget that gets the key and is empty where an editor has yet to be opened.
// "windows" lists what must appear, a message box as class and title and others by class. A null
// "stored" means alpha's row is gone.
void TestFindServers::keysDoWhatTheirButtonsDo_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<QString>("stored");

    // "stored": alpha's operating system afterwards; the save changes it to "Debian 13".
    const QString before = QStringLiteral("Debian 12");
    const QString saved = QStringLiteral("Debian 13");
    const QKeySequence ctrlN(Qt::CTRL | Qt::Key_N), ctrlS(Qt::CTRL | Qt::Key_S), ctrlE(Qt::CTRL | Qt::Key_E),
        del(Qt::Key_Delete), f1(Qt::Key_F1);
    const QString tree = QStringLiteral("TreeView1");
    const QString os = QStringLiteral("etOS");

    QTest::newRow("Ctrl+N opens the add dialog")
        << int(Nothing) << tree << ctrlN << QStringList{QStringLiteral("TAddServerForm")} << before;
    // The test typed "Debian 13" without saving, so the new value in the file comes from the key.
    QTest::newRow("Ctrl+S saves the server shown")
        << int(ClickedAServer) << os << ctrlS << QStringList() << saved;
    QTest::newRow("Ctrl+S does nothing while save is disabled")
        << int(Nothing) << tree << ctrlS << QStringList() << before;
    QTest::newRow("Ctrl+S does nothing once the details are hidden by a removal")
        << int(ClickedAndRemovedAServer) << tree << ctrlS << QStringList() << QString();
    // The question is answered No, so the server and its stored system stay.
    QTest::newRow("Delete in the tree asks to remove the server")
        << int(ClickedAServer) << tree << del << QStringList{QStringLiteral("QMessageBox:Confirmation")}
        << before;
    QTest::newRow("Delete does nothing while remove is disabled")
        << int(Nothing) << tree << del << QStringList() << before;
    QTest::newRow("Delete in an edit deletes text, not the server")
        << int(ClickedAServer) << os << del << QStringList() << before;
    QTest::newRow("Delete while a label is edited deletes text, not the server")
        << int(EditingALabel) << QString() << del << QStringList() << before;
    QTest::newRow("Ctrl+E exports the list")
        << int(Nothing) << tree << ctrlE << QStringList{QStringLiteral("QMessageBox:Complete!")} << before;
    QTest::newRow("Ctrl+E exports from the find field")
        << int(FindFieldShown) << QStringLiteral("edTreeFilter") << ctrlE
        << QStringList{QStringLiteral("QMessageBox:Complete!")} << before;
    QTest::newRow("Ctrl+E exports from an edit of the details")
        << int(ClickedAServer) << os << ctrlE << QStringList{QStringLiteral("QMessageBox:Complete!")}
        << before;
    QTest::newRow("Ctrl+E exports while a service cell is edited")
        << int(EditingAGridCell) << QString() << ctrlE << QStringList{QStringLiteral("QMessageBox:Complete!")}
        << before;
    // The open editor's text has to be taken over before the save, or the typed cell would be
    // lost.
    QTest::newRow("Ctrl+S saves while a service cell is edited, with the cell as typed")
        << int(EditingAGridCell) << QString() << ctrlS << QStringList() << saved;
    QTest::newRow("Ctrl+E does nothing while export is disabled")
        << int(EmptyInventory) << tree << ctrlE << QStringList() << QString();
    QTest::newRow("F1 shows the about box")
        << int(Nothing) << tree << f1 << QStringList{QStringLiteral("QMessageBox:Ohai!")} << before;
}

void TestFindServers::keysDoWhatTheirButtonsDo()
{
    QFETCH(int, setup);
    QFETCH(QString, focus);
    QFETCH(QKeySequence, keys);
    QFETCH(QStringList, windows);
    QFETCH(QString, stored);

    Inventory inventory;
    // Emptied before the window opens, so that it starts with no servers to export.
    if (Setup(setup) == EmptyInventory)
        inventory.files.exec(QStringLiteral("DELETE FROM servers"));
    Window window;
    QVERIFY(window.ready());
    // These setups need a server in the details. The unsaved "Debian 13" makes a save visible in
    // the file: where none is expected, "Debian 12" must still be there.
    if (Setup(setup) != Nothing && Setup(setup) != EmptyInventory && Setup(setup) != FindFieldShown) {
        clickTreeNode(&window.form, QStringLiteral("alpha"));
        typeOverKeyByKey(child<QLineEdit>(&window.form, "etOS"), QStringLiteral("Debian 13"));
    }
    if (Setup(setup) == ClickedAndRemovedAServer) {
        BoxWatch recorder(pressing(QMessageBox::Yes));
        QTest::mouseClick(window.button("btnRemoveConn"), Qt::LeftButton);
        QCOMPARE(recorder.titles(), QStringList{QStringLiteral("Confirmation")});
        // Save is still enabled although the details are hidden, so the disabled state alone is
        // not what keeps Ctrl+S from acting here.
        QVERIFY(window.button("btnSaveChanges")->isEnabled());
    }
    QWidget *target = focus.isEmpty() ? nullptr : window.form.findChild<QWidget *>(focus);
    // A box that was answered leaves the window to be activated again.
    window.form.activateWindow();
    QVERIFY(window.ready());
    if (Setup(setup) == EditingALabel) {
        window.treeView()->setFocus();
        // F2 opens an editor over the node's label. It has no fixed object name to look up, so it
        // is taken from the focus and then checked to be a line edit inside the tree.
        QTest::keyClick(window.treeView(), Qt::Key_F2);
        target = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit *>(target));
        QVERIFY(window.treeView()->isAncestorOf(target));
    }
    if (Setup(setup) == EditingAGridCell) {
        // The cell editor opens as soon as a cell becomes current.
        auto *grid = child<QTableWidget>(&window.form, "vleServices");
        grid->setFocus();
        // Row 0 is alpha's http service and column 2 its comment, which the last check of this
        // test reads back.
        grid->setCurrentCell(0, 2);
        target = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit *>(target));
        QVERIFY(grid->isAncestorOf(target));
        // The editor opens with the cell's text selected: typing replaces it.
        QTest::keyClicks(target, QStringLiteral("typed"));
    }
    if (Setup(setup) == FindFieldShown)
        window.findText(QStringLiteral("example"));
    // Stops here if the named widget was not found or no editor was opened.
    QVERIFY(target);
    // The key goes to this widget first, as it would for a user, so an edit can keep Delete for
    // itself before the window's shortcuts act. A hidden widget would not take the focus, hence
    // the find field is opened above.
    target->setFocus();
    QVERIFY(target->hasFocus());

    // Counted before the key, so that the check below sees just the documents the key exported.
    const int exportsBefore = int(window.shell.documents.size());
    QList<SeenBox> seen;
    {
        // Answers No, so the question of Delete is seen but nothing is removed.
        BoxWatch recorder(pressing(QMessageBox::No));
        QTest::keySequence(target, keys);
        QTest::qWait(50);
        seen = recorder.boxes();
    }
    QStringList shown;
    // The title is added for message boxes because they share one class; a dialog of the program
    // is told by its class name.
    for (const SeenBox &box : seen)
        shown << (box.className == QLatin1String("QMessageBox") ? box.className + QLatin1Char(':') + box.title
                                                                : box.className);
    QCOMPARE(shown, windows);
    // isNull and not isEmpty decides: null expects no row at all, while an empty text would expect
    // a row with an empty system.
    QCOMPARE(inventory.files.rows(
                 QStringLiteral("SELECT OperatingSystem FROM servers WHERE id = %1").arg(inventory.alpha)),
             stored.isNull() ? QStringList() : QStringList{stored});
    // The box that reports completion and one exported document belong together; without the box
    // nothing may have been exported.
    QCOMPARE(int(window.shell.documents.size()) - exportsBefore,
             windows.contains(QStringLiteral("QMessageBox:Complete!")) ? 1 : 0);
    // The key reached the window, not the field: its text is as it was.
    if (Setup(setup) == FindFieldShown)
        QCOMPARE(window.find()->text(), QStringLiteral("example"));
    // Checked for the saving row alone, since exporting while the cell is edited is not expected
    // to store it.
    if (Setup(setup) == EditingAGridCell && stored == QLatin1String("Debian 13"))
        QCOMPARE(inventory.files.rows(
                     QStringLiteral("SELECT Comment FROM services WHERE Server = %1 AND Name = 'http'")
                         .arg(inventory.alpha)),
                 QStringList{QStringLiteral("typed")});
}

// Sends no keys and so does not wait for the window to become active.
void TestFindServers::buttonsKeepTheirCaptionsAndNameTheirKeys()
{
    Inventory inventory;
    Window window;
    QStringList captions;
    // Caption and tool tip are joined, so that one comparison covers both and a failure names the
    // button's pair.
    for (const char *name : {"btnAddConn", "btnSaveChanges", "btnRemoveConn", "btnExportList"})
        captions << window.button(name)->text() + QLatin1Char('|') + window.button(name)->toolTip();
    QCOMPARE(captions, (QStringList{QStringLiteral("add|Ctrl+N"), QStringLiteral("save changes|Ctrl+S"),
                                    QStringLiteral("remove|Del"),
                                    QStringLiteral("export server list as ASCII text|Ctrl+E")}));
    auto *about = window.form.findChild<QAction *>(QStringLiteral("mnuAbout"));
    QCOMPARE(about->text(), QStringLiteral("About"));
    // F1 is a shortcut of the menu action itself, so it is read from the action and not from a
    // tool tip.
    QCOMPARE(about->shortcut(), QKeySequence(Qt::Key_F1));
}

// Supplies main() with a QApplication, which widgets need, and runs the slots of the class. The
// moc file is included below it because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_MAIN(TestFindServers)
#include "tst_findservers.moc"
