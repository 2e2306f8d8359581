#include "tray/notificationconfirmjob.h"

#include "jsonapijob.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcNotificationConfirmJob, "quillmere.gui.notificationconfirmjob", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid() || _link.isEmpty()) {
        qCWarning(lcNotificationConfirmJob) << "Attempt to trigger invalid URL: " << _link.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    // A failed request has been reported through networkError already.
    if (reply()->error() != QNetworkReply::NoError)
        return true;
    const QByteArray body = reply()->readAll();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int replyCode = JsonApiJob::ocsStatusCode(body, httpStatus, QJsonDocument::fromJson(body));
    emit jobFinished(QString::fromUtf8(body), replyCode);
    return true;
}

} // namespace TWC
