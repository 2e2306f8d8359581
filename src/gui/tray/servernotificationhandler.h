#pragma once

#include "tray/activitydata.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace TWC {

class AccountState;
class JsonApiJob;

// A notification list of the server as the tray shows it.
struct ServerNotifications {
    ActivityList notifications; // every entry, in the server's order
    ActivityList calls; // the calls among them that still ring
};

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

    // The entries of an OCS notification list, with their tray actions and chat data; `now` decides which calls ring.
    static ServerNotifications notificationsFromJson(const QJsonDocument &json, const AccountPtr &account, const QDateTime &now);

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
    // The ETag of the list the account processed last (sent as If-None-Match), and this reply's.
    QByteArray _lastProcessedEtag;
    QByteArray _replyEtag;
};

} // namespace TWC
