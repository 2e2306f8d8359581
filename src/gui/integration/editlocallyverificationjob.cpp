/*
 * Decides whether an edit link may go ahead. start() checks the token, the path and the account
 * locally, in that order, and posts token and path to the server only if all three pass. Each
 * failed check emits error and returns, so no request is sent for it. The server's status code
 * arrives in responseReceived(), which ends the job with finished or error.
 */
#include "integration/editlocallyverificationjob.h"

#include "account.h"
#include "simpleapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "quillmere.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

// Accepts 128 ASCII letters and digits. The pattern is static, so it is compiled once.
bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    static const QRegularExpression tokenRegex(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenRegex.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty())
        return false;
    // A leading ".." survives cleanPath ("/../a" stays as it is): no "." or ".." segment at all.
    const QStringList segments = relPath.split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral("..")) || segments.contains(QStringLiteral(".")))
        return false;
    // The path must already be in its cleaned form: "docs/a.txt" becomes "/docs/a.txt" and passes,
    // while "docs//a.txt" and "docs/" are changed by cleanPath and so are refused.
    const QString withSlash = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    return withSlash == QDir::cleanPath(withSlash);
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob) << "Edit locally request is missing a valid token, will not open file. ";
        emit error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        emit error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " + _relPath + " locally.";
        emit error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }

    const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1");
    auto *job = new SimpleApiJob(_accountState->account(), path.arg(QString::fromLatin1(QUrl::toPercentEncoding(_token))), this);
    // The token is a secret of its own: no log line shows it.
    job->setSecretForLog(_token);
    QUrlQuery query;
    // The value is encoded before it is added, slashes included: "docs/a b.txt" is given as
    // "/docs%2Fa%20b.txt".
    query.addQueryItem(QStringLiteral("path"),
        QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(_relPath)));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    // Only 200 confirms the link; any other code, other success codes included, ends in error.
    if (statusCode == 200) {
        emit finished();
        return;
    }
    emit error(tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace TWC
