#pragma once

#include "veldorasynclib.h"

#include <QAbstractSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcPushNotifications)

class Account;

/**
 * The account's web socket to the server's push endpoint: logs in with the
 * account's credentials and turns the server's messages into signals, watches
 * the connection with pings and reconnects after a lost pong or a refused login.
 */
class VELDORASYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    void setup();
    bool isReady() const;
    void setReconnectTimerInterval(uint32_t interval);
    void setPingInterval(int timeoutInterval);

Q_SIGNALS:
    void ready();
    void filesChanged(TWC::Account *account);
    void activitiesChanged(TWC::Account *account);
    void notificationsChanged(TWC::Account *account);
    void authenticationFailed();
    void connectionLost();

private Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void reconnectToWebSocket();
    bool tryReconnectToWebSocket();
    void authenticateOnWebSocket();
    void handleAuthenticated();
    void handleInvalidCredentials();
    void handleNotifyFile();
    void handleNotifyActivity();
    void handleNotifyNotification();
    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();
    void emitFilesChanged();
    void emitActivitiesChanged();
    void emitNotificationsChanged();
    void connectErrorSignals();
    bool mayLogInTo(const QUrl &url) const;

    Account *_account = nullptr;
    QWebSocket *_webSocket;
    uint8_t _failedAuthenticationAttempts = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceived = false;
};

} // namespace TWC
