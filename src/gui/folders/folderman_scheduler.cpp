// Which folder syncs when: the queue, the pause between runs, the back-off
// after failures, ETag polling, push notifications and account changes.
#include "folders/folderman.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "configfile.h"
#include "networkjobs.h"
#include "pushnotifications.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
// The floor keeps a very short run from being followed at once by the next, and the ceiling stops
// a very long one from blocking the queue for more than a minute.
constexpr qint64 minimumPauseMs = 100;
constexpr qint64 maximumPauseMs = 60000;
// These two are the waits of the timed retry in timedSyncReason. They are separate from the delays
// of failureDelay, which apply when a folder is handed to scheduleFolder.
constexpr qint64 firstRetryMs = 10000;
constexpr qint64 laterRetryMs = 60000;
} // namespace

// Maps the count of failed runs in a row to an extra wait before scheduleFolder queues or starts
// anything. The thresholds are tested from the highest down, so 4 failures give 10 s, 5 give 30 s
// and 7 or more stay at 60 s. Up to 2 failures add nothing.
std::chrono::seconds FolderMan::failureDelay(int failedRuns)
{
    if (failedRuns >= 7)
        return std::chrono::seconds(60);
    if (failedRuns >= 5)
        return std::chrono::seconds(30);
    if (failedRuns >= 3)
        return std::chrono::seconds(10);
    return std::chrono::seconds(0);
}

// Computes how long the queue rests between two runs. A last run of 10000 ms gives sqrt 100,
// divided by 20 and times 1000, so 5000 ms; with 2000 ms already waited, 3000 ms remain. A run of
// 24 minutes reaches the ceiling: sqrt(1440000) is 1200, which gives 60000.
qint64 FolderMan::nextSyncDelayMsecs(qint64 lastRunDurationMs, qint64 sinceLastRunMs)
{
    // Grows with the square root of the last run's duration, shortened by the time already waited.
    const auto pause = static_cast<qint64>(std::sqrt(static_cast<double>(lastRunDurationMs)) / 20.0 * 1000.0);
    // Clamping happens before the waited time is taken off, so time spent idle also counts against
    // a capped pause.
    const qint64 delay = std::min(std::max(minimumPauseMs, pause), maximumPauseMs);
    // If more time has passed than the pause asks for, the difference is negative; the result is
    // then 1 ms, since a timer needs a non-negative interval.
    return std::max<qint64>(1, delay - sinceLastRunMs);
}

// Decides from plain numbers whether the clock alone justifies a run, which keeps the decision
// free of folder and settings access. Both comparisons are strict: a folder exactly at the limit
// waits for the next check. The forced interval is tested first and so wins when both reasons
// apply.
FolderMan::TimedSync FolderMan::timedSyncReason(
    qint64 sinceLastRunMs, qint64 forceSyncIntervalMs, int failedRuns, bool followUpLater)
{
    if (sinceLastRunMs > forceSyncIntervalMs)
        return TimedSync::ForceInterval;
    // From the third failure on, failures alone no longer trigger the short retry; the folder then
    // waits for the forced interval, unless the engine asked for a later follow-up.
    const bool syncAgain = failedRuns == 1 || failedRuns == 2 || followUpLater;
    // One failure, or a follow-up request without failures, is retried after more than 10 s. Two
    // failures, or a follow-up request after three, need more than 60 s.
    const qint64 syncAgainDelay = failedRuns <= 1 ? firstRetryMs : laterRetryMs;
    return syncAgain && sinceLastRunMs > syncAgainDelay ? TimedSync::Retry : TimedSync::None;
}

// Entry point for ordinary scheduling. It queues the folder at the back, or starts a back-off
// timer and queues it when that ends. A folder is meant to stand in _syncQueue at most once, hence
// the check for an existing entry before anything is added.
void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    const QString alias = folder->alias();
    qCInfo(lcFolderMan) << "Schedule folder " + alias + " to sync!";
    const auto delay = failureDelay(folder->consecutiveFailingSyncs());

    // Logs the wait and runs the action once after it. The timer is a child of this object, so a
    // pending one goes away together with FolderMan and cannot call into a destroyed manager.
    const auto later = [this](std::chrono::seconds wait, std::function<void()> action) {
        qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                               << wait.count();
        // A timer of our own, so that tests can see the delay and end it.
        auto *timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("delayedSchedule"));
        timer->setSingleShot(true);
        // The single-shot timer would otherwise stay as a child until FolderMan ends. deleteLater
        // rather than delete is needed because the timer is still emitting its signal here.
        connect(timer, &QTimer::timeout, this, [timer, action = std::move(action)] {
            timer->deleteLater();
            action();
        });
        timer->start(wait);
    };

    // The entry stays where it is in the queue. Starting the queue is still requested, because the
    // queue timer may not be running, and with failures that request is delayed as well.
    if (_syncQueue.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " + alias + " already scheduled, do not enqueue!";
        if (delay.count() > 0)
            later(delay, [this] { startScheduledSyncSoon(); });
        else
            startScheduledSyncSoon();
        return;
    }
    // Nothing is remembered for a folder that cannot sync, so a later event has to schedule it
    // again. The socket API is told so that its view of the folder is refreshed.
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        _socketApiServer->slotUpdateFolderView(folder);
        return;
    }
    if (delay.count() > 0) {
        // The folder may be deleted during the wait, so the lambda holds a QPointer, which becomes
        // null then. During the wait the folder is not in _syncQueue, so further calls may start
        // more timers; appendDelayed drops the surplus ones.
        later(delay, [this, guarded = QPointer<Folder>(folder)] { appendDelayed(guarded); });
        return;
    }
    appendToQueue(folder);
}

