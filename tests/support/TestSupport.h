#pragma once

#include "TempInventory.h"
#include "app/MainForm.h"
#include "platform/Shell.h"

#include <QMessageBox>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// What a modal box looked like when a test answered it.
struct SeenBox
{
    bool seen = false;
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    Qt::TextFormat textFormat = Qt::AutoText;
    QPoint centre;
    QString parentName;
};

// Answers the next modal window that appears: a message box by pressing a button or a key,
// any other dialog through the given action. The returned record fills in when it is seen.
std::shared_ptr<SeenBox> answerNextBox(QMessageBox::StandardButton button);
std::shared_ptr<SeenBox> answerNextBoxWithKey(int key);
std::shared_ptr<SeenBox> closeNextBox();
std::shared_ptr<SeenBox> handleNextModal(std::function<void(QWidget *)> action);

// Waits until a box was seen (or fails the test by returning false after a while).
bool waitSeen(const std::shared_ptr<SeenBox> &box, int timeoutMs = 5000);

// A shell that records what it was asked to start.
class RecordingShell : public platform::Shell
{
public:
    void openDocument(const QString &absolutePath) override { documents << absolutePath; }
    void openWebAddress(const QString &address) override { webAddresses << address; }
    QStringList documents;
    QStringList webAddresses;
    QStringList pings;

protected:
    void runPing(const QString &host, platform::AddressFamily family) override
    {
        pings << QStringLiteral("%1 %2").arg(
            QLatin1String(family == platform::AddressFamily::IPv4 ? "-4" : "-6"), host);
    }
};

// A main window context for tests: the recording shell and a fixed draw.
MainFormContext testContext(RecordingShell &shell, int drawn = 0);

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

template <typename T> T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

} // namespace testsupport

class QTimer;

namespace testsupport {

// Answers every modal window that appears while it lives, a message box with the given
// button and any other window by closing it, and keeps what each looked like, in order.
// It shows that a box did not appear, which a handler for the next box cannot.
class BoxRecorder
{
public:
    explicit BoxRecorder(QMessageBox::StandardButton button = QMessageBox::Ok, int pollMs = 10);
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    const QList<SeenBox> &boxes() const { return m_boxes; }
    QStringList titles() const;

private:
    QList<SeenBox> m_boxes;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace testsupport

namespace testsupport {

// Runs action and answers every message box it shows with the first of answers that box
// has (closing it when it has none); returns what each box looked like, in order. Other
// modal dialogs, such as the add dialog, are left to the action. Events the action posted
// are delivered before this returns, so a box they raise counts too.
QList<SeenBox> boxesShownBy(const std::function<void()> &action,
                            const QList<QMessageBox::StandardButton> &answers = {QMessageBox::Ok});

} // namespace testsupport
