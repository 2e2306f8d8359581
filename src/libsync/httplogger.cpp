/*
 * Turns HTTP traffic into info lines in the lcHttpLogger category. logRequest writes one line for
 * the request at once and connects a handler that writes a second when the reply finishes; both go
 * through logHttp, which joins verb, URL, headers and body. Before text reaches it, URLs pass
 * through safeUrl, while header values and text bodies are redacted inside logHttp. The
 * X-Request-ID header opens both lines, which lets a response be matched to its request.
 */
#include "httplogger.h"

#include "accessmanager.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace TWC {

Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace {
    // Upper limit in bytes on how much of a body is copied into a line. A body of 1048676 bytes
    // shows its first 1048576 and then "...(100bytes elided)".
    constexpr qint64 peekSize = 1024 * 1024;

    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    // Names of body fields and query items that hold secrets.
    const char secretNames[] =
        "password|passwd|apppassword|app_password|token|access_token|refresh_token|id_token|secret|client_secret"
        "|privatekey|private_key|private-key|mnemonic|e2e-token";

    bool isTextBody(const QString &contentType)
    {
        // The subtype must end at ";" or at the end of the string: "application/json;
        // charset=utf-8" counts as text, "application/json-patch+json" does not. An empty content
        // type is not text either, so such a body is logged by size alone.
        static const QRegularExpression rx(QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
        return rx.match(contentType).hasMatch();
    }

    bool isSecretName(const QString &name)
    {
        // The group makes ^ and $ hold for the whole alternation, so "token" matches and "tokens"
        // does not. Without it they would bind only to the first and last name.
        static const QRegularExpression rx(QStringLiteral("^(%1)$").arg(QLatin1String(secretNames)),
                                           QRegularExpression::CaseInsensitiveOption);
        return rx.match(name).hasMatch();
    }

    // JSON string members, XML elements and form fields with a secret name keep only their name.
    // A value cut off by the end of the peeked text goes as well.
    QString redactBody(QString body)
    {
        // The value pattern steps over escaped characters, so in "token":"a\"b" the inner quote
        // does not end the match. The last alternative takes a value that stops at the end of the
        // text, even right after a backslash.
        static const QRegularExpression json(
            QStringLiteral("(\"(?:%1)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*(?:\"|\\\\?$)").arg(QLatin1String(secretNames)),
            QRegularExpression::CaseInsensitiveOption);
        // \2 makes the closing tag repeat the opening name with its prefix. For text cut to
        // <token>ab</to the second alternative of group 4 matches the rest, giving
        // <token>[redacted]</to. The names list must stay free of capturing groups, or \2 and \4
        // would point elsewhere.
        static const QRegularExpression xml(
            QStringLiteral("(<((?:[\\w.-]+:)?(?:%1))(\\s[^>]*)?>)[^<]*(</\\2\\s*>|<?[^<]*$)").arg(QLatin1String(secretNames)),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression form(QStringLiteral("((?:^|&)(?:%1)=)[^&]*").arg(QLatin1String(secretNames)),
                                             QRegularExpression::CaseInsensitiveOption);
        body.replace(json, QStringLiteral("\\1\"[redacted]\""));
        body.replace(xml, QStringLiteral("\\1[redacted]\\4"));
        body.replace(form, QStringLiteral("\\1[redacted]"));
        return body;
    }

    QString safeUrl(const QUrl &url)
    {
        QUrl clean = url.adjusted(QUrl::RemoveUserInfo);
        if (clean.hasQuery()) {
            QUrlQuery query(clean);
            auto items = query.queryItems(QUrl::FullyEncoded);
            for (auto &item : items) {
                // The name is decoded before the comparison, so "%74oken" is recognised as
                // "token".
                if (isSecretName(QUrl::fromPercentEncoding(item.first.toUtf8())))
                    item.second = QStringLiteral("[redacted]");
            }
            query.setQueryItems(items);
            // QUrlQuery works on its own copy, so the changed items reach the URL only through
            // this call.
            clean.setQuery(query);
        }
        return clean.toString();
    }

    QByteArray headerValueText(const QByteArray &name, const QByteArray &value)
    {
        const QByteArray lower = name.toLower();
        if (lower == "authorization" || lower == "proxy-authorization")
            return (value.startsWith("Bearer ") ? QByteArray("Bearer") : QByteArray("Basic")) + " [redacted]";
        if (lower == "cookie" || lower == "set-cookie" || lower == "e2e-token")
            return " [redacted]";
        return value;
    }

    void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
                 const HeaderList &header, QIODevice *device)
    {
        // The device's type decides the wording: a QNetworkReply is logged as a response with its
        // status, anything else, null included, as a request.
        const auto *reply = qobject_cast<QNetworkReply *>(device);
        QString msg;
        msg += QString::fromUtf8(id) + QStringLiteral(": ") + (reply ? QStringLiteral("Response: ") : QStringLiteral("Request: "))
            + QString::fromUtf8(verb);
        if (reply)
            msg += QLatin1Char(' ') + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        msg += QLatin1Char(' ') + url + QStringLiteral(" Header: { ");
        for (const auto &it : header)
            msg += QString::fromUtf8(it.first) + QStringLiteral(": ") + QString::fromUtf8(headerValueText(it.first, it.second))
                + QStringLiteral(", ");
        msg += QStringLiteral("} Data: [");
        const qint64 size = device ? device->size() : 0;
        if (size > 0) {
            if (isTextBody(contentType)) {
                if (!device->isOpen())
                    device->open(QIODevice::ReadOnly);
                // peek leaves the data in the device, so whoever sends or reads the body
                // afterwards still gets all of it.
                msg += redactBody(QString::fromUtf8(device->peek(peekSize)));
                if (size > peekSize)
                    msg += QStringLiteral("...(") + QString::number(size - peekSize) + QStringLiteral("bytes elided)");
            } else {
                msg += QString::number(size) + QStringLiteral(" bytes of ") + contentType + QStringLiteral(" data");
            }
        }
        msg += QLatin1Char(']');
        qCInfo(lcHttpLogger) << msg;
    }
} // namespace

namespace HttpLogger {

    void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
    {
        const QNetworkRequest request = reply->request();
        // Checked once per request: when info is off here, the finished handler is not connected
        // either, so turning the category on later does not log this reply.
        if (!lcHttpLogger().isInfoEnabled())
            return;

        HeaderList header;
        const auto names = request.rawHeaderList();
        for (const auto &name : names)
            header.append({name, request.rawHeader(name)});
        logHttp(requestVerb(operation, request), AccessManager::maskedForLog(request, safeUrl(request.url())), request.rawHeader("X-Request-ID"),
                request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

        // With reply as the context object, the connection ends with the reply, so the captured
        // pointer is not used after its destruction.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            logHttp(requestVerb(reply->operation(), reply->request()), AccessManager::maskedForLog(reply->request(), safeUrl(reply->url())),
                    reply->request().rawHeader("X-Request-ID"), reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                    reply->rawHeaderPairs(), reply);
        });
    }

    QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
    {
        switch (operation) {
        case QNetworkAccessManager::HeadOperation:
            return QByteArrayLiteral("HEAD");
        case QNetworkAccessManager::GetOperation:
            return QByteArrayLiteral("GET");
        case QNetworkAccessManager::PutOperation:
            return QByteArrayLiteral("PUT");
        case QNetworkAccessManager::PostOperation:
            return QByteArrayLiteral("POST");
        case QNetworkAccessManager::DeleteOperation:
            return QByteArrayLiteral("DELETE");
        case QNetworkAccessManager::CustomOperation:
            // The verb of a custom operation, such as PROPFIND, exists only in this attribute; if
            // it is unset, the result is empty.
            return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        case QNetworkAccessManager::UnknownOperation:
            break;
        }
        return QByteArray();
    }

} // namespace HttpLogger
} // namespace TWC
