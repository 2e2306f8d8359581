// The tray user's notification side: refresh by poll or push, the notifications fetch, what
// reaches the desktop, incoming calls, notification actions, chat replies and expired errors.
#include "tray/user.h"

#include "account.h"
#include "accountmanager.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "folders/folder.h"
#include "logger.h"
#include "pushnotifications.h"
#include "systray.h"
#include "tray/activitylistmodel.h"
#include "tray/notificationconfirmjob.h"
#include "tray/parloreply.h"
#include "abstractnetworkjob.h"
#include "tray/servernotificationhandler.h"

#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace TWC {

// Decides when an account's notifications and activities are fetched and which of them reach the
// desktop. setNotificationRefreshInterval() starts polling unless push is usable; ticks, pushes
// and immediate refreshes meet in slotRefreshNotifications(), whose handler sends back a list for
// display, a list of calls and an end signal. What was shown is kept in one set of ids with one
// clock, which the display methods check and add to. Actions on a notification and chat replies
// run as requests of their own; while actions are pending no notification fetch starts.
Q_LOGGING_CATEGORY(lcUser, "quillmere.gui.user", QtInfoMsg)

namespace {
    // Property names under which a request's job carries its entry and row;
    // slotNotificationRequestFinished() gets the entry back from its sender.
    const char activityProperty[] = "activity";
    const char activityRowProperty[] = "activityRow";

    qint64 nowMsSinceEpoch()
    {
        return ConnectionClock::instance()->currentDateTimeUtc().toMSecsSinceEpoch();
    }

    // Credentials go along with the account's requests; a link that is not a web address on some
    // host would only end in an error, or in no request at all.
    bool isUsableActionLink(const QUrl &url)
    {
        return url.isValid() && !url.host().isEmpty()
            && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    }
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // The check is not just a look: it connects to a ready push client, or waits for one while the
    // timer polls.
    if (pushNotificationsUsable())
        return;
    qCDebug(lcUser) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationRefreshTimer.start(interval);
}

