#pragma once

#include <chrono>
#include <memory>

namespace pg {

using Clock = std::chrono::steady_clock;

// How long the program waits for a PostgreSQL server. Each is a default: what a connection's URI,
// service file, environment (PGCONNECT_TIMEOUT, PGOPTIONS) or the role's and database's settings
// say instead is what counts.
struct Bounds
{
    // For a connection, the server's name looked up and the login included (connect_timeout).
    int connectSeconds = 10;
    // An idle connection whose server stopped answering is found dead after about idle + interval
    // × count seconds (keepalives_idle, keepalives_interval, keepalives_count).
    int keepaliveIdleSeconds = 10;
    int keepaliveIntervalSeconds = 5;
    int keepaliveCount = 3;
    // Data sent that the server's end does not acknowledge for so long ends the connection
    // (tcp_user_timeout).
    int tcpUserTimeoutMs = 20000;
    // A statement waiting for a lock another session holds (lock_timeout).
    int lockTimeoutMs = 10000;
    // A whole statement on the server (statement_timeout). Past it, and a little more, the program
    // stops waiting for the answer itself: that also ends a wait for a server that can no longer
    // answer at all.
    int statementTimeoutMs = 15000;
};

// The bounds of every connection made from now on; the window's unless the program sets others.
void setBounds(const Bounds &bounds);
const Bounds &bounds();

// How long the program waits for the answer to a statement, given the server's bound for it:
// a third more, at least one second and at most five, so that the server's own message, which
// says what happened, normally comes first.
std::chrono::milliseconds answerBound(int statementTimeoutMs);

// How the program passes the time while a statement waits for its server. The default blocks
// (rackmere-cli); a window installs one that keeps painting.
class Waiting
{
public:
    virtual ~Waiting() = default;
    // Returns when socket can be read (written, when forWriting), when deadline has passed, or
    // earlier for any reason of its own: the caller looks at the socket again.
    virtual void waitFor(int socket, bool forWriting, Clock::time_point deadline) = 0;
};

// The way of waiting of every connection; none puts back the blocking one.
void setWaiting(std::shared_ptr<Waiting> waiting);
Waiting &waiting();

// Whether socket can be read (written) now or becomes so before deadline; blocks until then.
bool socketReady(int socket, bool forWriting, Clock::time_point deadline);

} // namespace pg
