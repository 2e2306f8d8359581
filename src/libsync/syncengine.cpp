/*
 * Runs one synchronisation of a local folder with a remote one, in stages joined by signals.
 * startSync settles what earlier runs left behind, checks the preconditions and sets up the
 * discovery. When that ends, finishSync hands the items in _runItems to a propagator, and
 * slotPropagationFinished tidies the journal. finalize closes the run, whether it succeeded or
 * broke off early, and emits finished(). Members that belong to one run are reset in startSync,
 * setupDiscovery or finalize, and a process-wide flag keeps two engines from discovering or
 * propagating at once.
 */
#include "syncengine.h"
#include "syncengine_p.h"

#include "account.h"
#include "capabilities.h"
#include "cleanuppollsjob.h"
#include "clientsideencryption.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "leftoverfolderlockjob.h"
#include "platform/confinedpath.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "tarnwickpropagator_p.h"
#include "trelm_exclude.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QSysInfo>

#include <memory>
#include <utility>

namespace TWC {

Q_LOGGING_CATEGORY(lcEngine, "quillmere.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

// Both paths are needed, and an item for the folder with a name of its own. The root may lack such
// an item, so "/" passes without one; setupDiscovery then walks from the root with the list of
// exclusive files set.
bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    return !filePathRelative.isEmpty() && !discoveryPath.isEmpty()
        && ((discoveryDirItem && !discoveryDirItem->_file.isEmpty()) || discoveryPath == QLatin1String("/"));
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
    SyncJournalDb *journal)
    : _account(account)
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(new ProgressInfo)
    , _syncOptions(syncOptions)
    , _propagatorFactory([](AccountPtr acc, const QString &local, const QString &remote, SyncJournalDb *db,
                             QSet<QString> &bulk) { return QSharedPointer<TarnwickPropagator>::create(acc, local, remote, db, bulk); })
{
    // The destructor takes this registration back with the same path.
    Platform::ConfinedPath::registerRoot(_localPath);
    // Queued connections store their arguments by registered type, so these types have to be known
    // before a signal carrying them is queued.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Names are appended to _localPath directly: "/data/" gives "/data/.sync-exclude.lst", while
    // "/data" would give "/data.sync-exclude.lst". The check logs and goes on, so callers must
    // pass the slash.
    if (!_localPath.endsWith(QLatin1Char('/')))
        qCCritical(lcEngine) << "The local path must end with a slash:" << _localPath;

    _excludedFiles = new ExcludedFiles(_localPath);
    _syncFileStatusTracker = new SyncFileStatusTracker(this);

    // startSync stops this timer and finalize starts it again, so touched files are kept during a
    // run and for 30 seconds after it.
    _touchedFilesClearTimer.setSingleShot(true);
    _touchedFilesClearTimer.setInterval(30000);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);
    // First receiver of finished(): the time stamp is stored before anyone else reacts.
    connect(this, &SyncEngine::finished, this, [this](bool) {
        _journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
        _journal->keyValueStoreSet(lastSyncEndKey(), QDateTime::currentMSecsSinceEpoch());
    }, Qt::DirectConnection);
}

