#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>
#include <utility>

class ExcludedFiles;
class QHeaderView;
class QWidget;

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

// The per-user settings file with the machine-wide registry defaults and the
// policy keys behind it. Holds nothing itself: every call opens the file anew.
class VELDORASYNC_EXPORT ConfigFile
{
public:
    enum Scope {
        UserScope = 0,
        SystemScope = 1,
        LegacyScope = 2,
    };

    enum MigrationPhase {
        NotStarted = 0,
        SetupConfigFile = 1,
        SetupUsers = 2,
        SetupFolders = 3,
        Done = 4,
    };

    static constexpr char unbrandedAppName[] = "Quillmere";
    static constexpr char legacyAppName[] = "Tarnwick";

    // Key names other code reads with its own QSettings objects.
    static constexpr char autoUpdateCheckC[] = "autoUpdateCheck";
    static constexpr char clientVersionC[] = "clientVersion";
    static constexpr char confirmExternalStorageC[] = "confirmExternalStorage";
    static constexpr char downloadLimitC[] = "BWLimit/downloadLimit";
    static constexpr char isVfsEnabledC[] = "isVfsEnabled";
    static constexpr char launchOnSystemStartupC[] = "launchOnSystemStartup";
    static constexpr char monoIconsC[] = "monoIcons";
    static constexpr char moveToTrashC[] = "moveToTrash";
    static constexpr char newBigFolderSizeLimitC[] = "newBigFolderSizeLimit";
    static constexpr char notifyExistingFoldersOverLimitC[] = "notifyExistingFoldersOverLimit";
    static constexpr char optionalServerNotificationsC[] = "optionalServerNotifications";
    static constexpr char promptDeleteC[] = "promptDeleteAllFiles";
    static constexpr char showCallNotificationsC[] = "showCallNotifications";
    static constexpr char showChatNotificationsC[] = "showChatNotifications";
    static constexpr char showInExplorerNavigationPaneC[] = "showInExplorerNavigationPane";
    static constexpr char stopSyncingExistingFoldersOverLimitC[] = "stopSyncingExistingFoldersOverLimit";
    static constexpr char updateChannelC[] = "updateChannel";
    static constexpr char uploadLimitC[] = "BWLimit/uploadLimit";
    static constexpr char useDownloadLimitC[] = "BWLimit/useDownloadLimit";
    static constexpr char useNewBigFolderSizeLimitC[] = "useNewBigFolderSizeLimit";
    static constexpr char useUploadLimitC[] = "BWLimit/useUploadLimit";

    ConfigFile();

    // Location
    static bool setConfDir(const QString &value);
    QString configPath() const;
    QString configFile() const;
    bool exists();
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);
    QString defaultConnectionGroupName() const;
    // Empty when the copy failed.
    QString backup(const QString &fileName) const;

    // Migration
    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    bool hasVersionChanged() const;
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool shouldTryToMigrate() const;
    bool shouldTryUnbrandedToBrandedMigration() const;
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &discoveredLegacyConfigPath);

    // Update channels
    QList<QString> validUpdateChannels() const;
    // Tests only: the channels another edition offers; empty restores this edition's.
    static void setValidUpdateChannelsForTests(const QList<QString> &channels);
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    int updateSegment() const;
    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();

    // Exclude lists
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // Tests only: another system list; empty restores the installed one.
    static void setExcludeFileFromSystemForTests(const QString &file);
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // Window geometry
    void saveGeometry(QWidget *w);
    void restoreGeometry(QWidget *w);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // General and sync behaviour
    int timeout() const;
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    bool forceLoginV2() const;
    void setForceLoginV2(bool enable);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool enabled);
    // (limit in use, size in megabytes)
    std::pair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);

    // Intervals per connection (empty: the default connection)
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection);
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection);

    // Desktop integration and notifications
    QString language() const;
    void setLanguage(const QString &language);
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool showExperimentalOptions() const;
    bool showConfigBackupWarning() const;
    bool showMainDialogAsNormalWindow() const;

    // Logging
    bool logDebug() const;
    void setLogDebug(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);

    // Proxy and bandwidth
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
                      const QString &user = QString(), const QString &pass = QString());
    int useUploadLimit() const;
    void setUseUploadLimit(int val);
    int useDownloadLimit() const;
    void setUseDownloadLimit(int val);
    int uploadLimit() const;
    void setUploadLimit(int kbytes);
    int downloadLimit() const;
    void setDownloadLimit(int kbytes);

protected:
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    bool dataExists(const QString &group, const QString &key) const;

private:
    QVariant getValue(const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    // The file's value, or `defaultValue` when the key is missing or the file damaged.
    QVariant fileValue(const QString &key, const QString &group, const QVariant &defaultValue) const;
    // The file to read from; null when it is damaged or unreadable.
    std::unique_ptr<QSettings> openForReading() const;
    // The file to write to; null when it is damaged and could not be backed up first.
    std::unique_ptr<QSettings> openForWriting() const;
    void writeValue(const QString &group, const QString &key, const QVariant &value) const;
    QString registryAppName() const;
    QString keychainProxyPasswordKey() const;

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

} // namespace TWC
