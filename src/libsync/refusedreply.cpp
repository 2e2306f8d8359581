#include "refusedreply.h"

#include <QTimer>

namespace TWC {

namespace {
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
    if (operation == QNetworkAccessManager::CustomOperation)
        req.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
    setRequest(req);
    setUrl(req.url());
    setOperation(operation);
    setError(error, errorText);
    open(QIODevice::ReadOnly);
    QTimer::singleShot(0, this, [this, error] {
        setFinished(true);
        Q_EMIT errorOccurred(error);
        Q_EMIT finished();
    });
}

void RefusedReply::abort()
{
}

qint64 RefusedReply::readData(char *, qint64)
{
    return -1;
}

} // namespace TWC