// abort() comes first, while the members it uses still exist. It returns early when a propagator
// exists, without finalizing, which is why the flag and the discovery are handled again below.
SyncEngine::~SyncEngine()
{
    abort();
    Platform::ConfinedPath::unregisterRoot(_localPath);
    // A run cut short here never reaches finalize: the engines of the process may start theirs,
    // and the discovery kept for propagation lets go of the account.
    if (_ownsAnySyncRunning)
        s_anySyncRunning = false;
    if (_discoveryPhase) {
        disconnect(_discoveryPhase.data(), nullptr, this, nullptr);
        _discoveryPhase->deleteLater();
    }
    delete _excludedFiles;
    delete _syncFileStatusTracker;
    delete _progressInfo;
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

// A run may pass through here up to three times: once to start the poll jobs, once to start the
// jobs for leftover folder locks, and once to go on to the discovery. _pollsCleanedUp and
// _leftoverLocksSettled tell the later passes what is done. Each is reset as it is read, so the
// next run asks again.
void SyncEngine::startSync()
{
    // One run per folder, across processes: the journal's lock comes before the
    // first read of it, so a run that loses never touches what the other one writes.
    if (!_journal->acquireFileLock()) {
        qCWarning(lcEngine) << "Another process holds the journal" << _journal->databaseFilePath();
        Q_EMIT syncError(
            tr("The folder %1 is being synchronised by another process.").arg(QDir::toNativeSeparators(_localPath)),
            ErrorCategory::GenericError);
        finalize(false);
        return;
    }

    // Asked before anything below opens the journal, which creates a missing one.
    const bool journalExisted = _journal->exists();
    if (journalExisted) {
        // Uploads still waiting for the server are settled first. Polls the server
        // has not answered for good keep their records: once asked, the run starts
        // anyway, and those files are looked at like any other.
        const bool pollsAsked = std::exchange(_pollsCleanedUp, false);
        if (!pollsAsked && !_journal->getPollInfos().isEmpty()) {
            qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
            auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
            connect(job, &CleanupPollsJob::finished, this, [this] {
                _pollsCleanedUp = true;
                startSync();
            });
            connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
            job->start();
            return;
        }
        // Folders an interrupted run left locked are settled before the run looks at them: the changes
        // made under the lock are rolled back, unless they name a file's version the server already holds.
        // A token the account's keys cannot decrypt stops the run before anything is touched; the records
        // stay for a later attempt. While this engine runs, the locks recorded are its own.
        const bool locksSettled = std::exchange(_leftoverLocksSettled, false);
        const auto lockedFolders
            = locksSettled || _syncRunning ? QList<QPair<QByteArray, QByteArray>>() : _journal->e2EeLockedFolders();
        // The tokens are all decrypted before the first job is created, so one that fails leaves
        // no folder half settled.
        QList<QPair<QByteArray, QByteArray>> tokens;
        for (const auto &[folderId, encryptedToken] : lockedFolders) {
            ClientSideEncryption *e2e = _account->e2e();
            const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
                e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, encryptedToken);
            if (!decrypted) {
                qCWarning(lcEngine) << "decrypt failed";
                Q_EMIT syncError(tr("An encrypted folder left locked by an earlier run could not be unlocked."),
                    ErrorCategory::GenericError);
                finalize(false);
                return;
            }
            tokens.append({ folderId, QByteArray::fromBase64(*decrypted) });
        }
        if (!tokens.isEmpty()) {
            // The lambdas of all jobs share this count, and the one that brings it to 0 restarts
            // the run. With three folders it goes 3, 2, 1, 0 and startSync is called once, in
            // whatever order the jobs finish.
            auto remaining = std::make_shared<qsizetype>(tokens.size());
            for (const auto &[folderId, token] : std::as_const(tokens)) {
                auto *job = new LeftoverFolderLockJob(_account, _journal, folderId, token, this);
                connect(job, &LeftoverFolderLockJob::finished, this, [this, remaining] {
                    if (--*remaining > 0)
                        return;
                    // The polls were settled before the locks.
                    _pollsCleanedUp = true;
                    _leftoverLocksSettled = true;
                    startSync();
                });
                job->start();
            }
            return;
        }
    }

    // The returns above happen before any flag is set. That is why finalize consults
    // _ownsAnySyncRunning: a run that failed during the preparation must not clear the flag of
    // another engine.
    if (s_anySyncRunning || _syncRunning)
        return;

    // Folders recorded with a lower encryption status than the server's version calls for are
    // scheduled for remote discovery, so that an unchanged folder is looked at again too. The
    // paths are gathered first and scheduled afterwards, outside the journal's own walk over its
    // records.
    const auto neededStatus = EncryptionStatusEnums::journalStatusFromItemStatus(
        EncryptionStatusEnums::statusForEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion()));
    QStringList toRediscover;
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(int(neededStatus),
        [&toRediscover](const SyncJournalFileRecord &record) { toRediscover << record.path(); });
    for (const QString &path : std::as_const(toRediscover))
        _journal->schedulePathForRemoteDiscovery(path);

    s_anySyncRunning = true;
    _ownsAnySyncRunning = true;
    _syncRunning = true;
    // This forgets the follow-up wish of the previous run. From here on the checks below, the
    // discovery and the propagator may each ask for another run.
    _anotherSyncNeeded = NoFollowUp;
    _touchedFilesClearTimer.stop();
    _sawUnchangedEntries = false;
    _sawRemovals = false;
    _conflictFilesSeen.clear();
    _progressInfo->reset();

    // A missing folder, perhaps on a drive that is not mounted, must end the run here. Discovery
    // would otherwise see an empty tree and could take all files for deleted.
    if (!QDir(_localPath).exists()) {
        _anotherSyncNeeded = FollowUpLater;
        Q_EMIT syncError(QStringLiteral("Unable to find local sync folder."), ErrorCategory::GenericError);
        finalize(false);
        return;
    }

    const qint64 minFree = criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    // A negative value means that the free space is unknown, and the run goes on. Exactly the
    // minimum is enough: with a limit of 50 MB, 50 MB free passes and one byte less stops the run.
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    } else if (freeBytes < minFree) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << "Available:" << freeBytes << "Required:" << minFree;
        _anotherSyncNeeded = FollowUpLater;
        Q_EMIT syncError(tr("Only %1 are available, need at least %2 to start")
                             .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)),
            ErrorCategory::GenericError);
        finalize(false);
        return;
    } else {
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    }

    _runItems.clear();
    _hasItemsToPropagate = false;

    qCInfo(lcEngine) << (journalExisted ? "Sync with existing sync journal" : "New sync (no sync journal exists)");
    qCInfo(lcEngine).noquote() << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + QSysInfo::prettyProductName();

    // A journal file that exists but is read-only gets its own message, as the user can mend that
    // by changing its permissions.
    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        const QFileInfo journalFile(_journal->databaseFilePath());
        Q_EMIT syncError(journalFile.exists() && !journalFile.isWritable()
                ? tr("The sync journal %1 cannot be written. Make sure you have write access to it.")
                      .arg(QDir::toNativeSeparators(journalFile.filePath()))
                : tr("Unable to open or create the local sync database. Make sure you have write access in the sync "
                     "folder."),
            ErrorCategory::GenericError);
        finalize(false);
        return;
    }

    _journal->clearEtagStorageFilter();
    // Conflict files stay excluded unless the server's capabilities allow uploading them. This is
    // set again for each run because the capabilities may have changed.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    // Kept apart because finalize resets _localDiscoveryStyle, while the style of the last run may
    // still be asked for afterwards.
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    // In suffix mode the suffix tells a virtual file from a real one. Every name ends with an
    // empty string, so without a suffix the two could not be told apart.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        Q_EMIT syncError(tr("Using virtual files with suffix, but suffix is not set"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }

    bool ok = false;
    _selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // A failed read must not pass for an empty list: that would mean no folder is excluded, and
    // folders the user had deselected would be synchronised.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        Q_EMIT syncError(tr("Unable to read the blacklist from the local database"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    qCInfo(lcEngine) << (_selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    processCaseClashConflictsBeforeDiscovery();
    // An earlier run cut by a crash may have left such rows; discovery must not take them for synced files.
    deleteStaleFileRecords();

    _stopWatch.start();
    // Both the discovery and the propagator are given this one start time, so they compare against
    // the same moment.
    _discoveryStartMsecs = QDateTime::currentMSecsSinceEpoch();
    _progressInfo->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progressInfo);
    qCInfo(lcEngine) << "#### Discovery start ####################################################"
                     << "Server" << _account->serverVersionInt() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progressInfo->_status = ProgressInfo::Discovery;
    Q_EMIT transmissionProgress(*_progressInfo);

    setupDiscovery();
}

