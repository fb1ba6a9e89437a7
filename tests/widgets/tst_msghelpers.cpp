/*
 * Shows real message boxes through ShowMessageDialog and checks the answer, icon, text and
 * position of each. The call returns only once its box is answered, so every test sets up a
 * BoxWatch beforehand, which deals with the box while the call waits and keeps a record of it. The
 * checks then run on that record, or on positions a callback read while the box was on screen. The
 * owner window given to setMessageDialogOwner outlasts a single call, so tests that set it put it
 * back to null.
 */
#include "Boxes.h"

#include "widgets/MsgHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

using namespace testsupport;

class TestMsgHelpers : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void kindsShowTheirIcons_data();
    void kindsShowTheirIcons();
    void centredOverTheMainWindowOnceItExists();
    void longTextIsShownWhole();
    void buttonsAreCentredUnderTheText_data();
    void buttonsAreCentredUnderTheText();
    void placedOverTheWindowNearAScreenCorner_data();
    void placedOverTheWindowNearAScreenCorner();
};

void TestMsgHelpers::answers_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("action"); // a button's text, or a key
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("defaultButton");

    // Buttons and results travel through the table as int; the test turns the buttons back into
    // flags with MsgButtons::fromInt.
    const int yesNo = int(MsgButtons(MsgButton::Yes | MsgButton::No));
    const int ok = int(MsgButtons(MsgButton::Ok));
    QTest::newRow("the Yes button answers Yes") << yesNo << "Yes" << int(ModalResult::Yes) << "Yes";
    QTest::newRow("Enter answers Yes, the default") << yesNo << "Enter" << int(ModalResult::Yes) << "Yes";
    QTest::newRow("the No button answers No") << yesNo << "No" << int(ModalResult::No) << "Yes";
    QTest::newRow("Escape answers No") << yesNo << "Escape" << int(ModalResult::No) << "Yes";
    QTest::newRow("closing a Yes/No box does not answer Yes")
        << yesNo << "close" << int(ModalResult::No) << "Yes";
    QTest::newRow("the OK button answers OK") << ok << "OK" << int(ModalResult::Ok) << "OK";
    QTest::newRow("Enter answers OK") << ok << "Enter" << int(ModalResult::Ok) << "OK";
    QTest::newRow("Escape answers OK where there is no No") << ok << "Escape" << int(ModalResult::Ok) << "OK";
}

// The action column is turned into something to do to the box: the words Enter, Escape and close
// are tried first, and any other text is taken as the label of a button to click.
void TestMsgHelpers::answers()
{
    QFETCH(int, buttons);
    QFETCH(QString, action);
    QFETCH(int, result);
    QFETCH(QString, defaultButton);

    Answer answering;
    if (action == QLatin1String("Enter"))
        answering = pressingKey(Qt::Key_Return);
    else if (action == QLatin1String("Escape"))
        answering = pressingKey(Qt::Key_Escape);
    else if (action == QLatin1String("close"))
        answering = closing();
    else
        answering = [action](QWidget *window) {
            for (QAbstractButton *b : static_cast<QMessageBox *>(window)->buttons()) {
                // Labels may carry a mnemonic mark, so "&Yes" has to match "Yes". text() returns a
                // copy, and removing the mark leaves the button itself as it was.
                if (b->text().remove(QLatin1Char('&')) == action)
                    b->click();
            }
        };
    BoxWatch boxes(answering);
    const ModalResult answer = ShowMessageDialog(QStringLiteral("Caption"), QStringLiteral("Text"),
                                                 MsgKind::Confirmation, MsgButtons::fromInt(buttons));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(int(answer), result);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Caption"));
    QCOMPARE(boxes.boxes().first().defaultButton, defaultButton);
}

void TestMsgHelpers::kindsShowTheirIcons_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("an error shows the error icon") << int(MsgKind::Error) << int(QMessageBox::Critical);
    QTest::newRow("information shows the information icon")
        << int(MsgKind::Information) << int(QMessageBox::Information);
    QTest::newRow("a confirmation shows the question icon")
        << int(MsgKind::Confirmation) << int(QMessageBox::Question);
}

