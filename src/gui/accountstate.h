#pragma once

#include "accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QObject>
#include <QSharedData>

namespace TWC {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// The tray program's view of one account: its connection state and what the
// tray and the folders follow of it.
class AccountState : public QObject, public QSharedData {
    Q_OBJECT
public:
    enum State {
        Disconnected = 0,
        Connected,
        ServiceUnavailable,
        MaintenanceMode,
        NetworkError,
        ConfigurationError,
        AskingCredentials,
        SignedOut,
        RedirectDetected,
    };
    Q_ENUM(State)

    explicit AccountState(const AccountPtr &account);

    AccountPtr account() const { return _account; }
    State state() const { return _state; }

    // The system's network came back: check the server again, from the event loop.
    void systemOnlineConfigurationChanged();

public slots:
    void slotCheckConnection();

signals:
    void stateChanged(TWC::AccountState::State state);
    void termsOfServiceChanged(TWC::AccountPtr account, TWC::AccountState::State state);

private:
    AccountPtr _account;
    State _state = Disconnected;
};

} // namespace TWC
