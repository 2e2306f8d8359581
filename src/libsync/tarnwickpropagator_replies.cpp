#include "tarnwickpropagator_p.h"

#include "abstractnetworkjob.h"
#include "accessmanager.h"

namespace TWC {

SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded,
    const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError; // a connection dropped midway; the next attempt may well work
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError)
        return SyncFileItem::FatalError; // no server to talk to: every further item would fail the same way

    if (httpCode == 503) {
        // Maintenance mode stops the run; a storage that is only away for now does not.
        const bool maintenance = errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available");
        return maintenance ? SyncFileItem::FatalError : SyncFileItem::NormalError;
    }
    if (httpCode == 412)
        return SyncFileItem::SoftError; // the file changed on the server; discovery will see the new version
    if (httpCode == 423) {
        if (anotherSyncNeeded)
            *anotherSyncNeeded = true;
        return SyncFileItem::FileLocked;
    }
    return SyncFileItem::NormalError;
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray twEtag = parseEtag(reply->rawHeader("TW-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    QByteArray result = twEtag;
    if (result.isEmpty())
        result = etag;
    if (!twEtag.isEmpty() && twEtag != etag)
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != TW-Etag [no problem!]" << etag << twEtag;
    return result;
}

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qDebug() << "Could not parse null reply";
        return {};
    }
    const int httpStatusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only these carry a body worth showing to the user.
    if (httpStatusCode != 400 && httpStatusCode != 403 && httpStatusCode != 415)
        return {};

    // Peeked, not read: the caller may still want the body.
    const QByteArray replyBody = reply->peek(reply->bytesAvailable());
    static const QByteArray exceptionTag = "<s:exception>";
    static const QByteArray messageTag = "<s:message>";

    const qsizetype exceptionAt = replyBody.indexOf(exceptionTag);
    if (exceptionAt == -1) {
        qDebug() << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const qsizetype nameStart = exceptionAt + exceptionTag.size();
    const qsizetype nameEnd = replyBody.indexOf('<', nameStart);
    if (nameEnd == -1)
        return {};
    const QByteArray name = replyBody.mid(nameStart, nameEnd - nameStart);

    const qsizetype messageAt = replyBody.indexOf(messageTag, nameEnd);
    if (messageAt == -1) {
        qDebug() << "Could not parse exception. No <s:message> tag.";
        return {name, {}};
    }
    const qsizetype messageStart = messageAt + messageTag.size();
    const qsizetype messageEnd = replyBody.indexOf('<', messageStart);
    if (messageEnd == -1)
        return {name, {}};
    return {name, replyBody.mid(messageStart, messageEnd - messageStart)};
}

void storeReplyDetails(SyncFileItem &item, AbstractNetworkJob &job)
{
    item._httpStatusCode = quint16(job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    item._responseTimestamp = job.responseTimestamp();
    item._requestId = job.requestId();
}

} // namespace TWC
