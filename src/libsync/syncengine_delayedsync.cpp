/*
 * Plans further sync runs for paths that discovery wants looked at again after a delay, and
 * remembers which local files were touched a moment ago. Needed delays are grouped into buckets;
 * each bucket joins a running timer that elapses at about the right time or gets a new one, and a
 * firing timer starts a sync and is then cleaned away. Scheduling enters a path both in its
 * timer's file set and in the path-to-timer map, and a timer whose set is empty is dropped at the
 * next cleanup.
 */
#include "syncengine.h"
#include "syncengine_p.h"

#include "discoveryphase.h"

#include <QDateTime>
#include <QDir>

namespace TWC {

namespace {
    constexpr qint64 bucketSecs = 60;
    constexpr qint64 touchedWindowMs = 3000;
}

// Groups paths by delay divided by the bucket width, which must not be zero. With a width of 60,
// delays of 70 and 110 both get index 1, and the bucket keeps the longer one, 110, so that no path
// in it is looked at too early.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 scheduledSyncTimerSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discoveryPhase || _discoveryPhase->_delayedSyncPaths.isEmpty())
        return buckets;
    for (auto it = _discoveryPhase->_delayedSyncPaths.cbegin(); it != _discoveryPhase->_delayedSyncPaths.cend(); ++it) {
        const QString &path = it.key();
        const qint64 delay = it.value();
        const auto timer = _delayedSyncTimerOfPath.value(path);
        // interval() is the full length the timer was last started with, not the time left: a path
        // on a 120 s timer is not scheduled again for a delay of 90 s, however much has elapsed.
        if (timer && timer->interval() / 1000 >= delay)
            continue;
        const qint64 index = delay / scheduledSyncTimerSecs;
        auto bucket = buckets.find(index);
        if (bucket != buckets.end()) {
            bucket->scheduledSyncTimerSecs = std::max(bucket->scheduledSyncTimerSecs, delay);
            bucket->files.append(path);
        } else {
            buckets.insert(index, ScheduledSyncBucket { delay, QStringList { path } });
        }
    }
    return buckets;
}

// Returns the first active timer whose time left is within half of intervalSecs of the wanted
// delay, or null. For 100 s wanted and an interval of 60, timers with more than 70 s and less than
// 130 s left qualify.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs,
    qint64 intervalSecs) const
{
    const qint64 wantedMs = scheduledSyncTimerSecs * 1000;
    const qint64 halfMs = intervalSecs * 500;
    for (const auto &timer : _scheduledSyncTimers) {
        // A stopped timer reports -1 ms left, which would look close to a short wanted delay.
        if (!timer || !timer->isActive())
            continue;
        const qint64 difference = timer->remainingTime() - wantedMs;
        if (difference > -halfMs && difference < halfMs) {
            // A timer that would elapse too soon is restarted with the wanted delay, which also
            // postpones the files it already had. One that elapses later is left alone.
            if (difference < 0) {
                qCDebug(lcEngine) << "Delayed sync timer with remaining time" << timer->remainingTime() / 1000 << "by"
                                  << -difference / 1000 << "seconds due to nearby new sync run needed.";
                timer->start(int(wantedMs));
            }
            return timer;
        }
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_delayedSyncPaths.isEmpty())
        return;
    const auto buckets = groupNeededScheduledSyncRuns(bucketSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _scheduledSyncTimers.count();

    for (const ScheduledSyncBucket &bucket : buckets) {
        const qint64 delay = bucket.scheduledSyncTimerSecs;
        const QDateTime due = QDateTime::currentDateTime().addSecs(delay);
        if (const auto timer = nearbyScheduledSyncTimer(delay, bucketSecs)) {
            for (const QString &file : bucket.files) {
                timer->files.insert(file);
                _delayedSyncTimerOfPath.insert(file, timer);
            }
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << due << "for files:" << bucket.files
                             << "this timer is now resoponsible for files:" << timer->files;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << delay << "seconds, at" << due << "for files:" << bucket.files;
        auto timer = QSharedPointer<ScheduledSyncTimer>::create();
        timer->setSingleShot(true);
        // The lambda belongs to the timer's own connection, so a strong pointer captured there
        // would keep the timer alive for good. The strong reference taken on firing keeps it valid
        // while the cleanup erases it from the list.
        QWeakPointer<ScheduledSyncTimer> weak = timer;
        connect(timer.data(), &QTimer::timeout, this, [this, weak] {
            if (const auto held = weak.toStrongRef())
                scheduledSyncTimerFired(held);
        });
        for (const QString &file : bucket.files) {
            timer->files.insert(file);
            _delayedSyncTimerOfPath.insert(file, timer);
        }
        timer->start(int(delay * 1000));
        // Later buckets of this same loop can already find this timer: after a 119 s bucket, one
        // of 125 s sees a difference of about -6 s and extends it.
        _scheduledSyncTimers.append(timer);
    }
}

// Paths leave the map before startSync(), so that their old interval cannot hold back a new delay.
// The single-shot timer is already inactive when timeout is emitted, which is why the cleanup
// erases it.
void SyncEngine::scheduledSyncTimerFired(const QSharedPointer<ScheduledSyncTimer> &timer)
{
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->files;
    for (const QString &file : std::as_const(timer->files))
        _delayedSyncTimerOfPath.remove(file);
    startSync();
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->_delayedSyncCancelPaths.isEmpty())
        return;
    for (const QString &path : std::as_const(_discoveryPhase->_delayedSyncCancelPaths)) {
        const auto timer = _delayedSyncTimerOfPath.value(path);
        if (!timer)
            continue;
        timer->files.remove(path);
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at"
                         << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                         << "this timer is still running for files:" << timer->files;
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _scheduledSyncTimers.begin(); it != _scheduledSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCDebug(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _scheduledSyncTimers.erase(it);
        } else if (timer->files.isEmpty() || !timer->isActive()) {
            qCDebug(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            it = _scheduledSyncTimers.erase(it);
        } else {
            ++it;
        }
    }
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    QElapsedTimer now;
    now.start();
    const QString file = QDir::cleanPath(fn);
    // Keys sort by start time, so pruning can stop at the first entry that is young enough. One
    // exactly 3000 ms old stays, matching the <= in wasFileTouched().
    while (!_touchedFiles.isEmpty() && _touchedFiles.firstKey().elapsed() > touchedWindowMs)
        _touchedFiles.erase(_touchedFiles.begin());
    _touchedFiles.insert(now, file);
}

// Searches from the newest touch backwards, so the first match is the latest one and its age alone
// decides. Stored paths went through QDir::cleanPath, while fn is compared as given and so has to
// be clean already.
bool SyncEngine::wasFileTouched(const QString &fn) const
{
    for (auto it = _touchedFiles.cend(); it != _touchedFiles.cbegin();) {
        --it;
        if (it.value() == fn)
            return it.key().elapsed() <= touchedWindowMs;
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

} // namespace TWC
