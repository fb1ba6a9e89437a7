// Preloaded (LD_PRELOAD) by rackmere-bench into the program and into the empty window it is
// paired with: ends the program once its main window has been painted for the first time, so
// that the whole start-up, from exec to exit, can be timed from outside. The program itself
// carries no hook for this.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

namespace {

class QuitAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_quitting && event->type() == QEvent::Paint && watched->inherits("QMainWindow")) {
            m_quitting = true;
            // Queued, so the paint of every control and the flush to the screen come first.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_quitting = false;
};

void installQuitAfterFirstPaint()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new QuitAfterFirstPaint(app));
}

} // namespace

// Runs as soon as the application object exists.
Q_COREAPP_STARTUP_FUNCTION(installQuitAfterFirstPaint)
