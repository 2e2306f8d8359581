#pragma once

#include "accountstate.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncresult.h"
#include "vfs.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

class QSettings;

namespace TWC {

class FolderWatcher;
class LocalDiscoveryTracker;
class ProgressInfo;
class RequestEtagJob;
class SyncJournalFileRecord;
class SyncRunFileLog;

// The stored description of one sync folder. A plain value: the registry passes it by value
// and every folder keeps its own copy.
class FolderDefinition {
public:
    // The folder's id in the program, and (escaped) the name of its settings group.
    QString alias;
    // Absolute, with '/' separators and a trailing '/'.
    QString localPath;
    // Relative to localPath, or absolute.
    QString journalPath;
    // Below the account's WebDAV root: "/" or "/a/b".
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = true;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Not stored: the mode came from the old "usePlaceholders" key.
    bool upgradeFromLegacyPlaceholders = false;

    // `settings` is positioned at the folder's own group; always true.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);
    static void save(QSettings &settings, const FolderDefinition &folder);

    QString journalFilePath() const;
    QString defaultJournalPath(const AccountPtr &account) const;

    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);
};

// One sync folder of the tray program: a local directory paired with a server folder of one
// account. It owns the journal, the engine, the watcher, the run log and the virtual files.
class Folder : public QObject {
    Q_OBJECT
public:
    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    using Map = QMap<QString, Folder *>;

    // How a run reads the local tree: only the single item it was asked for, the journal plus
    // the paths the watcher reported, or everything.
    enum class LocalDiscovery {
        SingleItem,
        JournalAndReportedPaths,
        FullScan,
    };
    // `msecsSinceFullScan` is negative when no full scan succeeded yet (or one is forced); a
    // negative interval turns the periodic full scan off.
    static LocalDiscovery chooseLocalDiscovery(
        bool singleItem, bool watcherReliable, qint64 msecsSinceFullScan, qint64 intervalMsecs);

    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
        QObject *parent = nullptr);
    ~Folder() override;

    AccountState *accountState() const { return _accountState.data(); }

    QString alias() const { return _definition.alias; }
    // Canonical, with a trailing '/'.
    QString path() const { return _canonicalPath; }
    // Without a trailing '/'; a drive root keeps only "C:".
    QString cleanPath() const { return _cleanPath; }
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString shortLocalPathForDisplay() const;
    QString shortRemotePathForDisplay() const;
    QString sidebarDisplayName() const;
    QString filePath(const QString &relativePath) const;

    SyncResult syncResult() const { return _result; }
    // Tests put a folder in any state without a sync run.
    void setSyncResultForTest(const SyncResult &result)
    {
        _result = result;
        emit syncStateChange();
    }
    bool syncPaused() const { return _definition.paused; }
    bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    // Not saved here; the registry saves.
    void setIgnoreHiddenFiles(bool ignore);
    SyncJournalDb &journalDb() { return _journal; }
    SyncEngine &syncEngine() { return *_engine; }
    Vfs &vfs() { return *_vfs; }
    const FolderDefinition &definition() const { return _definition; }
    // In memory only; the registry saves.
    void setNavigationPaneClsid(const QUuid &clsid) { _definition.navigationPaneClsid = clsid; }

    bool isFileExcludedRelative(const QString &relativePath) const;
    void acceptInvalidFileName(const QString &filePath);

    // Not paused (by the user or by the terms of service), connected, and set up.
    bool canSync() const;
    virtual bool isBusy() const;
    virtual void wipeForRemoval();

    void setSyncPaused(bool paused);

    // Settings groups: "Folders", "Multifolders" or "FoldersWithPlaceholders".
    void saveToSettings() const;
    void removeSettingsEntries() const;
    void setPreferFoldersGroup(bool prefer) { _preferFoldersGroup = prefer; }
    void setVfsSwitchPending(bool pending) { _vfsSwitchPending = pending; }
    // Read from "FoldersWithPlaceholders": saved there again.
    void setSaveInFoldersWithPlaceholders() { _saveInPlaceholdersGroup = true; }
    bool isVfsSwitchPending() const { return _vfsSwitchPending; }
    void saveSettingsIfNeeded();

    void ensureFolderWatcher();
    FolderWatcher *folderWatcher() const { return _watcher; }

    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void blacklistPath(const QString &path);
    void whitelistPath(const QString &path);
    void takeOverLegacyBlacklistEntry(const QString &path);

    // The sync run, as the scheduler sees it.
    SyncOptions initializeSyncOptions() const;
    void setDirtyNetworkLimits();
    void markNotYetStarted();
    void scheduleThisFolderSoon();
    qint64 msecSinceLastSync() const { return _sinceRunEnd.elapsed(); }
    qint64 msecLastSyncDuration() const { return _lastRunDurationMs; }
    int consecutiveFailingSyncs() const { return _failedRunsInARow; }
    int consecutiveFollowUpSyncs() const { return _followUpRunsInARow; }

    // Virtual files.
    void setVirtualFilesEnabled(bool enabled);
    bool virtualFilesEnabled() const;
    bool supportsSelectiveSync() const;
    void setRootPinState(PinState state);
    void convertFilesToPlaceholders();

    // The user resolved a case clash: the conflict copy (relative path) goes.
    void acceptCaseClashConflictFileName(const QString &conflictFilePath);

