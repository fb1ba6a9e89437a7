#include "Boxes.h"
#include "HostileIds.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "widgets/ErrorHandler.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <algorithm>

using namespace testsupport;

// Text full of markup and control characters is shown as typed wherever the program shows
// it: nothing is rendered, nothing is lost.
class TestHostileText : public QObject
{
    Q_OBJECT

private slots:
    void shownAsTyped_data();
    void shownAsTyped();
    void idsAreUsedOrRefusedPlainly_data();
    void idsAreUsedOrRefusedPlainly();
};

void TestHostileText::shownAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold markup") << QStringLiteral("<b>bold</b>");
    QTest::newRow("an image tag") << QStringLiteral("<img src=x onerror=alert(1)>");
    QTest::newRow("an entity") << QStringLiteral("Tom &amp; Jerry &lt;3");
    QTest::newRow("a terminal escape and other control characters")
        << QStringLiteral("\x1b[31mred\x1b[0m \x01\x07 end");
    QTest::newRow("a right-to-left override") << QStringLiteral("abc\u202Etxt.exe");
    QTest::newRow("a rich-text table") << QStringLiteral("<table><tr><td>cell</td></tr></table>");
}

void TestHostileText::shownAsTyped()
{
    QFETCH(QString, text);

    TempInventory inventory;
    const qint64 id = inventory.addServer(text, text, QStringLiteral("192.0.2.1"), {}, text, text);
    inventory.addService(id, text, text, text);
    // A database message that carries the text back, as a damaged or foreign file could.
    QString quotedText = text;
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
    QCOMPARE(inventory.rows(QStringLiteral("SELECT count(*) FROM servers")),
             QStringList{QStringLiteral("1")});
}

void TestHostileText::idsAreUsedOrRefusedPlainly_data()
{
    addHostileIdRows();
}

void TestHostileText::idsAreUsedOrRefusedPlainly()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(QString, refusedId);

    TempInventory inventory;
    inventory.exec(insertServersWithIds(ids));
    const QByteArray fileBefore = inventory.fileBytes();
    const QString refusal =
        errorBoxText(QStringLiteral("The column id holds %1, which is not a valid integer").arg(refusedId));

    std::unique_ptr<MainWindow> window;
    QList<SeenBox> startBoxes = boxesShownBy([&window]() { window = openMainWindow(); });
    QVERIFY(window);
    TRackmereForm &form = *window->form;
    auto *find = child<QLineEdit>(&form, "edTreeFilter");
    auto *exportButton = child<QPushButton>(&form, "btnExportList");
    const QString listPath = inventory.path(QStringLiteral("Serverlist.txt"));

    if (!refusedId.isEmpty()) {
        // The tree, the find and the export each say which id they cannot use; nothing is written.
        QCOMPARE(startBoxes.size(), 1);
        QCOMPARE(startBoxes.first().text, refusal);
        const QList<SeenBox> findBoxes =
            boxesShownBy([&form]() { QTest::keySequence(&form, QKeySequence::Find); });
        QCOMPARE(findBoxes.size(), 1);
        QCOMPARE(
            findBoxes.first().text,
            errorBoxText(
                QStringLiteral("The column Server holds %1, which is not a valid integer").arg(refusedId)));
        QVERIFY(!find->isVisible());
        QVERIFY(exportButton->isEnabled());
        const QList<SeenBox> exportBoxes =
            boxesShownBy([exportButton]() { QTest::mouseClick(exportButton, Qt::LeftButton); });
        QCOMPARE(exportBoxes.size(), 1);
        // The export names the server as well.
        QVERIFY2(exportBoxes.first().text.startsWith(
                     QStringLiteral("The column id holds %1, which is not a valid integer").arg(refusedId)),
                 qPrintable(exportBoxes.first().text));
        QVERIFY(!QFile::exists(listPath));
        QVERIFY(form.isVisible());
        QCOMPARE(inventory.fileBytes(), fileBefore);
        return;
    }

    QCOMPARE(startBoxes.size(), 0);
    QList<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end(),
              [](qint64 a, qint64 b) { return hostileIdNickname(a) < hostileIdNickname(b); });
    QStringList tree{QStringLiteral("My Servers")};
    for (qint64 id : sorted)
        tree << hostileIdNickname(id);
    QCOMPARE(treeTexts(&form), tree);

    // Each server, found by its domain, is the one shown.
    for (qint64 id : ids) {
        QTest::keySequence(&form, QKeySequence::Find);
        find->selectAll();
        QTest::keyClicks(find, hostileIdDomain(id));
        QCOMPARE(treeTexts(&form), (QStringList{QStringLiteral("My Servers"), hostileIdNickname(id)}));
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(qint64(form.currentServerId()), id);
        QCOMPARE(child<QLineEdit>(&form, "etNickname")->text(), hostileIdNickname(id));
        QCOMPARE(gridRows(&form), QStringList{QStringLiteral("ssh|22|")});
    }
    QTest::keyClick(find, Qt::Key_Escape);

    const QList<SeenBox> exportBoxes =
        boxesShownBy([exportButton]() { QTest::mouseClick(exportButton, Qt::LeftButton); });
    QCOMPARE(exportBoxes.size(), 1);
    QCOMPARE(exportBoxes.first().title, QStringLiteral("Complete!"));
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray bytes = list.readAll();
    for (qint64 id : ids) {
        QVERIFY(bytes.contains(
            (QStringLiteral(" ├── ") + hostileIdNickname(id) + QStringLiteral("\r\n")).toUtf8()));
        QVERIFY(bytes.contains(hostileIdDomain(id).toUtf8()));
    }

    // The last server shown is removed by its id, the others stay.
    const QList<SeenBox> removeBoxes = boxesShownBy(
        [&form]() { QTest::mouseClick(child<QPushButton>(&form, "btnRemoveConn"), Qt::LeftButton); },
        {QMessageBox::Yes});
    QCOMPARE(removeBoxes.size(), 1);
    QStringList left;
    for (qint64 id : ids.mid(0, ids.size() - 1))
        left << QString::number(id);
    left.sort();
    QStringList stored = inventory.rows(QStringLiteral("SELECT id FROM servers"));
    stored.sort();
    QCOMPARE(stored, left);
}

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
