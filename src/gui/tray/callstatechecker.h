#pragma once

#include <QObject>
#include <QPointer>

namespace TWC {

class AccountState;

// Watches whether an incoming call still rings; the call window closes when it stops.
class CallStateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)
public:
    explicit CallStateChecker(QObject *parent = nullptr);

    QString token() const { return _token; }
    AccountState *accountState() const { return _accountState.data(); }
    bool checking() const { return _checking; }

public slots:
    void setToken(const QString &token);
    void setAccountState(TWC::AccountState *accountState);
    void setChecking(bool checking);

signals:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private:
    QString _token;
    QPointer<AccountState> _accountState;
    bool _checking = false;
};

} // namespace TWC
