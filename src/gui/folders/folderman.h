#pragma once

#include "accountfwd.h"
#include "folders/folder.h"
#include "folders/lockwatcher.h"
#include "result.h"
#include "syncresult.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QSettings;

namespace TWC {

class AccountState;
class NavigationPaneHelper;
class ProgressInfo;
class RequestEtagJob;
class SocketApi;
class UpdateE2eeFolderUsersMetadataJob;
class Vfs;

// The registry of the sync folders and their scheduler: which folder syncs
// when, one run at a time.
class FolderMan : public QObject {
    Q_OBJECT
public:
    enum PathValidityResult {
        PathOk,
        PathUnusable,
        PathHoldsSyncFolder,
        PathInsideSyncFolder,
        PathSameFolderSameServer,
    };
    Q_ENUM(PathValidityResult)

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    static FolderMan *instance();

    // The file manager side-bar entries of the folders.
    NavigationPaneHelper &navigationPaneHelper() const { return *_navigationPaneHelper; }

    const Folder::Map &map() const { return _folderMap; }
    Folder *folder(const QString &alias) const;
    // The folder whose local folder holds `path`, or none.
    Folder *folderForPath(const QString &path) const;
    // Local paths that exist and stand for the server path, in every folder
    // of `account` (of every account for a null one).
    QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const;
    // `relativePath` (a path from the server, a notification or a row) joined below the local
    // folder `root`, cleaned; empty when it would leave the root: a ".." segment (also
    // percent-encoded), a path that climbs above the root once cleaned, or an existing path whose
    // links lead out of the root. A leading "/" is the root's own.
    static QString localPathBelow(const QString &root, const QString &relativePath);

    // Creates, registers and stores a folder; null when it cannot.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition);
    // Stops the folder and deletes its journal, its settings entry and it.
    void removeFolder(Folder *folder);
    // Forgets every folder without touching settings or journals; how many.
    int unloadAndDeleteAllFolders();

    // Sets up every account's folders from the settings; the number set up.
    int setupFolders();
    int setupFoldersMigration();
    // The folder groups a newer client wrote (to delete) and its newer folder
    // entries (to ignore).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // Aliases in settings group names.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    // Removes an old journal, asking the user to retry while it cannot.
    static bool ensureJournalGone(const QString &journalDbFile);

    SocketApi *socketApi() const { return _socketApiServer.get(); }

    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);

    void addFolderToSelectiveSyncList(const QString &path, int list);
    void blacklistPath(const QString &path);
    void whitelistPath(const QString &path);

    // Checks for a new sync folder at `path` with the account at `serverUrl`
    // (its user name set).
    QPair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl = QUrl()) const;
    // A free local path for a new folder; policy 1 allows one that exists.
    QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl, int existingPathPolicy) const;
    Result<void, QString> unsupportedConfigurationError(const QString &path) const;
    static int numberOfSyncJournals(const QString &path);
    // The first reason `path` cannot hold a sync folder, or an empty string.
    static QString checkLocalPathUsable(const QString &path);
    static QString canonicalLocalPath(const QString &path);

    // The tray's one state for a group of folders.
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status, bool *unresolvedConflicts,
        ProgressInfo **overallProgressInfo);
    static QString trayTooltipStatusString(
        SyncResult::Status syncStatus, bool hasUnresolvedConflicts, bool paused, ProgressInfo *progress);

    // Leaves the share that holds `localFile`.
    void leaveShare(const QString &localFile);
    // Moves an existing local folder (a path ending in "/") aside and creates it anew.
    bool startFromScratch(const QString &localFolder);
    static QString getBackupName(QString fullPathName);

    void scheduleFolder(Folder *folder);
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleAllFolders();
    QList<Folder *> scheduleQueue() const;
    bool isAnySyncRunning() const;
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncAllowed; }
    void setDirtyNetworkLimits(const AccountPtr &account);

    // The scheduler's decisions, kept apart so that their tables can be tested.
    // The pause before the next run after one of `lastRunDurationMs` that ended
    // `sinceLastRunMs` ago (0 and 0 when none ran yet).
    static qint64 nextSyncDelayMsecs(qint64 lastRunDurationMs, qint64 sinceLastRunMs);
    // The wait before a folder with this many failed runs in a row is queued.
    static std::chrono::seconds failureDelay(int failedRuns);
    enum class TimedSync { None, ForceInterval, Retry };
    // Why the periodic check queues a folder, if it does.
    static TimedSync timedSyncReason(
        qint64 sinceLastRunMs, qint64 forceSyncIntervalMs, int failedRuns, bool followUpLater);

    // How every path comparison between folders treats case: ignoring it
    // exactly where the file system does (fsCasePreserving).
    static Qt::CaseSensitivity pathCaseSensitivity();

