/*
 * Runs one HTTP request for an account, from sending to deletion, and turns failures into text for
 * the user. start() arms a timer, a sendRequest() overload gets a reply from the account, and
 * adoptRequest() wires that reply to the job, so that its signals of traffic restart the timer.
 * slotFinished() is the hub: it may resend, hand over to the credentials or follow a redirect and
 * return early, and otherwise calls finished(), whose answer decides on deletion. The free
 * functions read messages out of error replies, and JobTimerHold pauses a job's timer through its
 * reply.
 */
#include "abstractnetworkjob.h"

#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "creds/abstractcredentials.h"
#include "httplogger.h"
#include "refusedreply.h"
#include "utility.h"

#include <QCoreApplication>
#include <QHstsPolicy>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QXmlStreamReader>

namespace TWC {

Q_LOGGING_CATEGORY(lcNetworkJob, "quillmere.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("TARNWICK_TIMEOUT");
bool AbstractNetworkJob::enableTimeout = true;

namespace {
    // Neither the body nor credentials show up in these lines, nor a query, which may hold a link's token.
    QString urlForLog(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    }

    // The account is not a QObject parent of its jobs: they must not die with it mid-reply.
    void checkParent(const QObject *account, const QObject *parent)
    {
        TWC_ASSERT(account != parent);
    }
}

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    checkParent(account.data(), parent);

    _timer.setSingleShot(true);
    // The variable counts in seconds and the timer in milliseconds: 60 gives 60000. An unset or
    // non-numeric variable reads as 0, which selects 300 seconds, so 0 does not switch the timeout
    // off; enableTimeout does that.
    _timer.setInterval((httpTimeout ? httpTimeout : 300) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);

    // Activity reported by the account restarts the timer as well, so a job that waits while other
    // transfers go on does not time out.
    if (account)
        connect(account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // Disconnects the reply and schedules its deletion, so that it can neither outlive the job for
    // long nor call into it.
    setReply(nullptr);
}

// Makes the given reply the current one and disposes of the one before. Passing the reply already
// held changes nothing, and null just lets go of the old one.
void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    QNetworkReply *old = _reply;
    _reply = reply;
    if (old != reply && old) {
        // Never delete at once: this may run inside the old reply's own finished().
        old->disconnect(this);
        old->deleteLater();
    }
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // Starting with a value also stores it as the interval, so later calls of resetTimeout() keep
    // using the new length. The countdown begins at once.
    _timer.start(msec);
}

void AbstractNetworkJob::resetTimeout()
{
    const qint64 interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return concatEncodedUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return concatEncodedUrlPath(_account->davUrl(), relativePath);
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
    QIODevice *requestBody)
{
    // The request carries the secret with it, so that code which sees only the request, such as
    // networkReplyErrorString() through maskedForLog(), can hide it. A redirect hop copies the
    // request and so keeps the attribute.
    if (!_secretForLog.isEmpty())
        request.setAttribute(AccessManager::SecretInUrlAttribute, _secretForLog);
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    _requestBody = requestBody;
    // The body lives as long as its reply. On a resend this moves it from the old reply to the new
    // one before adoptRequest() schedules the old one for deletion; otherwise the body would be
    // deleted along with it.
    if (_requestBody)
        _requestBody->setParent(reply);
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
    const QByteArray &requestBody)
{
    if (!_secretForLog.isEmpty())
        request.setAttribute(AccessManager::SecretInUrlAttribute, _secretForLog);
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    // Forgets the device of an earlier request. A null _requestBody therefore stands both for no
    // body and for one given as bytes or multipart, which slotFinished() calls an implicit body.
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest request,
    QHttpMultiPart *requestBody)
{
    if (!_secretForLog.isEmpty())
        request.setAttribute(AccessManager::SecretInUrlAttribute, _secretForLog);
    QNetworkReply *reply = _account->sendRawRequest(verb, url, request, requestBody);
    _requestBody = nullptr;
    adoptRequest(reply);
    return reply;
}

// Ties a new reply to the job; the sending paths and the refused redirect all pass through here. A
// null reply leaves the current one in place.
void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    if (!reply)
        return;
    // JobTimerHold looks the timer up under this name and as a QTimer pointer; both must stay the
    // same at the two ends.
    reply->setProperty("timer", QVariant::fromValue(&_timer));
    setReply(reply);

    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    if (QNetworkAccessManager *manager = reply->manager())
        connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    // Redirects that Qt follows by itself arrive here and are passed on with a count of 0. Those
    // that slotFinished() follows carry the job's own count.
    connect(reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) {
        Q_EMIT redirected(reply, url, 0);
    });

    // Called last, so the hook finds the reply already stored and connected.
    newReplyHook(reply);
}

