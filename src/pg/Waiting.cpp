/*
 * Holds the program-wide time bounds and the current way of waiting, each in a function-local
 * static made at first use. Unless another is installed, waiting blocks in poll() through
 * socketReady().
 */
#include "Waiting.h"

#include <QtGlobal>

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace pg {

namespace {

Bounds &currentBounds()
{
    static Bounds bounds;
    return bounds;
}

class Blocking final : public Waiting
{
public:
    void waitFor(int socket, bool forWriting, Clock::time_point deadline) override
    {
        socketReady(socket, forWriting, deadline);
    }
};

std::shared_ptr<Waiting> &currentWaiting()
{
    static std::shared_ptr<Waiting> waiting = std::make_shared<Blocking>();
    return waiting;
}

} // namespace

void setBounds(const Bounds &bounds)
{
    currentBounds() = bounds;
}

const Bounds &bounds()
{
    return currentBounds();
}

std::chrono::milliseconds answerBound(int statementTimeoutMs)
{
    // 15000 ms gives 5000 extra, so 20000; 1500 ms would give 500, raised to 1000, so 2500.
    const int extra = std::clamp(statementTimeoutMs / 3, 1000, 5000);
    return std::chrono::milliseconds(qint64(statementTimeoutMs) + extra);
}

void setWaiting(std::shared_ptr<Waiting> waiting)
{
    // Drops this side's share of the previous object, so a reference from waiting() may dangle
    // afterwards.
    currentWaiting() = waiting ? std::move(waiting) : std::make_shared<Blocking>();
}

Waiting &waiting()
{
    return *currentWaiting();
}

bool socketReady(int socket, bool forWriting, Clock::time_point deadline)
{
    pollfd ready = {socket, short(forWriting ? POLLOUT : POLLIN), 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Never negative, which poll() takes as no limit; a passed deadline still gets one look.
        // Longer waits go round in steps of 60 seconds.
        const int waited = ::poll(&ready, 1, int(std::clamp<qint64>(left.count(), 0, 60000)));
        if (waited > 0)
            return true;
        if (waited < 0 && errno != EINTR)
            return true; // A socket poll() cannot watch: the caller's next step says why.
        if (Clock::now() >= deadline)
            return false;
    }
}

} // namespace pg
