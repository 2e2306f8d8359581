#pragma once

#include "veldorasynclib.h"

#include <QNetworkReply>

namespace TWC {

/**
 * The reply to a request that was never sent. It finishes with the given error
 * on the next round of the event loop, so that its receiver ends the way it ends
 * on any failed reply, with its signals connected by then.
 */
class VELDORASYNC_EXPORT RefusedReply : public QNetworkReply
{
    Q_OBJECT
public:
    RefusedReply(const QByteArray &verb, const QNetworkRequest &request, QNetworkReply::NetworkError error,
        const QString &errorText, QObject *parent = nullptr);

    /** Account requests and their redirects go to http and https addresses only. */
    static bool schemeAllowed(const QUrl &url);
    /** The reply for a request to an address of any other scheme. */
    static RefusedReply *wrongScheme(const QByteArray &verb, const QNetworkRequest &request, QObject *parent);

    void abort() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
};

} // namespace TWC
