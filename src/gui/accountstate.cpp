/*
 * Keeps one account's connection state current and announces its changes. Timers and a returning
 * network lead to slotCheckConnection, which applies the waiting rules and calls
 * checkConnectivity; that gets the credentials first and then starts a ConnectionValidator. The
 * result arrives in slotConnectionValidatorResult, which turns it into a State through setState,
 * and setState can itself start the next check. _waitingForNewCredentials holds checks back while
 * the keychain or the user is asked, _connectionValidator prevents two at once, and _retryCount
 * with _lastCheckClock spaces out attempts after failures. The list of navigation apps is fetched
 * when the account becomes connected.
 */
#include "accountstate.h"

#include "account.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "filedetails/ocsnavigationappsjob.h"
#include "networkjobs.h"
#include "pushnotifications.h"
#include "remotewipe.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountState, "quillmere.gui.account.state", QtInfoMsg)

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

// The reconnect delay is drawn once per object, from 60000 to 299999 ms, so accounts that met the
// same outage return spread over about four minutes. The first check is posted rather than called
// because it makes an AccountStatePtr from this object: with no holder yet, releasing that pointer
// could delete the object.
AccountState::AccountState(const AccountPtr &account)
    : _account(account)
    , _termsOfServiceChecker(account)
    , _remoteWipe(new RemoteWipe(account))
    , _maintenanceToConnectedDelay(60000 + int(QRandomGenerator::global()->generate() % 240000))
{
    qRegisterMetaType<AccountState *>("AccountState*");

    connect(account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
    connect(account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
    connect(account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
    connect(account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
    connect(account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    connect(account.data(), &Account::termsOfServiceNeedToBeChecked, &_termsOfServiceChecker,
        &TermsOfServiceChecker::start);

    // A needed signature takes the same path as a validator result, so the sign-out guard and the
    // termsOfServiceChanged logic apply to it too. When nothing has to be signed, the state is
    // left as it is.
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, [this] {
        if (_termsOfServiceChecker.needToSign())
            slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
    });

    // Covers the ways into Connected that bypass the validator, such as
    // slotPushNotificationsReady. The signal also fires on leaving Connected, hence the test
    // inside.
    connect(
        this, &AccountState::isConnectedChanged, this,
        [this] {
            if (isConnected())
                fetchNavigationApps();
        },
        Qt::DirectConnection);

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer.setInterval(checkIntervalMsecs);
    _checkConnectionTimer.start();
    connect(&_checkServerAvailibilityTimer, &QTimer::timeout, this, &AccountState::slotCheckServerAvailibility);
    _checkServerAvailibilityTimer.setInterval(checkIntervalMsecs);
    _checkServerAvailibilityTimer.start();

    // After the caller has registered the state.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

// The state may die while the wipe object still has work, so that object is told to delete itself
// later instead of being deleted here.
AccountState::~AccountState()
{
    _remoteWipe->deleteWhenDone();
    clearApps();
}

std::unique_ptr<QSettings> AccountState::settings() const
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(_account->id());
    return settings;
}

// There is no default case, so a compiler that warns about unhandled enum values can point out a
// new State without a text. The last return serves values outside the enum.
QString AccountState::stateString(State state)
{
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case RedirectDetected:
        return tr("Redirect detected");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    case NeedToSignTermsOfService:
        return tr("Need the user to accept the terms of service");
    }
    return tr("Unknown account state");
}

AccountApp *AccountState::findApp(const QString &appId) const
{
    // An entry that came without an id is stored with an empty one; this exit keeps an empty
    // search from matching it.
    if (appId.isEmpty())
        return nullptr;
    const auto it = std::find_if(_apps.cbegin(), _apps.cend(), [&](AccountApp *app) { return app->id() == appId; });
    return it == _apps.cend() ? nullptr : *it;
}

// Applies a state and its side effects. The new value is stored before anything else runs, since
// checkConnectivity reads it. stateChanged goes out even when the state stays the same, so
// listeners must cope with repeats; isConnectedChanged goes out only on entering or leaving
// Connected.
void AccountState::setState(State state)
{
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        _state = state;
        if (_state == SignedOut) {
            _connectionStatus = ConnectionValidator::Undefined;
        } else if (oldState == SignedOut && _state == Disconnected) {
            // Leaving SignedOut is what starts the sign-in: signIn only sets Disconnected and
            // relies on this check.
            checkConnectivity();
        } else if (_state == ServiceUnavailable || _state == RedirectDetected) {
            // The validator that just reported may still exist, and checkConnectivity would take
            // it for a running one and return. Forgetting it allows one immediate second check; if
            // that gives the same state, this branch is not entered again and no loop arises.
            _connectionValidator.clear();
            checkConnectivity();
        }
        if (oldState == Connected || _state == Connected)
            emit isConnectedChanged();
        if (_state == Connected)
            _retryCount = 0;
    }
    emit stateChanged(_state);
}

void AccountState::signIn()
{
    if (_state != SignedOut)
        return;
    // Has to be cleared before setState, because the check started there returns at once while the
    // flag is set.
    _waitingForNewCredentials = false;
    setState(Disconnected);
}

void AccountState::trySignIn()
{
    if (_state != SignedOut || !_account)
        return;
    _account->resetRejectedCertificates();
    if (_state == SignedOut)
        signIn();
}

// Drops the secrets and cookies before the state changes, so listeners of stateChanged see an
// account already without them. A validator still running does no harm to the sign-out, as its
// result is ignored in SignedOut.
void AccountState::signOutByUi()
{
    if (auto creds = _account->credentials())
        creds->forgetSensitiveData();
    _account->clearCookieJar();
    setState(SignedOut);
}

void AccountState::freshConnectionAttempt()
{
    // Leaving Connected first makes checkConnectivity pass over its ETag shortcut and run the full
    // server check instead of the authentication check alone.
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    // The slot is looked up by its name at run time, so renaming it needs a change here as well.
    // The back-off in slotCheckConnection still applies to this call.
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

// Starts one check unless something speaks against it. The order matters: sign-out and pending
// credentials come first, then a running validator, then the keychain, and only then the question
// whether a recent ETag request makes the check needless.
void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    AbstractCredentials *creds = _account->credentials();
    // Fetching from the keychain ends this attempt. slotCredentialsFetched clears the flag and
    // calls checkConnectivity again; until then the timer's calls return early instead of asking
    // the keychain twice.
    if (creds && !creds->wasFetched()) {
        _waitingForNewCredentials = true;
        const ConfigFile cfg;
        const bool tryUnbranded = cfg.shouldTryUnbrandedToBrandedMigration();
        qCDebug(lcAccountState) << "shouldTryUnbrandedToBrandedMigration?" << tryUnbranded;
        qCDebug(lcAccountState) << "migrationPhase?" << cfg.migrationPhase();
        creds->fetchFromKeychain(tryUnbranded ? QStringLiteral("Quillmere") : QString());
        return;
    }

    const qint64 pollIntervalSecs = ConfigFile().remotePollInterval().count() / 1000;
    if (isConnected() && _timeOfLastETagCheck.isValid()) {
        const qint64 elapsedSecs = _timeOfLastETagCheck.secsTo(ConnectionClock::instance()->currentDateTimeUtc());
        // A recent successful ETag request already proves the connection. With a poll interval of
        // 30 s, a request 30 s old still spares the check, while one 31 s old does not.
        if (elapsedSecs <= pollIntervalSecs) {
            qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last "
                                    << pollIntervalSecs << "s (" << elapsedSecs << "s). No connection check needed!";
            return;
        }
    }

    // The reference count lives in this object, so a pointer made from this joins the existing
    // holders. The validator is given the errors of the previous round before they are cleared.
    auto validator = new ConnectionValidator(AccountStatePtr(this), _connectionErrors);
    _connectionValidator = validator;
    _connectionErrors.clear();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // In these two states the server has already been reached, so only the login is tested.
    // Otherwise the network access manager and the TLS settings are renewed first, so that nothing
    // from a failed connection is carried over.
    if (isConnected() || _state == NeedToSignTermsOfService) {
        validator->checkAuthentication();
    } else {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
        validator->checkServerAndAuth();
    }
}

// Reached from Account::invalidCredentials as well as from a validator result. Several requests
// can be refused at once, and the flag makes the user be asked only for the first;
// slotCredentialsAsked clears it.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    // Set before setState, so a listener that calls checkConnectivity on the change cannot start a
    // check with the refused login.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);
    // The stored secret stays until the user gives a new one: a refusal can be
    // passing (a server restarting, a proxy in the way), and deleting it would
    // leave the account unable to sign in again on its own.
    if (auto creds = _account->credentials())
        creds->askFromUser();
}

void AccountState::slotCheckConnection()
{
    // The wait grows with the failures in a row: 62000 ms for none or one, 186000 ms for three,
    // 496000 ms from eight on. An invalid clock means there is nothing to wait for, as on the
    // first check.
    if (_lastCheckClock.isValid()) {
        const qint64 interval
            = std::clamp<qint64>(qint64(_retryCount) * checkIntervalMsecs, checkIntervalMsecs, maxRetryIntervalMsecs);
        const qint64 elapsed = _lastCheckClock.elapsed();
        if (elapsed < interval) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed << interval;
            return;
        }
    }

    // A TLS failure also ends in SignedOut, and _lastConnectionValidatorStatus, which signing out
    // does not reset, tells it apart from a user's sign-out. Only the TLS case is retried on its
    // own.
    if (isSignedOut()) {
        if (_lastConnectionValidatorStatus == ConnectionValidator::SslError) {
            qCWarning(lcAccountState)
                << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
            trySignIn();
        }
        return;
    }

    // Ready push notifications make polling needless, and the two excluded states wait for
    // something other than time: a changed configuration or the user's answer.
    const auto push = _account->pushNotifications();
    if (_state != ConfigurationError && _state != AskingCredentials && !(push && push->isReady()))
        checkConnectivity();
}

