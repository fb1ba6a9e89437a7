/*
 * Lets a test drive the real windows from its own thread: it answers modal boxes, clicks in the
 * tree and reads back what tree and grid show. A modal box blocks the code that opened it in a
 * nested event loop, so the answering is done by timers that fire inside that loop and look for
 * the active modal widget. A handler for the next box must therefore be set up before the step
 * that opens the box. Each handler copies the look of the box into a SeenBox before it answers,
 * because the answer may destroy the box. The tree and grid helpers find their widgets by object
 * name below the form.
 */
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <stdexcept>

namespace testsupport {

std::shared_ptr<SeenBox> handleNextModal(std::function<void(QWidget *)> action)
{
    // Shared by the caller and the timer's callback, so the record stays valid whichever of them
    // ends first.
    auto seen = std::make_shared<SeenBox>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, seen, action, attempts]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            // Counts only the ticks that find no visible modal: 1000 ticks of 10 ms make the ten
            // seconds.
            if (++*attempts > 1000) // ten seconds: give up, the test will fail on its own
                timer->deleteLater();
            return;
        }
        // Stopped before the action runs, so that one call handles one window and a further window
        // opened by the answer is left to another handler.
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->className = QString::fromLatin1(modal->metaObject()->className());
        seen->title = modal->windowTitle();
        seen->centre = modal->geometry().center();
        seen->parentName = modal->parentWidget() ? modal->parentWidget()->objectName() : QString();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen->text = box->text();
            seen->icon = box->icon();
            seen->textFormat = box->textFormat();
            for (QAbstractButton *b : box->buttons())
                seen->buttons << b->text().remove(QLatin1Char('&'));
            if (box->defaultButton())
                seen->defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        }
        action(modal);
    });
    timer->start();
    return seen;
}

std::shared_ptr<SeenBox> answerNextBox(QMessageBox::StandardButton button)
{
    return handleNextModal([button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // button() gives null when the box has no such button. The window is then closed instead,
        // as is one that is no message box, so the test does not hang in it.
        QAbstractButton *b = box ? box->button(button) : nullptr;
        if (b)
            b->click();
        else
            modal->close();
    });
}

std::shared_ptr<SeenBox> answerNextBoxWithKey(int key)
{
    return handleNextModal([key](QWidget *modal) { QTest::keyClick(modal, Qt::Key(key)); });
}

std::shared_ptr<SeenBox> closeNextBox()
{
    return handleNextModal([](QWidget *modal) { modal->close(); });
}

bool waitSeen(const std::shared_ptr<SeenBox> &box, int timeoutMs)
{
    // qWaitFor() runs the event loop while it waits, which is what lets the polling timer fire.
    return QTest::qWaitFor([&]() { return box->seen; }, timeoutMs);
}

namespace {

QTreeView *treeOf(QWidget *form)
{
    return form->findChild<QTreeView *>(QStringLiteral("TreeView1"));
}

QModelIndex findNode(QAbstractItemModel *model, const QString &text)
{
    // Looks at the first top node and its direct children, not deeper; an invalid index means that
    // no node has the text.
    const QModelIndex root = model->index(0, 0);
    if (root.data().toString() == text)
        return root;
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex node = model->index(row, 0, root);
        if (node.data().toString() == text)
            return node;
    }
    return {};
}

} // namespace

void clickTreeNode(QWidget *form, const QString &text)
{
    QTreeView *tree = treeOf(form);
    const QModelIndex node = findNode(tree->model(), text);
    if (!node.isValid())
        throw std::runtime_error("no tree node " + text.toStdString());
    // Scrolled into view first, since visualRect() of a node outside the viewport gives a point
    // that a click cannot reach. Item views take their mouse events on the viewport, not on the
    // tree itself.
    tree->scrollTo(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
}

void clickTreeEmptySpace(QWidget *form)
{
    QTreeView *tree = treeOf(form);
    // Three pixels above the lower edge, in the middle: y is 197 in a viewport 200 high. A tree
    // whose nodes reach that far has a node there, and the check below stops the test.
    const QPoint below(tree->viewport()->width() / 2, tree->viewport()->height() - 3);
    if (tree->indexAt(below).isValid())
        throw std::runtime_error("the tree has no empty space to click");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, below);
}

