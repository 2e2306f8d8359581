#include "tray/parloreply.h"

#include "account.h"
#include "accountstate.h"
#include "jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcParloReply, "quillmere.gui.parloreply", QtInfoMsg)

ParloReply::ParloReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ParloReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || !_accountState->account())
        return;
    const QString token = QString::fromUtf8(QUrl::toPercentEncoding(conversationToken));
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/vossel/api/v1/chat/%1").arg(token), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcParloReply) << "Status code" << statusCode;
            return;
        }
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        emit replyMessageSent(data.value(QLatin1String("message")).toString());
    });
    // In the body, not the address: a message has no place in a request line that gets logged.
    job->setBody(QJsonDocument(QJsonObject { { QStringLiteral("message"), message }, { QStringLiteral("replyTo"), replyTo } }));
    job->setVerb(SimpleApiJob::Post);
    job->start();
}

} // namespace TWC
