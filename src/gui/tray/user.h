/*
 * Declares the tray's object for one account and the folder records it lists. A poll timer, push
 * signals and the change to a connected state all lead to the refresh slots; these have the
 * activity model fetch activities and start a notification fetch, whose list is filtered against
 * the ids already notified before it reaches the desktop. Push becoming ready stops the timer, and
 * losing push leads back to it. A running fetch and unanswered notification requests hold back the
 * next fetch. An account that goes ends with retire().
 */
#pragma once

#include "accountstate.h"
#include "connectionclock.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"
#include "tray/activitydata.h"
#include "userstatusconnector.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QMimeDatabase>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <chrono>

// Declared outside the namespace: inside TWC this would name another class than Qt's.
class QNetworkReply;

namespace TWC {

class ActivityListModel;
class Folder;
class UnifiedSearchResultsListModel;

// One entry of the tray window's folder menu: the account's sync folder or a group folder of the server.
class TrayFolderInfo {
    // A gadget rather than a QObject, so that entries can be copied as values while QML still
    // reads their properties.
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString parentPath MEMBER parentPath)
    Q_PROPERTY(QString fullPath MEMBER fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)
public:
    enum FolderType {
        LocalFolder = 0,
        GroupFolder = 1,
    };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, FolderType type)
        : name(name)
        , parentPath(parentPath)
        , fullPath(fullPath)
        , folderType(type)
    {
    }

    bool isGroupFolder() const { return folderType == GroupFolder; }

    QString name;
    QString parentPath;
    QString fullPath;
    // An entry made without arguments is no group folder.
    FolderType folderType = LocalFolder;
};

// What a group-folders reply lists.
struct GroupFolderList {
    QList<TrayFolderInfo> folders; // by full path
    int unreadable = 0; // entries without a usable mount point
    QString error; // why the reply is no list of folders; empty when it is one
};

// The tray's view of one account: the header's properties, the account's activity list fed from
// server activities, server notifications and the sync runs of its folders, and its search.
class User : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(TWC::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(TWC::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ unifiedSearchResultsListModel CONSTANT)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
public:
    // The account must not be null: the constructor connects to it at once. It is taken by value
    // and moved into the member.
    User(AccountStatePtr account, bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    AccountStatePtr accountState() const { return _account; }
    // Both models are children of the user and go with it, so callers must not keep these pointers
    // beyond the user's life.
    ActivityListModel *getActivityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *unifiedSearchResultsListModel() const { return _unifiedSearchResultsModel; }
    bool isCurrentUser() const { return _isCurrentUser; }
    // Emits nothing; whoever depends on the current user has to be told elsewhere.
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }

    QString name() const;
    // The property reads this with the default, so the window gets the address without its scheme.
    QString server(bool shortened = true) const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    UserStatus::OnlineStatus status() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool isDesktopNotificationsAllowed() const;
    Folder *syncFolder() const;
    bool hasLocalFolder() const { return syncFolder() != nullptr; }
    bool isAssistantEnabled() const;
    AccountApp *parloApp() const;
    bool isFeaturedAppEnabled() const;
    QString featuredAppIcon() const;
    QString featuredAppAccessibleName() const;
    QString avatarUrl() const;
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    QVariantList groupFolders() const { return _groupFolderEntries; }

    // Whether a desktop notification of this id may be shown now; ids shown are kept for an hour.
    bool canShowNotification(qint64 id);
    // Push replaces polling once the account's push client is ready for activities and notifications.
    bool pushNotificationsUsable();
    // May be called again at any time: its connections are unique and do not pile up.
    void connectPushNotifications();
    void showCertificateMigrationNotification();

    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void openLocalFolder();
    // For an account that went: no more timers, no more signals in or out; deleted later.
    void retire();

    // Intervals and limits; tests shorten the timers and move the connection clock.
    static constexpr qint64 minRefreshSpacingMs = 15000;
    // One hour, 60 × 60 × 1000. It counts from the latest remembered id: with ids at minute 0 and
    // minute 50, both are kept until minute 110.
    static constexpr qint64 notifiedIdsMemoryMs = 3600000;
    // Ten minutes, 10 × 60 × 1000. The expiry check does not read this but the time stored in each
    // entry.
    static constexpr qint64 errorEntryLifetimeMs = 600000;
    // One minute. Unlike the limits around it this is a member that can be set for each user.
    std::chrono::milliseconds expiryCheckInterval { 60000 };
    // Group-folder replies beyond this are refused unread.
    static constexpr qint64 maxGroupFoldersReplyBytes = 4 * 1024 * 1024;
    // The group folders of a reply's body; an empty list, as some servers send it, is no error.
    static GroupFolderList groupFoldersFromReply(const QByteArray &body);
    // An id no server notification has: the end-to-end certificate migration notice.
    static constexpr qint64 certificateMigrationNotificationId = -0x7e2e0001;

    bool notificationRefreshTimerActive() const { return _notificationRefreshTimer.isActive(); }
    bool expiryCheckTimerActive() const { return _expiryCheckTimer.isActive(); }
    // Anything but zero here makes slotRefreshNotifications() return without a fetch.
    int pendingNotificationRequests() const { return _pendingNotificationRequests; }
    bool notificationFetchRunning() const { return _notificationFetchRunning; }

signals:
    void nameChanged();
    // Passed on from the folder manager's list change, so it can come without the value being
    // different.
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);
    void groupFoldersChanged();