// Handles the end of the current reply. The branches that put a new reply in place return before
// finished(), and this slot runs again when that reply ends, so finished() sees only the outcome
// of the last one.
void AbstractNetworkJob::slotFinished()
{
    // The request is over, so the timer must not fire while its result is handled. The resend and
    // redirect paths start it again.
    _timer.stop();

    if (_reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), _reply->request());

    // Some HTTP/2 servers ask for the request again; only a rewindable body can go again.
    if (_reply->error() == QNetworkReply::ContentReSendError
        && _reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        if ((_requestBody && _requestBody->isSequential()) || verb.isEmpty()) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                    << logUrl(_reply->request().url()) << verb << _requestBody.data();
        } else if (_http2ResendCount < 3) {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << logUrl(_reply->request().url());
            ++_http2ResendCount;
            resetTimeout();
            if (_requestBody) {
                // Seeking needs an open device, so one that was closed after the first sending is
                // opened again before it is rewound.
                if (!_requestBody->isOpen())
                    _requestBody->open(QIODevice::ReadOnly);
                _requestBody->seek(0);
            }
            sendRequest(verb, _reply->request().url(), _reply->request(), _requestBody.data());
            return;
        } else {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << logUrl(_reply->request().url()) << _http2ResendCount;
        }
    }

    if (_reply->error() != QNetworkReply::NoError) {
        // The credentials look at the error before anyone else. If they answer true, this pass
        // ends here: networkError() is not emitted and finished() is not called.
        if (_account->credentials() && _account->credentials()->retryIfNeeded(this))
            return;

        // Only the log lines depend on this test. networkError() below is emitted even for a login
        // failure that the job was told to ignore.
        if (!_ignoreCredentialFailure || _reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << _reply->error() << errorString()
                                    << _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (_reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
                qCWarning(lcNetworkJob) << _reply->rawHeader("Proxy-Authenticate");
            }
        }
        Q_EMIT networkError(_reply);
    }

    // Copied because the reply goes away before the job may be asked. After a followed redirect
    // the value of the later reply replaces it.
    _responseTimestamp = _reply->rawHeader("Date");

    QUrl requestedUrl = _reply->request().url();
    QUrl redirectUrl = _reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (_followRedirects && !redirectUrl.isEmpty()) {
        // The target may come without scheme and host: "/b" in answer to a request for "/a/x"
        // becomes "/b" on the same host. The checks below compare schemes and whole addresses, so
        // they need the full form.
        if (redirectUrl.isRelative())
            redirectUrl = requestedUrl.resolved(redirectUrl);

        if (_reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery()
            && !redirectUrl.hasQuery() && !_requestBody) {
            qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
        }

        if (!RefusedReply::schemeAllowed(redirectUrl)) {
            // A hop to file: or data: would overwrite or read local files, or feed the job
            // bytes of the server's choosing: the job ends with an error instead.
            qCWarning(lcNetworkJob) << this << "Redirect to an address of the scheme" << redirectUrl.scheme() << "refused";
            QNetworkRequest refused = _reply->request();
            refused.setUrl(redirectUrl);
            // Adopting the refused reply connects its finished() to this slot, which ends the job
            // in a further pass. Returning now keeps finished() from running for the redirect
            // reply as well.
            adoptRequest(RefusedReply::wrongScheme(verb, refused, this));
            return;
        } else if (requestedUrl.scheme() == QLatin1String("https") && redirectUrl.scheme() == QLatin1String("http")) {
            // This branch and the warnings after it do not follow the redirect. Control drops out
            // of the block, and finished() gets the redirect reply itself, so a job has to expect
            // a 3xx status there.
            qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        } else if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
            qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        } else if (_requestBody && _requestBody->isSequential()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        } else if (verb.isEmpty()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        } else {
            Q_EMIT redirected(_reply, redirectUrl, _redirectCount);

            // Tested a second time because a slot connected to redirected() may have called
            // setFollowRedirects(false) to stop at this address. The redirect reply then goes on
            // to finished().
            if (_followRedirects) {
                ++_redirectCount;
                qCInfo(lcNetworkJob) << "Redirecting" << verb << logUrl(requestedUrl) << logUrl(redirectUrl);
                resetTimeout();
                if (_requestBody) {
                    if (!_requestBody->isOpen())
                        _requestBody->open(QIODevice::ReadOnly);
                    _requestBody->seek(0);
                }
                // The account strips credentials and cookies from a hop to another origin; a request's
                // own cookies were given for its first address only.
                QNetworkRequest hop = _reply->request();
                // An invalid QVariant removes the attribute from the copied request.
                hop.setAttribute(AccessManager::OwnCookiesAttribute, QVariant());
                // The original verb is used again, so a PROPFIND stays a PROPFIND at the new
                // address rather than turning into a GET.
                QNetworkReply *reply = _account->sendRawRequest(verb, redirectUrl, hop, _requestBody.data());
                if (_requestBody)
                    _requestBody->setParent(reply);
                adoptRequest(reply);
                return;
            }
        }
    }

    // A refusal from another origin says nothing of the account's credentials, which never went there.
    AbstractCredentials *creds = _account->credentials();
    // The order of the tests matters: a reply whose request carried no credentials is never shown
    // to stillValid(), which could take its refusal for a bad login.
    if (creds && !AccessManager::carriesNoCredentials(_reply->request()) && !creds->stillValid(_reply) && !_ignoreCredentialFailure)
        _account->handleInvalidCredentials();

    // A true result means the job is done. On false it stays alive, and its deletion is left to
    // the code that returned false. deleteLater() is used because this slot is still running on
    // the object.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << pathForLog();
        deleteLater();
    }
}

