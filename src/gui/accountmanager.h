#pragma once

#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace TWC {

// The registry of the accounts the tray program knows, and their storage in
// the settings file's `Accounts` group.
class AccountManager : public QObject {
    Q_OBJECT
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped,
    };
    Q_ENUM(AccountsRestoreResult)

    // The layout version of the `Accounts` group this client writes.
    static constexpr int maxAccountsVersion = 13;

    static AccountManager *instance();

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings);
    void save(bool saveCredentials = true);
    void shutdown();

    QList<AccountStatePtr> accounts() const { return _accounts; }

    bool forceLegacyImport() const { return _forceLegacyImport; }
    void setForceLegacyImport(bool forceLegacyImport) { _forceLegacyImport = forceLegacyImport; }

    // Appends the settings paths a newer client wrote: the whole group when
    // its layout is newer (to delete), single newer accounts (to ignore).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

signals:
    void accountAdded(TWC::AccountState *account);
    void accountRemoved(TWC::AccountState *account);
    void accountSyncConnectionRemoved(TWC::AccountState *account);
    void removeAccountFolders(TWC::AccountState *account);

private:
    using QObject::QObject;

    QList<AccountStatePtr> _accounts;
    bool _forceLegacyImport = false;
};

} // namespace TWC
