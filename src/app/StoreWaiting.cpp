/*
 * Blocks the caller on one socket by running a local event loop, which either the socket's
 * notifier or the deadline timer ends; the return does not tell which.
 */
#include "StoreWaiting.h"

#include <QApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <memory>

StoreWaiting &StoreWaiting::installed()
{
    // Lives as long as the program: connections may outlive any window.
    static const std::shared_ptr<StoreWaiting> waiting = [] {
        // The constructor is private, so std::make_shared could not call it.
        std::shared_ptr<StoreWaiting> made(new StoreWaiting);
        pg::setWaiting(made);
        return made;
    }();
    return *waiting;
}

void StoreWaiting::waitFor(int socket, bool forWriting, pg::Clock::time_point deadline)
{
    // Rounded up, so 0.2 ms left still waits 1 ms instead of counting as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - pg::Clock::now()).count();
    if (left <= 0)
        return;
    QEventLoop loop;
    QSocketNotifier ready(socket, forWriting ? QSocketNotifier::Write : QSocketNotifier::Read);
    connect(&ready, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The timer takes an int of milliseconds, which 30 days would overflow; such a wait returns
    // after one day.
    limit.start(int(std::min<qint64>(left, 24 * 60 * 60 * 1000)));
    bool busy = false;
    QTimer busyCursor;
    busyCursor.setSingleShot(true);
    connect(&busyCursor, &QTimer::timeout, this, [&busy] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busy = true;
    });
    busyCursor.start(busyCursorAfterMs);

    if (m_depth++ == 0)
        emit waitBegins();
    // Override cursors stack, so only a wait that set one restores it. The depth drops before
    // waitEnds, whose slots thus find isWaiting() false.
    const auto ended = qScopeGuard([this, &busy] {
        if (busy)
            QApplication::restoreOverrideCursor();
        if (--m_depth == 0)
            emit waitEnds();
    });
    // Keys and clicks stay queued, in order, for when the answer has come.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
