#include "connectionclock.h"

#include <QElapsedTimer>

namespace TWC {

namespace {

class SystemConnectionClock : public ConnectionClock {
public:
    SystemConnectionClock() { _timer.start(); }
    qint64 elapsedMsecs() const override { return _timer.elapsed(); }
    QDateTime currentDateTimeUtc() const override { return QDateTime::currentDateTimeUtc(); }

private:
    QElapsedTimer _timer;
};

ConnectionClock *installedClock = nullptr;

} // namespace

ConnectionClock::~ConnectionClock() = default;

ConnectionClock *ConnectionClock::instance()
{
    static SystemConnectionClock systemClock;
    return installedClock ? installedClock : &systemClock;
}

void ConnectionClock::setInstance(ConnectionClock *clock)
{
    installedClock = clock;
}

} // namespace TWC