// Creates a fresh DiscoveryPhase, copies into it what it needs from the engine, the journal and
// the server's capabilities, and starts the root job. The phase reports back through the signals
// connected here. The settings have to be in place before startRootJob.
void SyncEngine::setupDiscovery()
{
    _remnantReadOnlyFolders.clear();
    delete _discoveryPhase.data();
    auto *phase = new DiscoveryPhase;
    _discoveryPhase = phase;
    phase->_acceptedInvalidFileNames = _acceptedInvalidFileNames;
    phase->_account = _account;
    phase->_excludedFiles = _excludedFiles;
    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    // The folder's own exclude list is read again at every discovery, so edits to it take effect
    // with the next run.
    if (QFile::exists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    phase->_journal = _journal;
    phase->_localRoot = Utility::trailingSlashPath(_localPath);
    phase->_remoteFolder = Utility::trailingSlashPath(_remotePath);
    phase->_syncOptions = _syncOptions;
    phase->_shouldDiscoverLocally = [this](const QString &path) { return shouldDiscoverLocally(path); };

    phase->setSelectiveSyncExcludedList(_selectiveSyncBlackList);
    bool ok = false;
    const QStringList whiteList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
    // The phase is already stored in _discoveryPhase, so finalize disposes of it on this early
    // exit.
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        Q_EMIT syncError(tr("Unable to read from the sync journal."), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    phase->setSelectiveSyncIncludedList(whiteList);

    const Capabilities &caps = _account->capabilities();
    phase->_forbiddenFilenames = caps.forbiddenFilenames();
    phase->_forbiddenBasenames = caps.forbiddenFilenameBasenames();
    phase->_forbiddenExtensions = caps.forbiddenFilenameExtensions();
    phase->_forbiddenChars = caps.forbiddenFilenameCharacters();

    _enforceWindowsFileNameCompatibility = true;
    phase->_enforceWindowsFileNameCompatibility = _enforceWindowsFileNameCompatibility;

    QString invalidFilenamePattern = caps.invalidFilenameRegex();
    // A null pattern means the server named none, and a server older than this version gets the
    // fixed one. A pattern that is empty but not null skips the fallback and also the assignment
    // below, so no pattern is applied.
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < 0x080100)
        invalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    if (!invalidFilenamePattern.isEmpty())
        phase->_invalidNamePattern = QRegularExpression(invalidFilenamePattern);
    phase->_serverBlacklistedFiles = caps.blacklistedFiles();
    phase->_ignoreHiddenFiles = _ignoreHiddenFiles;

    connect(phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    // A fatal error ends the run at once. The message goes out before finalize emits finished(),
    // so receivers know the reason by then.
    connect(phase, &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory category) {
        Q_EMIT syncError(errorString, category);
        finalize(false);
    });
    connect(phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(phase, &DiscoveryPhase::silentlyExcluded, _syncFileStatusTracker, &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);

    if (_singleItemDiscoveryOptions.isValid())
        phase->_listExclusiveFiles = QStringList { _singleItemDiscoveryOptions.filePathRelative };

    const qint64 lastSyncTimestamp = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    // A run cut short may have recorded items made after that end: until this run finishes, none is known.
    phase->_lastSyncEndMsecs = _journal->keyValueStoreGetInt(lastSyncEndKey(), 0);
    phase->_startMsecs = _discoveryStartMsecs;
    phase->_placeholderRemovalsHeldBefore = _heldPlaceholderRemovals;
    // The key is deleted after its value has been copied into the phase above; the handler of
    // finished() connected in the constructor writes it anew.
    _journal->keyValueStoreDelete(lastSyncEndKey());
    ProcessDirectoryJob *rootJob = nullptr;
    // Valid options without a folder item, which isValid() allows for "/", take the other branch
    // and start at the root.
    if (_singleItemDiscoveryOptions.isValid() && _singleItemDiscoveryOptions.discoveryDirItem) {
        // The journal's own fingerprint is taken over, so the comparison in finishSync finds no
        // difference and a run over a single item is not mistaken for a restored server.
        // slotPropagationFinished then writes the same value back.
        phase->_dataFingerprint = _journal->dataFingerprint();
        ProcessDirectoryJob::PathTuple path;
        path._before = path._after = path._onServer = path._onDisk = _singleItemDiscoveryOptions.discoveryPath;
        SyncJournalFileRecord record;
        const bool hasRecord = _journal->getFileRecord(_singleItemDiscoveryOptions.discoveryDirItem->_file, &record)
            && record.isValid();
        // Without virtual files everything is local. With them, a folder that has no record yet
        // starts as online-only, and a known folder uses its stored pin state, or Unspecified when
        // none is stored.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            if (!hasRecord) {
                pinState = PinState::OnlineOnly;
            } else {
                const auto stored = _journal->internalPinStates().rawForPath(_singleItemDiscoveryOptions.discoveryDirItem->_file.toUtf8());
                pinState = stored ? *stored : PinState::Unspecified;
            }
        }
        // A folder without a valid journal record is passed as ParentDontExist, so that the job
        // does not look for earlier entries below it.
        rootJob = new ProcessDirectoryJob(phase, pinState, path, _singleItemDiscoveryOptions.discoveryDirItem, nullptr,
            hasRecord ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist, lastSyncTimestamp, phase);
    } else {
        rootJob = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, lastSyncTimestamp, phase);
    }
    phase->startRootJob(rootJob);
    // The walk lists every folder of the journal: one read of the table serves them all. It
    // runs while the root listings are under way.
    if (!_singleItemDiscoveryOptions.isValid())
        _journal->preloadFolderListings();
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

