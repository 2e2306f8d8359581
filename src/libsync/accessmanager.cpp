/*
 * Prepares and sends the requests of one network access manager. Each request passes through
 * createRequest, which works on a copy: it adds the common headers and a fresh id, settles cookies
 * and credentials from the attributes set on the request, then offers the result to libcurl and
 * falls back to Qt. Those attributes carry the caller's wishes, so they must be set before the
 * request is sent. parseEtag stands apart and works on header text from replies.
 */
#include "accessmanager.h"

#include "cookiejar.h"
#include "curluploadreply.h"
#include "httplogger.h"
#include "utility.h"

#include <QAuthenticator>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUuid>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccessManager, "quillmere.sync.accessmanager", QtInfoMsg)

namespace {
    bool http2Enabled()
    {
        // Read once per process, at the first https request: a later change of the variable has no
        // effect. Unset or non-numeric text reads as 0 and leaves HTTP/2 off.
        static const bool enabled = qEnvironmentVariableIntValue("TARNWICK_HTTP2_ENABLED") == 1;
        return enabled;
    }
}

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , _curlSession(new CurlSession(this))
{
    setCookieJar(new CookieJar);
    // The store keeps the strict transport policies of hosts across program runs; the switch below
    // makes Qt apply them.
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);
    // The job base follows and counts every hop itself.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    connect(this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *reply, QAuthenticator *authenticator) {
        // A challenge to a request that carried its own authorization means the server refused it;
        // a made-up user would only cost one more failed login, so the authenticator stays empty.
        if (reply->request().hasRawHeader("Authorization"))
            return;
        if (authenticator->user().isEmpty()) {
            qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
            authenticator->setUser(QUuid::createUuid().toString());
        }
    });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QString AccessManager::maskedForLog(const QNetworkRequest &request, QString text)
{
    const QString secret = request.attribute(SecretInUrlAttribute).toString();
    // Replacing an empty string would insert the mask around every character, so text without a
    // secret is returned as it came.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("<hidden>"));
    return text;
}

bool AccessManager::isForeignOrigin(const QNetworkRequest &request)
{
    // A request that was never marked reads as false here and so counts as the account's own.
    return request.attribute(ForeignOriginAttribute).toBool();
}

bool AccessManager::carriesNoCredentials(const QNetworkRequest &request)
{
    return isForeignOrigin(request) || request.attribute(WithoutCredentialsAttribute).toBool();
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (!newRequest.hasRawHeader("User-Agent"))
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    // Unlike the user agent above, this replaces an Accept header the caller set.
    newRequest.setRawHeader("Accept", "*/*");

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));

    const QByteArray requestId = generateRequestId();
    // A query may hold a token (a download link's, say): it stays out of the log.
    qCInfo(lcAccessManager) << op << verb
                            << maskedForLog(newRequest, newRequest.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)) << "has X-Request-ID"
                            << requestId;
    // Replaces an id set by the caller, so the id in the log line is the one that goes out.
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https"))
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Enabled());

    const QByteArray ownCookies = newRequest.attribute(OwnCookiesAttribute).toByteArray();
    if (!carriesNoCredentials(newRequest) && !ownCookies.isEmpty() && cookieJar()) {
        // The jar's cookies would take the place of the request's own: both go.
        QByteArrayList cookies;
        const QList<QNetworkCookie> jarCookies = cookieJar()->cookiesForUrl(newRequest.url());
        for (const QNetworkCookie &cookie : jarCookies)
            cookies.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        cookies.append(ownCookies);
        // With a=1 and b=2 in the jar and c=3 as own cookie the header reads a=1; b=2; c=3. Saving
        // stays automatic, so cookies in the reply still reach the jar.
        newRequest.setRawHeader("Cookie", cookies.join("; "));
        newRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    }
    if (carriesNoCredentials(newRequest)) {
        // Credentials and cookies belong to the account's own origin only.
        newRequest.setRawHeader("Authorization", QByteArray());
        // A null value removes the header, and an unset attribute yields just that: without own
        // cookies no Cookie header is sent.
        newRequest.setRawHeader("Cookie", ownCookies);
        newRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        newRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        newRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        QSslConfiguration sslConfiguration = newRequest.sslConfiguration();
        // Only the client's certificate and key are taken out; the other TLS settings of the
        // request stay.
        if (!sslConfiguration.localCertificate().isNull() || !sslConfiguration.privateKey().isNull()) {
            sslConfiguration.setLocalCertificate(QSslCertificate());
            sslConfiguration.setPrivateKey(QSslKey());
            newRequest.setSslConfiguration(sslConfiguration);
        }
    }

    // A null result means libcurl does not take this request. Qt then gets the same prepared copy,
    // so the credential rules above hold on both ways.
    QNetworkReply *reply = CurlUploadReply::create(this, _curlSession, op, newRequest, outgoingData);
    if (!reply)
        reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

// Strips in a fixed order, as the quotes are at the ends only once the weak prefix is gone:
// W/"abc-gzip" becomes "abc-gzip", then "abc" in quotes, then plain abc. A null header gives an
// empty etag, and a single quote character is left alone.
QByteArray parseEtag(const char *header)
{
    if (!header)
        return QByteArray();
    QByteArray arr = header;

    // Weak etags and the compression suffix do not change what the etag names.
    if (arr.startsWith("W/"))
        arr = arr.mid(2);
    arr.replace("-gzip", "");

    if (arr.length() >= 2 && arr.startsWith('"') && arr.endsWith('"'))
        arr = arr.mid(1, arr.length() - 2);
    return arr;
}

} // namespace TWC
