/*
 * Carries a sync run from its start to the announced result. startSync gives the engine its
 * limits, options and kind of local discovery, then queues the engine's own start. While the run
 * goes on, the slots gather items and errors in _result, and slotSyncFinished turns them into a
 * final status. That slot also keeps the state later runs depend on: the count of failed runs, the
 * count of follow-ups and the time since the last full local scan. The announcement comes slightly
 * later and uses a copy, as _result may belong to the next run by then.
 */
#include "folders/folder.h"

#include "configfile.h"
#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "folders/syncrunfilelog.h"
#include "theme.h"
#include "trelm_exclude.h"

#include <QDir>
#include <QSslSocket>

#include <optional>

namespace TWC {

namespace {

// Read once, on the first run of any folder; negative: no periodic full discovery.
std::chrono::milliseconds fullLocalDiscoveryInterval()
{
    // An environment value wins if it parses as a number, 0 and negative ones included; a missing
    // or malformed one falls back to the configuration. The static keeps the first answer, so a
    // later change of the configuration has no effect until the program restarts.
    static const std::chrono::milliseconds interval = [] {
        const QByteArray env = qgetenv("TARNWICK_FULL_LOCAL_DISCOVERY_INTERVAL");
        bool ok = false;
        const qint64 fromEnv = env.toLongLong(&ok);
        if (!env.isEmpty() && ok) {
            return std::chrono::milliseconds(fromEnv);
        }
        return ConfigFile().fullLocalDiscoveryInterval();
    }();
    return interval;
}

// A manual limit is multiplied by 1000, so 80 becomes 80000, while no limit gives 0. The remaining
// settings share one negative value, which keeps them apart from both.
int networkLimit(Account::AccountNetworkTransferLimitSetting setting, unsigned int limit)
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    if (setting == Setting::ManualLimit) {
        return static_cast<int>(limit) * 1000;
    }
    if (setting == Setting::NoLimit) {
        return 0;
    }
    return -75;
}

} // namespace

SyncOptions Folder::initializeSyncOptions() const
{
    SyncOptions options;
    const ConfigFile cfg;
    const auto [limitEnabled, limitMb] = cfg.newBigFolderSizeLimit();
    // The configured number counts units of a million bytes, so 500 becomes 500000000. A
    // switched-off limit is passed as -1, not as 0, which would be a limit of zero bytes.
    options._newBigFolderSizeLimit = limitEnabled ? limitMb * 1000000LL : -1;
    options._confirmExternalStorage = cfg.confirmExternalStorage();
    options._moveFilesToTrash = cfg.moveToTrash();
    options._vfs = _vfs;

    const AccountPtr account = _accountState->account();
    const Capabilities capabilities = account->capabilities();
    options._maxParallelJobs = capabilities.maxConcurrentChunkUploads();
    // A server that gives no usable number leaves the choice to the protocol: 20 jobs with HTTP/2,
    // which can carry many requests over one connection, and 6 without it.
    if (options._maxParallelJobs < 1) {
        options._maxParallelJobs = account->isHttp2Supported() ? 20 : 6;
    }

    options.setMinChunkSize(cfg.minChunkSize());
    // A maximum from the server replaces the configured one and is also the first chunk size.
    // Without it the configured chunk size is clamped: with a minimum of 5 and a maximum of 100,
    // 200 becomes 100 and 2 becomes 5. If the bounds cross, the minimum wins, because qMax is
    // applied last.
    if (capabilities.maxChunkSize() != 0) {
        options.setMaxChunkSize(capabilities.maxChunkSize());
        options._initialChunkSize = capabilities.maxChunkSize();
    } else {
        options.setMaxChunkSize(cfg.maxChunkSize());
        options._initialChunkSize = qMax(options.minChunkSize(), qMin(cfg.maxChunkSize(), cfg.chunkSize()));
    }
    // Environment values come after the configured ones so that they override them, and the check
    // of the chunk sizes comes last so that it covers the overrides too.
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    return options;
}

