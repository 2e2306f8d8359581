/*
 * Ties a request id to the client that sent it, so that a refusal such as "REJECT|7|busy" reaches
 * that client under its id.
 */
#include "socketapi/socketapijob.h"

#include "socketapi/socketlistener.h"

namespace TWC {

SocketApiJob::SocketApiJob(
    const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::reject(const QString &text)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + text);
}

} // namespace TWC
