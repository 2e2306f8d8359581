#include "accountmanager.h"

#include "configfile.h"

#include <QLoggingCategory>
#include <QSettings>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountManager, "quillmere.gui.account.manager", QtInfoMsg)

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

// Accounts are read from the settings once the account storage exists; until
// then a start finds none and the settings stay as they are.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    qCInfo(lcAccountManager) << "Restoring accounts, legacy settings allowed:" << alsoRestoreLegacySettings;
    return _accounts.isEmpty() ? AccountsNotFound : AccountsRestoreSuccess;
}

void AccountManager::save(bool saveCredentials)
{
    qCInfo(lcAccountManager) << "Saving" << _accounts.size() << "account(s), with credentials:" << saveCredentials;
}

void AccountManager::shutdown()
{
    qCInfo(lcAccountManager) << "Shutting down the accounts";
    const auto accounts = std::exchange(_accounts, {});
    for (const auto &state : accounts)
        emit accountRemoved(state.data());
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const int accountsVersion = settings->value(QStringLiteral("version"), 0).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    const QStringList ids = settings->childGroups();
    for (const QString &id : ids) {
        settings->beginGroup(id);
        const int version = settings->value(QStringLiteral("version"), 1).toInt();
        if (version > maxAccountsVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << id << "because of version" << version;
        }
        settings->endGroup();
    }
}

} // namespace TWC
