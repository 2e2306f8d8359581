#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace TWC {

class AccountState;
class JsonApiJob;

// Watches an incoming call while its window rings: it tells the window to close once nobody is
// in the call any more, the user has joined it elsewhere, or it has rung for a minute.
class CallStateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)
public:
    static constexpr std::chrono::milliseconds statusCheckInterval { 5000 };
    static constexpr std::chrono::milliseconds ringingLimit { 60000 };

    explicit CallStateChecker(QObject *parent = nullptr);

    QString token() const { return _token; }
    AccountState *accountState() const;
    bool checking() const { return _isChecking; }

    // What an answer of the call's participants says: no list of them (nothing is known), nobody
    // left, the user among them, or others only.
    enum class CallState { Unknown, Abandoned, Joined, Ringing };
    static CallState callStateFromJson(const QJsonDocument &json, const QString &ownId, bool participantsApiV4);

    // Test control: shorter intervals, from the next start of checking on.
    void setIntervals(std::chrono::milliseconds statusCheck, std::chrono::milliseconds limit);

public slots:
    void setToken(const QString &token);
    void setAccountState(TWC::AccountState *accountState);
    void setChecking(bool checking);
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private:
    void startCallStateCheck();
    bool usesParticipantsApiV4() const;

    QString _token;
    QPointer<AccountState> _accountState;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _stateCheckJob;
    bool _isChecking = false;
};

} // namespace TWC
