/*
 * Fills a temporary inventory database with awkward texts, ids and values, opens the main window
 * on it and works through tree, details, find, add, save, export and remove. The tests are table
 * driven, and three of the four take their rows from shared helpers. Widgets are found by object
 * name, boxes are collected by BoxWatch or boxesShownBy, and the outcome is read back from the
 * widgets, the database or the exported list. The two tests about refused ids and values also
 * compare the bytes of the database file before and after, to show that nothing was written.
 */
#include "Boxes.h"
#include "HostileIds.h"
#include "HostileValues.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "widgets/ErrorHandler.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <map>

using namespace testsupport;

// Text full of markup and control characters is shown as typed wherever the program shows
// it: nothing is rendered, nothing is lost.
class TestHostileText : public QObject
{
    Q_OBJECT

private slots:
    void shownAsTyped_data();
    void shownAsTyped();
    void everyIdIsUsedLikeAnyOther_data();
    void everyIdIsUsedLikeAnyOther();
    void unreadableIdsAreRefusedPlainly_data();
    void unreadableIdsAreRefusedPlainly();
    void valuesAreShownOrRefusedPlainly_data();
    void valuesAreShownOrRefusedPlainly();
};

void TestHostileText::shownAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold markup") << QStringLiteral("<b>bold</b>");
    QTest::newRow("an image tag") << QStringLiteral("<img src=x onerror=alert(1)>");
    // Rendered as markup this would read Tom & Jerry <3, so comparing with the typed text tells
    // the two apart.
    QTest::newRow("an entity") << QStringLiteral("Tom &amp; Jerry &lt;3");
    QTest::newRow("a terminal escape and other control characters")
        << QStringLiteral("\x1b[31mred\x1b[0m \x01\x07 end");
    // U+202E turns the display of what follows around, so this would look like abcexe.txt on
    // screen. The character itself must survive unchanged.
    QTest::newRow("a right-to-left override") << QStringLiteral("abc\u202Etxt.exe");
    QTest::newRow("a rich-text table") << QStringLiteral("<table><tr><td>cell</td></tr></table>");
}

void TestHostileText::shownAsTyped()
{
    QFETCH(QString, text);

    TempInventory inventory;
    // The text goes into nickname, domain, operating system and comment at once, and below into
    // all three fields of the service, so one row covers every place checked further down.
    const qint64 id = inventory.addServer(text, text, QStringLiteral("192.0.2.1"), {}, text, text);
    inventory.addService(id, text, text, text);
    // A database message that carries the text back, as a damaged or foreign file could.
    QString quotedText = text;
    // SQL wants a quote inside a string literal doubled. No present row has one, but a row with an
    // apostrophe would otherwise break the CREATE TRIGGER statement.
    quotedText.replace(QLatin1Char('\''), QLatin1String("''"));
    inventory.exec(
        QStringLiteral("CREATE TRIGGER hostile BEFORE DELETE ON servers BEGIN SELECT RAISE(ABORT, '%1'); END")
            .arg(quotedText));

    auto window = openMainWindow();
    QVERIFY(window);
    TRackmereForm &form = *window->form;

    // The tree, the edits and the grid.
    QCOMPARE(treeTexts(&form).value(1), text);
    clickTreeNode(&form, text);
    QCOMPARE(child<QLineEdit>(&form, "etNickname")->text(), text);
    QCOMPARE(child<QLineEdit>(&form, "etDomain")->text(), text);
    QCOMPARE(child<QLineEdit>(&form, "etOS")->text(), text);
    QCOMPARE(child<QPlainTextEdit>(&form, "etComment")->toPlainText(), text);
    const QString row = QStringList{text, text, text}.join(QLatin1Char('|'));
    QCOMPARE(gridRows(&form), QStringList{row});

    // The confirmation names the server as typed; the database's refusal comes back plain too.
    BoxWatch boxes(pressing({QMessageBox::Yes, QMessageBox::Ok}));
    // Yes is for the confirmation, without which no DELETE would run and the trigger would not
    // fire. Ok is for the error box that the trigger causes.
    clickButton(&form, "btnRemoveConn");
    QVERIFY(boxes.waitFor(2));
    QCOMPARE(boxes.count(), 2);
    const SeenBox confirmation = boxes.boxes().at(0);
    QCOMPARE(confirmation.textFormat, Qt::PlainText);
    QCOMPARE(confirmation.text,
             QStringLiteral("Do you really intend to delete the server named \"%1\" from your database?")
                 .arg(text));
    const SeenBox error = boxes.boxes().at(1);
    QCOMPARE(error.title, errorBoxTitle());
    QCOMPARE(error.textFormat, Qt::PlainText);
    QCOMPARE(error.text, errorBoxText(QStringLiteral("[Rackmere DB] ") + text));
    QCOMPARE(treeTexts(&form).value(1), text);

    // The duplicate notice in the add dialog stays plain as well.
    QList<SeenBox> notices;
    // The dialog has an etNickname of its own, so the lookup starts at addDialog and not at the
    // form. The boxes are copied out because inDialog ends with the lambda, and they are checked
    // outside it because a failing QCOMPARE returns only from the function it stands in.
    BoxWatch dialog(
        [&notices, text](QWidget *addDialog) {
            child<QLineEdit>(addDialog, "etNickname")->setText(text);
            BoxWatch inDialog;
            clickButton(addDialog, "btnAddServer");
            notices = inDialog.boxes();
            addDialog->close();
        },
        1);
    clickButton(&form, "btnAddConn");
    QVERIFY(dialog.waitFor(1));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().title, QStringLiteral("Information"));
    QCOMPARE(notices.first().textFormat, Qt::PlainText);
    // Still one server: the delete was aborted by the trigger and the add was turned down as a
    // duplicate.
    QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM servers")),
             QStringList{QStringLiteral("1")});
}

