/*
 * Builds a network reply for a request that is not sent. The constructor fills in request,
 * operation and error at once, then leaves the finishing to a zero timer. wrongScheme wraps that
 * for an address that schemeAllowed turns down.
 */
#include "refusedreply.h"

#include <QTimer>

namespace TWC {

namespace {
    // The comparison is case-sensitive: "GET" gives GetOperation, while "get" or "PROPFIND" ends
    // as CustomOperation.
    QNetworkAccessManager::Operation operationOf(const QByteArray &verb)
    {
        if (verb == "HEAD")
            return QNetworkAccessManager::HeadOperation;
        if (verb == "GET")
            return QNetworkAccessManager::GetOperation;
        if (verb == "PUT")
            return QNetworkAccessManager::PutOperation;
        if (verb == "POST")
            return QNetworkAccessManager::PostOperation;
        if (verb == "DELETE")
            return QNetworkAccessManager::DeleteOperation;
        return QNetworkAccessManager::CustomOperation;
    }
}

RefusedReply::RefusedReply(const QByteArray &verb, const QNetworkRequest &request, QNetworkReply::NetworkError error,
    const QString &errorText, QObject *parent)
    : QNetworkReply(parent)
{
    QNetworkRequest req(request);
    const QNetworkAccessManager::Operation operation = operationOf(verb);
    // A custom operation says nothing about the verb, so the verb travels in the request
    // attribute, where Qt itself keeps it.
    if (operation == QNetworkAccessManager::CustomOperation)
        req.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
    setRequest(req);
    setUrl(req.url());
    setOperation(operation);
    setError(error, errorText);
    open(QIODevice::ReadOnly);
    // With this as context the call is dropped if the reply is deleted first. setFinished comes
    // before the signals so that receivers see isFinished() as true.
    QTimer::singleShot(0, this, [this, error] {
        setFinished(true);
        Q_EMIT errorOccurred(error);
        Q_EMIT finished();
    });
}

bool RefusedReply::schemeAllowed(const QUrl &url)
{
    // Anything else would reach local files (file:), hand back server-chosen bytes
    // (data:) or other handlers of the network library.
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

RefusedReply *RefusedReply::wrongScheme(const QByteArray &verb, const QNetworkRequest &request, QObject *parent)
{
    return new RefusedReply(verb, request, QNetworkReply::ProtocolUnknownError,
        tr("Only http and https addresses can be used, not \"%1\".").arg(request.url().scheme()), parent);
}

// Nothing is in flight to stop; the timer from the constructor still ends the reply.
void RefusedReply::abort()
{
}

qint64 RefusedReply::readData(char *, qint64)
{
    return -1;
}

} // namespace TWC
