// The tray user as an object: construction and the properties the tray window reads.
#include "tray/user.h"

#include "account.h"
#include "avatarjob.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "progressdispatcher.h"
#include "pushnotifications.h"
#include "systray.h"
#include "tray/activitylistmodel.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/usermodel.h"

namespace TWC {

// Connects one account's signals to the tray user's slots and property notifications, and answers
// the tray window's property reads by asking the account each time instead of keeping copies. The
// constructor does the connecting, so the account must be set from the start; retire() cuts the
// user off from the account, the dispatcher and the folder manager and then has it deleted later.
// Status reads go through userStatus() and folder reads through syncFolder(), which give a default
// status or null when there is nothing to ask.
User::User(AccountStatePtr account, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(_account.data(), this))
    , _unifiedSearchResultsModel(new UnifiedSearchResultsListModel(_account.data(), this))
{
    auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this, &User::slotItemCompleted);
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    // Connected but not started: setNotificationRefreshInterval() starts the refresh timer, and
    // slotCheckExpiredActivities() stops the expiry timer once no error entries are left.
    connect(&_notificationRefreshTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiryCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    AccountState *state = _account.data();
    // In the emitting call; with the user as context, so that it ends with the user.
    connect(
        state, &AccountState::stateChanged, this,
        [this] {
            // Other states pass without a refresh. This runs before accountStateChanged below is
            // emitted, as slots are called in the order they were connected.
            if (_account->connectionStatus() == ConnectionValidator::Connected)
                slotRefreshImmediately();
        },
        Qt::DirectConnection);
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);

    Account *acc = _account->account().data();
    connect(acc, &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc, &Account::prettyNameChanged, this, &User::nameChanged);
    if (auto *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    connect(acc, &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc, &Account::userStatusChanged, this, &User::statusChanged);
    // The colours have no change signal of their own here; new capabilities stand for a possible
    // change of all three.
    connect(acc, &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(acc, &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // Looked up at the click: the tray host makes the first users while it is being made itself.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] { emit Systray::instance()->openSettings(); });

    // The signal serves as the way in: whoever emits it starts slotSendReplyMessage().
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);

    connect(acc, &Account::userCertificateNeedsMigrationChanged, this, &User::showCertificateMigrationNotification);
}

User::~User() = default;

void User::retire()
{
    // Timers first, so that no refresh starts between here and the deletion.
    _notificationRefreshTimer.stop();
    _expiryCheckTimer.stop();
    ProgressDispatcher::instance()->disconnect(this);
    // Ends every connection from this sender to the user, the lambda on stateChanged included,
    // because the user is its context.
    _account->disconnect(this);
    _account->account()->disconnect(this);
    if (auto *push = _account->account()->pushNotifications())
        push->disconnect(this);
    if (auto *folderMan = FolderMan::instance())
        folderMan->disconnect(this);
    // Without arguments this ends what listens to the user's own signals, the reply connection to
    // itself included.
    disconnect();
    // Deleted from the event loop, so a slot of this user that is still running can return.
    deleteLater();
}

QString User::name() const
{
    return _account->account()->prettyName();
}

QString User::server(bool shortened) const
{
    QString server = _account->account()->url().toString();
    // The scheme goes; a port or path stays, so two servers on one host remain distinct.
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

Folder *User::syncFolder() const
{
    auto *folderMan = FolderMan::instance();
    if (!folderMan)
        return nullptr;
    // The first folder of this account in the map's order wins; further ones are not looked at.
    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() == _account.data())
            return folder;
    }
    return nullptr;
}

bool User::isAssistantEnabled() const
{
    return _account->account()->capabilities().qmAssistantEnabled();
}

AccountApp *User::parloApp() const
{
    // Looked up under the id "vossel"; null counts as not enabled in isFeaturedAppEnabled().
    return _account->findApp(QStringLiteral("vossel"));
}

bool User::isFeaturedAppEnabled() const
{
    return isAssistantEnabled() || parloApp();
}

QString User::featuredAppIcon() const
{
    // The assistant comes first when both are there. With neither, this still names the Parlo
    // image, so isFeaturedAppEnabled() has to be asked first.
    return isAssistantEnabled() ? QStringLiteral("image://svgimage-custom-color/qm-assistant-app.svg")
                                : QStringLiteral("image://svgimage-custom-color/parlo-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    return isAssistantEnabled() ? tr("Open Quillmere Assistant in browser") : tr("Open Quillmere Parlo in browser");
}

QString User::avatarUrl() const
{
    if (AvatarJob::makeCircularAvatar(_account->account()->avatar()).isNull())
        return {};
    // The URL holds the account's id, not the picture, so it stays the same when the picture
    // changes.
    return QStringLiteral("image://avatars/") + _account->account()->id();
}

bool User::isConnected() const
{
    return _account->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _account->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

void User::openLocalFolder()
{
    if (Folder *folder = syncFolder())
        Utility::openLocalPath(folder->path());
}

void User::forceSyncNow() const
{
    auto *folderMan = FolderMan::instance();
    if (Folder *folder = syncFolder(); folderMan && folder)
        folderMan->forceSyncForFolder(folder);
}

void User::slotRebuildNavigationAppList()
{
    // parloApp() reads the account's list of apps, so the featured-app properties are announced as
    // changed before the shared menu model is rebuilt.
    emit featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

} // namespace TWC
