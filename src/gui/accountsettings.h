#pragma once

#include <QWidget>

namespace TWC {

class AccountState;

// The page of one account in the settings window.
class AccountSettings : public QWidget {
    Q_OBJECT
public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);

    AccountState *accountState() const { return _accountState; }

signals:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(TWC::AccountState *account);

public slots:
    void slotStyleChanged();

private:
    AccountState *_accountState;
};

} // namespace TWC