// Probes the server with a small request while the account is cut off, independent of the
// back-off. A server that returns early is thus noticed within about one timer interval instead of
// after as many as 496000 ms.
void AccountState::slotCheckServerAvailibility()
{
    if (_state == SignedOut || _state == Connected || _state == MaintenanceMode || _state == AskingCredentials) {
        qCInfo(lcAccountState) << "Skipping server availability check for account" << _account->davUser()
                               << "with state" << int(_state);
        return;
    }
    qCInfo(lcAccountState) << "Checking server availability for account" << _account->davUser();
    auto job = _account->sendRequest("GET", Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/204")));
    connect(job, &SimpleNetworkJob::finishedSignal, this, &AccountState::serverAvailabilityReplied);
}

void AccountState::serverAvailabilityReplied(QNetworkReply *reply)
{
    // A reply without an HTTP status, as after a failed connection, gives 0 here and is dropped
    // like any other code than 204.
    if (!reply || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 204)
        return;
    qCInfo(lcAccountState) << "Server is now available for account" << _account->davUser();
    // Without this the queued slotCheckConnection could still refuse: after five failures it would
    // wait 310000 ms from the last one.
    _lastCheckClock.invalidate();
    _retryCount = 0;
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

// Restarts the clock along with the count, so the longer wait is measured from this failure and
// not from an earlier one.
void AccountState::countRetry()
{
    ++_retryCount;
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    _lastCheckClock.start();
}

// Turns a validator status into a state. Statuses that count a retry lengthen the wait before the
// next timed check; the others either change what slotCheckConnection does or leave the interval
// alone.
void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << _account->url().toString();
        return;
    }

    // The two stored statuses differ on purpose: this one holds the latest result, while
    // _connectionStatus holds the latest accepted one and lags behind during the reconnection
    // delay below.
    const ConnectionValidator::Status previousStatus = _lastConnectionValidatorStatus;
    _lastConnectionValidatorStatus = status;

    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::StatusRedirect
            || _connectionStatus == ConnectionValidator::ServiceUnavailable
            || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // The first good result after an outage only starts the clock. With a delay of 90000 ms
        // the next check is set for 90100 ms, the extra 100 ms keeping it from falling just short;
        // good results before that are dropped below.
        if (!_maintenanceClock.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay << "ms";
            _maintenanceClock.start();
            QTimer::singleShot(_maintenanceToConnectedDelay + 100, this, &AccountState::checkConnectivity);
            return;
        }
        if (_maintenanceClock.elapsed() < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << _maintenanceClock.elapsed()
                                   << "ms have passed";
            return;
        }
    }

    // Different statuses can share a state, such as StatusNotFound and Timeout, which both give
    // NetworkError. Listeners that show the status need the signal even then.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        emit stateChanged(_state);
    }
    // Stored before the switch because setState can start a new check from inside, and that check
    // hands these errors to its validator.
    _connectionErrors = errors;

    switch (status) {
    case ConnectionValidator::Connected:
        // A check that merely confirms the connection must not set up push notifications again.
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            _retryCount = 0;
            _lastCheckClock.start();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countRetry();
        break;
    // The timer starts no checks in ConfigurationError, so no retry is counted.
    case ConnectionValidator::ServerVersionMismatch:
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    // slotCheckConnection recognises this kind of sign-out by the saved status and tries to sign
    // in again.
    case ConnectionValidator::SslError:
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::StatusRedirect:
        // A new outage voids a delay already under way, so the next good result starts waiting
        // from zero. The same holds for the two cases below.
        _maintenanceClock.invalidate();
        setState(RedirectDetected);
        break;
    case ConnectionValidator::ServiceUnavailable:
        _maintenanceClock.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _maintenanceClock.invalidate();
        setState(MaintenanceMode);
        break;
    case ConnectionValidator::NeedToSignTermsOfService:
        setState(NeedToSignTermsOfService);
        break;
    }

    // Announced only on the change between two results in a row, so repeated checks of an account
    // that still has to sign do not notify the user each time.
    if (previousStatus == ConnectionValidator::NeedToSignTermsOfService && status == ConnectionValidator::Connected)
        emit termsOfServiceChanged(_account, Connected);
    else if (status == ConnectionValidator::NeedToSignTermsOfService
        && previousStatus != ConnectionValidator::NeedToSignTermsOfService)
        emit termsOfServiceChanged(_account, NeedToSignTermsOfService);
}

