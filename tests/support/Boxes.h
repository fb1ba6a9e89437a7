#pragma once

#include <QList>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace testsupport {

// What a modal window looked like when a test answered it.
struct SeenBox
{
    QString className;
    QString title;
    QString text; // an input box's label
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    Qt::TextFormat textFormat = Qt::AutoText;
    QPoint centre;
    QString parentName;
    QSize size;       // the window as laid out
    QRect textPlace;  // where its text label sits inside it
    QSize textExtent; // what the label's lines need in the label's font, none wrapped
};

// The one look at a modal window: everything the tests check about a box.
SeenBox inspectBox(const QWidget *window);

// The title of the program's error box in this test program: the program file's name, which
// for a test program is all in small letters without a full stop.
QString errorBoxTitle();

// What a test does with a modal window.
using Answer = std::function<void(QWidget *window)>;
// Clicks the first of these buttons the box has; closes a window that has none of them.
Answer pressing(QList<QMessageBox::StandardButton> buttons);
Answer pressing(QMessageBox::StandardButton button);
Answer pressingKey(Qt::Key key);
Answer closing();

class BoxWatchRegistry;

// Answers and records the modal windows that open while it lives, at most howMany of them.
// A window goes to the newest watch that still takes one, so a watch made inside the
// answer to a dialog takes the boxes that dialog shows. A window open before the watch was
// made is never its business. Answers run once the window's own event loop runs.
class BoxWatch
{
public:
    static constexpr int Every = -1;
    explicit BoxWatch(Answer answer = pressing(QMessageBox::Ok), int howMany = Every);
    ~BoxWatch();
    BoxWatch(const BoxWatch &) = delete;
    BoxWatch &operator=(const BoxWatch &) = delete;

    const QList<SeenBox> &boxes() const { return m_boxes; }
    qsizetype count() const { return m_boxes.size(); }
    QStringList titles() const;
    // Waits until n windows were answered; false when they were not within the time.
    bool waitFor(qsizetype n, int timeoutMs = 5000) const;

private:
    friend class BoxWatchRegistry;
    bool takesMore() const { return m_howMany == Every || m_taken < m_howMany; }
    void take(QWidget *window);

    Answer m_answer;
    int m_howMany;
    int m_taken = 0;
    QList<SeenBox> m_boxes;
    std::unique_ptr<QObject> m_context; // queued answers die with the watch
};

// Runs action and answers every box it shows with the first of answers the box has (closing
// it when it has none); returns what each box looked like, in order. Events the action
// posted are delivered before this returns, so a box they raise counts too.
QList<SeenBox> boxesShownBy(const std::function<void()> &action,
                            const QList<QMessageBox::StandardButton> &answers = {QMessageBox::Ok});

} // namespace testsupport