void TestMsgHelpers::kindsShowTheirIcons()
{
    QFETCH(int, kind);
    QFETCH(int, icon);
    BoxWatch boxes;
    ShowMessageDialog(QStringLiteral("Title"), QStringLiteral("first <b>line</b>\r\nsecond line"),
                      MsgKind(kind), MsgButton::Ok);
    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(int(box.icon), icon);
    // CR LF starts a new line; markup is shown as typed.
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.text, QStringLiteral("first <b>line</b>\nsecond line"));
}

// One main window stays visible throughout, and only the owner setting changes between the two
// boxes. That shows the placement follows setMessageDialogOwner and not merely some window being
// open.
void TestMsgHelpers::centredOverTheMainWindowOnceItExists()
{
    QMainWindow mainWindow;
    mainWindow.setGeometry(40, 60, 700, 500);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    BoxWatch boxes;
    // Before the main window is known the box is centred on the screen.
    ShowMessageDialog(QStringLiteral("Early"), QStringLiteral("text"), MsgKind::Error, MsgButton::Ok);
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("Early")});
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The horizontal and vertical distances are added up: 2 pixels off each way still passes, 3
    // and 2 do not. This leaves room for rounding when sizes are halved.
    QVERIFY2((boxes.boxes().at(0).centre - screenCentre).manhattanLength() <= 4,
             "the box is not centred on the screen");

    setMessageDialogOwner(&mainWindow);
    ShowMessageDialog(QStringLiteral("Later"), QStringLiteral("text"), MsgKind::Information, MsgButton::Ok);
    // Cleared before the checks, because a failing one returns at once and destroys mainWindow,
    // and later boxes would be left with an owner that no longer exists.
    setMessageDialogOwner(nullptr);
    QCOMPARE(boxes.titles(), (QStringList{QStringLiteral("Early"), QStringLiteral("Later")}));
    QVERIFY2((boxes.boxes().at(1).centre - mainWindow.geometry().center()).manhattanLength() <= 4,
             "the box is not centred over the main window");
}

void TestMsgHelpers::longTextIsShownWhole()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1 of a long licence").arg(i);
    // Joined with CR LF, while the box is expected to show the same 200 lines joined with LF
    // alone.
    const QString text = lines.join(QStringLiteral("\r\n"));
    BoxWatch boxes;
    ShowMessageDialog(QStringLiteral("Long"), text, MsgKind::Information, MsgButton::Ok);
    QCOMPARE(boxes.count(), 1);
    const SeenBox &box = boxes.boxes().first();
    QCOMPARE(box.text, lines.join(QLatin1Char('\n')));
    // Laid out whole: the text's label holds every line at its full width, inside the box.
    QVERIFY2(box.textPlace.height() >= box.textExtent.height() &&
                 box.textPlace.width() >= box.textExtent.width(),
             qPrintable(QStringLiteral("the label is %1x%2, the text needs %3x%4")
                            .arg(box.textPlace.width())
                            .arg(box.textPlace.height())
                            .arg(box.textExtent.width())
                            .arg(box.textExtent.height())));
    // textPlace is measured from the box's own top-left corner, so the box is taken as a rectangle
    // starting at 0, 0.
    QVERIFY(QRect(QPoint(0, 0), box.size).contains(box.textPlace));
}

void TestMsgHelpers::buttonsAreCentredUnderTheText_data()
{
    QTest::addColumn<int>("buttons");
    QTest::newRow("OK alone sits in the middle") << int(MsgButtons(MsgButton::Ok));
    QTest::newRow("Yes and No sit together in the middle") << int(MsgButtons(MsgButton::Yes | MsgButton::No));
}

