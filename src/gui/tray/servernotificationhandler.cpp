/*
 * Fetches an account's notification list once and turns the JSON answer into activity entries with
 * tray actions. The request carries the ETag of the last list; the ETag slot stores the reply's
 * tag, and the list slot compares the two before it parses. That comparison needs the ETag signal
 * to arrive before the JSON one. An answered fetch ends in finish, while a start that is turned
 * down emits nothing. The parsing is static, so it depends on its arguments and not on handler
 * state.
 */
#include "tray/servernotificationhandler.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "connectionclock.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "tray/activitylistmodel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

namespace TWC {

Q_LOGGING_CATEGORY(lcServerNotification, "quillmere.gui.servernotification", QtInfoMsg)

namespace {
    const char accountStateProperty[] = "tw_account_state";

    // A whole number a double holds exactly, else 0: a cast of a double outside qint64 is undefined.
    qint64 notificationId(const QJsonValue &value)
    {
        // The range test is negated so that NaN, for which <= is false, is refused too. The bound
        // is 2^53, or 9007199254740992. 12.5 gives 0 because trunc makes it 12, and so does the
        // string "42", which is not a JSON number.
        const double number = value.toDouble();
        if (!value.isDouble() || !(std::fabs(number) <= double(qint64(1) << 53)) || std::trunc(number) != number)
            return 0;
        return qint64(number);
    }
}

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

bool ServerNotificationHandler::startFetchNotifications()
{
    // The account state is held by a QPointer and may have gone since construction, so it is
    // tested again here.
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        deleteLater();
        return false;
    }
    const Capabilities &capabilities = account->capabilities();
    // Capabilities that are not valid do not stop the fetch; only a valid set without
    // notifications does.
    if (capabilities.isValid() && !capabilities.notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationJob = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications"), this);
    connect(_notificationJob.data(), &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob.data(), &JsonApiJob::etagResponseHeaderReceived, this,
        &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationJob->setProperty(accountStateProperty, QVariant::fromValue(_accountState.data()));
    // Copied before the request starts, because the ETag slot overwrites the account state's
    // value; comparing with that value later would make each new list look old.
    _lastProcessedEtag = _accountState->notificationsEtagResponseHeader();
    _notificationJob->addRawHeader("If-None-Match", _lastProcessedEtag);
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a 200 replaces the stored tag, so after an error or a 304 the next fetch still sends
    // the old one.
    if (statusCode != 200 || !_accountState)
        return;
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    _replyEtag = value;
    _accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::finish()
{
    // This runs inside a signal of the job, which is a child of the handler, so deletion has to
    // wait for the event loop; a plain delete would destroy the job while it is still emitting.
    emit jobFinished();
    deleteLater();
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        if (statusCode == 304)
            qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        else
            qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        finish();
        return;
    }
    // Only a list known by its ETag is old news: a reply without one is read, as a server that
    // sends none would otherwise never show a notification.
    if (!_accountState || (!_replyEtag.isEmpty() && _replyEtag == _lastProcessedEtag)) {
        qCInfo(lcServerNotification) << "Notifications ETag header is the same as before, no new notifications.";
        finish();
        return;
    }

    const ServerNotifications list = notificationsFromJson(json, _accountState->account(), ConnectionClock::instance()->currentDateTimeUtc());
    // Both lists go out even when empty, and before jobFinished; a 304 or an error sends
    // jobFinished alone.
    emit newNotificationList(list.notifications);
    emit newIncomingCallsList(list.calls);
    finish();
}

ServerNotifications ServerNotificationHandler::notificationsFromJson(const QJsonDocument &json, const AccountPtr &account, const QDateTime &now)
{
    const QUrl accountUrl = account ? account->url() : QUrl();
    ServerNotifications result;
    ActivityList &notifications = result.notifications;
    ActivityList &calls = result.calls;
    // A missing or wrongly typed level reads as an empty object or array in Qt, so a malformed
    // answer gives two empty lists.
    const QJsonArray data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        Activity entry = Activity::fromJson(object, account);
        entry._type = Activity::NotificationType;
        entry._id = notificationId(object.value(QLatin1String("notification_id")));
        const QJsonObject richParameters = object.value(QLatin1String("subjectRichParameters")).toObject();
        for (auto it = richParameters.constBegin(); it != richParameters.constEnd(); ++it) {
            const QJsonObject value = it.value().toObject();
            Activity::RichSubjectParameter parameter;
            parameter.type = value.value(QLatin1String("type")).toString();
            parameter.id = value.value(QLatin1String("id")).toString();
            parameter.name = value.value(QLatin1String("name")).toString();
            entry.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        }
        const QJsonValue shouldNotify = object.value(QLatin1String("shouldNotify"));
        // Without the key the entry keeps the value it already has; a present value that is not a
        // boolean counts as true, so only an explicit false clears the flag.
        if (!shouldNotify.isUndefined())
            entry._mayRaiseCallDialog = !shouldNotify.isBool() || shouldNotify.toBool();
        const QString objectType = entry._objectType;
        if (objectType == QLatin1String("chat") || objectType == QLatin1String("call") || objectType == QLatin1String("room")) {
            // "abc/42" gives the token "abc" and, for a chat, the message id "42". The split
            // returns at least one part even for an empty string, so constFirst has an element to
            // read.
            const QStringList parts = object.value(QLatin1String("object_id")).toString().split(QLatin1Char('/'));
            ActivityLink reply;
            reply._label = tr("Reply");
            reply._verb = "REPLY";
            reply._primary = true;
            entry.parloNotificationData.conversationToken = parts.constFirst();
            if (objectType == QLatin1String("chat") && parts.size() >= 2) {
                entry.parloNotificationData.messageId = parts.constLast();
            } else {
                qCInfo(lcServerNotification) << "Replying directly to Parlo conversation" << parts.constFirst()
                                             << "will not be possible because the notification doesn't contain the message ID.";
            }
            const auto user = entry.subjectRichParameters.constFind(QStringLiteral("user"));
            if (user != entry.subjectRichParameters.cend() && user->canConvert<Activity::RichSubjectParameter>()) {
                if (objectType == QLatin1String("call"))
                    reply._primary = false;
                // The id is one path segment: "../x" or "a/b" must not reach another path of the server.
                const QString userId = user->value<Activity::RichSubjectParameter>().id;
                // Trailing slashes go so that the path joins with just one: a base ending in
                // "/cloud/" and the id "a/b" give "/cloud/index.php/avatar/a%2Fb/128".
                QString base = accountUrl.toString();
                while (base.endsWith(QLatin1Char('/')))
                    base.chop(1);
                entry.parloNotificationData.userAvatar = base + QStringLiteral("/index.php/avatar/")
                    + QString::fromUtf8(QUrl::toPercentEncoding(userId)) + QStringLiteral("/128");
            }
            // An age of 119 seconds still rings and 120 does not; a timestamp ahead of now gives a
            // negative age and rings too. The copy is taken before Reply is added below, so the
            // entry in calls does not carry that action.
            if (objectType == QLatin1String("call") && entry._timestamp.isValid() && entry._timestamp.secsTo(now) < callRingingSecs)
                calls.append(entry);
            if (reply._primary)
                entry._actionLinks.prepend(reply);
            else
                entry._actionLinks.append(reply);
        }
        // Tested after Reply was added, so chat, call and room entries do not get Dismiss; a
        // remote_share entry without actions stays without one.
        if (objectType != QLatin1String("remote_share") && entry._actionLinks.isEmpty()) {
            ActivityLink dismiss;
            dismiss._label = tr("Dismiss");
            dismiss._verb = "DELETE";
            dismiss._primary = true;
            entry._actionLinks.append(dismiss);
        }
        notifications.append(entry);
    }
    return result;
}

} // namespace TWC