void AccountState::slotCredentialsAsked(AbstractCredentials *creds)
{
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?"
                           << creds->ready();
    _waitingForNewCredentials = false;
    // Credentials that are still not ready mean none were given, so the account is signed out
    // rather than asked about again.
    if (!creds->ready()) {
        setState(SignedOut);
        return;
    }
    // A validator started with the old login must not report any more. It is deleted from the
    // event loop, and the pointer is cleared by hand because it would otherwise stay set until
    // then and block the check below.
    if (_connectionValidator) {
        _connectionValidator->deleteLater();
        _connectionValidator.clear();
    }
    checkConnectivity();
}

void AccountState::slotCredentialsFetched(AbstractCredentials *)
{
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    _waitingForNewCredentials = false;
    ConfigFile cfg;
    if (cfg.isMigrationInProgress())
        cfg.setMigrationPhase(ConfigFile::Done);
    checkConnectivity();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // A refused request is no reason to drop the stored login: ask the user,
    // keep the secret until a new one is given.
    handleInvalidCredentials();
}

// Sends the ETag of the last list, so an unchanged list costs only a 304 answer. The ETag starts
// empty with each new AccountState, as does the list it belongs to.
void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // An ETag from any other answer would not match the stored list, and a later 304 would then
    // keep the wrong one.
    if (statusCode != 200)
        return;
    qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
    _navigationAppsEtagResponseHeader = value;
}

