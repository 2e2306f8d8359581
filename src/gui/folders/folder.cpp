/*
 * Ties a local folder to its server folder through a journal, a virtual file system plugin and a
 * sync engine, and decides when it may sync. The constructor works out the canonical path, hands
 * it to the engine, connects the engine's signals and starts virtual files only if the path is
 * usable. Pausing, the terms-of-service hold, the connection and setup errors meet in canSync. The
 * folder watcher is added later by ensureFolderWatcher, and some of its lock signals depend on the
 * server's capabilities. Selective sync choices live in the journal as three lists, and the
 * methods here move a path between them.
 */
#include "folders/folder.h"

#include "accountmanager.h"
#include "configfile.h"
#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "localdiscoverytracker.h"
#include "progressdispatcher.h"
#include "syncfilestatustracker.h"
#include "folders/syncrunfilelog.h"
#include "theme.h"
#include "trelm_exclude.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcFolder, "quillmere.gui.folder", QtInfoMsg)

Folder::Folder(
    const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.journalFilePath())
    , _runLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    _rescheduleTimer.setSingleShot(true);
    // The wait equals the engine's minimum file age for an upload, so a file that was too fresh
    // for one run can have reached that age when the timer fires.
    _rescheduleTimer.setInterval(SyncEngine::minimumFileAgeForUpload);

    _sinceRunStart.start();
    _sinceRunEnd.start();
    // Set before checkLocalPath, which may replace it with SetupError; in the other order the
    // error status would be lost.
    _result.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);

    const bool localPathOk = checkLocalPath();
    _result.setFolder(_definition.alias);

    const AccountPtr account = _accountState->account();
    _engine = std::make_unique<SyncEngine>(
        account, _canonicalPath, initializeSyncOptions(), _definition.targetPath, &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    connect(_accountState.data(), &AccountState::termsOfServiceChanged, this, &Folder::slotTermsOfServiceChanged);
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);

    SyncEngine *engine = _engine.get();
    // Queued, so the handlers for the start and end of a run execute from the event loop, after
    // the engine's emitting code has returned.
    connect(engine, &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(engine, &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(engine, &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(engine, &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(engine, &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(engine, &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);
    connect(engine, &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(engine, &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(engine, &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(engine, &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    connect(engine, &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    if (auto *folderMan = FolderMan::instance()) {
        connect(engine, &SyncEngine::seenLockedFile, folderMan, &FolderMan::slotSyncOnceFileUnlocks);
    }
    connect(&_rescheduleTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _discoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // This connection is direct while slotSyncFinished is queued, so the tracker has already dealt
    // with the end of a run when the folder's own handler executes.
    connect(engine, &SyncEngine::finished, _discoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    connect(engine, &SyncEngine::itemCompleted, _discoveryTracker.get(), &LocalDiscoveryTracker::slotItemCompleted);

    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    connect(account.data(), &Account::wantsFoldersSynced, this, &Folder::slotAccountStartRequested);

    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeFromLegacyPlaceholders) {
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto cfApi = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                // The wipe needs the old suffix plugin, so it has to come before the reset that
                // replaces it. If no replacement can be created, the folder keeps its suffix mode.
                SyncEngine::wipeVirtualFiles(_canonicalPath, _journal, *_vfs);
                _vfs.reset(cfApi.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
        saveToSettings();
    }

    if (localPathOk) {
        startVfs();
    }
}

Folder::~Folder()
{
    // The order counts: virtual files stop first, then the engine goes while the journal whose
    // address it was given still exists. Disconnecting the plugin keeps its later signals from
    // reaching a folder in destruction.
    _vfs->stop();
    _engine.reset();
    _vfs->disconnect(this);
    _discoveryTracker.reset();
    // The watcher is a child object and would otherwise be freed only in QObject's destructor,
    // after the members of Folder are gone.
    delete _watcher;
    _watcher = nullptr;
    _runLog.reset();
}

QString Folder::remotePathTrailingSlash() const
{
    QString result = remotePath();
    if (!result.endsWith(QLatin1Char('/'))) {
        result.append(QLatin1Char('/'));
    }
    return result;
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortLocalPathForDisplay() const
{
    const QString home = QDir::homePath() + QLatin1Char('/');
    QString path = _definition.localPath;
    // home ends in a slash, so with /home/u the path /home/u/Sync/ is shortened and ends up as
    // Sync, while /home/u2/Sync isn't mistaken for a part of it.
    if (path.startsWith(home)) {
        path = path.mid(home.size());
    }
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return QDir::toNativeSeparators(path);
}

QString Folder::shortRemotePathForDisplay() const
{
    const QString target = _definition.targetPath;
    if (target.isEmpty() || target == QLatin1String("/")) {
        return Theme::instance()->appNameGUI();
    }
    return target.startsWith(QLatin1Char('/')) ? target.mid(1) : target;
}

QString Folder::sidebarDisplayName() const
{
    const QString name = shortRemotePathForDisplay();
    if (AccountManager::instance() && AccountManager::instance()->accounts().size() > 1) {
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    }
    return name;
}

QString Folder::filePath(const QString &relativePath) const
{
    // A name such as a:b looks like a drive path on Windows, and QDir::filePath would return it as
    // absolute. Plain concatenation avoids that and works because _canonicalPath ends in a slash.
    // The size test protects at(1).
    if (relativePath.size() < 2 || relativePath.at(1) != QLatin1Char(':')) {
        return QDir(_canonicalPath).filePath(relativePath);
    }
    return _canonicalPath + relativePath;
}

void Folder::setIgnoreHiddenFiles(bool ignore)
{
    _definition.ignoreHiddenFiles = ignore;
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return _engine->excludedFiles().isExcluded(_canonicalPath + relativePath, _canonicalPath, ignoreHiddenFiles());
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    _engine->addAcceptedInvalidFileName(filePath);
}

bool Folder::canSync() const
{
    return !syncPaused() && !_blockedByTermsOfService && _accountState->isConnected()
        && _result.status() != SyncResult::SetupError;
}

bool Folder::isBusy() const
{
    return _engine->isSyncRunning() || _vfs->isHydrating();
}

bool Folder::checkLocalPath()
{
    const QFileInfo info(_definition.localPath);
    // canonicalFilePath() resolves symlinks and is empty when the target doesn't exist. The
    // configured path then takes its place, so the engine and the path methods still have
    // something to work with.
    _canonicalPath = info.canonicalFilePath();
    if (_canonicalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalPath = _definition.localPath;
    }
    // Other methods append relative paths directly and rely on this slash.
    _canonicalPath = Utility::trailingSlashPath(_canonicalPath);
    // Asked for every path the file manager shows: worked out once.
    _cleanPath = QDir::cleanPath(_canonicalPath);
    // cleanPath keeps the slash of a drive root, so C:/ is cut to C: here.
    if (_cleanPath.size() == 3 && _cleanPath.endsWith(QLatin1String(":/")))
        _cleanPath.chop(1);

    const QString localPath = _definition.localPath;
    if (FileSystem::isDir(localPath) && FileSystem::isReadable(localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString error;
    if (!FileSystem::fileExists(localPath)) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(localPath);
    } else if (!FileSystem::isDir(localPath)) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(localPath);
    } else if (!FileSystem::isReadable(localPath)) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(localPath);
    }
    // The folder can become usable between the first test and the later ones. No text is set then,
    // and the path counts as good.
    if (error.isEmpty()) {
        return true;
    }
    // SetupError makes canSync refuse the folder, and the constructor doesn't start virtual files
    // for it.
    _result.appendErrorString(error);
    _result.setStatus(SyncResult::SetupError);
    return false;
}

void Folder::setSyncPaused(bool paused)
{
    // Without a change nothing is written to the settings and no signal goes out.
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    _result.setStatus(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    emit syncPausedChanged(this, paused);
    emit syncStateChange();
    emit canSyncChanged();
}

// The terms of service hold the folder without touching the user's pause: accepting them
// must not resume a folder the user paused, and the hold is never written to the settings.
void Folder::slotTermsOfServiceChanged(AccountPtr, AccountState::State state)
{
    setBlockedByTermsOfService(state == AccountState::NeedToSignTermsOfService);
}

void Folder::setBlockedByTermsOfService(bool blocked)
{
    if (blocked == _blockedByTermsOfService) {
        return;
    }
    _blockedByTermsOfService = blocked;
    // A folder the user paused keeps its Paused status while the hold comes and goes.
    if (!_definition.paused) {
        _result.setStatus(blocked ? SyncResult::Paused : SyncResult::NotYetStarted);
    }
    emit syncStateChange();
    emit canSyncChanged();
    // The account turned Connected while the hold was still on, so nobody queued the folder
    // then; changes made while it was held wait for this run.
    if (!blocked && canSync())
        slotScheduleThisFolder();
}

bool Folder::isInsideFolder(const QString &relativePath) const
{
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath)
        || (relativePath.size() > 1 && relativePath.at(1) == QLatin1Char(':'))) {
        return false;
    }
    // cleanPath resolves the dots first: in /home/u/Sync/, a/../b stays inside, while a/../../x
    // becomes /home/u/x and fails. The slash after the prefix keeps /home/u/Sync2 out, and also
    // means that the folder itself, given as a single dot, doesn't count as inside.
    const QString cleaned = QDir::cleanPath(_canonicalPath + relativePath);
    return cleaned.startsWith(Utility::trailingSlashPath(cleanPath()));
}

void Folder::ensureFolderWatcher()
{
    if (_watcher || !QDir(_canonicalPath).exists()) {
        return;
    }
    _watcher = new FolderWatcher(this);
    connect(_watcher, &FolderWatcher::pathChanged, this,
        [this](const QString &path) { slotWatchedPathChanged(path, ChangeReason::Other); });
    // After lost notifications the changed paths are unknown, so the next sync has to search the
    // whole local folder.
    connect(_watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // Wired only if the server offers file locking; slotCapabilitiesChanged adds these two
    // connections when the feature is reported later.
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        connect(_watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        connect(_watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
    connect(_watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed, Qt::UniqueConnection);
    // Started after the connections above, so signals sent during init already have their
    // receivers.
    _watcher->init(_canonicalPath);
    _watcher->startNotificationTest(_canonicalPath + QStringLiteral(".quillmeresync.log"));
    connect(_engine.get(), &SyncEngine::lockFileDetected, _watcher, &FolderWatcher::slotLockFileDetectedExternally);
}

bool Folder::watcherIsReliable() const
{
    return _watcher && _watcher->isReliable();
}

void Folder::disconnectFolderWatcher()
{
    if (!_watcher) {
        return;
    }
    // The receiver was a lambda, which can't be named here, so the receivers of pathChanged are
    // all removed.
    disconnect(_watcher, &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_watcher, &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    disconnect(_watcher, &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    disconnect(_watcher, &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed);
    if (_accountState->account()->capabilities().filesLockAvailable()) {
        disconnect(_watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased);
        disconnect(_watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound);
    }
}

void Folder::slotCapabilitiesChanged()
{
    if (!_watcher || !_accountState->account()->capabilities().filesLockAvailable()) {
        return;
    }
    // capabilitiesChanged can arrive repeatedly; UniqueConnection keeps one connection for each
    // signal, so a released lock isn't handled twice.
    connect(_watcher, &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased, Qt::UniqueConnection);
    connect(_watcher, &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound, Qt::UniqueConnection);
}

void Folder::appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(listType, &ok);
    // A failed read must not be followed by a write: the stored list would be replaced by one that
    // holds just the new path.
    if (!ok) {
        return;
    }
    // Entries are stored with a trailing slash, so Docs becomes Docs/. Removal uses the same form,
    // otherwise it wouldn't find them.
    list.append(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(listType, list);
}

void Folder::removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(listType, &ok);
    if (!ok) {
        return;
    }
    list.removeAll(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(listType, list);
}

void Folder::blacklistPath(const QString &path)
{
    // Leaving the other two lists first keeps a path from being listed as undecided or wanted and
    // blocked at once.
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::whitelistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

void Folder::takeOverLegacyBlacklistEntry(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        return;
    }
    // The old entry is removed with its leading slash and added again without it: /Docs/ goes and
    // Docs/ comes in its place.
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    blacklistPath(path.mid(1));
}

} // namespace TWC