void FolderMan::appendDelayed(const QPointer<Folder> &folder)
{
    // The folder may have been removed, queued again or stopped meanwhile.
    if (!folder || !_folderMap.contains(folder->alias()) || _syncQueue.contains(folder.data()) || !folder->canSync())
        return;
    appendToQueue(folder.data());
}

// Callers must have checked that the folder is not null, can sync and is not queued yet; none of
// this is tested here. The folder is marked before the signal goes out, so that listeners read the
// new state.
void FolderMan::appendToQueue(Folder *folder)
{
    folder->markNotYetStarted();
    emit folderSyncStateChange(folder);
    _syncQueue.append(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    // The flag belongs to the queue, not to this folder: the next successful pass through
    // startScheduledSyncSoon uses it up, whichever folder is then at the head. The failure
    // back-off in scheduleFolder still applies.
    _startNextImmediately = true;
    scheduleFolder(folder);
}

// Puts the folder ahead of all others, without the failure back-off of scheduleFolder. The usual
// pause between runs still applies, as the start goes through startScheduledSyncSoon.
void FolderMan::forceSyncForFolder(Folder *folder)
{
    if (!folder)
        return;
    // Interrupted folders are scheduled again so that their work is resumed later. This happens
    // before the prepend below, which therefore still lands in front of them.
    for (Folder *f : std::as_const(_folderMap)) {
        if (f->isBusy()) {
            f->slotTerminateSync();
            scheduleFolder(f);
        }
    }
    folder->slotWipeErrorBlacklist();
    // Pausing is lifted before canSync is asked, so that the answer reflects the folder's new
    // state.
    folder->setSyncPaused(false);

    qCInfo(lcFolderMan) << "Schedule folder " + folder->alias() + " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // The folder may already be queued, possibly by the loop above; removing it first keeps a
    // single entry.
    _syncQueue.removeAll(folder);
    folder->markNotYetStarted();
    emit folderSyncStateChange(folder);
    _syncQueue.prepend(folder);
    emit scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderMan::scheduleAllFolders()
{
    // Iterating over a copy keeps the loop valid if scheduling leads to a change of _folderMap.
    const Folder::Map folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->canSync())
            scheduleFolder(folder);
    }
}

QList<Folder *> FolderMan::scheduleQueue() const
{
    return _syncQueue;
}

// _runningFolder covers the folder started from the queue even while it does not report busy; the
// search over the map finds runs that were started in another way.
bool FolderMan::isAnySyncRunning() const
{
    if (_runningFolder)
        return true;
    return std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](Folder *f) { return f->isBusy(); });
}

