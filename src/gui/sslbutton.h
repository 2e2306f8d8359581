#pragma once

#include <QPointer>
#include <QToolButton>

class QMenu;

namespace TWC {

class AccountState;

// The lock button of an account page: whether the connection is encrypted, and its details.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void setAccountState(TWC::AccountState *accountState);

public slots:
    void slotUpdateMenu();

private:
    QPointer<AccountState> _accountState;
    QMenu *_menu;
};

} // namespace TWC
