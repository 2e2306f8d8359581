/*
 * Keeps one User object per account as rows of a list model for the tray, with the row number of
 * the user on show, and a second list model of that user's apps. Rows follow the account registry:
 * accountAdded leads through addMissingUsers to addUser, accountRemoved through removeUserFor to
 * removeRow. setCurrentUserId keeps the stored number and the users' current flags in step and
 * announces changes. Methods that take an id expect a row number, so an id kept across a removal
 * may point at another user. The app list is a snapshot that buildAppList refills.
 */
#include "usermodel.h"

#include "account.h"
#include "accountmanager.h"
#include "activitylistmodel.h"
#include "askhook.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "systray.h"
#include "unifiedsearchresultslistmodel.h"
#include "utility.h"

#include <QLayout>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace TWC {

Q_LOGGING_CATEGORY(lcUserModel, "quillmere.gui.usermodel", QtInfoMsg)

UserModel *UserModel::instance()
{
    // Built on the first call and held by pointer, so no destructor runs for it during static
    // destruction at exit.
    static auto *model = new UserModel;
    return model;
}

UserModel::UserModel()
{
    auto *manager = AccountManager::instance();
    if (!manager->accounts().isEmpty())
        addMissingUsers();
    // A new account reruns the whole scan; addUser skips accounts that already have a row, so
    // repeated runs add nothing twice.
    connect(manager, &AccountManager::accountAdded, this, &UserModel::addMissingUsers);
    connect(manager, &AccountManager::accountRemoved, this, &UserModel::removeUserFor);
}

UserModel::~UserModel()
{
    // Covers the users still listed. Those that removeRow took out are no longer in the list and
    // went through retire() instead.
    qDeleteAll(_users);
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of its rows, has no children.
    return parent.isValid() ? 0 : int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, out-of-range and child indexes, which is what lets at() below go without
    // a check of its own.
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
        // The row doubles as the id that login, logout, removeAccount and setCurrentUserId take;
        // it shifts down by one when an earlier row goes.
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
    // Runs once, on the first scan that yields a user. While there are no accounts the flag stays
    // set, so the first account added later still gets this step.
    if (_firstBuild && !_users.isEmpty()) {
        _users.first()->setCurrentUser(true);
        _firstBuild = false;
    }
}

// Appends a row for the account unless it is null or already listed. The new user becomes current
// when asked for, or when there is no current user yet.
void UserModel::addUser(AccountStatePtr user, bool isCurrent)
{
    if (!user)
        return;
    for (const User *known : std::as_const(_users)) {
        // Compares the accounts, not the state objects, so a second state for the same account
        // adds no row.
        if (known->accountState()->account() == user->account())
            return;
    }
    const int row = int(_users.size());
    // Views must hear of the row before the list grows, and endInsertRows must follow the append;
    // the row number is the old size, since users are added at the end.
    beginInsertRows({}, row, row);
    auto *added = new User(std::move(user), isCurrent);
    // The row is looked up when the signal comes: removing an earlier user moves it.
    const auto rowChanged = [this, added](QList<int> roles) {
        // The inner lambda outlives this call, so it holds the user pointer and the roles by
        // value.
        return [this, added, roles] {
            const int at = int(_users.indexOf(added));
            // indexOf gives -1 once the user has left the list, and a late signal from it is then
            // dropped.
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
    // Has to follow the append, because setCurrentUserId ignores an id at or past the list's size.
    if (isCurrent || _currentUserId < 0)
        setCurrentUserId(int(_users.size()) - 1);
    endInsertRows();
    added->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
    // Sent for each added account, even when the current user stayed the same, so listeners cannot
    // take it as proof of a switch.
    emit currentUserChanged();
}

void UserModel::removeUserFor(AccountState *account)
{
    for (int row = 0; row < _users.size(); ++row) {
        // Matches on the state object itself, the pointer the registry's signal carries. The
        // search can stop at the first hit, as addUser keeps accounts unique.
        if (_users.at(row)->accountState().data() == account) {
            removeRow(row);
            return;
        }
    }
}

// Takes a row out and picks the user to show next. The id must be a valid row; both callers get it
// from a lookup in the list.
void UserModel::removeRow(int id)
{
    beginRemoveRows({}, id, id);
    User *user = _users.takeAt(id);
    endRemoveRows();
    // Comes after endRemoveRows, when views have been told that the row is gone.
    user->retire();

    const int remaining = int(_users.size());
    int current = _currentUserId;
    // With four users, three remain. If row 2 is current, removing row 0 makes it 1, and removing
    // row 2 keeps 2, now the following user. If the last row 3 is current and goes, the choice
    // falls back to 2. Removing a row behind the current one changes nothing.
    if (remaining > 1) {
        if (id < current)
            current = current - 1;
        else if (id == current)
            current = id < remaining ? id : id - 1;
        else
            return;
    } else {
        // One user left gives row 0, an empty list gives -1, the mark for no user.
        current = remaining - 1;
    }
    setCurrentUserId(current);
}

User *UserModel::currentUser() const
{
    // The bounds check also covers the moment in removeRow when the list has shrunk but the stored
    // number has not been adjusted yet.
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

// Looks up by account id, so a different state object for the same account still finds its row.
// Returns -1 for a null state, a state without an account, or no match.
int UserModel::findUserIdForAccount(AccountState *account) const
{
    if (!account || !account->account())
        return -1;
    const QString id = account->account()->id();
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState()->account()->id() == id)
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

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    // An unknown id yields an empty pointer, which the caller must test;
    // UserStatusSelectorModel::setUserIndex does.
    if (id < 0 || id >= _users.size())
        return {};
    return _users.at(id)->accountState()->account()->userStatusConnector();
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser())
        user->slotRefresh();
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
    QString server = user->server(false);
    // QUrl would read a bare host name as a relative path, so an address without a scheme gets
    // https in front.
    if (!server.startsWith(QLatin1String("http://")) && !server.startsWith(QLatin1String("https://")))
        server.prepend(QLatin1String("https://"));
    Utility::openBrowser(QUrl(server));
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser())
        user->openFolderLocallyOrInBrowser(fullRemotePath);
}

