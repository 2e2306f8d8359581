/*
 * Holds on to the given account and sets the widget's object name.
 */
#include "networksettings.h"

#include "account.h"

namespace TWC {

NetworkSettings::NetworkSettings(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _account(account)
{
    setObjectName(QStringLiteral("TWC__NetworkSettings"));
}

} // namespace TWC
