#include "connectionvalidator.h"

#include "account.h"
#include "accountstate.h"
#include "checkredirectcostfreeurljob.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "userinfo.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcConnectionValidator, "quillmere.sync.connectionvalidator", QtInfoMsg)

TermsOfServiceChecker::TermsOfServiceChecker(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    if (!_account) {
        _checkFailed = true;
        qCInfo(lcConnectionValidator) << "done";
        emit done();
        return;
    }
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(ConnectionValidator::timeoutMsecs);
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    connect(job, &AbstractNetworkJob::networkError, this, [](QNetworkReply *reply) {
        qCInfo(lcConnectionValidator) << "network error"
                                      << (reply ? reply->error() : QNetworkReply::UnknownNetworkError);
    });
    job->start();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    if (needToSign == _needToSign)
        return;
    _needToSign = needToSign;
    qCInfo(lcConnectionValidator) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
    emit needToSignChanged();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcConnectionValidator) << "Terms of service status" << reply;
    const QJsonObject object = reply.object();
    _checkFailed = !object.contains(QStringLiteral("ocs"));
    if (!_checkFailed) {
        const bool hasSigned = object.value(QStringLiteral("ocs"))
                                   .toObject()
                                   .value(QStringLiteral("data"))
                                   .toObject()
                                   .value(QStringLiteral("hasSigned"))
                                   .toBool(false);
        setNeedToSign(!hasSigned);
    } else {
        setNeedToSign(false);
    }
    qCInfo(lcConnectionValidator) << "done";
    emit done();
}

ConnectionValidator::ConnectionValidator(
    const AccountStatePtr &accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(accountState)
    , _account(accountState ? accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
    _userStepTimer = new QTimer(this);
    _userStepTimer->setObjectName(QStringLiteral("userStepTimer"));
    _userStepTimer->setSingleShot(true);
    _userStepTimer->setInterval(timeoutMsecs);
    connect(_userStepTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcConnectionValidator) << "The user info did not arrive in time";
        _errors.append(tr("Timeout"));
        reportResult(Timeout);
    });
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors.append(tr("No Quillmere account configured"));
        reportResult(NotConfigured);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    _isCheckingServerAndAuth = true;

    // A proxy given by hand for this account is the one its checks go through; the program's
    // proxy or the system's would otherwise replace it on every check.
    const QNetworkProxy::ProxyType accountProxy = _account->proxyType();
    if (accountProxy == QNetworkProxy::HttpProxy || accountProxy == QNetworkProxy::Socks5Proxy) {
        if (auto qnam = _account->networkAccessManager())
            qnam->setProxy(QNetworkProxy(accountProxy, _account->proxyHostName(), quint16(_account->proxyPort()),
                _account->proxyUser(), _account->proxyPassword()));
        QMetaObject::invokeMethod(this, "slotCheckRedirectCostFreeUrl", Qt::QueuedConnection);
        return;
    }
    if (ClientProxy::isUsingSystemDefault() || accountProxy == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
    } else {
        if (auto qnam = _account->networkAccessManager())
            qnam->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, "slotCheckRedirectCostFreeUrl", Qt::QueuedConnection);
    }
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    else
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy"
                                      << ClientProxy::printQNetworkProxy(proxy);
    if (auto qnam = _account->networkAccessManager())
        qnam->setProxy(proxy);
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(timeoutMsecs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this,
        &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto job = new CheckServerJob(_account, this);
    job->setTimeout(timeoutMsecs);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

void ConnectionValidator::slotJobTimeout(const QUrl &)
{
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Quillmere found: " << url << " with version "
                                  << CheckServerJob::versionString(info) << "(" << version << ")";
    if (url != _account->url()) {
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
        _account->setUrl(url);
        emit _account->wantsAccountSaved(_account);
    }
    if (!version.isEmpty() && !setAndCheckServerVersion(version))
        return;
    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto job = qobject_cast<AbstractNetworkJob *>(sender());
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString())
                                     << reply->peek(1024);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
            _errors.append(*hsts);
        reportResult(SslError);
        return;
    }
    AbstractCredentials *creds = _account->credentials();
    if (!creds || creds->stillValid(reply))
        _errors.append(job ? job->errorString() : reply->errorString());
    else
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    reportResult(StatusNotFound);
}

bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url().toString() << "has server version" << version;
    _account->setServerVersion(version);
    const int versionInt = _account->serverVersionInt();
    if (versionInt != 0 && versionInt < Account::makeServerVersion(7, 0, 0)) {
        _errors.append(tr("The configured server for this client is too old"));
        _errors.append(tr("Please update to the latest server and restart the client."));
        reportResult(ServerVersionMismatch);
        return false;
    }
    if (auto job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (QNetworkReply *reply = job->reply())
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::checkAuthentication()
{
    AbstractCredentials *creds = _account ? _account->credentials() : nullptr;
    if (!creds || !creds->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(timeoutMsecs);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto job = qobject_cast<AbstractNetworkJob *>(sender());
    Status status = Timeout;
    if (!reply || reply->error() == QNetworkReply::NoError) {
        reportResult(status);
        return;
    }
    AbstractCredentials *creds = _account->credentials();
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors.append(job ? job->errorStringParsingBody() : reply->errorString());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError || (creds && !creds->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error()
                                         << (job ? job->errorString() : reply->errorString());
        _errors.append(tr("The provided credentials are not correct"));
        status = CredentialsWrong;
    } else {
        QByteArray body;
        _errors.append(job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpStatus == 503) {
            _errors.clear();
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job
            && job->errorStringParsingBodyException(body)
                == QLatin1String("TWA\\TermsOfService\\TermsNotSignedException")) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(timeoutMsecs);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    const QJsonObject caps = json.object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("capabilities"))
                                 .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString version = caps.value(QStringLiteral("core"))
                                .toObject()
                                .value(QStringLiteral("status"))
                                .toObject()
                                .value(QStringLiteral("version"))
                                .toString();
    if (!version.isEmpty() && !setAndCheckServerVersion(version))
        return;
    const QJsonObject directEditing
        = caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
        directEditing.value(QStringLiteral("etag")).toString());
    _termsOfServiceChecker.start();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    auto userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    _userStepTimer->start();
    userInfo->setActive(true);
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        userInfo->deleteLater();
    }
    // The check ends once the end-to-end keys are set up (at once for a
    // server that offers none); the user step's bound covers this step too.
    ClientSideEncryption *e2e = _account->e2e();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] { reportResult(Connected); });
    e2e->setAccount(_account);
    e2e->initialize(nullptr);
}

void ConnectionValidator::reportResult(Status status)
{
    if (_reported)
        return;
    _reported = true;
    emit connectionResult(status, _errors);
    if (!_errors.isEmpty() && _errors != _previousErrors)
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    deleteLater();
}

} // namespace TWC
