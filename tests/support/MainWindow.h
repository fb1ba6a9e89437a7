#pragma once

#include "RecordingShell.h"

#include "app/MainForm.h"

#include <QStringList>

#include <functional>
#include <memory>

class QLineEdit;
class QPlainTextEdit;

namespace testsupport {

// A main window context for tests: the recording shell, a licence address where nobody
// answers and short time-outs.
MainFormContext testContext(RecordingShell &shell);

// The main window over the inventory in the working folder, with its recording shell.
struct MainWindow
{
    RecordingShell shell;
    std::unique_ptr<TRackmereForm> form;
};

// Makes the main window from testContext, changed by adjust first, shows it and waits until
// it is on screen; null when it never shows.
std::unique_ptr<MainWindow> openMainWindow(const std::function<void(MainFormContext &)> &adjust = {});

template <typename T> T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// A left click on the push button of that name.
void clickButton(QWidget *parent, const char *name);
// Clicks the button where no box is to appear. One that appears anyway is answered, so that
// the checks fail rather than the test hanging; the titles of such boxes are returned.
QStringList clickExpectingNoBox(QWidget *parent, const char *name);

// Replaces an edit's whole text as a user does: selects all, deletes and types, key by key
// where QTest can type the text (printable ASCII); other text is set in one go.
void typeOver(QLineEdit *edit, const QString &text);
// The same for a comment: line breaks are typed as Return.
void typeOver(QPlainTextEdit *edit, const QString &text);

// A left click on the tree's node with this text (the first in node order), as a user makes it.
void clickTreeNode(QWidget *form, const QString &text);
// A left click on the tree's empty space below its nodes.
void clickTreeEmptySpace(QWidget *form);
// The texts of the tree's nodes in node order, the root first.
QStringList treeTexts(QWidget *form);
// The texts of the selected nodes.
QStringList selectedTreeTexts(QWidget *form);
// The grid's data rows, cells joined by '|'.
QStringList gridRows(QWidget *form);

} // namespace testsupport