// The first etag is kept: as long as one is stored, a later one is neither stored nor announced.
void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    if (!_serverRootEtag.isEmpty())
        return;
    qCDebug(lcEngine) << "Root etag:" << etag;
    _serverRootEtag = etag;
    Q_EMIT rootEtag(_serverRootEtag, time);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

// The totals are updated before the signals go out, so receivers of either one see this item
// counted as complete.
void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progressInfo);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progressInfo);
}

// An abort of the poll jobs ends the run, unlike their normal finish, which calls startSync again.
void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    Q_EMIT syncError(error, category);
    finalize(false);
}

void SyncEngine::slotDiscoveryFinished()
{
    // The phase may be gone already, as abort() and finalize clear the pointer; the run has then
    // been closed and must not go on.
    if (!_discoveryPhase)
        return;
    qCInfo(lcEngine) << "#### Discovery end ####" << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";
    _journal->releaseFolderListings();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        Q_EMIT syncError(tr("Cannot open the sync journal"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_folderBeingListedLocally.clear();
    _progressInfo->_folderBeingListedOnServer.clear();
    _progressInfo->_status = ProgressInfo::Reconcile;
    Q_EMIT transmissionProgress(*_progressInfo);

    // True means that the run does not continue from here. finalize deletes the guard, so a
    // question still open does not outlive the run.
    if (handleMassDeletion())
        return;
    if (!_remnantReadOnlyFolders.isEmpty())
        handleRemnantReadOnlyFolders();
    finishSync();
}

void SyncEngine::finishSync()
{
    const QByteArray journalFingerprint = _journal->dataFingerprint();
    // A changed fingerprint says that the server's data was put back to an earlier state, so
    // restoreOldFiles goes over the items before they are propagated. An empty one in the journal
    // means that there is nothing to compare with, as on a first run.
    if (!journalFingerprint.isEmpty() && _discoveryPhase && _discoveryPhase->_dataFingerprint != journalFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << journalFingerprint
                         << _discoveryPhase->_dataFingerprint;
        restoreOldFiles(_runItems);
    }

    // Delayed paths are scheduled for later and do not ask for an immediate follow-up here. In the
    // other case FollowUpNow is set if nothing has been requested yet.
    if (_discoveryPhase && _discoveryPhase->_anotherSyncNeeded) {
        if (!_discoveryPhase->_delayedSyncPaths.isEmpty())
            slotScheduleFilesDelayedSync();
        else if (_anotherSyncNeeded == NoFollowUp)
            _anotherSyncNeeded = FollowUpNow;
    }
    if (_discoveryPhase && !_discoveryPhase->_delayedSyncCancelPaths.isEmpty())
        slotUnscheduleFilesDelayedSync();
    // Removals on the server together with failed uploads ask for an immediate run, whatever was
    // chosen above.
    if (_discoveryPhase && _discoveryPhase->_sawServerRemovals && _discoveryPhase->_sawUploadErrors)
        _anotherSyncNeeded = FollowUpNow;

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) ####" << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // The discovery has used these paths. Clearing them before the signal lets receivers of
    // aboutToPropagate start collecting for the next run.
    _localDiscoveryPaths.clear();
    Q_EMIT aboutToPropagate(_runItems);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) ####" << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagation;
    Q_EMIT transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    if (!qEnvironmentVariableIsEmpty("TARNWICK_POST_UPDATE_SCRIPT"))
        qCWarning(lcEngine) << "**** Attention: POST_UPDATE_SCRIPT installed, but not executed because compiled with NDEBUG";

    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("post treewalk"));

    // Each run gets a new propagator. It has to be given its options, state and connections before
    // start() below.
    _propagator = _propagatorFactory(_account, _localPath, _remotePath, _journal, _bulkUploadExcludedPaths);
    _propagator->setSyncOptions(_syncOptions);
    _propagator->_excludedFiles = _excludedFiles;
    _propagator->_discoveryStartMsecs = _discoveryStartMsecs;
    // The held removals move to the propagator and leave the member empty; slotPropagationFinished
    // fills it again with what this run held back.
    _propagator->_heldPlaceholderRemovalsBefore = std::exchange(_heldPlaceholderRemovals, {});
    if (_discoveryPhase)
        _propagator->_movedPlaceholdersLeft = _discoveryPhase->_movedPlaceholdersLeft;
    connect(_propagator.data(), &TarnwickPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &TarnwickPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued because the slot leads to finalize, which resets _propagator. A direct call could
    // destroy the propagator while it is still emitting.
    connect(_propagator.data(), &TarnwickPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    connect(_propagator.data(), &TarnwickPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &TarnwickPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &TarnwickPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &TarnwickPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &TarnwickPropagator::newItem, this, &SyncEngine::slotNewItem);

    // Limits set while no propagator existed were only stored, so they are applied to the new one
    // here.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // These three look at _runItems and must come before the list is moved into the propagator.
    deleteStaleDownloadInfos(_runItems);
    deleteStaleUploadInfos(_runItems);
    deleteStaleErrorBlacklistEntries(_runItems);
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("post stale entry removal"));

    // A run with nothing to transfer does not announce started(), but it still passes through the
    // propagator and ends with finished().
    if (_hasItemsToPropagate)
        Q_EMIT started();
    _propagator->start(std::move(_runItems));
    // A vector that was moved from has no specified content; clearing makes it empty for certain.
    _runItems.clear();
    qCInfo(lcEngine) << "#### Post-Reconcile end ####" << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // A follow-up that is already requested keeps its kind; the propagator's wish counts when
    // there is none.
    if (_propagator && _propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp)
        _anotherSyncNeeded = FollowUpNow;
    if (_propagator)
        _heldPlaceholderRemovals = _propagator->_heldPlaceholderRemovals;
    // Removals may be held back in both stages. The union of the two sets is handed to the next
    // run's discovery and propagator.
    if (_discoveryPhase)
        _heldPlaceholderRemovals.unite(_discoveryPhase->_placeholderRemovalsHeld);
    // After any other status the old fingerprint stays, so the next run sees the difference again
    // and repeats the restore handling. A run that ended in BlacklistedError stores the new one
    // although it is reported as unsuccessful below.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase)
        _journal->setDataFingerprint(_discoveryPhase->_dataFingerprint);

    // The journal is cleaned and committed before finalize, so that receivers of finished() find
    // it in its final state.
    deleteStaleFileRecords();
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_lastFinishedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Done;
    Q_EMIT transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success);
}

