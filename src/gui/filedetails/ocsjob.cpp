#include "ocsjob.h"

#include "account.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QStringList>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcOcs, "quillmere.gui.sharing.ocs", QtInfoMsg)

namespace {

    // Every byte but the unreserved set of RFC 3986 is percent-encoded.
    QString encoded(const QString &text)
    {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    }

    // Bodies of failed answers go to the debug output only, and not in full.
    QByteArray bodyForLog(const QByteArray &body)
    {
        constexpr qsizetype limit = 1024;
        return body.size() > limit ? body.left(limit) + "…" : body;
    }

} // namespace

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    _passStatusCodes.append(100);
    _passStatusCodes.append(200);
    _passStatusCodes.append(304);
    // A refused OCS call is the caller's error, not a reason to ask for the login again.
    setIgnoreCredentialFailure(true);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::appendPath(const QString &id)
{
    // "." and ".." would still climb once a URL is normalised: the request is not sent.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
        _invalidPath = true;
        return;
    }
    setPath(path() + QLatin1Char('/') + encoded(id));
}

void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QString OcsJob::paramsForLog(const QHash<QString, QString> &params)
{
    QStringList items;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const bool secret = it.key() == QLatin1String("password");
        items.append(it.key() + QLatin1Char('=') + (secret ? QStringLiteral("[masked]") : it.value()));
    }
    return items.join(QStringLiteral(", "));
}

void OcsJob::start()
{
    _request.setRawHeader("Ocs-APIREQUEST", "true");
    _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    if (_invalidPath) {
        QTimer::singleShot(0, this, [this] {
            qCWarning(lcOcs) << "Not sending" << _verb << path() << ": the share id is no path segment";
            Q_EMIT ocsError(0, tr("Invalid share id"));
            deleteLater();
        });
        return;
    }

    auto *buffer = new QBuffer;
    QUrlQuery query;
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it)
            query.addQueryItem(encoded(it.key()), encoded(it.value()));
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArrayList pairs;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it)
            pairs.append(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value()));
        buffer->setData(pairs.join('&'));
    }
    buffer->open(QIODevice::ReadOnly);
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    // The path may hold an encoded segment (a share id), so it is joined in its encoded form.
    QUrl url = account()->url();
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path(), QUrl::TolerantMode);
    url.setQuery(query);

    sendRequest(_verb, url, _request, buffer);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const QByteArray body = reply()->readAll();
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    const QString url = reply()->request().url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);

    int statusCode = 0;
    QString message;
    if (error.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << url << paramsForLog(_params) << error.errorString()
                         << ":" << body.size() << "bytes";
        qCDebug(lcOcs) << "Reply body:" << bodyForLog(body);
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    // Without a JSON body only a Not Modified answer is a success: a page of HTML with 200 is not.
    const bool accepted = _passStatusCodes.contains(statusCode) && (!json.isNull() || statusCode == 304);
    if (accepted) {
        if (reply()->hasRawHeader("ETag"))
            Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        Q_EMIT jobFinished(json, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << _verb << url << paramsForLog(_params)
                         << "has unexpected status code:" << statusCode << message;
        qCDebug(lcOcs) << "Reply body:" << bodyForLog(body);
        Q_EMIT ocsError(statusCode, message);
    }
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const QJsonObject meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    const QJsonValue code = meta.value(QLatin1String("statuscode"));
    const QJsonValue text = meta.value(QLatin1String("message"));
    message = text.isString() ? text.toString() : QString();
    return code.isDouble() ? code.toInt() : 0;
}

} // namespace TWC
