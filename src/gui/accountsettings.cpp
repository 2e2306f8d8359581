#include "accountsettings.h"

#include "accountstate.h"

#include <QLabel>
#include <QVBoxLayout>

namespace TWC {

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(accountState && accountState->account() ? accountState->account()->displayName() : QString(), this);
    label->setObjectName(QStringLiteral("accountName"));
    layout->addWidget(label);
    layout->addStretch();
}

void AccountSettings::slotStyleChanged()
{
    update();
}

} // namespace TWC
