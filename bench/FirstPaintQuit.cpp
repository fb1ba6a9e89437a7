// Preloaded (LD_PRELOAD) by rackmere-bench into the program and into the empty window it is
// paired with: ends the program once its main window has been painted for the first time, so
// that the whole start-up, from exec to exit, can be timed from outside. The program itself
// carries no hook for this.
//
// RACKMERE_BENCH_QUIT_WHEN chooses the moment:
//   painted (the default)  the first paint is on the screen: whatever the program queued for
//                          later is dropped and it ends;
//   ready                  the first time after that paint that the program waits for input,
//                          with all its queued work done and painted.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

namespace {

class QuitAfterFirstPaint : public QObject
{
public:
    QuitAfterFirstPaint(QObject *parent, bool whenReady) : QObject(parent), m_whenReady(whenReady) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_quitting && event->type() == QEvent::Paint && watched->inherits("QMainWindow")) {
            m_quitting = true;
            // Queued, so the paint of every control and the flush to the screen come first.
            QMetaObject::invokeMethod(
                this, m_whenReady ? &QuitAfterFirstPaint::quitWhenIdle : &QuitAfterFirstPaint::quitNow,
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void quitNow()
    {
        // This call was queued first, at the paint: what the program queued since waits its turn
        // after it and is not part of the first paint.
        QCoreApplication::removePostedEvents(nullptr);
        QCoreApplication::quit();
    }

    void quitWhenIdle()
    {
        connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            []() { QCoreApplication::quit(); }, Qt::SingleShotConnection);
    }

    bool m_whenReady;
    bool m_quitting = false;
};

void installQuitAfterFirstPaint()
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool whenReady = qgetenv("RACKMERE_BENCH_QUIT_WHEN") == "ready";
    app->installEventFilter(new QuitAfterFirstPaint(app, whenReady));
}

} // namespace

// Runs as soon as the application object exists.
Q_COREAPP_STARTUP_FUNCTION(installQuitAfterFirstPaint)