void UserModel::openCurrentAccountFeaturedApp()
{
    User *user = currentUser();
    if (!user)
        return;
    AccountApp *parlo = user->parloApp();
    // Past this check at least one of the two apps exists. The last branch can therefore use parlo
    // without a test: it runs only when the assistant is off.
    if (!user->isAssistantEnabled() && !parlo) {
        qCWarning(lcUserModel) << "There is no feature app enabled on" << user->server();
        return;
    }
    if (user->isAssistantEnabled())
        // Joined as paths: an account address that ends in "/" would otherwise give "//apps".
        Utility::openBrowser(Utility::concatUrlPath(user->accountState()->account()->url(), QStringLiteral("/apps/assistant/")));
    else
        Utility::openBrowser(parlo->url());
}

// Makes the row current. A negative id means no user and is stored as it is, while an id past the
// end is ignored and the old choice stays.
void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserId) {
            _currentUserId = id;
            emit currentUserChanged();
        }
        return;
    }
    if (id >= _users.size())
        return;
    bool flagSet = false;
    if (!_users.at(id)->isCurrentUser()) {
        // Clearing the flags first leaves exactly one user marked as current.
        for (User *user : std::as_const(_users))
            user->setCurrentUser(false);
        _users.at(id)->setCurrentUser(true);
        flagSet = true;
    }
    if (id != _currentUserId) {
        _currentUserId = id;
        emit currentUserChanged();
    } else if (flagSet) {
        // The number can stay the same while the user differs: with row 0 current, removing it
        // moves the next user into row 0. The flag that had to be set reveals the switch, and
        // listeners are still told.
        emit currentUserChanged();
    }
}

void UserModel::login(int id)
{
    if (id < 0 || id >= _users.size())
        return;
    // The reset comes before signIn, so the new attempt does not begin with the account's earlier
    // rejections.
    _users.at(id)->accountState()->account()->resetRejectedCertificates();
    _users.at(id)->accountState()->signIn();
}

void UserModel::logout(int id)
{
    if (id >= 0 && id < _users.size())
        _users.at(id)->accountState()->signOutByUi();
}

void UserModel::removeAccount(int id)
{
    if (id < 0 || id >= _users.size())
        return;
    User *user = _users.at(id);
    // The name is escaped because the text is shown as rich text; a name with a tag in it appears
    // literally.
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"),
        tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(user->name().toHtmlEscaped()),
        QMessageBox::NoButton);
    box.setTextFormat(Qt::RichText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *yes = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);
    // Ties the box to the size its contents ask for, so it cannot be resized by hand.
    box.layout()->setSizeConstraint(QLayout::SetFixedSize);
    AskHook::exec(box);
    // Whatever ends the dialog without this button, Cancel or no button at all, leaves the account
    // as it is.
    if (box.clickedButton() != yes)
        return;

    const AccountStatePtr state = user->accountState();
    state->signOutByUi();
    // The registry's accountRemoved drops the row; should it not come, the row goes here all the same.
    AccountManager::instance()->deleteAccount(state.data());
    AccountManager::instance()->save(true);
    // Looked up again by pointer, as the row may have moved or gone since `id` was passed in; -1
    // means the signal has already dropped it.
    const int row = int(_users.indexOf(user));
    if (row >= 0)
        removeRow(row);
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
    // The list holds QPointers, so an app that was destroyed since the last build reads as null.
    // Its row still counts in rowCount but gives empty values.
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
    // An empty list must skip this, since the last row would be -1 and beginRemoveRows needs a
    // real range.
    if (!_apps.isEmpty()) {
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    const AccountAppList apps = user->accountState()->appList();
    // Without the assistant the chat app is the header's featured app, not a row.
    const AccountApp *parlo = user->parloApp();
    const bool assistant = user->isAssistantEnabled();
    for (AccountApp *app : apps) {
        // With the assistant on, the chat app is listed like the others; the comparison goes by
        // app id.
        if (parlo && app->id() == parlo->id() && !assistant)
            continue;
        const int row = int(_apps.size());
        beginInsertRows({}, row, row);
        _apps.append(app);
        endInsertRows();
    }
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace TWC