void Folder::setDirtyNetworkLimits()
{
    const AccountPtr account = _accountState->account();
    const int download = networkLimit(account->downloadLimitSetting(), account->downloadLimit());
    const int upload = networkLimit(account->uploadLimitSetting(), account->uploadLimit());
    _engine->setNetworkLimits(upload, download);
}

void Folder::markNotYetStarted()
{
    _result.reset();
    _result.setFolder(_definition.alias);
    _result.setStatus(SyncResult::NotYetStarted);
}

void Folder::startSync(const QStringList &)
{
    startSync();
}

// A busy folder is left to its current run. An unreadable exclude list ends the new run through
// slotSyncFinished, so status, counters and the run log are closed the same way as after a real
// run.
void Folder::startSync()
{
    _silenceErrors = false;

    const SyncEngine::SingleItemDiscoveryOptions singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.discoveryDirItem && !singleItem.discoveryDirItem->isDirectory()) {
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";
    }

    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR trelm is still running and new sync requested.";
        return;
    }

    // Started ahead of the exclude files, because slotSyncFinished reads the elapsed time on that
    // failure path as well.
    _sinceRunStart.start();
    _result.setStatus(SyncResult::SyncPrepare);
    emit syncStateChange();
    qCInfo(lcFolder) << "*** Start syncing" << remoteUrl().toString() << "-" << Theme::instance()->appNameGUI()
                     << "client version" << Theme::instance()->version();

    _runLog->start(path());

    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        const QString message = tr("Could not read system exclude file");
        _result.appendErrorString(message);
        ProgressDispatcher::instance()->syncError(_definition.alias, message, ErrorCategory::GenericError);
        // Queued, so the caller gets control back before the finish handling begins. The error
        // string added above is what makes that handling choose the Error status.
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    setDirtyNetworkLimits();
    _engine->setSyncOptions(initializeSyncOptions());
    setUpLocalDiscovery(singleItem);

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    correctPlaceholderFiles();

    // The engine starts from its event loop and not nested in the caller's stack. Limits, options
    // and discovery style must be set by this point.
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    emit syncStarted();
}

// A single item takes precedence over the rest. Otherwise the journal may stand in for the disk if
// the watcher is reliable, a full scan is on record and the next one is not due. With an interval
// of 3600000 ms, 1000 ms since the last scan allows the journal and 4000000 ms forces a full scan.
// A negative interval means that no scan falls due by time, and a negative msecsSinceFullScan
// means that none is on record.
Folder::LocalDiscovery Folder::chooseLocalDiscovery(
    bool singleItem, bool watcherReliable, qint64 msecsSinceFullScan, qint64 intervalMsecs)
{
    if (singleItem) {
        return LocalDiscovery::SingleItem;
    }
    const bool fullScanDue = intervalMsecs >= 0 && msecsSinceFullScan > intervalMsecs;
    if (watcherReliable && msecsSinceFullScan >= 0 && !fullScanDue) {
        return LocalDiscovery::JournalAndReportedPaths;
    }
    return LocalDiscovery::FullScan;
}

void Folder::setUpLocalDiscovery(const SyncEngine::SingleItemDiscoveryOptions &singleItem)
{
    // A discovery path of "/" stands for the whole folder, so it is handled as an ordinary run.
    // The -1 reports a missing or invalidated full scan.
    const bool single = singleItem.isValid() && singleItem.discoveryPath != QLatin1String("/");
    const qint64 sinceFullScan = _sinceFullLocalScan.isValid() ? _sinceFullLocalScan.elapsed() : -1;
    switch (chooseLocalDiscovery(single, watcherIsReliable(), sinceFullScan, fullLocalDiscoveryInterval().count())) {
    case LocalDiscovery::SingleItem:
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::DatabaseAndFilesystem, { singleItem.discoveryPath });
        _discoveryTracker->startSyncPartialDiscovery();
        break;
    case LocalDiscovery::JournalAndReportedPaths:
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(
            LocalDiscoveryStyle::DatabaseAndFilesystem, _discoveryTracker->localDiscoveryPaths());
        _discoveryTracker->startSyncPartialDiscovery();
        break;
    case LocalDiscovery::FullScan:
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryStyle::FilesystemOnly);
        _discoveryTracker->startSyncFullDiscovery();
        break;
    }
}

