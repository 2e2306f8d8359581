#pragma once

#include "account.h"
#include "connectionclock.h"
#include "connectionvalidator.h"

#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkReply;
class QSettings;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountState)

class AbstractCredentials;
class AccountState;
class RemoteWipe;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One app of the server's navigation, as the server lists it for the user.
class AccountApp : public QObject {
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

using AccountAppList = QList<AccountApp *>;

// The tray program's view of one account: whether it is connected, signed
// out, waiting for credentials or cut off; it checks the connection on its
// own timers and announces every change. Held through AccountStatePtr; it
// destroys itself when the last holder lets go.
class AccountState : public QObject, public QSharedData {
    Q_OBJECT
    Q_PROPERTY(TWC::AccountPtr account MEMBER _account)
    Q_PROPERTY(TWC::AccountState::State state READ state NOTIFY stateChanged)
public:
    enum State {
        SignedOut = 0,
        Disconnected,
        Connected,
        ServiceUnavailable,
        RedirectDetected,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        NeedToSignTermsOfService,
    };
    Q_ENUM(State)

    // Both timers and the unit of the retry back-off.
    static constexpr int checkIntervalMsecs = 62000;
    static constexpr int maxRetryIntervalMsecs = 8 * checkIntervalMsecs;

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isConnected() const { return _state == Connected; }
    bool isSignedOut() const { return _state == SignedOut; }
    ConnectionValidator::Status connectionStatus() const { return _connectionStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }
    AccountAppList appList() const { return _apps; }
    AccountApp *findApp(const QString &appId) const;
    bool isDesktopNotificationsAllowed() const { return _desktopNotificationsAllowed; }
    int retryCount() const { return _retryCount; }
    int maintenanceToConnectedDelay() const { return _maintenanceToConnectedDelay; }
    bool isConnectionValidatorRunning() const { return !_connectionValidator.isNull(); }
    RemoteWipe *remoteWipe() const { return _remoteWipe; }

    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void tagLastSuccessfulETagRequest(const QDateTime &tp) { _timeOfLastETagCheck = tp; }

    // Keys of this account below "Accounts/<id>/"; the caller owns it.
    std::unique_ptr<QSettings> settings() const;

    static QString stateString(State state);

    virtual void setState(State state);
    void signIn();
    void trySignIn();
    void signOutByUi();
    void freshConnectionAttempt();
    void handleInvalidCredentials();
    void fetchNavigationApps();

    // The system's network came back: check the server again, from the event loop.
    void systemOnlineConfigurationChanged();

public slots:
    virtual void checkConnectivity();

signals:
    void stateChanged(TWC::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(TWC::AccountPtr account, TWC::AccountState::State state);

protected slots:
    void slotConnectionValidatorResult(TWC::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(TWC::AbstractCredentials *creds);
    void slotCredentialsAsked(TWC::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

private slots:
    void slotCheckConnection();
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

private:
    void serverAvailabilityReplied(QNetworkReply *reply);
    void countRetry();
    void clearApps();

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionValidatorStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    // Not a child: it may have to tell the server of a wipe after this state is gone.
    RemoteWipe *_remoteWipe;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    ConnectionStopwatch _maintenanceClock;
    int _maintenanceToConnectedDelay;
    AccountAppList _apps;
    bool _desktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    ConnectionStopwatch _lastCheckClock;
    QTimer _checkServerAvailibilityTimer;
};

} // namespace TWC

Q_DECLARE_METATYPE(TWC::AccountState *)
Q_DECLARE_METATYPE(TWC::AccountStatePtr)
