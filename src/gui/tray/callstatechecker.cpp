#include "callstatechecker.h"

#include "accountstate.h"

namespace TWC {

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
}

void CallStateChecker::setToken(const QString &token)
{
    if (token == _token)
        return;
    _token = token;
    emit tokenChanged();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState)
        return;
    _accountState = accountState;
    emit accountStateChanged();
}

// Polling the call's state comes with the call notifications; until then the window rings its course.
void CallStateChecker::setChecking(bool checking)
{
    if (checking == _checking)
        return;
    _checking = checking;
    emit checkingChanged();
}

} // namespace TWC
