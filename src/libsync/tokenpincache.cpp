/*
 * Holds a PIN and drops it lazily: pin() runs expire() first, so a reader never gets one that an
 * ended day has reached.
 */
#include "tokenpincache.h"

#include "datetimeprovider.h"

namespace TWC {

void TokenPinCache::setClock(const DateTimeProvider *clock)
{
    _clock = clock;
}

QDateTime TokenPinCache::now() const
{
    return _clock ? _clock->currentDateTime() : QDateTime::currentDateTime();
}

QString TokenPinCache::pin()
{
    expire();
    return _pin;
}

void TokenPinCache::cache(const QString &pin)
{
    _pin = pin;
    _cachedAt = now();
    _dayEnds.append(_cachedAt.addMSecs(lifetimeMs));
}

void TokenPinCache::clear()
{
    _pin.clear();
}

void TokenPinCache::expire()
{
    const QDateTime current = now();
    for (auto it = _dayEnds.begin(); it != _dayEnds.end();) {
        if (*it > current) {
            ++it;
            continue;
        }
        // A PIN cached after this day's end was not held then and stays: day over at 10:00, cached
        // at 10:05, kept.
        if (_cachedAt <= *it)
            _pin.clear();
        it = _dayEnds.erase(it);
    }
}

} // namespace TWC
