#pragma once

#include "veldorasynclib.h"

#include "abstractnetworkjob.h"

#include <QMap>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcMoveJob)

/** WebDAV MOVE of one item; the caller judges the outcome from reply(). */
class VELDORASYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /** source lies below the WebDAV root; destination is an unencoded absolute path on the server. */
    MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    MoveJob(AccountPtr account, const QUrl &url, const QString &destination, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedSignal();

private:
    bool finished() override;

    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace TWC