// An idle engine is left alone and the status stays as it was, so callers can use this without
// checking first.
void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    if (_engine->isSyncRunning()) {
        _engine->abort();
        _result.setStatus(SyncResult::SyncAbortRequested);
    }
}

void Folder::slotScheduleThisFolder()
{
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolder(this);
    }
}

void Folder::scheduleThisFolderSoon()
{
    // A timer already running is not restarted, so a stream of requests can't keep pushing the run
    // back.
    if (!_rescheduleTimer.isActive()) {
        _rescheduleTimer.start();
    }
}

// An invalid timer reads as -1 in setUpLocalDiscovery, which rules out relying on the journal. If
// a single item run comes first, the request stays in force for the run after it, because the
// timer restarts only once a full scan has succeeded.
void Folder::slotNextSyncFullLocalDiscovery()
{
    _sinceFullLocalScan.invalidate();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

// The journal answers only the temporary files that lie inside the folder.
int Folder::slotDiscardDownloadProgress()
{
    const QDir folderPath(path());
    const auto stale = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : stale) {
        const QString tmpFile = folderPath.filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpFile;
        FileSystem::removeBelowRoot(path(), tmpFile);
    }
    // Counts journal entries, not deleted files, so a removal that failed is included.
    return static_cast<int>(stale.size());
}

// The account asks for a sync of all its folders: that run goes through the scheduler like
// every other one, so that two runs never overlap. It reads the whole local tree.
void Folder::slotAccountStartRequested()
{
    slotNextSyncFullLocalDiscovery();
    slotScheduleThisFolder();
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _result.setStatus(SyncResult::SyncRunning);
    emit syncStateChange();
}

