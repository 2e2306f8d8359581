/*
 * Keeps the registry of sync folders, indexed by alias, and ties each one to the socket API, the
 * side-bar helper and the scheduler. A folder comes in through addFolderInternal, which picks a
 * free alias, inserts it into _folderMap and connects its signals; addFolder wraps this with
 * journal cleanup, the virtual-files plugin and storing. It goes out through unloadFolder, which
 * undoes the registration and which removeFolder surrounds with terminating the run, wiping and
 * deleting. Lookups by alias, local path or server path read the same map, so a folder has to
 * leave it before it is deleted. The constructor starts the timers that drive the scheduling slots
 * and publishes the object as the single instance.
 */
#include "folders/folderman.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "askhook.h"
#include "asserts.h"
#include "configfile.h"
#include "filesystem.h"
#include "integration/navigationpanehelper.h"
#include "socketapi/socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>

namespace TWC {

// The default level is info, so the debug lines of this category stay silent until a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcFolderMan, "quillmere.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

namespace {
constexpr int periodicCheckMs = 5000;

// Characters a settings group name cannot hold, in the order they are replaced.
const QList<QPair<QString, QString>> &aliasEscapes()
{
    // Tokens consist of letters and underscores only, so no later replacement can hit a character
    // inside a token already written. They end up in settings group names: changing one would
    // leave stored aliases that unescapeAlias can't turn back.
    static const QList<QPair<QString, QString>> escapes = {
        { QStringLiteral("/"), QStringLiteral("__SLASH__") },
        { QStringLiteral("\\"), QStringLiteral("__BSLASH__") },
        { QStringLiteral("?"), QStringLiteral("__QMARK__") },
        { QStringLiteral("%"), QStringLiteral("__PERCENT__") },
        { QStringLiteral("*"), QStringLiteral("__STAR__") },
        { QStringLiteral(":"), QStringLiteral("__COLON__") },
        { QStringLiteral("|"), QStringLiteral("__PIPE__") },
        { QStringLiteral("\""), QStringLiteral("__QUOTE__") },
        { QStringLiteral("<"), QStringLiteral("__LESS_THAN__") },
        { QStringLiteral(">"), QStringLiteral("__GREATER_THAN__") },
        { QStringLiteral("["), QStringLiteral("__PAR_OPEN__") },
        { QStringLiteral("]"), QStringLiteral("__PAR_CLOSE__") },
    };
    return escapes;
}
} // namespace

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
{
    // A member that is also a child. Members are destroyed before the QObject base deletes its
    // children, and a destroyed child leaves its parent's list, so it isn't deleted twice.
    _fileLockWatcher.setParent(this);
    TWC_ASSERT(!_instance);
    // Set before the helpers below are built, so that code running in their constructors already
    // gets this object from instance().
    _instance = this;

    // Has to exist before the first folder is added, because addFolderInternal connects to it and
    // registers the folder's path with it.
    _socketApiServer = std::make_unique<SocketApi>();
    _navigationPaneHelper = std::make_unique<NavigationPaneHelper>(this);

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _pollTimer.setInterval(pollInterval);
    connect(&_pollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _pollTimer.start();

    // A child, so that tests find it by name.
    _queueStartTimer.setParent(this);
    _queueStartTimer.setObjectName(QStringLiteral("queueStartTimer"));
    // Each start leads to one call of slotStartScheduledFolderSync; starting again while it waits
    // replaces the pending timeout instead of adding a second one.
    _queueStartTimer.setSingleShot(true);
    connect(&_queueStartTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _periodicCheckTimer.setInterval(periodicCheckMs);
    connect(&_periodicCheckTimer, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _periodicCheckTimer.start();

    if (auto *manager = AccountManager::instance()) {
        connect(manager, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(manager, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }
    connect(&_fileLockWatcher, &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    // The manager listens to its own signal: whatever changes the folder list also renews the push
    // notification setup, with no extra call at those places.
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // Deleted by hand because the socket API, the timers and instance() are still there at this
    // point; they would be gone by the time the QObject base deletes leftover children.
    qDeleteAll(_folderMap);
    _folderMap.clear();
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

Qt::CaseSensitivity FolderMan::pathCaseSensitivity()
{
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// Replaces each forbidden character by its token: "a/b:c" becomes "a__SLASH__b__COLON__c".
// unescapeAlias walks the same table the other way.
QString FolderMan::escapeAlias(const QString &alias)
{
    QString a = alias;
    for (const auto &[character, token] : aliasEscapes())
        a.replace(character, token);
    return a;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString a = alias;
    for (const auto &[character, token] : aliasEscapes())
        a.replace(token, character);
    return a;
}

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty())
        return nullptr;
    // An unknown alias gives null too, the default value of a pointer in the map.
    return _folderMap.value(alias);
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    // Asked for every path the file manager shows, mostly clean ones.
    const QString cleaned = Utility::cleanPath(path);
    for (Folder *folder : _folderMap) {
        // The folder itself, or a path below it.
        const QString folderPath = folder->cleanPath();
        // The prefix alone isn't enough: with the folder "/a/Sync", the path "/a/Sync2/x" also
        // starts with it, but the character at index 7 is "2", not "/". The size test comes first
        // so that at() isn't read past the end when both are equal.
        if (cleaned.startsWith(folderPath, pathCaseSensitivity())
            && (cleaned.size() == folderPath.size() || cleaned.at(folderPath.size()) == QLatin1Char('/'))) {
            return folder;
        }
    }
    return nullptr;
}

QString FolderMan::localPathBelow(const QString &root, const QString &relativePath)
{
    if (root.isEmpty())
        return {};
    const QString cleanRoot = QDir::cleanPath(root);
    // Empty parts are dropped, so a leading or doubled slash does no harm: "/a//b" below
    // "/home/u/Sync" gives "/home/u/Sync/a/b".
    const QStringList segments = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        // A segment that a later reader could decode into a dot name is as good as one.
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        // "%2e%2e" decodes to ".." and is refused like the plain form. A plain "." is refused as
        // well, since it decodes to itself.
        if (segment == QLatin1String("..") || decoded == QLatin1String("..") || decoded == QLatin1String("."))
            return {};
        // System calls end a path at a NUL, so the file opened would differ from the path checked
        // here.
        if (segment.contains(QChar(0)))
            return {};
    }
    const QString joined = QDir::cleanPath(cleanRoot + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    // The slash added to top keeps "/a/Sync2" from counting as below "/a/Sync". A top that already
    // ends in a slash, such as "/", gets no second one.
    const auto below = [](const QString &path, const QString &top) {
        return path == top || path.startsWith(top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/'), pathCaseSensitivity());
    };
    // Still needed after the segment loop: on Windows cleanPath also turns backslashes into
    // slashes, so a segment like "x\..\..\y" only shows its climb once joined and cleaned.
    if (!below(joined, cleanRoot))
        return {};
    // A link inside the folder may lead anywhere: what the path is on the disk counts.
    const QFileInfo info(joined);
    // exists() follows links and is false for a dangling one, hence the second test. Such a link
    // has an empty canonical path and is refused below.
    if (info.exists() || info.isSymLink()) {
        const QString canonical = info.canonicalFilePath();
        const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
        if (canonical.isEmpty() || canonicalRoot.isEmpty() || !below(canonical, canonicalRoot))
            return {};
    }
    return joined;
}

QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    QStringList re;
    // Remote folder paths are compared with a slash at both ends: for "/Docs/" the server path
    // "/Docs/a.txt" matches and leaves "a.txt", while "/Docs2/a.txt" doesn't match.
    const QString serverPath = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (Folder *folder : _folderMap) {
        if (account && folder->accountState()->account() != account)
            continue;
        const QString remotePath = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(remotePath))
            continue;
        // The server names the path: it stays below the folder, or it is no file of the folder.
        const QString path = localPathBelow(folder->cleanPath(), serverPath.mid(remotePath.size()));
        if (!path.isEmpty() && FileSystem::fileExists(path))
            re.append(path);
    }
    return re;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // No journal means success at once. Otherwise every failed removal asks the user; Retry runs
    // the condition again, and only Abort ends the loop with false.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        QMessageBox box(QMessageBox::Warning, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no "
               "application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        box.setDefaultButton(QMessageBox::NoButton);
        if (AskHook::exec(box) == QMessageBox::Abort)
            return false;
    }
    return true;
}

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    FolderDefinition definition = folderDefinition;
    // The journal path is derived anew from the account, whatever the caller passed in. A journal
    // left at that place is deleted first, so the new folder doesn't start from old sync state.
    definition.journalPath = definition.defaultJournalPath(accountState->account());
    if (!ensureJournalGone(definition.journalFilePath()))
        return nullptr;

    // Created before the folder, so a missing plugin ends the call with nothing registered or
    // stored.
    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
        return nullptr;
    }

    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));
    if (!folder)
        return nullptr;
    // The Folders group is only for one folder per local path.
    bool samePath = false;
    for (Folder *other : std::as_const(_folderMap)) {
        if (other != folder && QString::compare(other->cleanPath(), folder->cleanPath(), pathCaseSensitivity()) == 0)
            samePath = true;
    }
    // Has to be set before saveToSettings, which stores the folder.
    folder->setPreferFoldersGroup(!samePath);
    folder->saveToSettings();

    emit folderSyncStateChange(folder);
    emit folderListChanged(_folderMap);
    _navigationPaneHelper->scheduleUpdateCloudStorageRegistry();
    return folder;
}

Folder *FolderMan::addFolderInternal(
    FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    // A free alias is kept as given. Otherwise numbers are tried from the given one upwards: "3"
    // already taken leads to "4", then "5". An empty or non-numeric alias converts to 0, so
    // counting starts at "1".
    const QString given = folderDefinition.alias;
    const int base = given.toInt();
    for (int n = 1; folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
         || _blockedAliases.contains(folderDefinition.alias);
         ++n) {
        folderDefinition.alias = QString::number(n + base);
    }

    auto *folder = new Folder(folderDefinition, accountState, std::move(vfs), this);

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    if (folder->syncPaused())
        _pausedFolders.insert(folder);

    // unloadFolder has to undo each of these connections by hand, because a removed folder that is
    // still running outlives its registration. A new connection here usually needs its counterpart
    // there.
    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApiServer.get(), &SocketApi::broadcastStatusPushMessage);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);

    folder->ensureFolderWatcher();
    announceFolderToSocketApi(folder);
    return folder;
}