signals:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const TWC::SyncResult &result);
    void progressInfo(const TWC::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(TWC::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public slots:
    void startSync(const QStringList &pathList);
    void startSync();
    void slotTerminateSync();
    void setSilenceErrorsUntilNextSync(bool silence) { _silenceErrors = silence; }
    void slotScheduleThisFolder();
    void slotNextSyncFullLocalDiscovery();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    int downloadInfoCount();
    int slotDiscardDownloadProgress();

    void slotWatchedPathChanged(QStringView path, TWC::Folder::ChangeReason reason);
    void slotWatcherUnreliable(const QString &message);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);
    void slotCapabilitiesChanged();
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void disconnectFolderWatcher();

    void implicitlyHydrateFile(const QString &relativePath);
    void removeLocalE2eFiles();

private slots:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotEmitFinishedDelayed(const TWC::SyncResult &result);
    void slotLogPropagationStart();
    void slotTransmissionProgress(const TWC::ProgressInfo &progress);
    void slotItemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void slotSyncError(const QString &message, TWC::ErrorCategory category);
    void slotAddErrorToGui(TWC::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        TWC::ErrorCategory category);
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);
    void slotAccountStartRequested();
    void slotTermsOfServiceChanged(TWC::AccountPtr account, TWC::AccountState::State state);

    void slotNewBigFolderDiscovered(const QString &path, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);
    void slotAboutToRemoveAllFiles(TWC::SyncFileItem::Direction direction, std::function<void(bool)> callback);

    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

private:
    bool checkLocalPath();
    void startVfs();
    void correctPlaceholderFiles();
    void setUpLocalDiscovery(const SyncEngine::SingleItemDiscoveryOptions &singleItem);
    bool watcherIsReliable() const;
    // A relative path that names something below the folder (not the folder itself).
    bool isInsideFolder(const QString &relativePath) const;
    void showSyncResultPopup();
    // Puts a big folder on the undecided list (announcing it once); false when the list is unreadable.
    bool markUndecided(const QString &folder);
    void warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath);
    void setBlockedByTermsOfService(bool blocked);
    void lockOfficeFile(const SyncJournalFileRecord &record);
    void unlockOfficeFile(const SyncJournalFileRecord &record);

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalPath;
    QString _cleanPath;

    SyncResult _result;
    QElapsedTimer _sinceRunStart;
    QElapsedTimer _sinceRunEnd;
    QElapsedTimer _sinceFullLocalScan;
    qint64 _lastRunDurationMs = 0;
    int _failedRunsInARow = 0;
    int _followUpRunsInARow = 0;
    bool _silenceErrors = false;
    // A run-time hold while the account waits for its terms of service; never stored, so
    // it is kept apart from the user's own pause.
    bool _blockedByTermsOfService = false;
    QTimer _rescheduleTimer;

    SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _runLog;
    QSharedPointer<Vfs> _vfs;
    std::unique_ptr<SyncEngine> _engine;
    std::unique_ptr<LocalDiscoveryTracker> _discoveryTracker;
    FolderWatcher *_watcher = nullptr;

    QPointer<RequestEtagJob> _etagJob;
    QByteArray _knownRootEtag;

    bool _preferFoldersGroup = false;
    bool _saveInPlaceholdersGroup = false;
    bool _vfsSwitchPending = false;
    bool _needsSettingsSave = false;

    QMetaObject::Connection _unlockDoneConnection;
    QMetaObject::Connection _unlockFailedConnection;
    QMetaObject::Connection _lockDoneConnection;
    QMetaObject::Connection _lockFailedConnection;
};

} // namespace TWC
