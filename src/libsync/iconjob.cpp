#include "iconjob.h"

#include "account.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace TWC {

Q_LOGGING_CATEGORY(lcIconJob, "quillmere.sync.networkjob.icon", QtInfoMsg)

namespace {
    // As many hops as a network job follows.
    constexpr int maxRedirects = 9;
}

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
    send(url);
}

void IconJob::send(const QUrl &url)
{
    // The account's requests do not follow redirects by themselves; this job does,
    // as the no-less-safe policy would, and each hop is sent through the account so
    // that a hop to another origin carries no credentials.
    QNetworkRequest request(url);
    QNetworkReply *reply = _account->sendRawRequest("GET", url, request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void IconJob::finished(QNetworkReply *reply)
{
    reply->deleteLater();

    const QUrl requested = reply->request().url();
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        target = requested.resolved(target);
        const bool downgrade = requested.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http");
        if (!downgrade && _redirectCount < maxRedirects && target != requested) {
            ++_redirectCount;
            send(target);
            return;
        }
        qCWarning(lcIconJob) << "Not following redirect of" << requested.toString(QUrl::RemoveUserInfo) << "to"
                             << target.toString(QUrl::RemoveUserInfo);
        deleteLater();
        Q_EMIT error(downgrade ? QNetworkReply::InsecureRedirectError : QNetworkReply::TooManyRedirectsError);
        return;
    }

    deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        Q_EMIT error(reply->error());
    else
        Q_EMIT jobFinished(reply->readAll());
}

} // namespace TWC