public slots:
    // Types carry their namespace because moc stores signatures as written, and lookups by name
    // compare that text.
    void slotItemCompleted(const QString &folder, const TWC::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const TWC::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, TWC::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, TWC::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, TWC::ErrorCategory category);
    void slotAddNotification(const TWC::Folder *folder, const TWC::Activity &activity);
    void slotNotificationRequestFinished(int statusCode);
    // This slot and slotNotifyServerFinished() act only when a NotificationConfirmJob is the
    // sender; a direct call does nothing.
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const TWC::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const TWC::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivities();
    // Keeps the spacing between polls; slotRefreshImmediately() passes it by and leaves its clock
    // alone.
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    // Starts no timer while push is usable.
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRebuildNavigationAppList();
    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);
    void forceSyncNow() const;
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

private slots:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushNotification(TWC::Account *account);
    void slotReceivedPushActivity(TWC::Account *account);
    void slotCheckExpiredActivities();
    void slotGroupFoldersFetched(QNetworkReply *reply);
    void checkNotifiedNotifications();
    // The activity overload ends in this one, which checks and remembers the id. The list overload
    // does both itself, with an id made from the whole batch.
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const TWC::Activity &activity);
    void showDesktopNotification(const TWC::ActivityList &activityList);
    void showDesktopParloNotification(const TWC::Activity &activity);

private:
    UserStatus userStatus() const;
    // The folder of `alias` when it belongs to this account, else null.
    Folder *ownFolder(const QString &alias) const;
    void prependLocalFolderEntry();
    // Restarts the memory's clock as well, which prolongs the earlier ids too.
    void rememberNotified(qint64 id);
    static QString ownChangeMessage(const QString &fileAction, const QString &fileName);
    static qint64 errorId(const QString &subject, const QString &messageText);

    // Declared before the models, since members are initialised in this order and both models are
    // built from it.
    AccountStatePtr _account;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel;
    QVariantList _groupFolderEntries;
    QTimer _expiryCheckTimer;
    QTimer _notificationRefreshTimer;
    // An entry comes into being, not started, at the first look; slotRefresh() takes that as no
    // refresh yet.
    QHash<AccountState *, ConnectionStopwatch> _lastRefresh;
    // Belongs with _notifiedIds: one clock for the whole set, not one for each id.
    ConnectionStopwatch _notifiedIdsAge;
    QSet<qint64> _notifiedIds;
    QMimeDatabase _mimeDatabase;
    // Up by one for each started job, down by one when it answers or fails.
    int _pendingNotificationRequests = 0;
    // Holds what startFetchNotifications() returned, until the handler reports its end.
    bool _notificationFetchRunning = false;
};

} // namespace TWC

// Lets an entry be stored in a QVariant; the macro has to stand outside the namespace.
Q_DECLARE_METATYPE(TWC::TrayFolderInfo)
