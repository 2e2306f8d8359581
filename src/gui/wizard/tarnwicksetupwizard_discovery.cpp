// Finding the server behind the typed address: proxy, TLS, status.php, redirects, auth type.

#include "wizard/tarnwicksetupwizard.h"

#include "account.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "creds/credentialsfactory.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"
#include "wizard/tarnwickwizard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <memory>

namespace TWC {

namespace {
constexpr int httpsCheckTimeoutMs = 30000;
constexpr int httpCheckTimeoutMs = 10000;
constexpr int redirectCheckTimeoutMs = 2000;

// A 200 whose body is no status object (empty, not JSON, without "installed", too long).
// Without an HTTP answer (host not found, connection refused, TLS failure) the network's own text
// names the cause; the job's texts by HTTP status would only say that something went wrong.
QString checkFailureReason(const AbstractNetworkJob *job, QNetworkReply *reply)
{
    if (!job || !reply)
        return job ? job->errorString() : reply->errorString();
    const bool noHttpAnswer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0
        && reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError
        && !job->timedOut() && !reply->hasRawHeader("TW-ErrorString")
        && !AbstractNetworkJob::hstsErrorStringFromReply(reply);
    return noHttpAnswer ? reply->errorString() : job->errorString();
}

bool answeredWithoutStatus(const QNetworkReply *reply)
{
    return reply && reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}
} // namespace

void TarnwickSetupWizard::slotCheckServer(const QUrl &url, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    AccountPtr account = _tarnWickWizard->account();
    // A login typed into the address belongs to the credentials, never to the stored URL.
    QUrl serverUrl = url;
    serverUrl.setUserInfo(QString());
    account->setUrl(serverUrl);

    account->setProxyType(proxySettings.proxyType);
    const bool manualProxy =
        proxySettings.proxyType == QNetworkProxy::Socks5Proxy || proxySettings.proxyType == QNetworkProxy::HttpProxy;
    if (manualProxy) {
        account->setProxyHostName(proxySettings.host);
        account->setProxyPort(proxySettings.port);
        account->setProxyNeedsAuth(proxySettings.authNotRequired == 0);
        if (account->proxyNeedsAuth()) {
            account->setProxyUser(proxySettings.user);
            account->setProxyPassword(proxySettings.password);
        }
    }

    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    if (!_tarnWickWizard->_clientSslCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_tarnWickWizard->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_tarnWickWizard->_clientSslKey);
    }
    // The default configuration trusts the system's CAs already, loading them as a chain needs
    // them; reading the whole bundle for every check only pays off when more CAs come after it.
    if (!_tarnWickWizard->_clientSslCaCertificates.isEmpty())
        sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates() + _tarnWickWizard->_clientSslCaCertificates);
    account->setSslConfiguration(sslConfiguration);

    account->networkAccessManager()->clearAccessCache();

    if (manualProxy) {
        // The proxy typed in the wizard stays on the account's access manager: neither the
        // system's nor the application's proxy replaces it.
        QMetaObject::invokeMethod(this, &TarnwickSetupWizard::slotFindServer, Qt::QueuedConnection);
    } else if (ClientProxy::isUsingSystemDefault() || account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &TarnwickSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void TarnwickSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcWizard) << "No system proxy set by OS";
    else
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    _tarnWickWizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

void TarnwickSetupWizard::startCheckServerJob(bool secondChance)
{
    AccountPtr account = _tarnWickWizard->account();
    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    job->setTimeout(account->url().scheme() == QLatin1String("https") ? httpsCheckTimeoutMs : httpCheckTimeoutMs);
    connect(job, &CheckServerJob::instanceFound, this, &TarnwickSetupWizard::slotFoundServer);
    if (secondChance)
        connect(job, &CheckServerJob::instanceNotFound, this, &TarnwickSetupWizard::slotNoServerFound);
    else
        connect(job, &CheckServerJob::instanceNotFound, this, &TarnwickSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &TarnwickSetupWizard::slotNoServerFoundTimeout);
    job->start();
}

