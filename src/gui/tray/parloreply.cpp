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
    // The job's path is decoded text: "?", "#" and "%" go out encoded, a "/" would reach another
    // path of the chat app, so such a token is no conversation of ours.
    if (!_accountState || !_accountState->account() || conversationToken.isEmpty() || conversationToken.contains(QLatin1Char('/'))) {
        qCWarning(lcParloReply) << "Cannot send a reply to the conversation" << conversationToken;
        emit replyMessageSent(QString());
        deleteLater();
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/vossel/api/v1/chat/") + conversationToken, this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // A refused reply still ends: the entry shows what the server stored, nothing when it stored nothing.
        if (statusCode != 200)
            qCWarning(lcParloReply) << "Status code" << statusCode;
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        emit replyMessageSent(data.value(QLatin1String("message")).toString());
        deleteLater();
    });
    // In the body, not the address: a message has no place in a request line that gets logged.
    job->setBody(QJsonDocument(QJsonObject { { QStringLiteral("message"), message }, { QStringLiteral("replyTo"), replyTo } }));
    job->setVerb(SimpleApiJob::Post);
    job->start();
}

} // namespace TWC