QByteArray AbstractNetworkJob::responseTimestamp()
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId()
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

QString AbstractNetworkJob::pathForLog() const
{
    QString text = _path;
    // Replacing an empty text would match at every position and fill the path with markers, hence
    // the test.
    if (!_secretForLog.isEmpty())
        text.replace(_secretForLog, QStringLiteral("<hidden>"));
    return text;
}

QString AbstractNetworkJob::logUrl(const QUrl &url) const
{
    QString text = urlForLog(url);
    if (!_secretForLog.isEmpty())
        text.replace(_secretForLog, QStringLiteral("<hidden>"));
    return text;
}

void AbstractNetworkJob::start()
{
    _timer.start();

    const QUrl url = _account->url();
    // Put together from scheme, host and path alone, so user info and query of the account's
    // address stay out of the log.
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentMetaObjectName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << pathForLog()
                         << parentMetaObjectName;
}

void AbstractNetworkJob::slotTimeout()
{
    // The timer is single-shot, so with timeouts switched off the job simply goes on waiting until
    // something restarts the timer.
    if (!enableTimeout)
        return;
    // Must be set before onTimedOut(): aborting makes the reply emit finished(), and errorString()
    // has to know the reason by then.
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout" << (_reply ? logUrl(_reply->request().url()) : pathForLog());
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    // Aborting leads through slotFinished(), so the job ends the usual way with an error. Without
    // a reply no finished() would ever come, and the job has to remove itself.
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

QString AbstractNetworkJob::replyStatusString()
{
    TWC_ASSERT_RETURN(reply(), QString());
    if (reply()->error() == QNetworkReply::NoError)
        return QStringLiteral("OK");

    const QString enumStr = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(static_cast<int>(reply()->error())));
    // Both values are filled in by one call, so a "%1" inside the error text is not taken for a
    // placeholder. A 404 reply gives "ContentNotFoundError" followed by the text for the user.
    return QStringLiteral("%1 %2").arg(enumStr, errorString());
}

// Sends the current request again with the same verb, address and headers apart from the cookies.
// It needs a reply to copy from, so it can't be used before the first sending.
void AbstractNetworkJob::retry()
{
    TWC_ASSERT_RETURN(_reply, );
    QNetworkRequest req = _reply->request();
    const QUrl requestedUrl = req.url();
    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), req);
    qCInfo(lcNetworkJob) << "Restarting" << verb << logUrl(requestedUrl);
    resetTimeout();
    if (_requestBody)
        _requestBody->seek(0);
    // The jar's cookies are filled in again for the new request.
    req.setRawHeader("cookie", QByteArray());
    sendRequest(verb, requestedUrl, req, _requestBody.data());
}

// ----- Error texts -----

QString AbstractNetworkJob::errorString() const
{
    // Comes before any look at the reply, whose own error after abort() would only say that the
    // operation was cancelled. The remaining sources follow from the most specific to the most
    // general.
    if (_timedout) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
    }
    if (!reply()) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
    }
    if (reply()->hasRawHeader("TW-ErrorString"))
        return QString::fromUtf8(reply()->rawHeader("TW-ErrorString"));
    if (const auto hstsError = hstsErrorStringFromReply(reply()))
        return *hstsError;
    return networkReplyErrorString(*reply());
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !reply())
        return QString();

    // Reading uses up the reply's data, so a caller that still needs the body must take it through
    // the pointer. On the early return above, *body is left untouched.
    const QByteArray replyBody = reply()->readAll();
    if (body)
        *body = replyBody;

    const QString extracted = extractErrorMessage(replyBody);
    // The server's header text wins over what its body says.
    if (extracted.isEmpty() || reply()->hasRawHeader("TW-ErrorString"))
        return base;
    return extracted;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

