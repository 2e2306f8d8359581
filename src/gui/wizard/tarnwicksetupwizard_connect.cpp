// Testing the credentials: the user id, then an authenticated PROPFIND of the user's root.

#include "wizard/tarnwicksetupwizard.h"

#include "account.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "tarnwickpropagator_p.h"
#include "theme.h"
#include "utility.h"
#include "wizard/tarnwickwizard.h"
#include "wizard/wizardcommon.h"

#include <QJsonObject>
#include <QNetworkReply>

namespace TWC {

namespace {
// The address without a login typed into it: that goes neither to the log nor to the account.
QString withoutUserInfo(const QString &url)
{
    QUrl parsed(url);
    if (parsed.userInfo().isEmpty())
        return url;
    parsed.setUserInfo(QString());
    return parsed.toString();
}

// The login-flow rule for a redirect that carries the login: the same scheme, host and port as
// the account's server (so never from https to http); anything else would send the password
// to another server.
bool keepsTheOrigin(const QUrl &target, const QUrl &server)
{
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return target.scheme().compare(server.scheme(), Qt::CaseInsensitive) == 0
        && target.host().compare(server.host(), Qt::CaseInsensitive) == 0
        && target.port(defaultPort(target)) == server.port(defaultPort(server));
}
} // namespace

void TarnwickSetupWizard::slotConnectToTWUrl(const QString &url)
{
    const QString serverUrl = withoutUserInfo(url);
    qCInfo(lcWizard) << "Connect to url: " << serverUrl;

    // The login reaches the keychain only when the account is handed off; a wizard that is
    // cancelled leaves nothing there.
    if (AbstractCredentials *credentials = _tarnWickWizard->getCredentials())
        _tarnWickWizard->account()->setCredentials(credentials);

    auto *job = new JsonApiJob(_tarnWickWizard->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, serverUrl](const QJsonDocument &json, int statusCode) {
        if (statusCode != 100)
            qCWarning(lcWizard) << "Could not fetch username.";
        job->deleteLater();

        const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        AccountPtr account = _tarnWickWizard->account();
        const QJsonValue id = data.value(QStringLiteral("id"));
        if (statusCode == 100 && !id.isString())
            qCWarning(lcWizard) << "The user id is missing or not a string";
        account->setDavUser(id.toString());
        account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());

        _tarnWickWizard->setField(QStringLiteral("TWUrl"), serverUrl);
        _tarnWickWizard->appendToConfigurationLog(
            tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), serverUrl));
        testTarnWickConnect();
    });
    job->start();
}

void TarnwickSetupWizard::testTarnWickConnect()
{
    auto *job = new PropfindJob(_tarnWickWizard->account(), QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect must reach the driver, which decides whether it moves the account.
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, _tarnWickWizard, &TarnwickWizard::successfulStep);
    connect(job, &PropfindJob::finishedWithError, this, &TarnwickSetupWizard::checkTermsOfService);
    job->start();
}

void TarnwickSetupWizard::checkTermsOfService(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::ContentAccessDenied) {
        const QByteArray exception = getExceptionFromReply(reply).first;
        if (!exception.isEmpty() && exception == QByteArrayLiteral("TWA\\TermsOfService\\TermsNotSignedException")) {
            qCInfo(lcWizard) << "Terms of service not accepted yet!  Will prompt the user in the next step";
            _tarnWickWizard->setNeedsToAcceptTermsOfService(true);
            _tarnWickWizard->successfulStep();
            return;
        }
    }
    slotAuthError();
}

void TarnwickSetupWizard::slotAuthError()
{
    QString errorMsg;

    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    AccountPtr account = _tarnWickWizard->account();

    const QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectUrl.isEmpty()) {
        const QUrl target = reply->url().resolved(redirectUrl);
        qCInfo(lcWizard) << "Authed request was redirected to" << target.toString(QUrl::RemoveUserInfo);

        // The redirect keeps the user's WebDAV root below a new base: that base is the server.
        QString path = target.path(QUrl::FullyDecoded);
        const QString expectedPath = account->davPath();
        if (!keepsTheOrigin(target, account->url())) {
            qCWarning(lcWizard) << "The authenticated redirect leaves the server" << account->url().toString(QUrl::RemoveUserInfo)
                                << "; not followed";
        } else if (path.endsWith(expectedPath)) {
            path.chop(expectedPath.size());
            QUrl newUrl = target;
            newUrl.setPath(path, QUrl::DecodedMode);
            newUrl.setUserInfo(QString());
            qCInfo(lcWizard) << "Setting account url to" << newUrl.toString();
            account->setUrl(newUrl);
            testTarnWickConnect();
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
                      "is misconfigured.")
                       .arg(Utility::escape(target.toString(QUrl::RemoveUserInfo)));
    } else if (reply->error() != QNetworkReply::NoError) {
        // Only a full answer to the PROPFIND proves the account; a 404 is a wrong user or path.
        if (!account->credentials() || account->credentials()->stillValid(reply)) {
            // The server's own message: text, never markup (a link in it is no link of ours).
            errorMsg = Utility::escape(job->errorStringParsingBody());
        } else {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(account->url().toString()));
        }
    } else {
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _tarnWickWizard->bringToTop();
    if (_tarnWickWizard->currentId() == WizardCommon::Page_Flow2AuthCreds)
        _tarnWickWizard->back();
    const bool retryHTTPonly =
        _tarnWickWizard->currentId() == WizardCommon::Page_ServerSetup && unencryptedRetryAdvised(reply);
    _tarnWickWizard->displayError(errorMsg, retryHTTPonly);
}

} // namespace TWC