void AccountState::clearApps()
{
    // The tray's models may still hold entries of the old list: free them from the event loop.
    for (AccountApp *app : std::as_const(_apps))
        app->deleteLater();
    _apps.clear();
}

// Replaces the whole list, except on 304, where the old one stays valid. An empty document leaves
// an empty list, and the signal is still sent so that views drop their old entries.
void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    if (statusCode == 304) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }
    clearApps();
    if (!reply.isEmpty()) {
        const QJsonArray entries
            = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const QJsonValue &value : entries) {
            if (!value.isObject())
                continue;
            const QJsonObject entry = value.toObject();
            // The entries have no parent: _apps owns them and clearApps frees them. Fields missing
            // from the reply become empty strings or URLs.
            _apps.append(new AccountApp(entry.value(QStringLiteral("name")).toString(),
                QUrl(entry.value(QStringLiteral("href")).toString()), entry.value(QStringLiteral("id")).toString(),
                QUrl(entry.value(QStringLiteral("icon")).toString())));
        }
    }
    emit hasFetchedNavigationApps();
}

void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCWarning(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

// While push is ready the timer starts no checks, so an account that had fallen out of Connected
// has to be brought back here.
void AccountState::slotPushNotificationsReady()
{
    if (!isConnected())
        setState(Connected);
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector)
        return;
    const bool allowed = connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb;
    // Changes such as from away to online leave the answer the same and are not announced; only
    // entering or leaving DoNotDisturb is.
    if (allowed == _desktopNotificationsAllowed)
        return;
    _desktopNotificationsAllowed = allowed;
    emit desktopNotificationsAllowedChanged();
}

} // namespace TWC
