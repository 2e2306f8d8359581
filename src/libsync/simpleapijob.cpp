/*
 * Sends one API request and reports the status code of its answer. The setters collect verb, body,
 * query and headers in members, and start() reads them once, so they have to be called before it.
 * finished() then emits the status.
 */
#include "simpleapijob.h"

#include "account.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "quillmere.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setVerb(Verb verb)
{
    _verb = verb;
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    // Bodies may carry keys or passwords: only their size goes to the log.
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body.size() << "bytes";
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    _additionalParams = params;
}

// A second value for the same header replaces the first, and start() overwrites any value given
// here for OCS-APIREQUEST.
void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

// Get leaves the switch and shares the final return, which also covers a value outside the enum.
QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Post:
        return QByteArrayLiteral("POST");
    case Put:
        return QByteArrayLiteral("PUT");
    case Delete:
        return QByteArrayLiteral("DELETE");
    case Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::start()
{
    _request.setRawHeader("OCS-APIREQUEST", "true");
    // A "." or ".." segment (say, a user id) would send the request to another path: send nothing.
    const QUrl url = hasDotSegment(path()) ? QUrl() : Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    const QByteArray verb = verbToString();
    // An empty body takes the overload without one, for Post and Put too.
    if (_body.isEmpty())
        sendRequest(verb, url, _request);
    else
        sendRequest(verb, url, _request, _body);
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // Without an HTTP answer the attribute is an invalid QVariant, and toInt() makes it 0.
    const int statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << pathForLog() << errorString() << statusCode;
    Q_EMIT resultReceived(statusCode);
    return true;
}

} // namespace TWC