void TestMsgHelpers::buttonsAreCentredUnderTheText()
{
    QFETCH(int, buttons);

    // Where the row of buttons and the text sit in the box, read while it is on screen.
    QRect row;
    QRect text;
    int boxWidth = 0;
    // Each row's box has just one of these two buttons: OK where it stands alone, No where it
    // stands beside Yes.
    const Answer answer = pressing({QMessageBox::Ok, QMessageBox::No});
    // Everything is measured before answer() is called, since answering closes the box. Each
    // button's position is mapped into the box's coordinates and united into row, which starts out
    // empty and so takes on the first button's rectangle as it is.
    BoxWatch boxes([&](QWidget *window) {
        for (QAbstractButton *button : static_cast<QMessageBox *>(window)->buttons())
            row |= QRect(button->mapTo(window, QPoint(0, 0)), button->size());
        text = inspectBox(window).textPlace;
        boxWidth = window->width();
        answer(window);
    });
    ShowMessageDialog(QStringLiteral("Caption"), QStringLiteral("A text long enough to make the box wide."),
                      MsgKind::Confirmation, MsgButtons::fromInt(buttons));
    QCOMPARE(boxes.count(), 1);
    // Still invalid if the callback met no buttons, in which case the comparisons below would mean
    // nothing.
    QVERIFY(row.isValid());
    QVERIFY2(row.top() > text.bottom(), "the buttons are not under the text");
    // Twice the centre, so that odd widths compare exactly: within a pixel of the box's centre.
    const int rowCentre2 = 2 * row.left() + row.width();
    QVERIFY2(qAbs(rowCentre2 - boxWidth) <= 2,
             qPrintable(QStringLiteral("the buttons span %1..%2 in a box %3 wide")
                            .arg(row.left())
                            .arg(row.right())
                            .arg(boxWidth)));
}

void TestMsgHelpers::placedOverTheWindowNearAScreenCorner_data()
{
    QTest::addColumn<bool>("bottomRight");
    QTest::newRow(
        "near the bottom-right corner the box is centred over the window, off the screen if need be")
        << true;
    QTest::newRow("near the top-left corner the box keeps its left and top edges on the desktop") << false;
}

void TestMsgHelpers::placedOverTheWindowNearAScreenCorner()
{
    QFETCH(bool, bottomRight);

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen->availableVirtualGeometry();
    // The window hangs over the corner, its centre 150 pixels beyond it: a box centred over it
    // would cross the screen's edges.
    QMainWindow mainWindow;
    const QSize size(700, 500);
    // On a desktop of 1920 by 1080 starting at 0, 0 the bottom-right corner is 1919, 1079, so the
    // centre becomes 2069, 1229 and the window starts at 1719, 979. At the other corner the centre
    // is -150, -150 and the window starts at -500, -400.
    const QPoint centre =
        bottomRight ? desktop.bottomRight() + QPoint(150, 150) : desktop.topLeft() - QPoint(150, 150);
    mainWindow.setGeometry(QRect(centre - QPoint(size.width() / 2, size.height() / 2), size));
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    QRect placed;
    const Answer answer = pressing(QMessageBox::Ok);
    BoxWatch boxes([&](QWidget *window) {
        // Read while the box is still open and with its frame included, since it is the outer
        // edges that must or must not cross the desktop's.
        placed = window->frameGeometry();
        answer(window);
    });
    setMessageDialogOwner(&mainWindow);
    ShowMessageDialog(QStringLiteral("Corner"), QStringLiteral("text"), MsgKind::Information, MsgButton::Ok);
    setMessageDialogOwner(nullptr);
    QCOMPARE(boxes.count(), 1);

    // Taken from where the window really ended up, frame included, rather than from the position
    // asked for, which the window system may have adjusted.
    const QPoint over = mainWindow.frameGeometry().center();
    if (bottomRight) {
        QVERIFY2((placed.center() - over).manhattanLength() <= 2, "the box is not centred over the window");
        // Being centred 150 pixels past the corner, the box must reach over both edges; one pushed
        // back onto the desktop would fail here.
        QVERIFY(placed.right() > desktop.right() && placed.bottom() > desktop.bottom());
    } else {
        // Centring alone would start the box at negative distances from this corner, so an exact
        // match shows that it was moved back to the desktop's left and top edges.
        QCOMPARE(placed.topLeft(), desktop.topLeft());
    }
}

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestMsgHelpers)
#include "tst_msghelpers.moc"
