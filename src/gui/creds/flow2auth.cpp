#include "creds/flow2auth.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "guiutility.h"
#include "networkjobs.h"
#include "utility.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcFlow2auth, "quillmere.sync.credentials.flow2auth", QtInfoMsg)

namespace {
constexpr qint64 requestTimeoutMsec = 30 * 1000;

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Every address the flow uses must be on the account's origin: the poll carries the token and
// the account's login, the login page asks for the user's password, and the account moves to
// the server given.
bool onAccountOrigin(const QUrl &url, const QUrl &accountUrl)
{
    return url.isValid() && url.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(accountUrl.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(accountUrl);
}

// Why the flow may not use an address of the answer, or empty when it may.
QString refusedAddress(const QUrl &url, const QUrl &accountUrl, bool enforceHttps, const char *what)
{
    if (onAccountOrigin(url, accountUrl))
        return {};
    qCWarning(lcFlow2auth) << "Returned" << what << "is not on the account's server:"
                           << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (enforceHttps && url.scheme() != QLatin1String("https")) {
        return Flow2Auth::tr(
            "The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
            "Login will not be possible because this might be a security issue. Please contact your "
            "administrator.");
    }
    return Flow2Auth::tr("The returned server URL is not on the server this account belongs to. Login will not be "
                         "possible because this might be a security issue. Please contact your administrator.");
}

// The answer as the log may show it: the token and the app password stay out.
QJsonObject withoutSecrets(QJsonObject object)
{
    for (const char *secret : { "appPassword", "token" }) {
        if (object.contains(QLatin1String(secret)))
            object.insert(QLatin1String(secret), QStringLiteral("<hidden>"));
    }
    QJsonObject poll = object.value(QLatin1String("poll")).toObject();
    if (poll.contains(QLatin1String("token"))) {
        poll.insert(QStringLiteral("token"), QStringLiteral("<hidden>"));
        object.insert(QStringLiteral("poll"), poll);
    }
    return object;
}

void limitTimeout(SimpleNetworkJob *job)
{
    job->setTimeout(qMin(requestTimeoutMsec, job->timeoutMsec()));
}
} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyLinkToClipboard);
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy || !_account)
        return;
    _isBusy = true;
    emit statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/login/v2"));
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentLengthHeader, QByteArrayLiteral("0"));
    req.setHeader(QNetworkRequest::UserAgentHeader, Utility::friendlyUserAgentString());

    auto *job = _account->sendRequest("POST", url, req);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) {
        if (!_account) {
            _isBusy = false;
            return;
        }
        const QJsonObject json = handleResponse(reply);
        const QString pollToken = json.value(QLatin1String("poll")).toObject().value(QLatin1String("token")).toString();
        const QString pollEndpoint
            = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        const QUrl loginUrl(json.value(QLatin1String("login")).toString());

        if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
            _pollTimer.stop();
            _isBusy = false;
            return;
        }
        QString refusal = refusedAddress(QUrl(pollEndpoint), _account->url(), _enforceHttps, "poll endpoint");
        if (refusal.isEmpty())
            refusal = refusedAddress(loginUrl, _account->url(), _enforceHttps, "login page");
        if (!refusal.isEmpty()) {
            _pollTimer.stop();
            _isBusy = false;
            emit result(Error, refusal);
            return;
        }

        _loginUrl = loginUrl;
        if (_account->isUsernamePrefillSupported()) {
            QString userName = _account->userFromCredentials();
            if (userName.isEmpty())
                userName = Utility::getCurrentUserName();
            if (!userName.isEmpty()) {
                QUrlQuery query(_loginUrl);
                query.addQueryItem(QStringLiteral("user"), userName);
                _loginUrl.setQuery(query);
            }
        }

        _pollToken = pollToken;
        _pollEndpoint = pollEndpoint;

        const auto interval = ConfigFile().remotePollInterval();
        qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
        _secondsInterval = interval.count() / 1000;
        _secondsLeft = _secondsInterval;
        emit statusChanged(WaitingForPoll, int(_secondsLeft));
        if (!_pollTimer.isActive())
            _pollTimer.start();

        if (action == OpenBrowser) {
            if (!Utility::openBrowser(_loginUrl))
                emit result(NotSupported);
        } else {
            QGuiApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
            emit statusChanged(CopiedLinkToClipboard, 0);
        }

        _isBusy = false;
        _hasToken = true;
    });
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (!_account) {
        qCWarning(lcFlow2auth) << "The account is gone: no more polling";
        _pollTimer.stop();
        return;
    }
    if (_isBusy || !_hasToken)
        return;
    _isBusy = true;

    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(WaitingForPoll, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    emit statusChanged(PollingNow, 0);

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const QByteArray body = "token=" + QUrl::toPercentEncoding(_pollToken);

    auto *job = new SimpleNetworkJob(_account->sharedFromThis());
    auto *requestBody = new QBuffer(job);
    requestBody->setData(body);
    job->startRequest("POST", QUrl(_pollEndpoint), req, requestBody);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        if (!_account) {
            _pollTimer.stop();
            _isBusy = false;
            return;
        }
        const QJsonObject json = handleResponse(reply);
        const QUrl serverUrl(json.value(QLatin1String("server")).toString());
        QString loginName = json.value(QLatin1String("loginName")).toString();
        QString appPassword = json.value(QLatin1String("appPassword")).toString();

        if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
            _secondsLeft = _secondsInterval;
            _isBusy = false;
            return;
        }

        _pollTimer.stop();
        _loginUrl.clear();
        _pollToken.clear();
        _pollEndpoint.clear();
        _isBusy = false;
        _hasToken = false;
        // The server has handed out the password: a login it wants moved elsewhere ends here, without it.
        const QString refusal = refusedAddress(serverUrl, _account->url(), _enforceHttps, "server");
        if (!refusal.isEmpty()) {
            emit result(Error, refusal);
            return;
        }
        qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                            << ", server: " << serverUrl.toString(QUrl::RemoveUserInfo);
        _account->setUrl(serverUrl);
        emit result(LoggedIn, QString(), loginName, appPassword);

        loginName.clear();
        appPassword.clear();
    });
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    const QByteArray jsonData = reply->readAll();
    QJsonParseError jsonParseError;
    const QJsonObject json = QJsonDocument::fromJson(jsonData, &jsonParseError).object();

    if (reply->error() == QNetworkReply::NoError && jsonParseError.error == QJsonParseError::NoError)
        return json;

    QString errorReason;
    const QString errorFromJson = json.value(QLatin1String("error")).toString();
    if (!errorFromJson.isEmpty()) {
        errorReason = tr("Error returned from the server: <em>%1</em>").arg(Utility::escape(errorFromJson));
    } else if (reply->error() != QNetworkReply::NoError) {
        errorReason = tr("There was an error accessing the \"token\" endpoint: <br><em>%1</em>")
                          .arg(Utility::escape(reply->errorString()));
        if (const auto hstsError = AbstractNetworkJob::hstsErrorStringFromReply(reply))
            errorReason = *hstsError;
    } else {
        errorReason = tr("Could not parse the JSON returned from the server: <br><em>%1</em>")
                          .arg(jsonParseError.errorString());
    }
    qCWarning(lcFlow2auth) << "Error when requesting:"
                           << reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                           << "- json returned:" << withoutSecrets(json) << "- error:" << errorReason;

    // The poll endpoint answers 404 until the user has logged in.
    if (reply->error() != QNetworkReply::ContentNotFoundError)
        emit result(Error, errorReason);
    return QJsonObject();
}

} // namespace TWC