signals:
    void folderSyncStateChange(TWC::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const TWC::Folder::Map &folders);
    void wipeDone(TWC::AccountState *account, bool success);

public slots:
    void slotAccountStateChanged();
    void slotScheduleAppRestart();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, TWC::RequestEtagJob *job);
    void slotWipeFolderForAccount(TWC::AccountState *accountState);
    void forceSyncForFolder(TWC::Folder *folder);
    void removeE2eFiles(const TWC::AccountPtr &account) const;
    void slotServerVersionChanged(const TWC::AccountPtr &account);

private slots:
    void slotFolderSyncPaused(TWC::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const TWC::SyncResult &result);
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotStartScheduledFolderSync();
    void slotEtagPollTimerTimeout();
    void slotAccountRemoved(TWC::AccountState *accountState);
    void slotRemoveFoldersForAccount(TWC::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const TWC::Folder::Map &folders);
    void slotProcessFilesPushNotification(TWC::Account *account);
    void slotConnectToPushNotifications(const TWC::AccountPtr &account);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken = QByteArray());

private:
    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void unloadFolder(Folder *folder);
    void announceFolderToSocketApi(Folder *folder);
    // Takes `folder` out of the queue; whether it was there.
    bool dequeue(Folder *folder);
    void startScheduledSyncSoon();
    void runEtagJobIfPossible(Folder *folder);
    static bool filesPushNotificationsReady(const AccountPtr &account);
    // The folder's ETag request that waits for its turn or runs; null when none.
    RequestEtagJob *pendingEtagJob(Folder *folder) const;
    // Appends a folder whose failure delay has passed, unless meanwhile it
    // went away, was queued or cannot sync.
    void appendDelayed(const QPointer<Folder> &folder);
    void appendToQueue(Folder *folder);

    int setupFoldersHelper(QSettings &settings, AccountState *accountState, const QStringList &ignoreKeys,
        bool backwardsCompatible, bool foldersWithPlaceholders);
    void setupLegacyFolder(const QString &fileNamePath, AccountState *accountState);
    void migrateLegacyGroup(QSettings &settings, const QString &type, AccountState *accountState);

    QSet<Folder *> _pausedFolders;
    Folder::Map _folderMap;
    QString _legacyConfigDir;
    // Guarded: a removed folder stays the running one until its aborted run has ended.
    QPointer<Folder> _runningFolder;
    QPointer<Folder> _previousSyncFolder;
    bool _syncAllowed = true;
    QSet<QString> _blockedAliases;
    QTimer _pollTimer;
    QPointer<RequestEtagJob> _activeEtagJob;
    // The user-list update of the last leave-share of an encrypted folder; it holds the folder's lock.
    QPointer<UpdateE2eeFolderUsersMetadataJob> _leaveShareMetadataJob;
    QHash<Folder *, QPointer<RequestEtagJob>> _etagJobs;
    LockWatcher _fileLockWatcher;
    QTimer _periodicCheckTimer;
    QList<Folder *> _syncQueue;
    QTimer _queueStartTimer;
    bool _startNextImmediately = false;
    std::unique_ptr<SocketApi> _socketApiServer;
    std::unique_ptr<NavigationPaneHelper> _navigationPaneHelper;
    bool _restartRequested = false;

    static FolderMan *_instance;
};

} // namespace TWC
