/*
 * Reads and changes the user's online state and status message on the server, and keeps the last
 * known status in _userStatus. A request goes through makeJob, and its outcome arrives later in a
 * slot that updates _userStatus and emits signals. For fetching and setting, a job member that is
 * still set means a request is running, and a further call is dropped. State and message are
 * separate requests, so setting both can take two jobs. The readers turn JSON answers into
 * UserStatus values, and clearAtTime turns a clear rule into the epoch seconds that are sent.
 */
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>

namespace TWC {

// The QtInfoMsg threshold keeps debug output off by default, so the answers written by logResponse
// appear only when the category is enabled for debugging.
Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "quillmere.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {
    const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    // Built from baseUrl during static initialisation, which runs top to bottom within a source
    // file, so baseUrl has to stay above it.
    const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

    void logResponse(const QString &what, const QJsonDocument &json, int statusCode)
    {
        qCDebug(lcOcsUserStatusConnector) << "Response from:" << what << "Status:" << statusCode << "Json:" << json;
    }

    // Gives the word sent as "statusType"; onlineStatusFromName must know the same words. Online
    // leaves the switch and shares the final return with a value that matches no case.
    QString onlineStatusName(UserStatus::OnlineStatus status)
    {
        switch (status) {
        case UserStatus::OnlineStatus::DoNotDisturb:
            return QStringLiteral("dnd");
        case UserStatus::OnlineStatus::Away:
            return QStringLiteral("away");
        case UserStatus::OnlineStatus::Offline:
            return QStringLiteral("offline");
        case UserStatus::OnlineStatus::Invisible:
            return QStringLiteral("invisible");
        case UserStatus::OnlineStatus::Online:
            break;
        }
        return QStringLiteral("online");
    }

    // The comparison is case-sensitive, so the caller passes lower case. An empty or unknown name,
    // such as "busy", counts as Online.
    UserStatus::OnlineStatus onlineStatusFromName(const QString &name)
    {
        if (name == QLatin1String("dnd"))
            return UserStatus::OnlineStatus::DoNotDisturb;
        if (name == QLatin1String("away"))
            return UserStatus::OnlineStatus::Away;
        if (name == QLatin1String("offline"))
            return UserStatus::OnlineStatus::Offline;
        if (name == QLatin1String("invisible"))
            return UserStatus::OnlineStatus::Invisible;
        return UserStatus::OnlineStatus::Online;
    }

    // Gives the first moment after the current day or week, in epoch seconds. Any other word
    // yields `now` itself.
    qint64 clearAtEndOfToTimestamp(const QString &endWord, const QDateTime &now)
    {
        if (endWord == QLatin1String("day"))
            return now.date().addDays(1).startOfDay().toSecsSinceEpoch();
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so this lands on the next Monday:
        // Wednesday adds 8 - 3 = 5 days, Sunday adds 1, and Monday adds 7 rather than 0.
        if (endWord == QLatin1String("week"))
            return now.date().addDays(8 - now.date().dayOfWeek()).startOfDay().toSecsSinceEpoch();
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << endWord;
        return now.toSecsSinceEpoch();
    }

