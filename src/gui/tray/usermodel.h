/*
 * Declares the two list models behind the tray window, one of users and one of the current user's
 * apps. Each has a single shared instance, and the app model asks the user model for its current
 * user. Views read both through named roles, while QML also uses the current-user properties, the
 * invokable methods and the slots of the user model. Rows of the user model change through addUser
 * and the private removal methods.
 */
#pragma once

#include "accountstate.h"
#include "tray/user.h"
#include "userstatusconnector.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace TWC {

class ActivityListModel;

// The tray's users, one per account, and which one the window shows.
class UserModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(TWC::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
public:
    // Starts above Qt::UserRole to keep clear of Qt's own roles. A new role also needs a case in
    // data() and a name in roleNames().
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
    // The list is a copy but the pointers are the model's own, so a user may be retired while a
    // caller still holds it.
    QList<User *> users() const { return _users; }
    int currentUserId() const { return _currentUserId; }
    ActivityListModel *currentActivityModel() const;
    User *findUserForAccount(AccountState *account) const;
    int findUserIdForAccount(AccountState *account) const;

    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    Q_INVOKABLE std::shared_ptr<TWC::UserStatusConnector> userStatusConnector(int id) const;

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
    // Private, so that instance() is the way to get the model.
    UserModel();
    // Drops the row of an account that went by any path; the user object goes later.
    void removeUserFor(AccountState *account);
    // Expects a valid row and does not check it.
    void removeRow(int row);

    // Plain pointers owned by the model: deleted in its destructor, or handed to retire() when
    // their row goes.
    QList<User *> _users;
    // A row number, or -1 for no user; it must be adjusted whenever an earlier row is removed.
    int _currentUserId = -1;
    // True until addMissingUsers has first found a user.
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

    // Does not own the apps; an entry turns null when its app is destroyed.
    QList<QPointer<AccountApp>> _apps;
};

} // namespace TWC
