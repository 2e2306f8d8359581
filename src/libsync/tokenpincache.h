#pragma once

#include "veldorasynclib.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace TWC {

class DateTimeProvider;

/**
 * The hardware-token PIN the user typed, in memory for a day at most. Each PIN cached starts a day of its
 * own, and when any day ends the PIN held then goes, also one cached later; using the PIN does not extend
 * it. The days are measured on a clock that tests can move.
 */
class VELDORASYNC_EXPORT TokenPinCache
{
public:
    static constexpr qint64 lifetimeMs = 24LL * 60 * 60 * 1000;

    /** clock (not owned) in place of the system clock; null restores it. */
    void setClock(const DateTimeProvider *clock);

    /** The PIN, or empty once a day that started while it was held has ended. */
    QString pin();
    void cache(const QString &pin);
    void clear();
    /** Lets go of the PIN when a day has ended; the owner calls it when a day's timer fires. */
    void expire();

private:
    QDateTime now() const;

    const DateTimeProvider *_clock = nullptr;
    QString _pin;
    QDateTime _cachedAt;
    QList<QDateTime> _dayEnds;
};

} // namespace TWC
