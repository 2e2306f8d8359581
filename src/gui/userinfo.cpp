#include "userinfo.h"

#include "account.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonObject>

#include <cmath>

namespace TWC {

UserInfo::UserInfo(
    AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    _jobRestartTimer.setSingleShot(true);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active)
        return false;
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState)
        return false;
    const auto creds = _accountState->account()->credentials();
    return creds && creds->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    const qint64 elapsed = _lastInfoReceived.isValid() ? _lastInfoReceived.elapsed() : refreshIntervalMsecs;
    if (elapsed >= refreshIntervalMsecs)
        slotFetchInfo();
    else
        _jobRestartTimer.start(int(refreshIntervalMsecs - elapsed));
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo())
        return;
    if (_job)
        _job->deleteLater();
    auto job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    job->setTimeout(requestTimeoutMsecs);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // A failed request delivers an empty document with the HTTP status.
        if (json.isEmpty() || (statusCode != 100 && statusCode != 200))
            slotRequestFailed();
        else
            slotUpdateLastInfo(json);
    });
    _job = job;
    job->start();
}

void UserInfo::slotRequestFailed()
{
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer.start(retryIntervalMsecs);
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState)
        return;
    const QJsonObject data
        = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const AccountPtr account = _accountState->account();

    const QString userId = data.value(QStringLiteral("id")).toString();
    if (!userId.isEmpty()) {
        if (userId.compare(account->davUser(), Qt::CaseInsensitive) != 0) {
            qCInfo(lcAccountState) << "Authenticated with the wrong user! Please login with the account:"
                                   << account->prettyName();
            if (auto creds = account->credentials())
                creds->askFromUser();
            return;
        }
        account->setDavUser(userId);
    }

    const QString displayName = data.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const QJsonObject quota = data.value(QStringLiteral("quota")).toObject();
    const auto used = qint64(std::trunc(quota.value(QStringLiteral("used")).toDouble()));
    const auto total = qint64(std::trunc(quota.value(QStringLiteral("quota")).toDouble()));
    if (!_lastInfoReceived.isValid() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(refreshIntervalMsecs);
    _lastInfoReceived.start();

    if (_fetchAvatarImage) {
        auto job = new AvatarJob(account, account->davUser(), 128, this);
        job->setTimeout(requestTimeoutMsecs);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState)
        _accountState->account()->setAvatar(img);
    emit fetchedLastInfo(this);
}

} // namespace TWC
