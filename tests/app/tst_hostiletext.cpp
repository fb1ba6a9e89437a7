#include "Boxes.h"
#include "MainWindow.h"
#include "TempInventory.h"

#include "widgets/ErrorHandler.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

using namespace testsupport;

// Text full of markup and control characters is shown as typed wherever the program shows
// it: nothing is rendered, nothing is lost.
class TestHostileText : public QObject
{
    Q_OBJECT

private slots:
    void shownAsTyped_data();
    void shownAsTyped();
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

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
