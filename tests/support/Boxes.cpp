/*
 * Records and answers the modal windows that open during a test. One event filter on the
 * application sees a window being shown and picks a watch; the watch queues a call that first
 * records the window's look and then runs its answer. The registry keeps plain pointers, which
 * each watch adds when made and removes when destroyed. A QApplication must exist before the first
 * watch is made.
 */
#include "Boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace testsupport {

// Fields that do not apply keep their defaults: a window that is neither a message box nor an
// input box has no text and no buttons.
SeenBox inspectBox(const QWidget *window)
{
    SeenBox seen;
    seen.className = QString::fromLatin1(window->metaObject()->className());
    seen.title = window->windowTitle();
    seen.centre = window->geometry().center();
    seen.parentName = window->parentWidget() ? window->parentWidget()->objectName() : QString();
    seen.size = window->size();
    if (auto *input = qobject_cast<const QInputDialog *>(window))
        seen.text = input->labelText();
    if (auto *box = qobject_cast<const QMessageBox *>(window)) {
        seen.text = box->text();
        seen.icon = box->icon();
        seen.textFormat = box->textFormat();
        // The mnemonic marker is dropped so that tests can compare plain words: "&Yes" is recorded
        // as "Yes".
        for (QAbstractButton *button : box->buttons())
            seen.buttons << button->text().remove(QLatin1Char('&'));
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
        // This is the object name Qt gives the text label inside a QMessageBox. If it is not
        // found, textPlace and textExtent stay empty.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            seen.textPlace = QRect(label->mapTo(window, QPoint(0, 0)), label->size());
            const QFontMetrics metrics = label->fontMetrics();
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            int width = 0;
            for (const QString &line : lines)
                width = qMax(width, metrics.horizontalAdvance(line));
            // The last line needs its height but no spacing after it: three lines with a spacing
            // of 18 and a height of 15 need 2 * 18 + 15 = 51.
            seen.textExtent = QSize(width, int(lines.size() - 1) * metrics.lineSpacing() + metrics.height());
        }
    }
    return seen;
}

QString errorBoxTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

Answer pressing(QList<QMessageBox::StandardButton> buttons)
{
    return [buttons](QWidget *window) {
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            // The order of the given list decides, not the order of the buttons in the box.
            for (QMessageBox::StandardButton button : buttons) {
                if (QAbstractButton *found = box->button(button)) {
                    found->click();
                    return;
                }
            }
        }
        window->close();
    };
}

Answer pressing(QMessageBox::StandardButton button)
{
    return pressing(QList<QMessageBox::StandardButton>{button});
}

Answer pressingKey(Qt::Key key)
{
    return [key](QWidget *window) { QTest::keyClick(window, key); };
}

Answer closing()
{
    return [](QWidget *window) { window->close(); };
}

// Sees every modal window the moment it is shown and hands it to the newest watch that
// takes one.
class BoxWatchRegistry : public QObject
{
public:
    static BoxWatchRegistry &instance()
    {
        // The registry is a child of the application and dies with it. The QPointer then turns
        // null, so a later application gets a new registry and filter.
        static QPointer<BoxWatchRegistry> registry;
        if (!registry) {
            registry = new BoxWatchRegistry(qApp);
            qApp->installEventFilter(registry);
        }
        return *registry;
    }

    QList<BoxWatch *> watches;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A shown window that a platform reports once more is not a new window.
        if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType())
            return false;
        auto *window = static_cast<QWidget *>(watched);
        if (!window->isWindow() || !window->isModal())
            return false;
        for (auto watch = watches.crbegin(); watch != watches.crend(); ++watch) {
            if ((*watch)->takesMore()) {
                (*watch)->take(window);
                break;
            }
        }
        // The event is only observed; returning true would keep it from the window.
        return false;
    }

private:
    using QObject::QObject;
};

BoxWatch::BoxWatch(Answer answer, int howMany)
    : m_answer(std::move(answer)), m_howMany(howMany), m_context(std::make_unique<QObject>())
{
    BoxWatchRegistry::instance().watches << this;
}

BoxWatch::~BoxWatch()
{
    BoxWatchRegistry::instance().watches.removeOne(this);
}

QStringList BoxWatch::titles() const
{
    QStringList result;
    for (const SeenBox &box : m_boxes)
        result << box.title;
    return result;
}

bool BoxWatch::waitFor(qsizetype n, int timeoutMs) const
{
    return QTest::qWaitFor([this, n]() { return m_boxes.size() >= n; }, timeoutMs);
}

void BoxWatch::take(QWidget *window)
{
    // Counted now and not when the answer runs, so a second window shown in between cannot exceed
    // howMany.
    ++m_taken;
    // Not yet: a modal window is shown before its event loop runs, and an answer given now
    // would end a loop that has not started.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, target = QPointer<QWidget>(window)]() {
            // The window may have been closed or deleted before the queued call runs. It then
            // stays counted as taken but is not recorded.
            if (!target || !target->isVisible())
                return;
            // Recorded before answering, as the answer may close the window or change it.
            m_boxes << inspectBox(target);
            m_answer(target);
        },
        Qt::QueuedConnection);
}

QList<SeenBox> boxesShownBy(const std::function<void()> &action,
                            const QList<QMessageBox::StandardButton> &answers)
{
    // Has to exist before the action runs, because only windows shown during its life reach it.
    BoxWatch watch(pressing(answers));
    action();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return watch.boxes();
}

} // namespace testsupport
