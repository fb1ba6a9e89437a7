// Opens the main window on the inventory argv[1], shows the server argv[2], gives it argv[3]
// services and saves: a window process whose save a test kills (tst_teaminventory). Says
// "saving" before the click and "saved" after it.

#include "MainWindow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTableWidget>

#include <cstdio>

using namespace testsupport;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_save URI NICKNAME SERVICES\n");
        return 2;
    }
    const QString uri = QString::fromLocal8Bit(argv[1]);
    const std::unique_ptr<MainWindow> window =
        openMainWindow([&uri](MainFormContext &context) { context.databaseFile = uri; });
    if (!window)
        return 1;
    QWidget *form = window->form.get();
    clickTreeNode(form, QString::fromLocal8Bit(argv[2]));
    typeOver(child<QPlainTextEdit>(form, "etComment"), QStringLiteral("new"));
    // Many rows at once, as a paste would put them; typing them adds nothing here.
    auto *grid = child<QTableWidget>(form, "vleServices");
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    grid->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        grid->setItem(row, 0, new QTableWidgetItem(QStringLiteral("new-%1").arg(row)));
        grid->setItem(row, 1, new QTableWidgetItem(QString::number(row)));
        grid->setItem(row, 2, new QTableWidgetItem(QStringLiteral("new")));
    }
    std::printf("saving\n");
    std::fflush(stdout);
    clickButton(form, "btnSaveChanges");
    std::printf("saved\n");
    return 0;
}
