#pragma once

#include <QObject>
#include <QPointer>

namespace TWC {

class AccountState;

// A reply to a chat message, posted to its conversation.
class ParloReply : public QObject {
    Q_OBJECT
public:
    ParloReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

signals:
    // The text as the server stored it.
    void replyMessageSent(const QString &message);

private:
    QPointer<AccountState> _accountState;
};

} // namespace TWC
