#include "jsonapijob.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcJsonApiJob, "quillmere.sync.networkjob.jsonapi", QtInfoMsg)

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson(QJsonDocument::Indented));
    if (!SimpleApiJob::body().isEmpty())
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

int JsonApiJob::ocsStatusCode(const QByteArray &body, int httpStatus, const QJsonDocument &json)
{
    // Read from the parsed document: a pattern over the text would also find a
    // "statuscode" inside user data, and misses pretty-printed JSON.
    if (json.isObject()) {
        const QJsonValue code = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject().value(
            QLatin1String("statuscode"));
        return code.isDouble() ? code.toInt() : 0;
    }

    if (body.contains(R"(<?xml version="1.0"?>)")) {
        static const QRegularExpression xmlStatus(QStringLiteral(R"(<statuscode>(\d+)</statuscode>)"));
        const QRegularExpressionMatch match = xmlStatus.match(QString::fromUtf8(body));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    if (body.isEmpty() && httpStatus == 304)
        return 304;
    return 0;
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                         << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString()
                                << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        Q_EMIT jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }

    // The answer is read as UTF-8 text. Valid UTF-8 is that text already, so it is parsed as it came;
    // only a body that does not parse goes through the text, which mends broken sequences, and again.
    QByteArray body = reply()->readAll();
    QJsonParseError error{};
    QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        body = QString::fromUtf8(body).toUtf8();
        json = QJsonDocument::fromJson(body, &error);
    }
    const int statusCode = ocsStatusCode(body, httpStatus, json);
    if (body.isEmpty() && httpStatus == 304)
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatus;

    if (reply()->header(QNetworkRequest::ETagHeader).isValid())
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);

    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatus != 304)
        qCWarning(lcJsonApiJob) << "invalid JSON!" << body.left(1024) << error.errorString();

    Q_EMIT jsonReceived(json, statusCode);
    return true;
}

} // namespace TWC