std::optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    // Strict transport security shows up as a failed handshake, so other errors can't be explained
    // by it and give no text.
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError)
        return {};
    QNetworkAccessManager *manager = reply->manager();
    if (!manager || !manager->isStrictTransportSecurityEnabled())
        return {};

    const QString host = reply->url().host();
    const auto policies = manager->strictTransportSecurityHosts();
    for (const QHstsPolicy &policy : policies) {
        if (!policy.isExpired() && policy.host() == host)
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
    }
    return {};
}

// Picks the text for the user by HTTP status alone; Qt's own wording goes to the log only. If no
// HTTP answer came, as with an unknown host, the status reads as 0 and the general text at the end
// is used.
QString networkReplyErrorString(const QNetworkReply &reply)
{
    // Qt's text names the URL, which may hold a secret.
    const QString base = AccessManager::maskedForLog(reply.request(), reply.errorString());
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    qCWarning(lcNetworkJob) << "Network request error" << base << "HTTP status" << httpStatus << "httpReason" << httpReason;

    switch (httpStatus) {
    case 400:
        return QObject::tr("We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help.");
    case 401:
        return QObject::tr("You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator.");
    case 403:
        return QObject::tr("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
    case 404:
        return QObject::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
    case 407:
        return QObject::tr("It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator.");
    case 408:
        return QObject::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator.");
    case 409:
        return QObject::tr("Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists.");
    case 410:
        return QObject::tr("This folder or file isn’t available anymore. If you need assistance, please contact your server administrator.");
    case 412:
        return QObject::tr("The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator.");
    case 413:
        return QObject::tr("The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance.");
    case 414:
        return QObject::tr("The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance.");
    case 415:
        return QObject::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
    case 422:
        return QObject::tr("The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance.");
    case 423:
        return QObject::tr("The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance.");
    case 428:
        return QObject::tr("This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help.");
    case 429:
        return QObject::tr("You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help.");
    case 500:
        return QObject::tr("Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
    case 501:
        return QObject::tr("The server does not recognize the request method. Please contact your server administrator for help.");
    case 502:
        return QObject::tr("We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you.");
    case 503:
        return QObject::tr("The server is busy right now. Please try syncing again in a few minutes or contact your server administrator if it’s urgent.");
    case 504:
        return QObject::tr("It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator.");
    case 505:
        return QObject::tr("The server does not support the version of the connection being used. Contact your server administrator for help.");
    case 507:
        return QObject::tr("The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
    case 511:
        return QObject::tr("Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists.");
    case 513:
        return QObject::tr("You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
    default:
        break;
    }
    return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
}

// Returns the first non-empty message of an XML error body, or else the last exception read. With
// an exception "Locked" and an empty message the result is "Locked". Bodies that are not XML, or
// have another root element, give an empty string.
QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return QString();

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // The return value is ignored on purpose of the walk: false only means that an element has
        // closed. Unknown elements are entered, not skipped, so a message is found at any depth.
        // name() leaves out the namespace prefix.
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

// Reads the same kind of body as extractErrorMessage(), but returns the first exception and
// ignores messages, for callers that need the error's class rather than its wording.
QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return QString();

    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("exception"))
            return reader.readElementText();
    }
    return QString();
}

// Adds the server's explanation in brackets: "Upload failed" with the message "File locked"
// becomes "Upload failed (File locked)". Without an explanation the base text comes back
// unchanged.
QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const QString extra = extractErrorMessage(body);
    if (!extra.isEmpty())
        msg += QStringLiteral(" (%1)").arg(extra);
    return msg;
}

// Stops the job's timer for as long as this object lives. The caller needs only the reply, as the
// timer comes from the property set in adoptRequest(). With a null reply, or one without that
// property, the hold does nothing.
JobTimerHold::JobTimerHold(QNetworkReply *reply)
    : _timer(reply ? reply->property("timer").value<QTimer *>() : nullptr)
{
    if (_timer)
        _timer->stop();
}

JobTimerHold::~JobTimerHold()
{
    // The countdown begins anew with the full interval; the time that had passed before the hold
    // is not counted.
    if (_timer)
        _timer->start(_timer->interval());
}

} // namespace TWC
