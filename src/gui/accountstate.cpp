#include "accountstate.h"

#include <QMetaObject>

namespace TWC {

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
{
}

void AccountState::systemOnlineConfigurationChanged()
{
    QMetaObject::invokeMethod(this, &AccountState::slotCheckConnection, Qt::QueuedConnection);
}

void AccountState::slotCheckConnection() { }

} // namespace TWC
