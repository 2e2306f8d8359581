#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace TWC {

// The time the connection checks measure their intervals against: the
// retry back-off, the delay after an outage, the poll interval and the user
// info refresh. Tests install a clock they move by hand, so that minutes of
// back-off pass without waiting.
class ConnectionClock {
public:
    virtual ~ConnectionClock();

    // Monotonic milliseconds from an arbitrary start.
    virtual qint64 elapsedMsecs() const = 0;
    virtual QDateTime currentDateTimeUtc() const = 0;

    static ConnectionClock *instance();
    // Test control: `clock` (not owned) in place of the system clock; null restores it.
    static void setInstance(ConnectionClock *clock);
};

// A point on the connection clock, invalid until started: the retry,
// last-check and maintenance clocks of an account.
class ConnectionStopwatch {
public:
    bool isValid() const { return _start >= 0; }
    void start() { _start = ConnectionClock::instance()->elapsedMsecs(); }
    void invalidate() { _start = -1; }
    qint64 elapsed() const { return ConnectionClock::instance()->elapsedMsecs() - _start; }

private:
    qint64 _start = -1;
};

} // namespace TWC
