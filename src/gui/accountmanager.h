#pragma once

#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace TWC {

// The registry of the accounts the tray program knows, and their storage in
// the settings file's `Accounts` group.
class AccountManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)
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

    QList<AccountStatePtr> accounts() const { return _accounts; }
    AccountStatePtr account(const QString &name) const;
    AccountStatePtr accountFromUserId(const QString &id) const;

    static AccountPtr createAccount();
    AccountState *addAccount(const AccountPtr &newAccount);

    bool forceLegacyImport() const { return _forceLegacyImport; }

    // Appends the settings paths a newer client wrote: the whole group when
    // its layout is newer (to delete), single newer accounts (to ignore).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void saveAccount(const TWC::AccountPtr &newAccountData);
    void saveAccountState(TWC::AccountState *a);
    void save(bool saveCredentials = true);
    void deleteAccount(TWC::AccountState *account);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

signals:
    void accountAdded(TWC::AccountState *account);
    void accountRemoved(TWC::AccountState *account);
    void accountSyncConnectionRemoved(TWC::AccountState *account);
    void removeAccountFolders(TWC::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();

private:
    using QObject::QObject;

    AccountPtr loadAccountHelper(QSettings &settings);
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);
    void readProxyPassword(const AccountPtr &account);
    void saveProxyPassword(const AccountPtr &account);
    bool restoreFromLegacySettings();
    void addAccountState(AccountState *accountState);
    QString nextFreeAccountId() const;
    bool isAccountIdFree(const QString &id) const;

    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    // Accounts whose proxy password is still being read: a save must neither
    // delete nor overwrite the entry it has not seen yet.
    QSet<Account *> _pendingProxyPasswordReads;
    bool _forceLegacyImport = false;
};

} // namespace TWC
