/*
 * Looks up a file's private link with one PROPFIND and hands the best available address to the
 * callback. The fallback is built before the job starts, so that both the result and the error
 * handler can use it.
 */
#include "privatelink.h"

#include "account.h"
#include "davnamespaces.h"
#include "networkjobs.h"

namespace TWC {

void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &fileId, QObject *context,
    std::function<void(const QString &url)> callback)
{
    QString oldUrl;
    // Without a fileId the fallback stays empty, and the callback may then receive an empty
    // string.
    if (!fileId.isEmpty())
        oldUrl = account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded);

    auto *job = new PropfindJob(account, remotePath, context);
    job->setProperties({QByteArrayLiteral(TW_DAV_NAMESPACE ":fileid"), QByteArrayLiteral(TW_DAV_NAMESPACE ":privatelink")});
    job->setTimeout(10 * 1000);
    QObject::connect(job, &PropfindJob::result, context, [account, oldUrl, callback](const QVariantMap &result) {
        const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
        // The server's own link wins, then one built from the id it returned, then the caller's
        // fallback.
        if (!privateLink.isEmpty())
            callback(privateLink);
        else if (!numericFileId.isEmpty())
            callback(account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded));
        else
            callback(oldUrl);
    });
    QObject::connect(job, &PropfindJob::finishedWithError, context, [oldUrl, callback] { callback(oldUrl); });
    job->start();
}

} // namespace TWC
