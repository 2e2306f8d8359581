#include "discovery.h"

#include "account.h"
#include "filesystembase.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QThreadPool>
#include <QTimer>

namespace TWC {

namespace {
    // A folder skipped for an error: neither it nor a folder above may record the etag of this
    // run, or the next run would take them as unchanged and never look at what it holds.
    void listAgainNextRun(SyncJournalDb *journal, const QString &before, const QString &after)
    {
        journal->schedulePathForRemoteDiscovery(after);
        if (before != after)
            journal->schedulePathForRemoteDiscovery(before);
    }
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent)
    : QObject(parent)
    , _lastRunTimestamp(lastSyncTimestamp)
    , _discovery(data)
{
    qCDebug(lcDiscovery) << "PREPARING" << data;
    resolveFolderPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *data, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode queryLocal, qint64 lastSyncTimestamp,
    QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , _lastRunTimestamp(lastSyncTimestamp)
    , _localQueryMode(queryLocal)
    , _discovery(data)
    , _folderPath(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPath._onServer << _serverQueryMode << _folderPath._onDisk << _localQueryMode;
    resolveFolderPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal,
    QueryMode queryServer, qint64 lastSyncTimestamp, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , _lastRunTimestamp(lastSyncTimestamp)
    , _serverQueryMode(queryServer)
    , _localQueryMode(queryLocal)
    , _discovery(parent->_discovery)
    , _folderPath(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << _folderPath._onServer << _serverQueryMode << _folderPath._onDisk << _localQueryMode;
    resolveFolderPinState(parent->_folderPinState);
}

QString ProcessDirectoryJob::localDirectoryPath() const
{
    return _discovery->_localRoot + _folderPath._onDisk;
}

void ProcessDirectoryJob::resolveFolderPinState(PinState basePinState)
{
    _folderPinState = basePinState;
    if (_localQueryMode == ParentDontExist || !_discovery->_syncOptions._vfs)
        return;
    if (!FileSystem::fileExists(localDirectoryPath()))
        return;
    if (const auto state = _discovery->_syncOptions._vfs->pinState(_folderPath._onDisk))
        _folderPinState = *state;
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << _folderPath._onServer << _serverQueryMode << _folderPath._onDisk << _localQueryMode;

    _discovery->_noCaseClashRecordsInJournal = _discovery->_journal->caseClashConflictRecordPaths().isEmpty();

    if (_serverQueryMode == NormalQuery)
        _serverListingJob = startAsyncServerQuery();
    else
        _serverQueryDone = true;

    // A folder the caller says is unchanged on disk is taken from the journal.
    const auto &shouldDiscover = _discovery->_shouldDiscoverLocally;
    if (_localQueryMode == NormalQuery && shouldDiscover && !shouldDiscover(_folderPath._onDisk)
        && (_folderPath._onDisk == _folderPath._before || !shouldDiscover(_folderPath._before))
        && !_discovery->isExcludedBySelectiveSync(_folderPath._before)) {
        _localQueryMode = ParentNotChanged;
        qCDebug(lcDiscovery) << "adjusted discovery policy" << _folderPath._onServer << _serverQueryMode
                             << _folderPath._onDisk << _localQueryMode;
    }

    if (_localQueryMode == NormalQuery)
        startAsyncLocalQuery();
    else
        _localQueryDone = true;

    if (_localQueryDone && _serverQueryDone)
        process();
}

DiscoverySingleDirectoryJob *ProcessDirectoryJob::startAsyncServerQuery()
{
    if (_dirItem && _dirItem->isEncrypted() && _dirItem->_e2eMangledName.isEmpty())
        _discovery->_encryptedTopFolderPaths.insert(_discovery->_remoteFolder + _dirItem->_file);

    auto serverJob = new DiscoverySingleDirectoryJob(_discovery->_account, _folderPath._onServer, _discovery->_remoteFolder,
        _discovery->_encryptedTopFolderPaths,
        _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    if (!_dirItem)
        serverJob->setIsRootPath();

    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { _folderPermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this,
        [this, serverJob](const HttpResult<QVector<RemoteInfo>> &results) { serverListingFinished(serverJob, results); });

    ++_discovery->_runningJobCount;
    ++_pendingSteps;
    serverJob->start();
    return serverJob;
}

void ProcessDirectoryJob::serverListingFinished(DiscoverySingleDirectoryJob *serverJob, const HttpResult<QVector<RemoteInfo>> &results)
{
    if (_dirItem && _dirItem->isEncrypted()) {
        _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
        SyncJournalFileRecord record;
        const bool found = _discovery->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
        if (found && serverJob->encryptedMetadataNeedsUpdate())
            _dirItem->_encryptedMetadataNeedsUpdate = true;
        _dirItem->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        _dirItem->_e2eRemoteMetadataStatus = serverJob->listedEncryptionStatus();
        _dirItem->_e2eServerCapabilityStatus = serverJob->neededEncryptionStatus();
        if (!found && serverJob->encryptedMetadataNeedsUpdate())
            _discovery->_anotherSyncNeeded = true;
        qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_file << " and it has _isFileDropDetected:"
                             << _dirItem->_isFileDropDetected << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                             << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
    }

    _serverListingJob = nullptr;
    --_discovery->_runningJobCount;
    if (_pendingSteps < 0)
        return; // the directory was already given up
    --_pendingSteps;

    if (!results) {
        const HttpError error = results.error();
        qCWarning(lcDiscovery) << "Server error in directory" << _folderPath._onServer << error.code;
        // A refusal, or a listing that arrived but could not be used (207):
        // only this directory's subtree is skipped.
        if (_dirItem && (error.code >= 403 || error.code == 207)) {
            _dirItem->_instruction = TRELM_INSTRUCTION_IGNORE;
            _dirItem->_errorString = error.message;
            // What it holds on the server is unknown: no folder above may be deleted there.
            _subtreeIgnored = true;
            _discovery->_folderUnseen = true;
            // Nor is its local side walked: a placeholder moved into it is met nowhere.
            _discovery->_localFolderUnread = true;
            listAgainNextRun(_discovery->_journal, _folderPath._before, _folderPath._after);
            finishEarly();
        } else {
            qCWarning(lcDiscovery) << "Error:" << error.message;
            Q_EMIT _discovery->fatalError(error.message, ErrorCategory::NetworkError);
        }
        return;
    }

    // Entries the server named in a way no folder can hold are left out; the
    // folder keeps them in mind so that a local deletion never removes it on the server.
    const QStringList rejected = serverJob->rejectedEntries();
    if (!rejected.isEmpty()) {
        _subtreeIgnored = true;
        if (_dirItem)
            _dirItem->_hasIgnoredChildrenOnServer = true;
        for (const QString &message : rejected) {
            Q_EMIT _discovery->addErrorToGui(SyncFileItem::NormalError, message, _folderPath._after,
                ErrorCategory::GenericError);
        }
    }

    _serverListing = *results;
    _serverQueryDone = true;
    if (!serverJob->dataFingerprint().isEmpty() && _discovery->_dataFingerprint.isEmpty())
        _discovery->_dataFingerprint = serverJob->dataFingerprint();
    if (_localQueryDone)
        process();
    else
        queueSchedulerCall();
}

void ProcessDirectoryJob::startAsyncLocalQuery()
{
    auto localJob = new DiscoverySingleLocalDirectoryJob(_discovery->_account, localDirectoryPath(),
        _discovery->_syncOptions._vfs, _folderPath._onDisk);

    ++_discovery->_runningJobCount;
    ++_pendingSteps;

    // The job emits from a pool thread: every connection here is queued to this job's thread.
    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, _discovery, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, this, [this](bool b) { _subtreeIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this, [this](const QString &msg) {
        --_discovery->_runningJobCount;
        if (_pendingSteps < 0)
            return;
        --_pendingSteps;
        if (_serverListingJob)
            _serverListingJob->abort();
        Q_EMIT _discovery->fatalError(msg, ErrorCategory::NetworkError);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this, [this](const QString &msg) {
        --_discovery->_runningJobCount;
        if (_pendingSteps < 0)
            return;
        --_pendingSteps;
        if (_dirItem) {
            _dirItem->_instruction = TRELM_INSTRUCTION_IGNORE;
            _dirItem->_errorString = msg;
            // Its content was not seen: nothing above may be removed, and placeholders moved
            // into it wait until it is read.
            _subtreeIgnored = true;
            _discovery->_localFolderUnlisted = true;
            _discovery->_localFolderUnread = true;
            listAgainNextRun(_discovery->_journal, _folderPath._before, _folderPath._after);
            finishEarly();
        } else {
            Q_EMIT _discovery->fatalError(msg, ErrorCategory::GenericError);
        }
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, this, [this](const QVector<LocalInfo> &results) {
        --_discovery->_runningJobCount;
        if (_pendingSteps < 0)
            return;
        --_pendingSteps;
        _localListing = results;
        _localQueryDone = true;
        if (_serverQueryDone)
            process();
        else
            queueSchedulerCall();
    });

    QThreadPool::globalInstance()->start(localJob);
}

void ProcessDirectoryJob::finishEarly()
{
    // The other side's listing may still report; it finds the job done.
    _pendingSteps = -1;
    if (_serverListingJob)
        _serverListingJob->abort();
    Q_EMIT finished();
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << localDirectoryPath() << "bytes used:" << folderQuota.bytesUsed
                         << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
}

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (_waitingJobs.empty() && _startedJobs.isEmpty() && _pendingSteps == 0) {
        _pendingSteps = -1; // report completion once only

        if (_dirItem) {
            const bool wasRemoved = _dirItem->_instruction == TRELM_INSTRUCTION_REMOVE;
            if (_subtreeModified && _dirItem->_instruction == TRELM_INSTRUCTION_REMOVE) {
                // Removed on one side while something below changed on the other: re-create it.
                _dirItem->_instruction = TRELM_INSTRUCTION_NEW;
                const RemotePermissions perms = !_folderPermissions.isNull() ? _folderPermissions
                    : _dirParentItem                                          ? _dirParentItem->_remotePerm
                                                                              : RemotePermissions();
                if (!perms.isNull() && _dirItem->isDirectory() && !perms.hasPermission(RemotePermissions::CanAddFolder)) {
                    qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder: "
                                           << _dirItem->_file;
                    _dirItem->_instruction = TRELM_INSTRUCTION_IGNORE;
                    // Kept as an ignored item: the local changes in it were never uploaded.
                    _dirItem->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
                }
                _dirItem->_direction = _dirItem->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
            }
            if (_subtreeHeld && !_subtreeModified && _dirItem->_direction == SyncFileItem::Up
                && (_dirItem->_instruction == TRELM_INSTRUCTION_REMOVE
                    || (_dirItem->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()))) {
                // Its removal on the server would take the placeholder's file along before the
                // move out of it is carried out in the next run; its record stays until then.
                qCInfo(lcDiscovery) << "Folder" << _dirItem->_file << "waits for the move out of it";
                _dirItem->_instruction = TRELM_INSTRUCTION_NONE;
                _discovery->_anotherSyncNeeded = true;
            }
            if (_dirItem->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                // A local file in place of a server folder holding something not seen (ignored or
                // unlisted) must not delete that folder on the server either.
                if (_subtreeModified || (_subtreeIgnored && _dirItem->_direction == SyncFileItem::Up))
                    _discovery->turnIntoConflict(*_dirItem);
                else
                    _discovery->_foldersReplacedByFile.insert(_dirItem->_file, _dirItem);
            }
            if (_subtreeIgnored && _dirItem->_instruction == TRELM_INSTRUCTION_REMOVE) {
                // A directory that holds ignored files is kept.
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                _discovery->keepFolderRemovedOnServer(*_dirItem);
            }
            if (wasRemoved && _dirItem->_instruction != TRELM_INSTRUCTION_REMOVE)
                _discovery->_keptRemovedFolders.insert(_dirItem->_originalPath);
        }
        Q_EMIT finished();
    }

    int started = 0;
    for (ProcessDirectoryJob *running : std::as_const(_startedJobs)) {
        started += running->processSubJobs(nbJobs - started);
        if (started >= nbJobs)
            return started;
    }

    while (started < nbJobs && !_waitingJobs.empty()) {
        ProcessDirectoryJob *next = _waitingJobs.front();
        _waitingJobs.pop_front();
        _startedJobs.append(next);
        next->start();
        ++started;
    }
    return started;
}

void ProcessDirectoryJob::subJobFinished(ProcessDirectoryJob *job)
{
    _subtreeIgnored |= job->_subtreeIgnored;
    _subtreeModified |= job->_subtreeModified;
    _subtreeHeld |= job->_subtreeHeld;

    // A directory's item comes after its subtree, so that it carries the fix-ups above.
    if (job->_dirItem)
        Q_EMIT _discovery->itemDiscovered(job->_dirItem);

    const qsizetype count = _startedJobs.removeAll(job);
    TWC_ASSERT(count == 1);
    job->deleteLater();
    queueSchedulerCall();
}

void ProcessDirectoryJob::queueSchedulerCall()
{
    QTimer::singleShot(0, _discovery, &DiscoveryPhase::startQueuedJobs);
}

void ProcessDirectoryJob::reportDatabaseError()
{
    Q_EMIT _discovery->fatalError(tr("Error while reading the database"), ErrorCategory::GenericError);
}

} // namespace TWC
