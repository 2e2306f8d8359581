#pragma once

#include "tray/activitydata.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace TWC {

class AccountState;
class JsonApiJob;

// One fetch of the server's notifications: the entries, the calls among them that still ring,
// and the end of the fetch. It deletes itself once the fetch is over or could not start.
class ServerNotificationHandler : public QObject {
    Q_OBJECT
public:
    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // Whether a request went out; when not, the handler is already on its way out and emits nothing.
    bool startFetchNotifications();

    // A call younger than this still rings.
    static constexpr qint64 callRingingSecs = 120;

signals:
    void newNotificationList(const TWC::ActivityList &list);
    void newIncomingCallsList(const TWC::ActivityList &list);
    void jobFinished();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    void finish();

    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _notificationJob;
};

} // namespace TWC
