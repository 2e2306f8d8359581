/*
 * The button opens its menu at once when pressed, and holds its account state in a QPointer, which
 * turns null when that object is deleted.
 */
#include "sslbutton.h"

#include "accountstate.h"

#include <QMenu>

namespace TWC {

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
    , _menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

void SslButton::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
}

void SslButton::slotUpdateMenu()
{
}

} // namespace TWC