// Arms the queue timer unless it already runs, the queue is empty or a sync is in progress. In the
// last case slotFolderSyncFinished calls this again, so calling it too often does no harm.
void FolderMan::startScheduledSyncSoon()
{
    if (_queueStartTimer.isActive() || _syncQueue.isEmpty() || isAnySyncRunning())
        return;

    // Without a previous folder the inputs are zero, which gives the 100 ms minimum.
    qint64 delay = nextSyncDelayMsecs(0, 0);
    if (_previousSyncFolder)
        delay
            = nextSyncDelayMsecs(_previousSyncFolder->msecLastSyncDuration(), _previousSyncFolder->msecSinceLastSync());

    // The flag is cleared only when a start is really being armed. A request made during a running
    // sync thus survives the early return above and shortens the next pause.
    if (_startNextImmediately) {
        _startNextImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = 0;
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay / 1000 << "seconds";
    _queueStartTimer.start(static_cast<int>(delay));
}

// Takes the next usable folder from the queue and starts it. Conditions may have changed since the
// timer was armed, so running syncs and _syncAllowed are checked again; in both cases the queue is
// left intact.
void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (Folder *f : std::as_const(_folderMap)) {
            if (f->isBusy())
                qCInfo(lcFolderMan) << "Currently folder " + f->remoteUrl().toString()
                        + " is running, wait for finish!";
        }
        return;
    }
    if (!_syncAllowed) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _syncQueue.size();
    if (_syncQueue.isEmpty())
        return;

    Folder *folder = nullptr;
    // Folders that can no longer sync are dropped from the queue for good, not moved to the back.
    // If none is usable, the queue ends up empty and the signal below still reports the change.
    while (!_syncQueue.isEmpty()) {
        Folder *head = _syncQueue.takeFirst();
        if (head->canSync()) {
            folder = head;
            break;
        }
    }
    emit scheduleQueueChanged();
    if (!folder)
        return;

    folder->ensureFolderWatcher();
    announceFolderToSocketApi(folder);
    // Set before startSync, so that isAnySyncRunning is already true and a finish reported during
    // the call is recognised as belonging to this folder.
    _runningFolder = folder;
    folder->startSync(QStringList());
}

void FolderMan::slotFolderSyncStarted()
{
    auto *f = qobject_cast<Folder *>(sender());
    TWC_ASSERT(f);
    if (!f)
        return;
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortLocalPathForDisplay()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString()));
}

// Frees the running slot and moves the queue on. Must be reached through a signal of a Folder,
// because the folder is taken from sender().
void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto *f = qobject_cast<Folder *>(sender());
    TWC_ASSERT(f);
    if (!f)
        return;
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortLocalPathForDisplay()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString()));

    // The finished folder's duration sets the next pause, so it is remembered here. A run that did
    // not come from the queue leaves _previousSyncFolder alone, and if a queued run is still
    // going, nothing is started.
    if (f == _runningFolder) {
        _previousSyncFolder = f;
        _runningFolder = nullptr;
    } else if (_runningFolder) {
        return;
    }
    if (std::any_of(_folderMap.cbegin(), _folderMap.cend(), [](Folder *folder) { return folder->isBusy(); }))
        return;
    startScheduledSyncSoon();
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    // The set is what runEtagJobIfPossible consults. On resuming, the folder is taken out first
    // and then scheduled, as changes may have gathered during the pause.
    if (paused) {
        _pausedFolders.insert(folder);
    } else {
        _pausedFolders.remove(folder);
        scheduleFolder(folder);
    }
}

// Periodic check that hands folders to scheduleFolder when timedSyncReason finds a reason. A
// folder with a pending ETag job is passed over and looked at again on the next call.
void FolderMan::slotScheduleFolderByTime()
{
    const Folder::Map folders = _folderMap;
    for (Folder *f : folders) {
        if (!f->canSync() || pendingEtagJob(f))
            continue;
        const qint64 msecsSinceSync = f->msecSinceLastSync();
        const int failed = f->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = f->syncEngine().isAnotherSyncNeeded();
        switch (timedSyncReason(msecsSinceSync, ConfigFile().forceSyncInterval().count(), failed,
            anotherSyncNeeded == SyncEngine::FollowUpLater)) {
        case TimedSync::ForceInterval:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << "because it has been" << msecsSinceSync << "ms "
                                << "since the last sync";
            scheduleFolder(f);
            break;
        case TimedSync::Retry:
            qCInfo(lcFolderMan) << "Scheduling folder" << f->alias() << ", the last" << failed << "syncs failed"
                                << ", anotherSyncNeeded" << anotherSyncNeeded
                                << ", last status:" << f->syncResult().statusString()
                                << ", time since last sync:" << msecsSinceSync;
            scheduleFolder(f);
            break;
        case TimedSync::None:
            break;
        }
    }
}

// On connection the account's folders are queued; otherwise its running syncs are stopped and its
// queue entries removed. Folders of other accounts are untouched.
void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString accountName = accountState->account()->displayName();
    const Folder::Map folders = _folderMap;
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << accountName << "connected, scheduling its folders";
        for (Folder *f : folders) {
            if (f->canSync() && f->accountState() == accountState)
                scheduleFolder(f);
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << accountName
                        << "disconnected or paused, terminating or descheduling sync folders";
    for (Folder *f : folders) {
        if (f->isBusy() && f->accountState() == accountState)
            f->slotTerminateSync();
    }
    // Done after the terminations, so an entry that one of them adds for this account is removed
    // too.
    _syncQueue.erase(std::remove_if(_syncQueue.begin(), _syncQueue.end(),
                         [accountState](Folder *f) { return f->accountState() == accountState; }),
        _syncQueue.end());
    emit scheduleQueueChanged();
}