QStringList treeTexts(QWidget *form)
{
    QAbstractItemModel *model = treeOf(form)->model();
    QStringList texts;
    const QModelIndex root = model->index(0, 0);
    if (!root.isValid())
        return texts;
    texts << root.data().toString();
    for (int row = 0; row < model->rowCount(root); ++row)
        texts << model->index(row, 0, root).data().toString();
    return texts;
}

QStringList selectedTreeTexts(QWidget *form)
{
    QStringList texts;
    for (const QModelIndex &index : treeOf(form)->selectionModel()->selectedIndexes())
        texts << index.data().toString();
    return texts;
}

QStringList gridRows(QWidget *form)
{
    auto *grid = form->findChild<QTableWidget *>(QStringLiteral("vleServices"));
    QStringList rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList cells;
        // A cell without an item reads as empty text, so later columns keep their place: "ssh|22|"
        // is a row whose third cell is empty.
        for (int column = 0; column < grid->columnCount(); ++column)
            cells << (grid->item(row, column) ? grid->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

MainFormContext testContext(RecordingShell &shell, int drawn)
{
    MainFormContext context;
    // The context keeps a pointer, so the shell must outlive it.
    context.shell = &shell;
    context.drawPercent = [drawn]() { return drawn; };
    // An address on this machine, so a test asks no outside server for the text.
    context.settings.licenseTextUrl = QStringLiteral("http://127.0.0.1:9/txt/copying/");
    context.settings.httpTimeouts = {2000, 5000};
    return context;
}

} // namespace testsupport

namespace testsupport {

BoxRecorder::BoxRecorder(QMessageBox::StandardButton button, int pollMs) : m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(pollMs);
    // The callback holds this, and ends with m_timer, which the object owns. Unlike
    // handleNextModal(), the timer is not stopped after a window, so it goes on to the next one.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, button]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        SeenBox seen;
        seen.seen = true;
        seen.className = QString::fromLatin1(modal->metaObject()->className());
        seen.title = modal->windowTitle();
        seen.centre = modal->geometry().center();
        seen.parentName = modal->parentWidget() ? modal->parentWidget()->objectName() : QString();
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            seen.text = box->text();
            seen.icon = box->icon();
            seen.textFormat = box->textFormat();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text().remove(QLatin1Char('&'));
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        }
        // Recorded before the answer, so that a box opened as a result of the click comes later in
        // the list.
        m_boxes << seen;
        QAbstractButton *answer = box ? box->button(button) : nullptr;
        if (answer)
            answer->click();
        else
            modal->close();
    });
    m_timer->start();
}

// Defined here because the header only declares QTimer, and destroying the unique_ptr needs the
// whole type.
BoxRecorder::~BoxRecorder() = default;

QStringList BoxRecorder::titles() const
{
    QStringList result;
    for (const SeenBox &box : m_boxes)
        result << box.title;
    return result;
}

} // namespace testsupport

namespace testsupport {

QList<SeenBox> boxesShownBy(const std::function<void()> &action,
                            const QList<QMessageBox::StandardButton> &answers)
{
    QList<SeenBox> boxes;
    QTimer timer;
    timer.setInterval(10);
    // The references to boxes and answers hold because the timer ends with this function.
    QObject::connect(&timer, &QTimer::timeout, [&boxes, &answers]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        SeenBox seen;
        seen.seen = true;
        seen.className = QString::fromLatin1(box->metaObject()->className());
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.textFormat = box->textFormat();
        seen.centre = box->geometry().center();
        seen.parentName = box->parentWidget() ? box->parentWidget()->objectName() : QString();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text().remove(QLatin1Char('&'));
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        boxes << seen;
        // The order of answers decides, not that of the box's buttons: with No before Ok, a box
        // that has both gets No, and one with Ok alone gets Ok.
        for (QMessageBox::StandardButton answer : answers) {
            if (QAbstractButton *button = box->button(answer)) {
                button->click();
                return;
            }
        }
        box->close();
    });
    timer.start();
    action();
    // Delivered while the timer still lives, so that a box raised by a posted event is answered
    // too.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return boxes;
}

} // namespace testsupport