void TestHostileText::everyIdIsUsedLikeAnyOther_data()
{
    addHostileIdRows();
}

void TestHostileText::everyIdIsUsedLikeAnyOther()
{
    QFETCH(QList<qint64>, ids);

    TempInventory inventory;
    inventory.exec(insertServersWithIds(ids));
    // Declared outside the lambda so that the window outlives it, while boxes shown during opening
    // are still caught.
    std::unique_ptr<MainWindow> window;
    QCOMPARE(boxesShownBy([&window]() { window = openMainWindow(); }).size(), 0);
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    auto *find = child<QLineEdit>(&form, "edTreeFilter");
    auto *nickname = child<QLineEdit>(&form, "etNickname");
    // The tree is expected in order of nickname, not of id. Sorting a copy leaves ids in the order
    // of the test row for the loops below.
    QList<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end(),
              [](qint64 a, qint64 b) { return hostileIdNickname(a) < hostileIdNickname(b); });
    QStringList tree{QStringLiteral("My Servers")};
    for (qint64 id : sorted)
        tree << hostileIdNickname(id);
    QCOMPARE(treeTexts(&form), tree);

    // Each server, clicked, is the one shown; found by its domain, too.
    for (qint64 id : ids) {
        clickTreeNode(&form, hostileIdNickname(id));
        QCOMPARE(form.currentServerId(), id);
        QCOMPARE(nickname->text(), hostileIdNickname(id));
        // The service has a name and a port and nothing in the third cell, hence the bar at the
        // end.
        QCOMPARE(gridRows(&form), QStringList{QStringLiteral("ssh|22|")});

        QTest::keySequence(&form, QKeySequence::Find);
        // With everything selected, the typed domain replaces whatever an earlier round left in
        // the field.
        find->selectAll();
        QTest::keyClicks(find, hostileIdDomain(id));
        // The match must be the only one, so this relies on no domain being found in another
        // server of the same row.
        QCOMPARE(treeTexts(&form), (QStringList{QStringLiteral("My Servers"), hostileIdNickname(id)}));
        // The clicked server stays selected while the find shows it.
        QCOMPARE(selectedTreeTexts(&form), QStringList{hostileIdNickname(id)});
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(form.currentServerId(), id);
        QCOMPARE(nickname->text(), hostileIdNickname(id));
        // Leaves the find. A tree still narrowed to this server would have no node for the next
        // one to click.
        QTest::keyClick(find, Qt::Key_Escape);
    }

    // Each nickname is taken, whatever its server's id: the add dialog says so and adds nothing.
    for (qint64 id : ids) {
        QList<SeenBox> notices;
        BoxWatch dialog(
            [&notices, id](QWidget *addDialog) {
                child<QLineEdit>(addDialog, "etNickname")->setText(hostileIdNickname(id));
                BoxWatch inDialog;
                clickButton(addDialog, "btnAddServer");
                notices = inDialog.boxes();
                addDialog->close();
            },
            1);
        clickButton(&form, "btnAddConn");
        QVERIFY(dialog.waitFor(1));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().title, QStringLiteral("Information"));
    }
    QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM servers")),
             QStringList{QString::number(ids.size())});

    // Each server saved under a new name keeps its id and its services; the tree is rebuilt
    // with the saved server selected.
    const auto savedName = [](qint64 id) { return hostileIdNickname(id) + QStringLiteral(" saved"); };
    for (qint64 id : ids) {
        clickTreeNode(&form, hostileIdNickname(id));
        typeOver(nickname, savedName(id));
        // The id goes into the comment so that the database and the export can show which server a
        // comment was saved to; id 5 gets rack 5.
        typeOver(child<QPlainTextEdit>(&form, "etComment"), QStringLiteral("rack ") + QString::number(id));
        QCOMPARE(clickExpectingNoBox(&form, "btnSaveChanges"), QStringList());
        // Looked up by the old id, so a save that gave the server a new id would find no row here.
        QCOMPARE(
            inventory.rows(QStringLiteral("SELECT Nickname, Comment FROM servers WHERE id = %1").arg(id)),
            QStringList{savedName(id) + QStringLiteral("|rack ") + QString::number(id)});
        QCOMPARE(inventory.rows(QStringLiteral("SELECT Name, Port FROM services WHERE Server = %1").arg(id)),
                 QStringList{QStringLiteral("ssh|22")});
        QCOMPARE(selectedTreeTexts(&form), QStringList{savedName(id)});
        QCOMPARE(form.currentServerId(), id);
    }

    const QList<SeenBox> exportBoxes = boxesShownBy([&form]() { clickButton(&form, "btnExportList"); });
    QCOMPARE(exportBoxes.size(), 1);
    QCOMPARE(exportBoxes.first().title, QStringLiteral("Complete!"));
    QFile list(inventory.path(QStringLiteral("Serverlist.txt")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray bytes = list.readAll();
    for (qint64 id : ids) {
        QVERIFY(bytes.contains((QStringLiteral(" ├── ") + savedName(id) + QStringLiteral("\r\n")).toUtf8()));
        QVERIFY(bytes.contains(hostileIdDomain(id).toUtf8()));
        // The line end is part of the pattern, since rack 1 alone would also be found in rack 12.
        QVERIFY(bytes.contains(
            (QStringLiteral("rack ") + QString::number(id) + QStringLiteral("\r\n")).toUtf8()));
    }

    // Each server, removed, takes its services with it; the others stay.
    QStringList left;
    for (qint64 id : ids)
        left << QString::number(id);
    for (qint64 id : ids) {
        clickTreeNode(&form, savedName(id));
        const QList<SeenBox> removeBoxes =
            boxesShownBy([&form]() { clickButton(&form, "btnRemoveConn"); }, {QMessageBox::Yes});
        QCOMPARE(removeBoxes.size(), 1);
        left.removeOne(QString::number(id));
        QStringList stored = inventory.rows(QStringLiteral("SELECT id FROM servers"));
        // Every server began with one service, so this column must list the same ids as the
        // servers table. A service left behind would add an id that is no longer in left.
        QStringList withServices = inventory.rows(QStringLiteral("SELECT Server FROM services"));
        // The queries have no ORDER BY, so their order is not promised. All three lists are sorted
        // as text, which puts 10 before 9 but does so alike in each.
        stored.sort();
        withServices.sort();
        left.sort();
        QCOMPARE(stored, left);
        QCOMPARE(withServices, left);
        QVERIFY(!treeTexts(&form).contains(savedName(id)));
    }
    QVERIFY(child<QLabel>(&form, "lblNoServers")->isVisible());
}

void TestHostileText::unreadableIdsAreRefusedPlainly_data()
{
    addUnreadableIdRows();
}

void TestHostileText::unreadableIdsAreRefusedPlainly()
{
    // id is the SQL literal that goes into the INSERT, and shown is how the messages must print
    // it. arg() replaces both places marked %1, so the server's id and its service's Server column
    // hold the same unusable value and each can be refused in its own name.
    QFETCH(QString, id);
    QFETCH(QString, shown);

    TempInventory inventory;
    inventory.exec(looseIdTables());
    // The server with that id sorts last, so the tree shows the ones before it.
    inventory.exec(QStringLiteral("INSERT INTO servers (id, Nickname) VALUES (1, 'alpha'), (%1, 'omega');"
                                  " INSERT INTO services (Name, Port, Server) VALUES ('ssh', '22', 1),"
                                  " ('ssh', '22', %1)")
                       .arg(id));
    // Taken after the inserts and before the window opens, so the comparison at the end covers
    // start, find and export.
    const QByteArray fileBefore = inventory.fileBytes();

    // The tree, the find and the export each say which id they cannot use; nothing is written.
    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> startBoxes = boxesShownBy([&window]() { window = openMainWindow(); });
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    QCOMPARE(startBoxes.size(), 1);
    QCOMPARE(startBoxes.first().text,
             errorBoxText(QStringLiteral("The column id holds %1, which is not a valid integer").arg(shown)));
    QCOMPARE(startBoxes.first().textFormat, Qt::PlainText);
    QCOMPARE(treeTexts(&form), (QStringList{QStringLiteral("My Servers"), QStringLiteral("alpha")}));

    // Here the refusal comes from the Server column of services, not from the id of servers, and
    // the find field must stay hidden afterwards.
    const QList<SeenBox> findBoxes =
        boxesShownBy([&form]() { QTest::keySequence(&form, QKeySequence::Find); });
    QCOMPARE(findBoxes.size(), 1);
    QCOMPARE(
        findBoxes.first().text,
        errorBoxText(QStringLiteral("The column Server holds %1, which is not a valid integer").arg(shown)));
    QVERIFY(!child<QLineEdit>(&form, "edTreeFilter")->isVisible());

    auto *exportButton = child<QPushButton>(&form, "btnExportList");
    QVERIFY(exportButton->isEnabled());
    const QList<SeenBox> exportBoxes =
        boxesShownBy([exportButton]() { QTest::mouseClick(exportButton, Qt::LeftButton); });
    QCOMPARE(exportBoxes.size(), 1);
    // The export names the server as well.
    QVERIFY2(exportBoxes.first().text.startsWith(
                 QStringLiteral("The column id holds %1, which is not a valid integer").arg(shown)),
             qPrintable(exportBoxes.first().text));
    QVERIFY2(exportBoxes.first().text.contains(QStringLiteral("omega")),
             qPrintable(exportBoxes.first().text));
    QVERIFY(!QFile::exists(inventory.path(QStringLiteral("Serverlist.txt"))));
    QVERIFY(form.isVisible());
    QCOMPARE(inventory.fileBytes(), fileBefore);
}

void TestHostileText::valuesAreShownOrRefusedPlainly_data()
{
    addHostileValueRows();
}

void TestHostileText::valuesAreShownOrRefusedPlainly()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, read);

    TempInventory inventory;
    inventory.exec(insertServersWithValue(table, column, stored));
    const QByteArray fileBefore = inventory.fileBytes();
    // The name under which the tree lists the server. It depends on the column because the value
    // under test may be the nickname itself.
    const QString nickname = hostileValueNickname(column, read);
    // read has three meanings: a null string says the value must be refused, hostileNull stands
    // for an SQL NULL, and anything else is the text to be shown. An empty string is not null, so
    // it counts as readable.
    const bool refused = read.isNull();
    const bool isNull = read == hostileNull;
    const bool inServers = table == QLatin1String("servers");
    const QString listPath = inventory.path(QStringLiteral("Serverlist.txt"));

    std::unique_ptr<MainWindow> window;
    const QList<SeenBox> startBoxes = boxesShownBy([&window]() { window = openMainWindow(); });
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    auto *exportButton = child<QPushButton>(&form, "btnExportList");
    const auto exportBoxes = [exportButton]() {
        return boxesShownBy([exportButton]() { QTest::mouseClick(exportButton, Qt::LeftButton); });
    };

    // A refused nickname already stops the tree while the window opens. There is no node to click,
    // so this case has its own checks and returns early; in other columns the tree is complete and
    // the details refuse.
    if (refused && inServers && column == QLatin1String("Nickname")) {
        // Binary data sorts after every text: the tree holds the servers before it and says why
        // it stops; the export names the server by its id.
        QCOMPARE(startBoxes.size(), 1);
        QVERIFY2(startBoxes.first().text.startsWith(QLatin1String("The column Nickname holds binary data")),
                 qPrintable(startBoxes.first().text));
        QCOMPARE(treeTexts(&form),
                 (QStringList{QStringLiteral("My Servers"), QStringLiteral("zz bystander")}));
        const QList<SeenBox> boxes = exportBoxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.contains(QLatin1String("in the server with id 7")),
                 qPrintable(boxes.first().text));
        QVERIFY(!QFile::exists(listPath));
        QCOMPARE(inventory.fileBytes(), fileBefore);
        return;
    }

    QCOMPARE(startBoxes.size(), 0);
    QCOMPARE(treeTexts(&form),
             (QStringList{QStringLiteral("My Servers"), nickname, QStringLiteral("zz bystander")}));

    // The details show the value as it reads, NULL as nothing; binary data is refused by name.
    const QList<SeenBox> clickBoxes = boxesShownBy([&form, &nickname]() { clickTreeNode(&form, nickname); });
    if (refused) {
        QCOMPARE(clickBoxes.size(), 1);
        QVERIFY2(
            clickBoxes.first().text.startsWith(QStringLiteral("The column %1 holds binary data").arg(column)),
            qPrintable(clickBoxes.first().text));
    } else {
        QCOMPARE(clickBoxes.size(), 0);
        const QString shown = isNull ? QString() : read;
        // Comment is missing here because it is a QPlainTextEdit and has its own branch. at()
        // throws for a column that is not listed, so a new text column needs an entry.
        const std::map<QString, const char *> edits{{QStringLiteral("Nickname"), "etNickname"},
                                                    {QStringLiteral("PrimaryDomain"), "etDomain"},
                                                    {QStringLiteral("IPv4"), "etIPv4"},
                                                    {QStringLiteral("IPv6"), "etIPv6"},
                                                    {QStringLiteral("OperatingSystem"), "etOS"}};
        if (!inServers) {
            QStringList cells{QStringLiteral("ssh"), QStringLiteral("22"), QStringLiteral("admins")};
            // Replaces the one cell under test: for Port the expected row is ssh, the value,
            // admins. A column other than Name or Port lands in the third cell.
            cells[column == QLatin1String("Name") ? 0 : column == QLatin1String("Port") ? 1 : 2] = shown;
            QCOMPARE(gridRows(&form), QStringList{cells.join(QLatin1Char('|'))});
        } else if (column == QLatin1String("Comment")) {
            QCOMPARE(child<QPlainTextEdit>(&form, "etComment")->toPlainText(), shown);
        } else {
            QCOMPARE(child<QLineEdit>(&form, edits.at(column))->text(), shown);
        }
    }

    // Found by the value itself where it reads as a text, otherwise by the nickname.
    // The offscreen platform hands the focus back to no window once a box has closed.
    form.activateWindow();
    // Activation comes through the event loop, so it is waited for; the shortcut below needs an
    // active window.
    QTRY_VERIFY(form.isActiveWindow());
    const QList<SeenBox> findBoxes =
        boxesShownBy([&form]() { QTest::keySequence(&form, QKeySequence::Find); });
    QCOMPARE(findBoxes.size(), 0);
    auto *find = child<QLineEdit>(&form, "edTreeFilter");
    QVERIFY(find->isVisible());
    const QString key = refused || isNull ? QStringLiteral("victim") : read;
    QCOMPARE(boxesShownBy([find, &key]() { find->setText(key); }).size(), 0);
    // Only contained, not equal, because a short key may match the bystander as well. The message
    // is cut to 200 characters so that a huge value does not flood the log.
    QVERIFY2(treeTexts(&form).contains(nickname),
             qPrintable(treeTexts(&form).join(QLatin1Char('|')).left(200)));
    QTest::keyClick(find, Qt::Key_Escape);

    // The export writes the value as it reads, or names the server whose value it cannot take;
    // a service without a name is one.
    const QList<SeenBox> boxes = exportBoxes();
    QCOMPARE(boxes.size(), 1);
    if (refused || (isNull && !inServers && column == QLatin1String("Name"))) {
        // The pattern stops at holds because the rest differs between binary data and NULL.
        QVERIFY2(boxes.first().text.startsWith(QStringLiteral("The column %1 holds").arg(column)) &&
                     boxes.first().text.contains(QLatin1String("in the server \"victim\" (id 7)")),
                 qPrintable(boxes.first().text));
        QVERIFY(!QFile::exists(listPath));
    } else {
        QCOMPARE(boxes.first().title, QStringLiteral("Complete!"));
        QFile list(listPath);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray bytes = list.readAll();
        // NULL leaves no text to look for, so the server's name stands in. Finding the bystander
        // too shows that the export went on past this server.
        QVERIFY(bytes.contains(isNull ? QByteArray("victim") : read.toUtf8()));
        QVERIFY(bytes.contains("zz bystander"));
    }
    QCOMPARE(inventory.fileBytes(), fileBefore);
}

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
