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

    void abort() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
};

} // namespace TWC
