/*
 * Probes an account's address for status.php and ends in instanceFound, instanceNotFound or
 * timeout. start() sends the request and sets the candidate base address, slotRedirected() moves
 * that address along permanent redirects, and finished() judges the answer. A first "not found"
 * makes finished() call start() again with the sub-folder path, so both methods can run twice on
 * one job. Along the way the TLS details are copied to the account at several stages of the
 * connection.
 */
#include "checkserverjob.h"

#include "account.h"
#include "utility.h"

#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(lcCheckServerJob, "quillmere.sync.networkjob.checkserver", QtInfoMsg)

namespace {
    const char statusphpC[] = "status.php";
    const char subfolderC[] = "quillmere/";

    bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        // An omitted port counts as the scheme's default, so https without a port equals https
        // with port 443.
        return a.scheme() == b.scheme() && a.host() == b.host() && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
            == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
    }
}

void copyTlsDetailsToAccount(const QSslConfiguration &config, AccountPtr account)
{
    // This runs repeatedly for one connection, so each value is guarded: a stage that lacks, say,
    // the session ticket must not wipe the one stored earlier.
    if (!config.peerCertificateChain().isEmpty())
        account->setPeerCertificateChain(config.peerCertificateChain());
    if (!config.sessionCipher().isNull())
        account->setSessionCipher(config.sessionCipher());
    if (!config.sessionTicket().isEmpty())
        account->setSessionTicket(config.sessionTicket());
}

CheckServerJob::CheckServerJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QLatin1String(statusphpC), parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    // Must be set before replies arrive, since slotRedirected() rewrites it and finished() hands
    // it out as the base address.
    _serverUrl = account()->url();
    QNetworkReply *newReply = sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    // A server that answers only below the sub-folder lives there: that is its base address.
    if (_retriedUnderSubfolder)
        _serverUrl = Utility::concatUrlPath(_serverUrl, QLatin1String(subfolderC).chopped(1));
    connect(newReply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(newReply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning())
        Q_EMIT timeout(reply()->url());
    else if (!reply())
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    // The job schedules its own deletion and does not pass the timeout on to the base class.
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    // Only a JSON true counts; a missing key, the number 1 or the string "true" gives false.
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::encryptedSlot()
{
    copyTlsDetailsToAccount(reply()->sslConfiguration(), account());
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    copyTlsDetailsToAccount(reply()->sslConfiguration(), account());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString slashStatusPhp = QLatin1Char('/') + QLatin1String(statusphpC);

    // Equality requires an unbroken chain of permanent redirects. If hops are numbered from 0, a
    // 302 at hop 0 leaves _permanentRedirectCount at 0, so a 301 at hop 1 no longer matches and
    // the base address stays. A target that does not end in /status.php reveals no base address
    // and is ignored too.
    if ((httpCode == 301 || httpCode == 308) && redirectCount == _permanentRedirectCount
        && path.endsWith(slashStatusPhp)) {
        const QUrl previous = _serverUrl;
        _serverUrl = targetUrl;
        // Cuts the 11 characters of "/status.php": "/cloud/status.php" becomes "/cloud", and a
        // server at the root gets an empty path. DecodedMode matches the decoded path taken above,
        // so a literal percent sign is not read as an escape.
        _serverUrl.setPath(path.left(path.size() - slashStatusPhp.size()), QUrl::DecodedMode);
        _serverUrl.setQuery(QString());
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl.toString(QUrl::RemoveUserInfo)
                                 << "new server url is" << _serverUrl.toString(QUrl::RemoveUserInfo);
        // A move to another origin is reported to the caller through instanceFound's url,
        // never taken over quietly: say so in the log as well.
        if (!sameOrigin(previous, _serverUrl)) {
            qCWarning(lcCheckServerJob) << "The server moved permanently to another host:"
                                        << previous.toString(QUrl::RemoveUserInfo) << "->"
                                        << _serverUrl.toString(QUrl::RemoveUserInfo);
        }
        ++_permanentRedirectCount;
    }
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https")
        && reply()->sslConfiguration().sessionTicket().isEmpty() && reply()->error() == QNetworkReply::NoError) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    copyTlsDetailsToAccount(reply()->sslConfiguration(), account());

    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_retriedUnderSubfolder) {
        // Flag and path must both be set before start(), which reads them to build the request and
        // to extend the base address. The flag also limits this to one retry: a second 404 falls
        // through to instanceNotFound.
        _retriedUnderSubfolder = true;
        setPath(QLatin1String(subfolderC) + QLatin1String(statusphpC));
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url().toString(QUrl::RemoveUserInfo);
        // The job is not done yet: the second request's answer comes back through this method.
        return false;
    }

    // Peeking leaves the body in the reply for receivers of instanceNotFound. Only the first 4096
    // bytes are looked at, so a longer answer is cut off and fails to parse as JSON.
    const QByteArray body = reply()->peek(4 * 1024);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        Q_EMIT instanceNotFound(reply());
        return true;
    }

    QJsonParseError error{};
    const QJsonDocument status = QJsonDocument::fromJson(body, &error);
    // No return is needed here: after a parse error the document is null, its object is empty and
    // lacks "installed", so the branch below reports instanceNotFound.
    if (error.error != QJsonParseError::NoError || status.isNull()) {
        qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body
                                    << reply()->request().url().toString(QUrl::RemoveUserInfo) << error.errorString();
    }

    qCInfo(lcCheckServerJob) << "status.php returns: " << status << " "
                             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(static_cast<int>(reply()->error()))
                             << " Reply: " << reply();
    // The key's presence is enough, even with the value false; receivers must call installed() to
    // learn whether the server is set up.
    if (status.object().contains(QLatin1String("installed"))) {
        Q_EMIT instanceFound(_serverUrl, status.object());
    } else {
        qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url().toString(QUrl::RemoveUserInfo);
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

} // namespace TWC
