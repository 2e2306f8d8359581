#pragma once

#include "accountstate.h"
#include "userstatusconnector.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

namespace TWC {

class ActivityListModel;
class Folder;
class UnifiedSearchResultsListModel;

// The tray's view of one account: its header look, its connection, its activities and search.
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
    User(AccountStatePtr account, bool isCurrent = false, QObject *parent = nullptr);

    AccountStatePtr accountState() const { return _account; }
    ActivityListModel *getActivityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *unifiedSearchResultsListModel() const { return _unifiedSearchResultsModel; }
    bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }

    QString name() const;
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
    Folder *getFolder() const;
    bool hasLocalFolder() const { return getFolder() != nullptr; }
    bool isFeaturedAppEnabled() const { return false; }
    QString featuredAppIcon() const;
    QString featuredAppAccessibleName() const;
    QString avatarUrl() const;
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    QVariantList groupFolders() const { return _groupFolderEntries; }
    // Entries (maps of name, parentPath, fullPath, isGroupFolder) until the server's list is fetched.
    void setGroupFoldersForTest(const QVariantList &entries);

    void openLocalFolder();

public slots:
    void slotRefreshUserStatus();
    void slotRebuildNavigationAppList();
    void forceSyncNow() const;
    // Replies go to the chat with the notifications' part of this class; until then it only logs.
    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);

signals:
    void nameChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void groupFoldersChanged();
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);

private:
    UserStatus userStatus() const;

    AccountStatePtr _account;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    UnifiedSearchResultsListModel *_unifiedSearchResultsModel;
    QVariantList _groupFolderEntries;
};

// The tray's users, one per account, and which one the window shows.
class UserModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(TWC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
    };

    static UserModel *instance();
    ~UserModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addUser(AccountStatePtr user, bool isCurrent = false);
    User *currentUser() const;
    int currentUserId() const { return _currentUserId; }
    ActivityListModel *currentActivityModel() const;
    User *findUserForAccount(AccountState *account) const;
    int findUserIdForAccount(AccountState *account) const;

    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;

public slots:
    void addMissingUsers();
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountFeaturedApp();
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id);

signals:
    void addAccount();
    void currentUserChanged();

private:
    UserModel();
    void removeUserFor(AccountState *account);

    QList<User *> _users;
    int _currentUserId = -1;
    bool _firstBuild = true;
};

// The navigation apps of the current account, for the apps menu.
class UserAppsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum UserAppsRoles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };

    static UserAppsModel *instance();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void buildAppList();

public slots:
    void openAppUrl(const QUrl &url);

private:
    using QAbstractListModel::QAbstractListModel;

    QList<QPointer<AccountApp>> _apps;
};

} // namespace TWC
