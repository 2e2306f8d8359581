#pragma once

#include "accountfwd.h"

#include <QWidget>

namespace TWC {

// One account's proxy and bandwidth settings.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(const TWC::AccountPtr &account, QWidget *parent = nullptr);

private:
    AccountPtr _account;
};

} // namespace TWC