bool User::pushNotificationsUsable()
{
    Account *account = _account->account().data();
    PushNotifications *push = account->pushNotifications();
    const PushNotificationTypes types = account->capabilities().availablePushNotifications();
    // Both types are needed. With push for notifications alone, polling stays responsible for
    // both.
    if (types.testFlag(PushNotificationType::Activities) && types.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // slotRefresh() comes here at each tick, so without a unique connection the ready signal would
    // call its slot once per tick passed.
    connect(account, &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications()
{
    Account *account = _account->account().data();
    connect(account, &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    if (PushNotifications *push = account->pushNotifications()) {
        // UniqueConnection works because these are member functions; it does not recognise
        // lambdas.
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification, Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
    }
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcUser) << "Push notifications are ready";
    if (_notificationRefreshTimer.isActive())
        _notificationRefreshTimer.stop();
    connectPushNotifications();
}

void User::slotDisconnectPushNotifications()
{
    Account *account = _account->account().data();
    disconnect(account, &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    if (PushNotifications *push = account->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
    }
    // Asks again whether push is usable, which also leaves the user waiting for the ready signal,
    // so push can take over from the timer later.
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *account)
{
    // The signal names an account, so one meant for another is dropped. Whether the tray is open
    // does not matter here: notifications go to the desktop too.
    if (account && account->id() == _account->account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (account && account->id() == _account->account()->id() && _account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefresh()
{
    // Before the spacing check, so the user status is fetched even at ticks that stop below.
    slotRefreshUserStatus();

    if (pushNotificationsUsable()) {
        if (_account->isConnected() && Systray::instance()->isOpen())
            _activityModel->slotRefreshActivity();
        // Forgets the last poll, so that the first tick after push is lost is not held back by it.
        _lastRefresh[_account.data()].invalidate();
        return;
    }

    ConnectionStopwatch &last = _lastRefresh[_account.data()];
    // Strictly less: 14999 ms after the last poll is too early, 15000 ms is not.
    if (last.isValid() && last.elapsed() < minRefreshSpacingMs) {
        qCDebug(lcUser) << "Do not check as last check is only secs ago: " << last.elapsed() / 1000;
        return;
    }
    if (_account->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        // Started only when a refresh was made, so a tick while offline does not delay the next
        // one.
        last.start();
    }
}

void User::slotRefreshActivities()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (_account->isConnected() && Systray::instance()->isOpen())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshImmediately()
{
    if (_account)
        slotRefreshActivities();
    // Unlike the activities above, this does not depend on the tray window being open.
    slotRefreshNotifications();
}

void User::slotRefreshUserStatus()
{
    if (!_account || !_account->isConnected())
        return;
    if (const auto connector = _account->account()->userStatusConnector())
        connector->fetchUserStatus();
}

void User::slotRefreshNotifications()
{
    // A list fetched while an action is under way could still hold the entry that the action is
    // about to remove.
    if (_pendingNotificationRequests != 0) {
        qCWarning(lcUser) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCDebug(lcUser) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_account.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // When no fetch could start this stays false, and the next call tries again.
    _notificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

void User::checkNotifiedNotifications()
{
    // A stopwatch never started counts as expired; the set is empty then anyway.
    if (!_notifiedIdsAge.isValid() || _notifiedIdsAge.elapsed() > notifiedIdsMemoryMs)
        _notifiedIds.clear();
}

bool User::canShowNotification(qint64 id)
{
    if (!ConfigFile().optionalServerNotifications() || !_account->isDesktopNotificationsAllowed())
        return false;
    // Old ids go before the lookup, or one past its hour would still block.
    checkNotifiedNotifications();
    return !_notifiedIds.contains(id);
}

void User::rememberNotified(qint64 id)
{
    _notifiedIds.insert(id);
    _notifiedIdsAge.start();
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // Done first and with the whole list, so outdated entries leave even when nothing new is to be
    // shown.
    _activityModel->removeOutdatedNotifications(list);
    // Ids kept beyond the hour go first: such a notification shows again.
    checkNotifiedNotifications();

    // Rows of the entries to show; the list itself goes on when all of them are (no copies).
    QList<qsizetype> selected;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Activity &activity = list.at(i);
        // Despite its name the flag also decides about ordinary desktop notifications: without it
        // an entry goes no further here.
        if (!activity._mayRaiseCallDialog) {
            qCDebug(lcUser) << "No notification should be sent for activity with id=" << activity._id
                            << " objectType=" << activity._objectType;
            continue;
        }
        if (_notifiedIds.contains(activity._id)) {
            qCInfo(lcUser) << "Ignoring already notified activity with id=" << activity._id
                           << " objectType=" << activity._objectType;
            continue;
        }
        selected.append(i);
    }
    ActivityList toShow;
    if (selected.size() == list.size()) {
        toShow = list;
    } else {
        for (const qsizetype i : std::as_const(selected))
            toShow.append(list.at(i));
    }

    // One new entry is shown with its own text, several as a single summary: of five listed with
    // two already notified, the summary counts three.
    if (toShow.size() == 1) {
        const Activity &only = toShow.constFirst();
        if (only._objectType == QLatin1String("chat"))
            showDesktopParloNotification(only);
        else
            showDesktopNotification(only);
    } else if (toShow.size() > 1) {
        showDesktopNotification(toShow);
    }
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId))
        return;
    rememberNotified(notificationId);
    Logger::instance()->postGuiLog(title, message);
}

void User::showDesktopNotification(const Activity &activity)
{
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity._accountName;
    // Before the desktop check, so an entry with actions reaches the list even when no desktop
    // notification is allowed.
    if (!activity._actionLinks.isEmpty())
        _activityModel->addNotificationToActivityList(activity);
    showDesktopNotification(activity._subject, message, activity._id);
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = tr("%n notification(s)", nullptr, int(activityList.size()));
    // The gate is the batch itself: a title of the same count would silence every later batch of that size.
    QList<qint64> ids;
    for (const Activity &activity : activityList)
        ids.append(activity._id);
    // Sorted so that the batch is known in any order: 7, 3 and 3, 7 both give the key "3,7,".
    std::sort(ids.begin(), ids.end());
    QString key;
    for (const qint64 id : std::as_const(ids))
        key += QString::number(id) + QLatin1Char(',');
    // The seed is fixed, so the same key gives the same number each time. Cut to 32 bits and
    // negated it is zero or negative, which keeps it apart from positive ids.
    const qint64 gate = -qint64(quint32(qHash(key, 0)));
    if (!canShowNotification(gate))
        return;
    // Remembered for the hour as a single one is: with the memory's clock not started the batch's
    // ids would be forgotten at the next fetch, and the batch shown again.
    rememberNotified(gate);

    // The list comes from one account's fetch, so the first entry's name stands for all.
    const QString message = AccountManager::instance()->accounts().size() < 2 ? QString() : activityList.constFirst()._accountName;
    Logger::instance()->postGuiLog(title, message);
    // Each id is kept too: after 3 and 7, a list of 3, 7 and 9 shows 9 alone.
    for (const Activity &activity : activityList)
        _notifiedIds.insert(activity._id);
    _activityModel->addNotificationsToActivityList(activityList);
}

void User::showDesktopParloNotification(const Activity &activity)
{
    if (!canShowNotification(activity._id) || !ConfigFile().showChatNotifications())
        return;
    // Without a message id the plain notification is used. This must come before the id is
    // remembered, since showDesktopNotification() checks the id again and would refuse it.
    if (activity.parloNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity._subject, activity._messageText, activity._id);
        return;
    }
    // Remembered here because this path goes round showDesktopNotification(), which does so
    // otherwise.
    _notifiedIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showParloMessage(activity._subject, activity._messageText,
        activity.parloNotificationData.conversationToken, activity.parloNotificationData.messageId, _account);
    _notifiedIdsAge.start();
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const ConfigFile config;
    const auto connector = _account->account()->userStatusConnector();
    if ((connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        || !config.optionalServerNotifications() || !config.showCallNotifications()
        || !_account->isDesktopNotificationsAllowed())
        return;
    Systray *systray = Systray::instance();
    if (!systray) {
        qCWarning(lcUser) << "No systray instance available, can not notify about new calls";
        return;
    }
    for (const Activity &call : list) {
        if (call._mayRaiseCallDialog)
            systray->createCallDialog(call, _account);
        else
            qCDebug(lcUser) << "No notification should be sent for activity with id=" << call._id
                            << " objectType=" << call._objectType;
    }
}

void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!folder || folder->accountState() != _account.data() || _notifiedIds.contains(activity._id))
        return;
    _notifiedIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
}

void User::showCertificateMigrationNotification()
{
    Activity notice;
    notice._type = Activity::OpenSettingsNotificationType;
    notice._subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice._messageText = tr("Trigger the migration");
    notice._timestamp = QDateTime::currentDateTime();
    notice._accountName = _account->account()->displayName();
    // A fixed id lets a second notice count as already shown while the first is remembered.
    notice._id = certificateMigrationNotificationId;
    notice._mayRaiseCallDialog = true;

    // Removed first in any case: a repeat replaces the notice, and after the migration it simply
    // goes.
    _activityModel->removeActivityFromActivityList(notice);
    if (_account->account()->e2e() && _account->account()->e2e()->userCertificateNeedsMigration()) {
        // Added here because showDesktopNotification() lists only entries with action links, and
        // this one has none.
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    const QUrl url(link);
    // A link's query may carry a token: it stays out of the log.
    qCInfo(lcUser) << "Server Notification Request " << verb << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                   << "on account" << accountName;

    static const QByteArrayList verbs { "GET", "PUT", "POST", "DELETE" };
    if (!verbs.contains(verb)) {
        qCWarning(lcUser) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The account is found by name and need not be this user's.
    const AccountStatePtr state = AccountManager::instance()->account(accountName);
    if (!state)
        return;
    if (!isUsableActionLink(url)) {
        // Nothing would answer this request: it ends here, and the counter stays free for fetches.
        qCWarning(lcUser) << "Attempt to trigger invalid URL: " << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        qCWarning(lcUser) << "Notification Request to Server failed, leave notification visible.";
        return;
    }

    // The entry itself goes with the job: rows that leave meanwhile move the one it had.
    const ActivityList rows = _activityModel->activityList();
    auto *job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(url, verb);
    job->setProperty(activityRowProperty, row);
    // A row out of range still sends the request, but without an entry, so success then removes
    // nothing.
    if (row >= 0 && row < rows.size())
        job->setProperty(activityProperty, QVariant::fromValue(rows.at(row)));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    // Counted only here, past each early return, since only a started job counts down again.
    ++_pendingNotificationRequests;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    // Guards the counter: a call that no job stands behind must not lower it.
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    slotEndNotificationRequest(replyCode);
    qCInfo(lcUser) << "Server Notification reply code" << replyCode << reply;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    if (!qobject_cast<NotificationConfirmJob *>(sender()))
        return;
    // No reply, or a reply without an HTTP status, gives 0, which counts as failed.
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcUser) << "Server notify job failed with code " << code;
}

void User::slotEndNotificationRequest(int replyCode)
{
    --_pendingNotificationRequests;
    // A direct call, so sender() in there is still the job.
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    // Codes outside this set, 404 for one, leave the entry where it is.
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcUser) << "Notification Request to Server succeeded, rebuilding list.";
        const QVariant activity = sender() ? sender()->property(activityProperty) : QVariant();
        if (activity.canConvert<Activity>())
            _activityModel->removeActivityFromActivityList(activity.value<Activity>());
    } else {
        qCWarning(lcUser) << "Notification Request to Server failed, leave notification visible.";
    }
}

void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
    const QString &replyTo)
{
    // The row is known by its notification while the reply is on its way: rows come and go
    // meanwhile, and an index taken now may then name another row, or none.
    const ActivityList rows = _activityModel->activityList();
    if (activityIndex < 0 || activityIndex >= rows.size()) {
        qCWarning(lcUser) << "No row" << activityIndex << "to reply from";
        return;
    }
    const qint64 notificationId = rows.at(activityIndex)._id;
    // A child of the user, so it cannot outlive it; normally it goes earlier, through one of the
    // deleteLater() calls below.
    auto *reply = new ParloReply(_account.data(), this);
    connect(reply, &ParloReply::replyMessageSent, this, [this, notificationId, reply](const QString &sent) {
        _activityModel->setReplyMessageSentToNotification(notificationId, sent);
        reply->deleteLater();
    });
    // Before the search below, which finds the request only once sending has made it a child of
    // the reply.
    reply->sendReplyMessage(conversationToken, message, replyTo);
    // Its request ends the reply, answered or failed: the job deletes itself when it is done.
    if (auto *job = reply->findChild<AbstractNetworkJob *>())
        connect(job, &QObject::destroyed, reply, &QObject::deleteLater);
    else
        reply->deleteLater();
}

void User::slotCheckExpiredActivities()
{
    const qint64 now = nowMsSinceEpoch();
    // A copy, so entries can be removed from the model during the loop.
    const ActivityList errors = _activityModel->errorEntries();
    for (const Activity &activity : errors) {
        // Zero means no expiry. An entry that expires at exactly this millisecond goes now.
        if (activity._expiresAtMs > 0 && activity._expiresAtMs <= now)
            _activityModel->removeActivityFromActivityList(activity);
    }
    // Asked anew, as the copy above still holds the removed entries. Entries without an expiry
    // keep the timer running.
    if (_activityModel->errorEntries().isEmpty())
        _expiryCheckTimer.stop();
}

} // namespace TWC
