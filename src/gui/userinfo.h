#pragma once

#include "connectionclock.h"

#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace TWC {

class AccountState;
class JsonApiJob;

// The signed-in user's record on the server: confirms the user id (taking
// over the server's letter case), the display name, the quota and, when
// asked, the avatar. Refreshed every 30 s while active.
class UserInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int refreshIntervalMsecs = 30000;
    static constexpr int retryIntervalMsecs = 5000;
    static constexpr int requestTimeoutMsecs = 20000;

    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage,
        QObject *parent = nullptr);

    void setActive(bool active);
    qint64 lastQuotaTotalBytes() const { return _lastQuotaTotalBytes; }
    qint64 lastQuotaUsedBytes() const { return _lastQuotaUsedBytes; }
    // When the next fetch is due, 0 when none is scheduled.
    int restartIntervalMsecs() const { return _jobRestartTimer.isActive() ? _jobRestartTimer.interval() : 0; }

public slots:
    void slotFetchInfo();
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

signals:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(TWC::UserInfo *userInfo);

private:
    bool canGetInfo() const;

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    ConnectionStopwatch _lastInfoReceived;
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace TWC