void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account || !account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    const Folder::Map folders = _folderMap;
    for (Folder *f : folders) {
        if (f->accountState()->account().data() == account.data())
            f->setSyncPaused(true);
    }
}

// True when the server offers file notifications and the channel exists and is ready. The pointer
// is tested before isReady, so an account without a channel gives false.
bool FolderMan::filesPushNotificationsReady(const AccountPtr &account)
{
    if (!account)
        return false;
    const auto *push = account->pushNotifications();
    return account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files) && push
        && push->isReady();
}

// Polls the folders whose account has no working push channel. They are gathered first, which also
// gives the number for the log.
void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    qCInfo(lcFolderMan) << "Folders to sync:" << _folderMap.size();
    QList<Folder *> polled;
    for (Folder *f : std::as_const(_folderMap)) {
        if (!filesPushNotificationsReady(f->accountState()->account()))
            polled.append(f);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    for (Folder *f : std::as_const(polled))
        runEtagJobIfPossible(f);
}

void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder)
        return;
    if (folder->isBusy()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_syncQueue.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_pausedFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (pendingEtagJob(folder) || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // A folder with working push notifications skips the interval check; others must have gone at
    // least the poll interval without a sync. The job is queued, so it runs from the event loop
    // after this method has returned.
    if (filesPushNotificationsReady(folder->accountState()->account())
        || folder->msecSinceLastSync() >= pollInterval.count()) {
        QMetaObject::invokeMethod(folder, &Folder::slotRunEtagJob, Qt::QueuedConnection);
        return;
    }
    qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
}

RequestEtagJob *FolderMan::pendingEtagJob(Folder *folder) const
{
    // A folder without an entry gives null, and value() adds nothing to the map.
    return _etagJobs.value(folder).data();
}

// Records the job under its folder and asks for a round of slotRunOneEtagJob; the job is not
// started here. An earlier entry of the same folder is replaced. The destroyed signal triggers
// another round, which keeps the chain of jobs going.
void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    if (Folder *f = folder(alias))
        _etagJobs.insert(f, job);
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

// Starts at most one ETag job: it returns while one is active, else takes the first pending job in
// map order. The restart flag is looked at only when no job is pending.
void FolderMan::slotRunOneEtagJob()
{
    if (_activeEtagJob)
        return;
    for (Folder *f : std::as_const(_folderMap)) {
        if (RequestEtagJob *job = pendingEtagJob(f)) {
            _activeEtagJob = job;
            qCDebug(lcFolderMan) << "Scheduling" << f->remoteUrl().toString() << "to check remote ETag";
            job->start();
            return;
        }
    }
    if (!isAnySyncRunning() && _restartRequested)
        qCDebug(lcFolderMan) << "On this platform we do not restart.";
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (Folder *f : folders) {
        const AccountPtr account = f->accountState()->account();
        slotConnectToPushNotifications(account);
        // Covers channels that become ready later, while the call above handles those ready now.
        // Several folders can share an account, and the unique connection keeps the slot from
        // being called once per folder.
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!filesPushNotificationsReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    connect(account->pushNotifications(), &PushNotifications::filesChanged, this,
        &FolderMan::slotProcessFilesPushNotification, Qt::UniqueConnection);
}

// The notification names an account, not a folder, so all its folders are scheduled. Duplicates
// and recent failures are dealt with in scheduleFolder.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCInfo(lcFolderMan) << "Got files push notification for account" << account;
    const Folder::Map folders = _folderMap;
    for (Folder *f : folders) {
        if (f->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan) << "Schedule folder" << f << "for sync";
        scheduleFolder(f);
    }
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _fileLockWatcher.addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    if (Folder *f = folderForPath(path))
        f->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // This merely arms the timer, which fires from the event loop, so _syncAllowed is already set
    // when the queue is worked on. Disabling leaves the queue and a running sync as they are.
    if (!_syncAllowed && enabled && !_syncQueue.isEmpty())
        startScheduledSyncSoon();
    _syncAllowed = enabled;
    emit folderSyncStateChange(nullptr);
}

void FolderMan::setDirtyNetworkLimits(const AccountPtr &account)
{
    for (Folder *f : std::as_const(_folderMap)) {
        if (f->isBusy() && f->accountState()->account() == account)
            f->setDirtyNetworkLimits();
    }
}

void FolderMan::slotScheduleAppRestart()
{
    // Read by slotRunOneEtagJob once no ETag job is pending and no sync is running.
    _restartRequested = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace TWC