void FolderMan::announceFolderToSocketApi(Folder *folder)
{
    if (!folder)
        return;
    // A folder skipped here because it can't sync yet is registered later by
    // slotFolderCanSyncChanged.
    if (QDir(folder->path()).exists() && folder->canSync())
        _socketApiServer->slotRegisterPath(folder->alias());
}

void FolderMan::slotFolderCanSyncChanged()
{
    // Works only as a slot of a folder's signal: called directly there is no sender, and the
    // method returns without doing anything.
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder)
        return;
    if (folder->canSync())
        _socketApiServer->slotRegisterPath(folder->alias());
    else
        _socketApiServer->slotUnregisterPath(folder->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *folder = qobject_cast<Folder *>(sender()))
        emit folderSyncStateChange(folder);
}

bool FolderMan::dequeue(Folder *folder)
{
    // removeAll also clears duplicates, so afterwards the queue holds no pointer to the folder.
    return _syncQueue.removeAll(folder) > 0;
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Read before the terminate call, since the choice further down between deleting now and
    // deleting later depends on whether a run was going on at entry.
    const bool currentlyRunning = folder->isBusy();
    if (currentlyRunning)
        folder->slotTerminateSync();
    if (dequeue(folder))
        emit scheduleQueueChanged();

    // Pausing happens while the folder is still connected and registered; unloadFolder comes later
    // and clears whatever entry this leaves in _pausedFolders.
    folder->setSyncPaused(true);
    folder->wipeForRemoval();
    folder->removeSettingsEntries();
    Utility::removeFavLink(folder->path());

    unloadFolder(folder);
    if (currentlyRunning) {
        // Deleted once the aborted run ends, and the scheduler sees that end.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
    } else {
        if (_runningFolder == folder)
            _runningFolder = nullptr;
        delete folder;
        // Its run may have ended unheard (its end is reported a moment later): the queue goes on.
        startScheduledSyncSoon();
    }
    emit folderListChanged(_folderMap);
    _navigationPaneHelper->scheduleUpdateCloudStorageRegistry();
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    // The alias is the key here and in the map, so it must not change between registering and
    // unloading.
    _socketApiServer->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    _pausedFolders.remove(folder);
    _etagJobs.remove(folder);
    // removeFolder has already dequeued the folder, so this mostly matters for
    // unloadAndDeleteAllFolders, which comes here directly.
    if (dequeue(folder))
        emit scheduleQueueChanged();

    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApiServer.get(), &SocketApi::broadcastStatusPushMessage);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    qCInfo(lcFolderMan) << "Unloading all folders";
    int count = 0;
    // Iterates over a copy, because unloadFolder takes each folder out of _folderMap.
    const Folder::Map folders = _folderMap;
    for (Folder *folder : folders) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    TWC_ASSERT(_folderMap.isEmpty());
    _previousSyncFolder.clear();
    _runningFolder = nullptr;
    _syncQueue.clear();
    _pausedFolders.clear();
    _etagJobs.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return count;
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // A copy again: removeFolder changes the map during the loop.
    const Folder::Map folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->accountState() == accountState)
            removeFolder(folder);
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // Sent even when the account had no folders, so listeners get at least one update;
    // removeFolder has already sent one for each folder it removed.
    emit folderListChanged(_folderMap);
}

bool FolderMan::ignoreHiddenFiles() const
{
    if (_folderMap.isEmpty())
        return false;
    // The first folder speaks for all of them, as setIgnoreHiddenFiles gives every folder the same
    // value. Without folders the answer is false.
    return _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

// List 1 is the blacklist and any other value the whitelist. A path outside every sync folder is
// ignored.
void FolderMan::addFolderToSelectiveSyncList(const QString &path, int list)
{
    Folder *folder = folderForPath(path);
    if (!folder)
        return;
    // The extra 1 skips the slash: for the folder "/home/u/Sync" (12 characters),
    // "/home/u/Sync/Docs/a" gives "Docs/a". The offset is measured on the cleaned folder path, so
    // path has to be in cleaned form too.
    const QString relative = path.mid(folder->cleanPath().size() + 1);
    if (list == 1)
        folder->blacklistPath(relative);
    else
        folder->whitelistPath(relative);
}

void FolderMan::blacklistPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, 1);
}

void FolderMan::whitelistPath(const QString &path)
{
    addFolderToSelectiveSyncList(path, 2);
}

} // namespace TWC