// The common end of a run, reached from failed preconditions, fatal errors, an aborted discovery
// and a completed propagation. The running flags fall before finished() is emitted, so a receiver
// sees the engine as idle. The propagator and the per-run sets are reset after it, so a directly
// connected receiver can still read them.
void SyncEngine::finalize(bool success)
{
    forgetSwitchesOfPlaceholdersChangedInRun();
    _singleItemDiscoveryOptions = SingleItemDiscoveryOptions();
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    if (_discoveryPhase) {
        // deleteLater because finalize may run inside a signal of this very phase, such as
        // fatalError.
        _discoveryPhase->deleteLater();
        _discoveryPhase = nullptr;
    }
    _journal->releaseFolderListings();
    // An open mass-deletion question belongs to this run only.
    delete _massDeletionGuard.data();

    // Cleared by its owner alone; an engine that failed before setting it may end while another
    // one is running.
    if (_ownsAnySyncRunning) {
        s_anySyncRunning = false;
        _ownsAnySyncRunning = false;
    }
    _syncRunning = false;
    Q_EMIT finished(success);

    _propagator.reset();
    _conflictFilesSeen.clear();
    _reportedErrorTexts.clear();
    _localDiscoveryPaths.clear();
    // The next run looks at the whole folder unless setLocalDiscoveryOptions is called again
    // before it.
    _localDiscoveryStyle = LocalDiscoveryStyle::FilesystemOnly;
    _touchedFilesClearTimer.start();
    // The accepted names were copied into the phase by setupDiscovery and hold for one run.
    _acceptedInvalidFileNames.clear();
}

