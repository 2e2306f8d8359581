/*
 * Sends a DELETE for a WebDAV path and hands the HTTP status to listeners of result, after a
 * failure as well as after a success. start() builds and sends the request, and finished()
 * evaluates the reply.
 */
#include "deleteapijob.h"

#include "jsonapijob.h"

#include <QMetaEnum>
#include <QNetworkReply>

namespace TWC {

DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    startRequest("DELETE", makeDavUrl(path()), request);
}

bool DeleteApiJob::finished()
{
    const auto error = reply()->error();
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                         << "FINISHED WITH STATUS"
                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(static_cast<int>(error))
                         << (error != QNetworkReply::NoError ? errorString() : QString());

    // Without an HTTP response, as after a refused connection, the attribute is unset and toInt()
    // gives 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (error != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        Q_EMIT result(httpStatus);
        return true;
    }

    // readAll() drains the body, so later readers of this reply find nothing left.
    qCInfo(lcJsonApiJob) << QString::fromUtf8(reply()->readAll());
    Q_EMIT result(httpStatus);
    return SimpleFileJob::finished();
}

} // namespace TWC
