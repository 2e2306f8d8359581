#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "userstatusconnector.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QWeakPointer>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcOcsUserStatusConnector)

class Account;
class JsonApiJob;

/** The user's status through the server's user-status OCS API. */
class VELDORASYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;

    // The readers of the server's answers, and the clear-at time sent for a status.
    static UserStatus readUserStatus(const QJsonDocument &json);
    /** Nothing when the answer's data is not a list. */
    static Optional<QList<UserStatus>> readPredefinedStatuses(const QJsonDocument &json);
    /** Seconds since the epoch at which the message clears itself, counted from now. */
    static qint64 clearAtTime(const ClearAt &clearAt, const QDateTime &now);

private:
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    JsonApiJob *makeJob(const QString &path, QObject *parent);

    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    // Weak: the account keeps its connector, and a strong reference back would keep both for ever.
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStatusesJob;
    QPointer<JsonApiJob> _getUserStatusJob;
    UserStatus _userStatus;
};

} // namespace TWC
