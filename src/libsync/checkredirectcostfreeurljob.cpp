/*
 * Sends one GET and hands its HTTP status to jobFinished, leaving it to the receiver to decide
 * what a redirect means. Redirects are switched off before sending, so a 302 arrives as 302 and
 * not as its target's answer.
 */
#include "checkredirectcostfreeurljob.h"

#include "account.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrl, "quillmere.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    setFollowRedirects(false);
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrl) << "TIMEOUT";
    // The signal carries the reply's URL, so it is sent only while a reply is running; the base
    // class handles the timeout either way.
    if (reply() && reply()->isRunning())
        Q_EMIT timeout(reply()->url());
    else if (!reply())
        qCDebug(lcCheckRedirectCostFreeUrl) << "Timeout without a reply?";
    AbstractNetworkJob::onTimedOut();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    // A reply that carries no HTTP status, as after a failed connection, is reported as 0.
    const int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (statusCode > 300 && statusCode <= 307) {
        const QUrl target = reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        qCDebug(lcCheckRedirectCostFreeUrl) << "Redirecting cost-free URL" << reply()->url() << " to" << target;
    }
    Q_EMIT jobFinished(statusCode);
    return true;
}

} // namespace TWC