void Folder::slotLogPropagationStart()
{
    _runLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    emit progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(_definition.alias, progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items without work, or with just a metadata update, would fill the result, the run log and
    // the activity display with entries that changed no content.
    if (item->_instruction == TRELM_INSTRUCTION_NONE || item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    // The item is downgraded before it is passed on, so the result, the run log and the dispatcher
    // agree on a soft error without text. It is shared, so its other holders see the change too.
    if (_silenceErrors && item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }
    _result.processCompletedItem(item);
    _runLog->logItem(*item);
    ProgressDispatcher::instance()->itemCompleted(_definition.alias, item, category);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // A silenced error must not reach the error strings, since slotSyncFinished takes any entry
    // there as a sign of failure.
    if (_silenceErrors) {
        return;
    }
    _result.appendErrorString(message);
    ProgressDispatcher::instance()->syncError(_definition.alias, message, category);
}

void Folder::slotAddErrorToGui(
    SyncFileItem::Status status, const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    ProgressDispatcher::instance()->addErrorToGui(_definition.alias, status, errorMessage, subject, category);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    if (folder != _definition.alias) {
        return;
    }
    const int paths = static_cast<int>(conflictPaths.size());
    // The report gives a total, and what the run did not find itself is counted as old. With 5
    // paths, 2 new and 1 old, 5 exceeds 3 and the old count becomes 3. A smaller total changes
    // nothing.
    if (paths > _result.numNewConflictItems() + _result.numOldConflictItems()) {
        _result.setNumOldConflictItems(paths - _result.numNewConflictItems());
    }
}

void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();
    const bool hasError = !_result.errorStrings().isEmpty();
    if (hasError) {
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolder) << "SyncEngine finished without problem.";
    }

    _runLog->finish();
    showSyncResultPopup();

    const SyncEngine::AnotherSyncNeeded anotherSyncNeeded = _engine->isAnotherSyncNeeded();

    // The first match decides: errors, then files left unsynced, then a pause, then success. A
    // paused folder with unsynced files therefore ends as Problem. Errors gathered before
    // silencing was switched on still end as Success.
    if (hasError) {
        _result.setStatus(_silenceErrors ? SyncResult::Success : SyncResult::Error);
    } else if (_result.foundFilesNotSynced()) {
        _result.setStatus(SyncResult::Problem);
    } else if (syncPaused()) {
        _result.setStatus(SyncResult::Paused);
    } else {
        _result.setStatus(SyncResult::Success);
    }

    // A paused folder's clean run did not fail: it must not feed the retries and back-off.
    const SyncResult::Status status = _result.status();
    // Problem counts as good, because the run got through even though some files were left out, so
    // it also clears the failure count.
    const bool good = status == SyncResult::Success || status == SyncResult::Problem;
    if (good) {
        _failedRunsInARow = 0;
    } else if (status != SyncResult::Paused) {
        ++_failedRunsInARow;
        qCInfo(lcFolder) << "the last" << _failedRunsInARow << "syncs failed";
    }

    // The clock restarts just for a good run that read the whole local tree. After a run based on
    // the journal the old time keeps counting, so the periodic full scan still falls due.
    if (good && success && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryStyle::FilesystemOnly) {
        _sinceFullLocalScan.start();
    }

    // The run's own result: the folder may be queued again (which resets _result) before the
    // announcement, by a watcher report, a follow-up or a listener of the state change.
    QTimer::singleShot(200, this, [this, result = _result] { slotEmitFinishedDelayed(result); });
    emit syncStateChange();

    _lastRunDurationMs = _sinceRunStart.elapsed();
    _sinceRunEnd.start();

    // Follow-ups are bounded so that a run which keeps asking for another can't loop at once
    // without end. The first three in a row start the timer and the fourth does not; a run that
    // needs no immediate follow-up sets the count back to zero.
    if (anotherSyncNeeded != SyncEngine::FollowUpNow) {
        _followUpRunsInARow = 0;
        return;
    }
    ++_followUpRunsInARow;
    qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                     << "happened" << _followUpRunsInARow << "times";
    if (_followUpRunsInARow <= 3 && !_rescheduleTimer.isActive()) {
        _rescheduleTimer.start();
    }
}

void Folder::slotEmitFinishedDelayed(const SyncResult &result)
{
    emit syncFinished(result);

    const SyncResult::Status status = result.status();
    // One recorded first item of any of these kinds shows that the run changed something. Failed,
    // paused and unchanged runs start no etag job.
    const bool changed = result.firstItemNew() || result.firstItemDeleted() || result.firstItemRenamed()
        || result.firstItemUpdated() || result.firstNewConflictItem();
    if ((status == SyncResult::Success || status == SyncResult::Problem) && changed) {
        slotRunEtagJob();
    }
}

void Folder::showSyncResultPopup()
{
    const QString title = tr("Sync Activity");
    if (const auto &conflict = _result.firstNewConflictItem()) {
        const QString file = QDir::toNativeSeparators(conflict->destination());
        // The file named in the text is part of the count: 3 conflicts give 2 others, and a single
        // one gives 0, which picks the text without a number.
        const int others = _result.numNewConflictItems() - 1;
        const QString text = others > 0
            ? tr("%1 has and %n other file(s) have sync conflicts.", nullptr, others).arg(file)
            : tr("%1 has a sync conflict. Please check the conflict file!").arg(file);
        Logger::instance()->postGuiLog(title, text);
    }
    // The count alone is not enough, since the first error item is dereferenced below and may be
    // unset.
    if (_result.numErrorItems() > 0 && _result.firstItemError()) {
        const QString file = QDir::toNativeSeparators(_result.firstItemError()->_file);
        const int others = _result.numErrorItems() - 1;
        const QString text = others > 0
            ? tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", nullptr, others)
                  .arg(file)
            : tr("%1 could not be synced due to an error. See the log for details.").arg(file);
        Logger::instance()->postGuiLog(title, text);
    }
    qCInfo(lcFolder) << "Folder" << _result.folder() << "sync result: " << _result.statusString();
}

} // namespace TWC
