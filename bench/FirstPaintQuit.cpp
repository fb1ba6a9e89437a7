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
// When RACKMERE_BENCH_PEAK_FILE names a file, the program's peak resident set (VmHWM, in kB)
// is written there as it ends: the figure the kernel reports to the parent also counts the
// parent's own memory, from before the exec.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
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

void writePeakMemory()
{
    const QString target = qEnvironmentVariable("RACKMERE_BENCH_PEAK_FILE");
    QFile status(QStringLiteral("/proc/self/status"));
    if (target.isEmpty() || !status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            QFile out(target);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                out.write(line.mid(6).trimmed().split(' ').value(0));
        }
    }
}

void installQuitAfterFirstPaint()
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool whenReady = qgetenv("RACKMERE_BENCH_QUIT_WHEN") == "ready";
    app->installEventFilter(new QuitAfterFirstPaint(app, whenReady));
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, writePeakMemory);
}

} // namespace

// Runs as soon as the application object exists.
Q_COREAPP_STARTUP_FUNCTION(installQuitAfterFirstPaint)
