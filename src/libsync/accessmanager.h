#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccessManager)

class CurlSession;

/**
 * The network access manager of an account: common headers, a request id per
 * send, the HTTP/2 switch, strict transport security and manual redirects.
 *
 * A request marked with ForeignOriginAttribute (the account sets it for URLs
 * outside its own scheme, host and port) or WithoutCredentialsAttribute (set by
 * the caller, and kept on every hop of a redirect) leaves without authorization,
 * cookies or client certificate, whatever a subclass added before. Such a
 * request may carry cookies of its own in OwnCookiesAttribute (one with
 * credentials sends them beside the jar's); the job base drops them on a
 * redirect, as they were given for the first address.
 *
 * A PUT with a file body goes through libcurl (CurlUploadReply) where it can
 * go exactly as Qt would send it; every other request is Qt's.
 */
class VELDORASYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    static constexpr QNetworkRequest::Attribute ForeignOriginAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 0x5644);
    static constexpr QNetworkRequest::Attribute WithoutCredentialsAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 0x5645);
    static constexpr QNetworkRequest::Attribute OwnCookiesAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 0x5646);
    // A part of the request's URL (a one-time token, say) that no log line shows.
    static constexpr QNetworkRequest::Attribute SecretInUrlAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 0x5647);
    static QString maskedForLog(const QNetworkRequest &request, QString text);

    explicit AccessManager(QObject *parent = nullptr);

    static QByteArray generateRequestId();
    static bool isForeignOrigin(const QNetworkRequest &request);
    /** Whether the request leaves without the account's credentials (foreign, or marked so). */
    static bool carriesNoCredentials(const QNetworkRequest &request);

    /** The uploads libcurl carries for this manager, and the peer certificates accepted for them. */
    CurlSession *curlSession() const { return _curlSession; }

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

private:
    CurlSession *_curlSession;
};

/** The plain etag of an ETag header value (no "W/", quotes or "-gzip"). */
VELDORASYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace TWC
