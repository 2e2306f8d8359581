/*
 * Holds one request with its listener and sends the reply as a single line of compact JSON. Errors
 * take the same path as results, so both end in the finished signal, on which SocketUploadJob
 * relies to end itself.
 */
#include "socketapi/socketapijobv2.h"

#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"

#include "asserts.h"

#include <QJsonDocument>

namespace TWC {

SocketApiJobV2::SocketApiJobV2(
    const QSharedPointer<SocketListener> &listener, const QByteArray &command, const QJsonObject &request)
    : _listener(listener)
    , _command(command)
    , _jobId(request.value(QStringLiteral("id")).toString())
    , _arguments(request.value(QStringLiteral("arguments")).toObject())
{
    // An id that is missing or not a JSON string reads as empty.
    TWC_ASSERT(!_jobId.isEmpty());
}

void SocketApiJobV2::sendResult(const QJsonObject &arguments)
{
    const QJsonObject reply { { QStringLiteral("id"), _jobId }, { QStringLiteral("arguments"), arguments } };
    _listener->sendMessage(QString::fromUtf8(_command) + QStringLiteral("_RESULT:")
        + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    // Emitted after the line is handed over, since receivers may start tearing down.
    emit finished();
}

void SocketApiJobV2::finishWithError(const QString &text)
{
    sendResult({ { QStringLiteral("error"), text } });
}

} // namespace TWC
