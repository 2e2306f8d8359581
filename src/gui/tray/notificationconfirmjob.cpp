#include "tray/notificationconfirmjob.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace TWC {

Q_LOGGING_CATEGORY(lcNotificationConfirmJob, "quillmere.gui.notifications", QtInfoMsg)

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

int NotificationConfirmJob::replyCode(const QString &body)
{
    if (!body.contains(QLatin1String(R"(<?xml version="1.0"?>)")))
        return 0;
    static const QRegularExpression statusCode(QStringLiteral(R"(<statuscode>(\d+)</statuscode>)"));
    const QRegularExpressionMatch match = statusCode.match(body);
    // Digits past an int's range are no code a server sends: 0, a failure.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

void NotificationConfirmJob::start()
{
    const bool web = _link.scheme() == QLatin1String("https") || _link.scheme() == QLatin1String("http");
    if (!_link.isValid() || _link.host().isEmpty() || !web) {
        qCWarning(lcNotificationConfirmJob) << "Attempt to trigger invalid URL: " << _link.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        // Ended like an answered failure, after the starter has counted it, so its count drops again.
        QTimer::singleShot(0, this, [this] {
            emit jobFinished(QString(), 0);
            deleteLater();
        });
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
    // A failed request has been reported through networkError already, and its starter counted it
    // ended then: a second report would end a request that is still running.
    if (reply()->error() != QNetworkReply::NoError)
        return true;
    const QString body = QString::fromUtf8(reply()->readAll());
    emit jobFinished(body, replyCode(body));
    return true;
}

} // namespace TWC