// The propagator is asked first because the discovery phase still exists during propagation. The
// propagator closes the run through its own finished signal, while an aborted discovery is
// finalized here. With neither present, as while poll jobs are running, the call does nothing.
void SyncEngine::abort()
{
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
        return;
    }
    if (_discoveryPhase) {
        // Disconnecting keeps late signals of the phase or its root job from ending the run a
        // second time.
        disconnect(_discoveryPhase.data(), nullptr, this, nullptr);
        if (_discoveryPhase->_rootJob)
            disconnect(_discoveryPhase->_rootJob.data(), nullptr, this, nullptr);
        _discoveryPhase->deleteLater();
        _discoveryPhase = nullptr;
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

// The values are kept even without a propagator, and finishSync applies them to the next one.
// During propagation they take effect on the current one as well.
void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << upload << download;
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);
    if (!_localDiscoveryPaths.empty())
        qCDebug(lcEngine) << "paths to discover locally" << QStringList(_localDiscoveryPaths.begin(), _localDiscoveryPaths.end());

    // Keep only the outermost paths: one that lies inside its predecessor is redundant.
    QString prev;
    // The set is sorted, so a nested path follows its outer one. With "a", "a b", "a/c" and "d",
    // the middle two are dropped. Characters below "/", such as the space, sort between "a" and
    // "a/c"; treating them like "/" makes a look at the predecessor enough. shouldDiscoverLocally
    // uses the same comparison, so a path dropped here still matches there.
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        const QString &path = *it;
        if (!prev.isNull() && path.startsWith(prev)
            && (prev.endsWith(QLatin1Char('/')) || path.size() == prev.size() || path.at(prev.size()) <= QLatin1Char('/'))) {
            it = _localDiscoveryPaths.erase(it);
        } else {
            prev = path;
            ++it;
        }
    }
}

