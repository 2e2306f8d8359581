#pragma once

#include "accountfwd.h"

#include <QWizard>

namespace TWC {

// The wizard for a new folder sync connection. Once accepted it offers the field
// "sourceFolder" and the properties "targetPath", "useVirtualFiles" and "selectiveSyncBlackList".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    FolderWizard(const TWC::AccountPtr &account, QWidget *parent = nullptr);

private:
    AccountPtr _account;
};

} // namespace TWC
