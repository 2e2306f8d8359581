#pragma once

#include "veldorasynclib.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccessManager)

/**
 * The network access manager of an account: common headers, a request id per
 * send, the HTTP/2 switch, strict transport security and manual redirects.
 *
 * A request marked with ForeignOriginAttribute (the account sets it for URLs
 * outside its own scheme, host and port) leaves without authorization, cookies
 * or client certificate, whatever a subclass added before.
 */
class VELDORASYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    static constexpr QNetworkRequest::Attribute ForeignOriginAttribute =
        static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 0x5644);

    explicit AccessManager(QObject *parent = nullptr);

    static QByteArray generateRequestId();
    static bool isForeignOrigin(const QNetworkRequest &request);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;
};

/** The plain etag of an ETag header value (no "W/", quotes or "-gzip"). */
VELDORASYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace TWC