// True for a listed path, for a folder above one and for anything below one; other paths are
// answered from the journal. With "a/b" listed, "a", "a/b" and "a/b/c" give true and "a/x" gives
// false. An empty list in this style gives false even for the root.
bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryStyle::FilesystemOnly)
        return true;

    // lower_bound finds the first entry not before path. Entries that begin with path, if there
    // are any, start there and lie next to each other.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        if (*it == path || path.isEmpty())
            return true;
        // A shared beginning is not enough: for "a", the entry "a-x/y" is passed over and "a/b"
        // matches, because a "/" follows the name.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/'))
                return true;
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        return false;
    }
    // Nothing listed begins with path, so the one entry that could contain it is the predecessor;
    // setLocalDiscoveryOptions has removed nested entries.
    if (it != _localDiscoveryPaths.begin()) {
        --it;
        if (path.startsWith(*it)
            && (it->endsWith(QLatin1Char('/')) || (path.size() > it->size() && path.at(it->size()) <= QLatin1Char('/'))))
            return true;
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

// Each text is reported once per run, as finalize clears the set. Fifty downloads skipped for the
// same limit give one message.
void SyncEngine::slotSummaryError(const QString &message)
{
    if (_reportedErrorTexts.contains(message))
        return;
    _reportedErrorTexts.insert(message);
    Q_EMIT syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

// Checks the same set as slotSummaryError but emits a category of its own, by which receivers can
// tell a full server from a general error.
void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    if (_reportedErrorTexts.contains(message))
        return;
    _reportedErrorTexts.insert(message);
    Q_EMIT syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

// Collected during the discovery and handled together in slotDiscoveryFinished, once the whole
// tree is known; setupDiscovery empties the list.
void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

} // namespace TWC
