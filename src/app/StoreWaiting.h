#pragma once

#include "pg/Waiting.h"

#include <QObject>

// While a statement on a team inventory waits for its server, the windows go on painting: the
// event loop turns with the user's input held back until the answer comes (or the wait's bound
// passes), and the cursor says the program is busy once a wait has lasted half a second.
// Nothing may use a store meanwhile: what a timer, a socket's watch or a queued call would do
// with one waits until isWaiting() is false.
class StoreWaiting final : public QObject, public pg::Waiting
{
    Q_OBJECT
public:
    // The program's one, installed as every connection's way of waiting at the first call.
    static StoreWaiting &installed();

    bool isWaiting() const { return m_depth > 0; }
    void waitFor(int socket, bool forWriting, pg::Clock::time_point deadline) override;

    // A wait shorter than this shows no busy cursor.
    static constexpr int busyCursorAfterMs = 500;

signals:
    // The first of nested waits begins; the last ends.
    void waitBegins();
    void waitEnds();

private:
    StoreWaiting() = default;
    int m_depth = 0;
};