    // Reads the clear rule of a predefined status, which is relative: {"type": "period", "time":
    // 1800} becomes AfterSeconds with 1800. An empty result means the status has no clear rule. A
    // missing type counts as a period, and a missing time as 0 seconds or, for "end-of", as "day".
    Optional<ClearAt> jsonToClearAt(const QJsonObject &object)
    {
        const QJsonValue clearAtValue = object.value(QLatin1String("clearAt"));
        if (!clearAtValue.isObject())
            return {};
        ClearAt clearAt;
        const QJsonObject clearAtObject = clearAtValue.toObject();
        const QString type = clearAtObject.value(QLatin1String("type")).toString(QStringLiteral("period"));
        if (type == QLatin1String("period")) {
            clearAt._kind = ClearAtKind::AfterSeconds;
            clearAt._seconds = clearAtObject.value(QLatin1String("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            clearAt._kind = ClearAtKind::EndOfPeriod;
            clearAt._endWord = clearAtObject.value(QLatin1String("time")).toString(QStringLiteral("day"));
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    // Relative rules are resolved against the clock as the request body is built, so the server
    // gets an absolute time: 1800 seconds at epoch 1000000 is sent as 1001800. No rule is sent as
    // JSON null.
    QJsonValue clearAtJson(const UserStatus &status)
    {
        const Optional<ClearAt> clearAt = status.clearAt();
        if (!clearAt)
            return QJsonValue(QJsonValue::Null);
        // 64 bits: a time after 2038 must not wrap into the past.
        return QJsonValue(OcsUserStatusConnector::clearAtTime(*clearAt, QDateTime::currentDateTime()));
    }
}

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    TWC_ASSERT_RETURN(account, );
    // The capabilities are copied once here; the methods below test these copies and do not ask
    // the account again.
    _userStatusSupported = account->capabilities().userStatus();
    _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

// The account is held weakly, so the result is null once it is gone and callers must check it. The
// job is returned unstarted, leaving the caller to set verb and body and connect the slot before
// start().
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path, QObject *parent)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account)
        return nullptr;
    return new JsonApiJob(account, path, parent);
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // One fetch at a time: the answer to the running job serves this caller too, through the same
    // signal. The member must read as null again once the job is gone, or no later fetch would
    // start.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob = makeJob(userStatusBaseUrl, this);
    if (!_getUserStatusJob)
        return;
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    // Same rule as for the status fetch, but with a member of its own, so both fetches can run
    // side by side.
    if (_getPredefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    _getPredefinedStatusesJob = makeJob(baseUrl + QStringLiteral("/predefined_statuses"), this);
    if (!_getPredefinedStatusesJob)
        return;
    connect(_getPredefinedStatusesJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStatusesJob->start();
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    // Both jobs are checked because one call may start both; a new call must not replace the
    // pointer of a request still under way.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }
    // The state is sent only if it differs from the last known one: with Away known, asking for
    // Away and a new text sends the message request alone.
    if (_userStatus.state() != userStatus.state())
        setUserStatusOnlineStatus(userStatus.state());
    // Does not wait for the state request. Each of the two answers emits userStatusSet, so one
    // call can lead to two such signals.
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    _setOnlineStatusJob = makeJob(userStatusBaseUrl + QStringLiteral("/status"), this);
    if (!_setOnlineStatusJob)
        return;
    _setOnlineStatusJob->setVerb(SimpleApiJob::Verb::Put);
    _setOnlineStatusJob->setBody(QJsonDocument(QJsonObject{{QStringLiteral("statusType"), onlineStatusName(onlineStatus)}}));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    _setMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message/predefined"), this);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    // Only the id identifies the message; its text and icon are not sent.
    _setMessageJob->setBody(QJsonDocument(
        QJsonObject{{QStringLiteral("messageId"), userStatus.id()}, {QStringLiteral("clearAt"), clearAtJson(userStatus)}}));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    // Checked before makeJob, so a refusal leaves _setMessageJob unset and does not block the next
    // call.
    if (!_userStatusEmojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    _setMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message/custom"), this);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    // An empty icon is sent as JSON null rather than as an empty string.
    const QJsonValue icon = userStatus.icon().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(userStatus.icon());
    _setMessageJob->setBody(QJsonDocument(QJsonObject{{QStringLiteral("statusIcon"), icon},
        {QStringLiteral("message"), userStatus.message()}, {QStringLiteral("clearAt"), clearAtJson(userStatus)}}));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::clearMessage()
{
    // Without a parent the job is not deleted as a child of this connector. The connection below
    // does end with the connector, so a late answer then calls nothing here.
    _clearMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message"), nullptr);
    if (!_clearMessageJob)
        return;
    _clearMessageJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

UserStatus OcsUserStatusConnector::readUserStatus(const QJsonDocument &json)
{
    const QJsonValue dataValue = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // If "data" is not an object, the defaults describe a user who is online with no message. The
    // "false" texts are strings, which toBool(false) below reads as false.
    const QJsonObject data = dataValue.isObject()
        ? dataValue.toObject()
        : QJsonObject{{QStringLiteral("icon"), QString()}, {QStringLiteral("message"), QString()},
            {QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("messageIsPredefined"), QStringLiteral("false")},
            {QStringLiteral("statusIsUserDefined"), QStringLiteral("false")}};

    Optional<ClearAt> clearAt;
    const QJsonValue clearAtValue = data.value(QLatin1String("clearAt"));
    // Absent and null both mean that the status does not expire. Otherwise the value is an
    // absolute time in epoch seconds, read with 64 bits.
    if (!clearAtValue.isUndefined() && !clearAtValue.isNull()) {
        ClearAt atTime;
        atTime._kind = ClearAtKind::AtTime;
        atTime._atTime = quint64(clearAtValue.toInteger());
        clearAt = atTime;
    }

    // The state name is lowered because onlineStatusFromName compares exactly: "DND" has to become
    // "dnd" to be recognised.
    return UserStatus(data.value(QLatin1String("messageId")).toString(),
        data.value(QLatin1String("message")).toString().trimmed(), data.value(QLatin1String("icon")).toString().trimmed(),
        onlineStatusFromName(data.value(QLatin1String("status")).toString().toLower()),
        data.value(QLatin1String("messageIsPredefined")).toBool(false), clearAt);
}

// An empty Optional means that "data" was no array, while an empty array gives an empty list.
// onPredefinedStatusesFetched signals the list but not the empty Optional.
Optional<QList<UserStatus>> OcsUserStatusConnector::readPredefinedStatuses(const QJsonDocument &json)
{
    const QJsonValue dataValue = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    if (!dataValue.isArray())
        return {};
    QList<UserStatus> statuses;
    for (const QJsonValue &element : dataValue.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        // These are message templates: no state is read from them, so Online fills the field, and
        // the predefined flag makes setUserStatusMessage send them back by id.
        statuses.append(UserStatus(object.value(QLatin1String("id")).toString(QStringLiteral("no-id")),
            object.value(QLatin1String("message")).toString(QStringLiteral("No message")),
            object.value(QLatin1String("icon")).toString(QStringLiteral("no-icon")), UserStatus::OnlineStatus::Online, true,
            jsonToClearAt(object)));
    }
    return statuses;
}

// Taking `now` as an argument makes the result depend on the inputs alone. A rule of kind AtTime
// ignores it.
qint64 OcsUserStatusConnector::clearAtTime(const ClearAt &clearAt, const QDateTime &now)
{
    switch (clearAt._kind) {
    case ClearAtKind::AfterSeconds:
        return now.addSecs(clearAt._seconds).toSecsSinceEpoch();
    case ClearAtKind::EndOfPeriod:
        return clearAtEndOfToTimestamp(clearAt._endWord, now);
    case ClearAtKind::AtTime:
        return qint64(clearAt._atTime);
    }
    return 0;
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }
    // Taken before the assignment, which overwrites it. A new message with an unchanged state
    // emits userStatusFetched but not serverUserStatusChanged.
    const UserStatus::OnlineStatus oldState = _userStatus.state();
    _userStatus = readUserStatus(json);
    Q_EMIT userStatusFetched(_userStatus);
    if (oldState != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const Optional<QList<UserStatus>> statuses = readPredefinedStatuses(json);
    if (statuses)
        Q_EMIT predefinedStatusesFetched(*statuses);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    const UserStatus::OnlineStatus oldState = _userStatus.state();
    // Takes the state alone from the answer, so the message, icon and clear time known here
    // survive.
    _userStatus.setState(readUserStatus(json).state());
    Q_EMIT userStatusSet();
    if (oldState != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    // The answer itself is only logged; the fetch brings the new message into _userStatus.
    // userStatusSet does not wait for it, so receivers may still see the old message until
    // userStatusFetched.
    fetchUserStatus();
    Q_EMIT userStatusSet();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }
    // Clearing the message leaves the online state alone, so the state is carried over the reset
    // to a default UserStatus.
    const UserStatus::OnlineStatus state = _userStatus.state();
    _userStatus = UserStatus();
    _userStatus.setState(state);
    Q_EMIT messageCleared();
}

} // namespace TWC