void TarnwickSetupWizard::slotFindServer()
{
    // No real login goes out while probing.
    _tarnWickWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    startCheckServerJob(false);
}

void TarnwickSetupWizard::slotFindServerBehindRedirect()
{
    // Something answered status.php, but not with a server's status: that answer is final,
    // and no further request goes to whatever it was.
    auto *check = qobject_cast<CheckServerJob *>(sender());
    if (check && answeredWithoutStatus(check->reply())) {
        slotNoServerFound(check->reply());
        return;
    }

    AccountPtr account = _tarnWickWizard->account();
    auto *redirectCheckJob = account->sendRequest("GET", account->url());
    redirectCheckJob->setTimeout(qMin<qint64>(redirectCheckTimeoutMs, redirectCheckJob->timeoutMsec()));

    // Only an unbroken run of permanent redirects from the start moves the base address.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(redirectCheckJob, &AbstractNetworkJob::redirected, this,
        [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int count) {
            const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (count == *permanentRedirects && (httpCode == 301 || httpCode == 308)) {
                AccountPtr account = _tarnWickWizard->account();
                qCInfo(lcWizard) << account->url().toString(QUrl::RemoveUserInfo) << " was redirected to"
                                 << targetUrl.toString(QUrl::RemoveUserInfo);
                QUrl target = targetUrl;
                target.setUserInfo(QString());
                account->setUrl(target);
                ++*permanentRedirects;
            }
        });
    connect(redirectCheckJob, &SimpleNetworkJob::finishedSignal, this, [this] { startCheckServerJob(true); });
}

void TarnwickSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    AccountPtr account = _tarnWickWizard->account();
    const QString serverVersion = CheckServerJob::version(info);

    // A version that is no dotted number would decide the authentication type on nonsense.
    static const QRegularExpression versionPattern(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    if (!versionPattern.match(serverVersion).hasMatch()) {
        qCWarning(lcWizard) << "The server reports an invalid version" << serverVersion.left(64);
        _tarnWickWizard->displayError(tr("The server at %1 reports an invalid version.")
                                          .arg(Utility::escape(url.toString(QUrl::RemoveUserInfo))),
            false);
        return;
    }

    _tarnWickWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(url.toString(QUrl::RemoveUserInfo)), Utility::escape(Theme::instance()->appNameGUI()),
                Utility::escape(CheckServerJob::versionString(info)), Utility::escape(serverVersion)));

    account->setServerVersion(serverVersion);

    if (url != account->url()) {
        QUrl found = url;
        found.setUserInfo(QString());
        account->setUrl(found);
        qCInfo(lcWizard) << " was redirected to" << found.toString();
    }
    slotDetermineAuthType();
}

void TarnwickSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_tarnWickWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _tarnWickWizard, &TarnwickWizard::setAuthType);
    job->start();
}

void TarnwickSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    AccountPtr account = _tarnWickWizard->account();
    auto *job = qobject_cast<CheckServerJob *>(sender());

    QString msg;
    if (account->url().isValid()) {
        // A reply without a network error has no error text of its own worth showing.
        const QString detail = answeredWithoutStatus(reply)
            ? tr("The server's answer to status.php is not a valid server status.")
            : checkFailureReason(job, reply);
        msg = tr("Failed to connect to %1 at %2:<br/>%3")
                  .arg(Utility::escape(Theme::instance()->appNameGUI()),
                      Utility::escape(account->url().toString(QUrl::RemoveUserInfo)), Utility::escape(detail));
    } else {
        msg = tr("Invalid URL");
    }
    _tarnWickWizard->displayError(msg, unencryptedRetryAdvised(reply));
    account->resetRejectedCertificates();
}

void TarnwickSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _tarnWickWizard->displayError(tr("Timeout while trying to connect to %1 at %2.")
                                      .arg(Utility::escape(Theme::instance()->appNameGUI()),
                                          Utility::escape(url.toString(QUrl::RemoveUserInfo))),
        false);
}

bool TarnwickSetupWizard::unencryptedRetryAdvised(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https"))
        return false;
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    return !reply->hasRawHeader("Strict-Transport-Security");
}

} // namespace TWC
