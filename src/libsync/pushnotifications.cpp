#include "pushnotifications.h"

#include "account.h"
#include "creds/abstractcredentials.h"

#include <QWebSocket>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcPushNotifications, "quillmere.sync.pushnotifications", QtInfoMsg)

namespace {
    constexpr int maxAllowedFailedAuthenticationAttempts = 3;
    constexpr int pingInterval = 30 * 1000;

    int effectivePort(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
        return url.port(secure ? 443 : 80);
    }
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    connectErrorSignals();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingInterval);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(pingInterval);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttempts = 0;
    reconnectToWebSocket();
}

bool PushNotifications::isReady() const
{
    return _isReady;
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

void PushNotifications::setPingInterval(int timeoutInterval)
{
    _pingTimer.setInterval(timeoutInterval);
    _pingTimedOutTimer.setInterval(timeoutInterval);
}

void PushNotifications::connectErrorSignals()
{
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

bool PushNotifications::mayLogInTo(const QUrl &url) const
{
    // The login goes out in clear text frames: only to the account's own host and port,
    // and never unencrypted for an account that is reached over https.
    const QUrl accountUrl = _account->url();
    const QString scheme = url.scheme().toLower();
    const bool accountIsSecure = accountUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool schemeAllowed = scheme == QLatin1String("wss") || (!accountIsSecure && scheme == QLatin1String("ws"));
    return url.isValid() && schemeAllowed && !url.host().isEmpty()
        && url.host(QUrl::FullyDecoded).compare(accountUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(accountUrl);
}

void PushNotifications::openWebSocket()
{
    const auto capabilities = _account->capabilities();
    const QUrl webSocketUrl = capabilities.pushNotificationsWebSocketUrl();

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account" << _account->url();
    if (!mayLogInTo(webSocketUrl)) {
        qCWarning(lcPushNotifications) << "Not connecting to the push endpoint" << webSocketUrl
                                       << ": the login goes only to the account's own host and port, encrypted when the account is";
        Q_EMIT connectionLost();
        return;
    }
    connectErrorSignals();
    _webSocket->setSslConfiguration(_account->getOrCreateSslConfig());
    _webSocket->open(webSocketUrl);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();

    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    if (_reconnectTimer)
        _reconnectTimer->stop();

    // Closing must not run the error handling.
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);

    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttempts;
    if (_failedAuthenticationAttempts >= maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        connect(_reconnectTimer, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &PushNotifications::reconnectToWebSocket, Qt::QueuedConnection); });
    }
    _reconnectTimer->setInterval(int(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);
    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to log in to the websocket with";
        closeWebSocket();
        Q_EMIT authenticationFailed();
        return;
    }
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    if (message == QLatin1String("notify_file"))
        handleNotifyFile();
    else if (message == QLatin1String("notify_activity"))
        handleNotifyActivity();
    else if (message == QLatin1String("notify_notification"))
        handleNotifyNotification();
    else if (message == QLatin1String("authenticated"))
        handleAuthenticated();
    else if (message == QLatin1String("err: Invalid credentials"))
        handleInvalidCredentials();
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // An operation still running when a new one starts; the socket goes on.
    if (error == QAbstractSocket::UnfinishedSocketOperationError)
        return;

    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->url() << error;
    closeWebSocket();
    Q_EMIT connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    // Certificates the user approved for the account hold here as for its other connections.
    const QList<QSslCertificate> approved = _account->approvedCerts();
    const bool allApproved = !errors.isEmpty() && std::all_of(errors.cbegin(), errors.cend(), [&approved](const QSslError &error) {
        return !error.certificate().isNull() && approved.contains(error.certificate());
    });
    if (allApproved) {
        _webSocket->ignoreSslErrors();
        return;
    }

    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->url() << errors;
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceived = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceived) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttempts = 0;
    _isReady = true;
    startPingTimer();
    Q_EMIT ready();

    // What changed while there was no connection is not known: everything may have.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    _pongReceived = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::startPingTimer()
{
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::emitFilesChanged()
{
    Q_EMIT filesChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    Q_EMIT activitiesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    Q_EMIT notificationsChanged(_account);
}

} // namespace TWC
