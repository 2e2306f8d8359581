#include "tray/callstatechecker.h"

#include "account.h"
#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcCallStateChecker, "quillmere.gui.callstatechecker", QtInfoMsg)

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    _statusCheckTimer.setInterval(statusCheckInterval);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
    _notificationTimer.setSingleShot(true);
    _notificationTimer.setInterval(ringingLimit);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
}

AccountState *CallStateChecker::accountState() const
{
    return _accountState.data();
}

void CallStateChecker::setIntervals(std::chrono::milliseconds statusCheck, std::chrono::milliseconds limit)
{
    _statusCheckTimer.setInterval(statusCheck);
    _notificationTimer.setInterval(limit);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    emit tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    emit accountStateChanged();
    reset();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _notificationTimer.stop();
        _statusCheckTimer.stop();
        // The request runs on; its answer is still read.
        _stateCheckJob.clear();
    }
    _isChecking = checking;
    emit checkingChanged();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    if (_stateCheckJob)
        return;
    startCallStateCheck();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    emit stopNotifying();
}

bool CallStateChecker::usesParticipantsApiV4() const
{
    return _accountState && _accountState->account()
        && _accountState->account()->serverVersionInt() >= Account::makeServerVersion(22, 0, 0);
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    // The job's path is decoded text: "?", "#" and "%" go out encoded, a "/" would reach another path.
    if (_token.contains(QLatin1Char('/'))) {
        qCInfo(lcCallStateChecker) << "The call token is no path segment, can't check it:" << _token;
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;
    const QString path = QStringLiteral("ocs/v2.php/apps/vossel/") + (usesParticipantsApiV4() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/"))
        + _token;
    _stateCheckJob = new JsonApiJob(account, path, this);
    connect(_stateCheckJob.data(), &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    _stateCheckJob->setVerb(SimpleApiJob::Get);
    _stateCheckJob->start();
}

CallStateChecker::CallState CallStateChecker::callStateFromJson(const QJsonDocument &json, const QString &ownId, bool participantsApiV4)
{
    const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // Only a real empty list means nobody is left: an answer without one says nothing of the call.
    if (!data.isArray())
        return CallState::Unknown;
    const QJsonArray participants = data.toArray();
    if (participants.isEmpty())
        return CallState::Abandoned;
    const QString idKey = participantsApiV4 ? QStringLiteral("actorId") : QStringLiteral("userId");
    for (const QJsonValue &participant : participants) {
        if (!ownId.isEmpty() && participant.toObject().value(idKey).toString() == ownId)
            return CallState::Joined;
    }
    return CallState::Ringing;
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (sender() == _stateCheckJob.data())
        _stateCheckJob.clear();
    const QString ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    const CallState state = statusCode == 200 ? callStateFromJson(json, ownId, usesParticipantsApiV4()) : CallState::Unknown;
    switch (state) {
    case CallState::Unknown:
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    case CallState::Abandoned:
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        break;
    case CallState::Joined:
        qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
        break;
    case CallState::Ringing:
        return;
    }
    emit stopNotifying();
    setChecking(false);
}

} // namespace TWC
