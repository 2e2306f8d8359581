#include "usermodel.h"

#include "account.h"
#include "accountmanager.h"
#include "activitylistmodel.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "systray.h"
#include "unifiedsearchresultslistmodel.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcUserModel, "quillmere.gui.usermodel", QtInfoMsg)

User::User(AccountStatePtr account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
{
    connect(_account.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(_account.data(), &AccountState::desktopNotificationsAllowedChanged, this,
        &User::desktopNotificationsAllowedChanged);
    connect(_account.data(), &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(
        _account.data(), &AccountState::stateChanged, this,
        [this] {
            if (_account->connectionStatus() == ConnectionValidator::Connected)
                slotRefreshUserStatus();
        },
        Qt::DirectConnection);
    const AccountPtr acc = _account->account();
    connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(acc.data(), &Account::prettyNameChanged, this, &User::nameChanged);
    connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    if (auto *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    // Looked up at the click: the tray host makes the first users while it is being made itself.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] { Systray::instance()->openSettings(); });
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
}

QString User::name() const
{
    return _account->account()->prettyName();
}

QString User::server(bool shortened) const
{
    QString server = _account->account()->url().toString();
    if (shortened) {
        server.remove(QLatin1String("https://"));
        server.remove(QLatin1String("http://"));
    }
    return server;
}

QColor User::headerColor() const
{
    return _account->account()->headerColor();
}

QColor User::headerTextColor() const
{
    return _account->account()->headerTextColor();
}

QColor User::accentColor() const
{
    return _account->account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return _account->account()->capabilities().userStatus();
}

UserStatus User::userStatus() const
{
    const auto connector = _account->account()->userStatusConnector();
    return connector ? connector->userStatus() : UserStatus();
}

UserStatus::OnlineStatus User::status() const
{
    return userStatus().state();
}

QUrl User::statusIcon() const
{
    return userStatus().stateIcon();
}

QString User::statusEmoji() const
{
    return userStatus().icon();
}

QString User::statusMessage() const
{
    return userStatus().message();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _account->isDesktopNotificationsAllowed();
}

Folder *User::getFolder() const
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan)
        return nullptr;
    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() == _account.data())
            return folder;
    }
    return nullptr;
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/parlo-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    return tr("Open Quillmere Parlo in browser");
}

QString User::avatarUrl() const
{
    if (_account->account()->avatar().isNull())
        return {};
    return QStringLiteral("image://avatars/") + _account->account()->id();
}

void User::slotRefreshUserStatus()
{
    if (!isConnected())
        return;
    if (const auto connector = _account->account()->userStatusConnector())
        connector->fetchUserStatus();
}

void User::slotRebuildNavigationAppList()
{
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

bool User::isConnected() const
{
    return _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

void User::setGroupFoldersForTest(const QVariantList &entries)
{
    _groupFolderEntries = entries;
    emit groupFoldersChanged();
}

void User::openLocalFolder()
{
    if (Folder *folder = getFolder())
        Utility::openLocalPath(folder->path());
}

void User::forceSyncNow() const
{
    auto *folderMan = FolderMan::instance();
    if (Folder *folder = getFolder(); folderMan && folder)
        folderMan->forceSyncForFolder(folder);
}

void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
    const QString &replyTo)
{
    qCInfo(lcUserModel) << "A chat reply for activity" << activityIndex << "in conversation" << conversationToken
                        << "of" << message.size() << "characters, in reply to" << replyTo << "(not sent yet)";
}

UserModel *UserModel::instance()
{
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    auto *manager = AccountManager::instance();
    if (!manager->accounts().isEmpty())
        addMissingUsers();
    connect(manager, &AccountManager::accountAdded, this, &UserModel::addMissingUsers);
    connect(manager, &AccountManager::accountRemoved, this, &UserModel::removeUserFor);
}

UserModel::~UserModel()
{
    qDeleteAll(_users);
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server();
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    case IdRole:
        return index.row();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        { NameRole, "name" },
        { ServerRole, "server" },
        { ServerHasUserStatusRole, "serverHasUserStatus" },
        { StatusRole, "status" },
        { StatusIconRole, "statusIcon" },
        { StatusEmojiRole, "statusEmoji" },
        { StatusMessageRole, "statusMessage" },
        { DesktopNotificationsAllowedRole, "desktopNotificationsAllowed" },
        { AvatarRole, "avatar" },
        { IsCurrentUserRole, "isCurrentUser" },
        { IsConnectedRole, "isConnected" },
        { IdRole, "id" },
    };
}

