#include "MainWindow.h"

#include "Boxes.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

MainFormContext testContext(RecordingShell &shell)
{
    MainFormContext context;
    context.shell = &shell;
    context.settings.licenseTextUrl = QStringLiteral("http://127.0.0.1:9/txt/copying/");
    context.settings.httpTimeouts = {2000, 5000};
    return context;
}

std::unique_ptr<MainWindow> openMainWindow(const std::function<void(MainFormContext &)> &adjust)
{
    auto window = std::make_unique<MainWindow>();
    MainFormContext context = testContext(window->shell);
    if (adjust)
        adjust(context);
    window->form = std::make_unique<TRackmereForm>(std::move(context));
    window->form->show();
    if (!QTest::qWaitForWindowExposed(window->form.get()))
        return nullptr;
    return window;
}

void clickButton(QWidget *parent, const char *name)
{
    auto *button = child<QPushButton>(parent, name);
    if (button == nullptr)
        throw std::runtime_error(std::string("no button ") + name);
    QTest::mouseClick(button, Qt::LeftButton);
}

QStringList clickExpectingNoBox(QWidget *parent, const char *name)
{
    BoxWatch unexpected;
    clickButton(parent, name);
    return unexpected.titles();
}

void typeOver(QLineEdit *edit, const QString &text)
{
    const bool typeable = std::all_of(text.cbegin(), text.cend(),
                                      [](QChar c) { return c.unicode() >= 32 && c.unicode() < 127; });
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    if (typeable)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);
}

void typeOver(QPlainTextEdit *edit, const QString &text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, lines.at(i));
    }
}

namespace {

QTreeView *treeOf(QWidget *form)
{
    return form->findChild<QTreeView *>(QStringLiteral("TreeView1"));
}

QModelIndex findNode(QAbstractItemModel *model, const QString &text)
{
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
    tree->scrollTo(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
}

void clickTreeEmptySpace(QWidget *form)
{
    QTreeView *tree = treeOf(form);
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
        for (int column = 0; column < grid->columnCount(); ++column)
            cells << (grid->item(row, column) ? grid->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace testsupport