void UserModel::addMissingUsers()
{
    for (const AccountStatePtr &account : AccountManager::instance()->accounts())
        addUser(account, false);
    if (_firstBuild && !_users.isEmpty()) {
        _users.first()->setCurrentUser(true);
        _firstBuild = false;
    }
}

void UserModel::addUser(AccountStatePtr user, bool isCurrent)
{
    if (!user || findUserForAccount(user.data()))
        return;
    const int row = int(_users.size());
    beginInsertRows({}, row, row);
    auto *added = new User(std::move(user), isCurrent);
    // The row is looked up when the signal comes: removing an earlier user moves it.
    const auto rowChanged = [this, added](QList<int> roles) {
        return [this, added, roles] {
            const int at = int(_users.indexOf(added));
            if (at >= 0)
                emit dataChanged(index(at), index(at), roles);
        };
    };
    connect(added, &User::avatarChanged, this, rowChanged({ AvatarRole }));
    connect(added, &User::statusChanged, this,
        rowChanged({ StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole }));
    connect(added, &User::desktopNotificationsAllowedChanged, this, rowChanged({ DesktopNotificationsAllowedRole }));
    connect(added, &User::accountStateChanged, this, rowChanged({ IsConnectedRole }));
    _users.append(added);
    endInsertRows();
    if (isCurrent || _currentUserId < 0)
        setCurrentUserId(row);
}

void UserModel::removeUserFor(AccountState *account)
{
    const int row = findUserIdForAccount(account);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    User *user = _users.takeAt(row);
    endRemoveRows();
    user->deleteLater();
    if (_currentUserId == row) {
        _currentUserId = -1;
        if (_users.isEmpty())
            emit currentUserChanged();
        else
            setCurrentUserId(0);
    } else if (_currentUserId > row) {
        --_currentUserId;
    }
}

User *UserModel::currentUser() const
{
    return _currentUserId >= 0 && _currentUserId < _users.size() ? _users.at(_currentUserId) : nullptr;
}

ActivityListModel *UserModel::currentActivityModel() const
{
    User *user = currentUser();
    return user ? user->getActivityModel() : nullptr;
}

User *UserModel::findUserForAccount(AccountState *account) const
{
    const int row = findUserIdForAccount(account);
    return row < 0 ? nullptr : _users.at(row);
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState().data() == account)
            return row;
    }
    return -1;
}

QString UserModel::currentUserServer() const
{
    User *user = currentUser();
    return user ? user->server() : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return id >= 0 && id < _users.size() && _users.at(id)->isConnected();
}

void UserModel::fetchCurrentActivityModel()
{
    qCDebug(lcUserModel) << "Refreshing the current user's activities";
}

void UserModel::openCurrentAccountLocalFolder()
{
    if (User *user = currentUser())
        user->openLocalFolder();
}

void UserModel::openCurrentAccountServer()
{
    User *user = currentUser();
    if (!user)
        return;
    QUrl url = user->accountState()->account()->url();
    if (url.scheme().isEmpty())
        url.setScheme(QStringLiteral("https"));
    Utility::openBrowser(url);
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    qCInfo(lcUserModel) << "Group folders come with the folder menu; asked for" << fullRemotePath;
}

void UserModel::openCurrentAccountFeaturedApp()
{
    qCInfo(lcUserModel) << "The featured app comes with the tray users";
}

void UserModel::setCurrentUserId(int id)
{
    if (id < -1 || id >= _users.size() || id == _currentUserId)
        return;
    for (User *user : std::as_const(_users))
        user->setCurrentUser(false);
    _currentUserId = id;
    if (User *user = currentUser())
        user->setCurrentUser(true);
    emit currentUserChanged();
}

void UserModel::login(int id)
{
    if (id >= 0 && id < _users.size())
        _users.at(id)->accountState()->signIn();
}

void UserModel::logout(int id)
{
    if (id >= 0 && id < _users.size())
        _users.at(id)->accountState()->signOutByUi();
}

void UserModel::removeAccount(int id)
{
    qCInfo(lcUserModel) << "Removing an account comes with the account menu; asked for row" << id;
}

UserAppsModel *UserAppsModel::instance()
{
    static auto *model = new UserAppsModel;
    return model;
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AccountApp *app = _apps.at(index.row());
    if (!app)
        return {};
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return { { NameRole, "appName" }, { UrlRole, "appUrl" }, { IconUrlRole, "appIconUrl" } };
}

void UserAppsModel::buildAppList()
{
    beginResetModel();
    _apps.clear();
    if (User *user = UserModel::instance()->currentUser()) {
        for (AccountApp *app : user->accountState()->appList())
            _apps.append(app);
    }
    endResetModel();
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace TWC
