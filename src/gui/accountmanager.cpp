/*
 * Keeps the list of registered accounts and carries them between memory, the settings file, the
 * cookie file and the keychain. At start-up restore() turns each readable settings group into an
 * account, or falls back to importing the configuration of an older client; both ways run through
 * loadAccountHelper, addAccountState and migrateNetworkSettings, in that order. Membership in
 * _accounts decides what may be saved: saveAccount refuses an account that is not in the list, so
 * removal takes the entry out before it clears anything else. Helpers that take a QSettings expect
 * it to stand in the account's own group and leave it there. Proxy passwords travel asynchronously
 * through the keychain, and a set of pending reads keeps an early save from erasing one.
 */
#include "accountmanager.h"

#include "account.h"
#include "askhook.h"
#include "clientproxy.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "creds/keychainbackend.h"
#include "creds/keychaindeletions.h"
#include "creds/webflowcredentials.h"
#include "legacyaccountselectiondialog.h"
#include "proxyauthhandler.h"
#include "sslerrordialog.h"
#include "systray.h"
#include "theme.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSslCertificate>
#include <QStandardPaths>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccountManager, "quillmere.gui.account.manager", QtInfoMsg)

namespace {

// These strings are the names of groups and keys in the settings file. Changing one makes values
// already stored under the old name unreachable, so a rename needs a migration.
constexpr char accountsC[] = "Accounts";
constexpr char versionC[] = "version";
constexpr char urlC[] = "url";
constexpr char authTypeC[] = "authType";
constexpr char userC[] = "user";
constexpr char httpUserC[] = "http_user";
constexpr char davUserC[] = "dav_user";
constexpr char displayNameC[] = "displayName";
constexpr char serverVersionC[] = "serverVersion";
constexpr char serverColorC[] = "serverColor";
constexpr char serverTextColorC[] = "serverTextColor";
constexpr char skipE2eeMetadataChecksumValidationC[] = "skipE2eeMetadataChecksumValidation";
constexpr char encryptionCertificateSha256FingerprintC[] = "encryptionCertificateSha256Fingerprint";
constexpr char encryptedFolderHistoryC[] = "encryptedFolderHistory";
constexpr char generalC[] = "General";
constexpr char caCertsKeyC[] = "CaCertificates";
constexpr char networkProxySettingC[] = "networkProxySetting";
constexpr char networkProxyTypeC[] = "networkProxyType";
constexpr char networkProxyHostNameC[] = "networkProxyHostName";
constexpr char networkProxyPortC[] = "networkProxyPort";
constexpr char networkProxyNeedsAuthC[] = "networkProxyNeedsAuth";
constexpr char networkProxyUserC[] = "networkProxyUser";
constexpr char networkUploadLimitSettingC[] = "networkUploadLimitSetting";
constexpr char networkDownloadLimitSettingC[] = "networkDownloadLimitSetting";
constexpr char networkUploadLimitC[] = "networkUploadLimit";
constexpr char networkDownloadLimitC[] = "networkDownloadLimit";
constexpr char proxyPasswordSuffixC[] = "_proxy_password";

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Reading, writing and deleting the proxy password all take the entry name from here, as does
// keychainKeysOf; they have to agree or an entry would be left behind.
QString proxyPasswordKey(const AccountPtr &account)
{
    return account->userIdAtHostWithPort() + key(proxyPasswordSuffixC);
}

// Every secret the account keeps in the keychain: login, client certificate and
// key, app password, proxy password, end-to-end keys and mnemonic.
QStringList keychainKeysOf(const AccountPtr &account)
{
    QStringList keys;
    if (const auto creds = account->credentials())
        keys += creds->keychainKeys();
    keys += account->appPasswordKeychainKey();
    keys += proxyPasswordKey(account);
    // The names of the end-to-end keys depend on the credentials' user, so without credentials
    // they are not asked for.
    if (account->credentials())
        keys += account->e2e()->keychainKeys();
    // Parts of the list may have no name to give. Empty names are dropped so that neither a
    // deletion nor the match against pending deletions works with an empty key.
    keys.removeAll(QString());
    return keys;
}

// Null when the account has no network access manager or its jar is of another class; callers then
// skip the cookies altogether.
CookieJar *cookieJarOf(const AccountPtr &account)
{
    auto qnam = account->networkAccessManager();
    return qnam ? qobject_cast<CookieJar *>(qnam->cookieJar()) : nullptr;
}

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

} // namespace

AccountManager *AccountManager::instance()
{
    // Created on the first call and destroyed at program exit; the language guarantees that
    // concurrent first calls still construct it once.
    static AccountManager manager;
    return &manager;
}

// Loads every account group it can and reports how that went. One group that is too new turns the
// result into "with skipped" even if all the others load, while a group without a URL is passed
// over and leaves the result unchanged.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    // Once the accounts are known, whatever way this ends: their entries are kept.
    const auto deleteLeftovers = qScopeGuard([] { KeychainDeletions::instance()->retryPending(); });
    // Refilled below, so a repeated restore does not keep ids blocked from the previous one.
    _additionalBlockedAccountIds.clear();
    QStringList skipSettingsKeys;
    // The same list is passed for both outputs, because here both mean the same thing: do not load
    // this group.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    // The group itself is listed only when the version of the whole structure is too high; then no
    // account is looked at and nothing is imported.
    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        return AccountsRestoreSuccessWithSkipped;
    }

    const QStringList ids = settings->childGroups();
    // save() writes the version key even when there are no accounts. Its presence therefore shows
    // that an empty list is this client's own state and not a reason to import old settings.
    if (ids.isEmpty()) {
        // Only an import that brought accounts is reported as one: the
        // start-up goes on to the account set-up otherwise.
        if (!settings->contains(key(versionC)) && alsoRestoreLegacySettings && restoreFromLegacySettings())
            return AccountsRestoreSuccessFromLegacyVersion;
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    bool anyLoaded = false;
    for (const QString &accountId : ids) {
        settings->beginGroup(accountId);
        // group() gives the full path, such as "Accounts/0", which is the form
        // backwardMigrationSettingsKeys collects, so the two can be compared directly.
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // The group stays in the file, so its id must not be handed to a new account, whose
            // save would overwrite it.
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto account = loadAccountHelper(*settings)) {
            account->setId(accountId);
            auto accountState = new AccountState(account);
            if (auto jar = cookieJarOf(account))
                jar->restore(account->cookieJarPath());
            addAccountState(accountState);
            // Needs the account's group still open, and the account already filled by
            // loadAccountHelper, since the account's own limits serve as defaults for missing
            // keys.
            migrateNetworkSettings(account, *settings);
            anyLoaded = true;
        }
        settings->endGroup();
    }

    // The global keys go once an account carries its own copy; when every
    // group was skipped or unreadable they are still the only one.
    if (anyLoaded) {
        ConfigFile().cleanupGlobalNetworkConfiguration();
        ClientProxy().cleanupGlobalNetworkConfiguration();
    }
    return result;
}

// Only collects group paths and removes nothing. If the version of the whole structure is above
// maxAccountsVersion, the top group goes into deleteKeys and the accounts are not examined;
// otherwise each account group that is too new goes into ignoreKeys. Both lists are appended to,
// never cleared, so a caller may pass one list twice.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    const int accountsVersion = settings->value(key(versionC), 0).toInt();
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
        // A group without a version counts as version 1, and the structure as a whole as 0 above,
        // so entries written without the key are treated as old and not as too new.
        const int version = settings->value(key(versionC), 1).toInt();
        if (version > maxAccountsVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << id << "because of version" << version;
        }
        settings->endGroup();
    }
}

// Builds an account from the group that settings currently stands in, for both the normal restore
// and the legacy import. It returns null when the group has no URL, before any nested group is
// opened, so the caller's endGroup() is right in either case. The account comes back without being
// registered and without the group's id; both are left to the caller.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(key(urlC));
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    auto account = createAccount();

    QString authType = settings.value(key(authTypeC)).toString();
    // With no usable type stored, it is inferred from which user key exists, tried in a fixed
    // order: a group holding "http_user" is taken as "http" even if "webflow_user" is there too.
    // When none of the keys exists the type stays as it was.
    if (authType == QLatin1String("dummy") || authType.isEmpty()) {
        if (settings.contains(key(httpUserC)))
            authType = QStringLiteral("http");
        else if (settings.contains(QStringLiteral("shibboleth_shib_user")))
            authType = QStringLiteral("shibboleth");
        else if (settings.contains(QStringLiteral("webflow_user")))
            authType = QStringLiteral("webflow");
    }

    const Theme *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    // The theme replaces the stored URL and type only if it supplies both and does not offer
    // several servers. With several, the stored URL is the only record of which one belongs to
    // this account.
    if (!overrideUrl.isEmpty() && !forceAuth.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl::fromUserInput(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(urlConfig.toUrl());
    }

    // The "http" type is carried over to "webflow", with its keys renamed: "http_user" loses its
    // first 5 characters and becomes "webflow_user". This comes after the theme's choice, so a
    // forced "http" is converted as well. The new names reach the file at the next save, through
    // the settings map.
    if (authType == QLatin1String("http")) {
        authType = QStringLiteral("webflow");
        account->_settingsMap.insert(key(authTypeC), authType);
        const QStringList keys = settings.childKeys();
        for (const QString &settingKey : keys) {
            if (settingKey.startsWith(QLatin1String("http_")))
                account->_settingsMap.insert(
                    QStringLiteral("webflow_") + settingKey.mid(5), settings.value(settingKey));
        }
    }

    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->_serverVersion = settings.value(key(serverVersionC)).toString();
    account->_serverColor = settings.value(key(serverColorC)).value<QColor>();
    account->_serverTextColor = settings.value(key(serverTextColorC)).value<QColor>();
    account->_skipE2eeMetadataChecksumValidation
        = settings.value(key(skipE2eeMetadataChecksumValidationC), false).toBool();
    account->_davUser = settings.value(key(davUserC)).toString();

    account->_settingsMap.insert(key(userC), settings.value(key(userC)));
    account->setDavDisplayName(settings.value(key(displayNameC), QString()).toString());

    // Copies the keys of the final type, for example "webflow_user" for "webflow". For a converted
    // account this runs after the renaming, so a "webflow_" key already in the group replaces the
    // value derived from its "http_" counterpart.
    const QString authTypePrefix = authType + QLatin1Char('_');
    const QStringList keys = settings.childKeys();
    for (const QString &settingKey : keys) {
        if (settingKey.startsWith(authTypePrefix))
            account->_settingsMap.insert(settingKey, settings.value(settingKey));
    }

    account->setCredentials(CredentialsFactory::create(authType));

    account->setUploadLimitSetting(
        settings.value(key(networkUploadLimitSettingC), QVariant::fromValue(LimitSetting::NoLimit))
            .value<LimitSetting>());
    account->setDownloadLimitSetting(
        settings.value(key(networkDownloadLimitSettingC), QVariant::fromValue(LimitSetting::NoLimit))
            .value<LimitSetting>());
    // A missing limit reads as 0. These values are provisional: migrateNetworkSettings reads the
    // same keys again and resolves the mode that refers to the global limits.
    account->setUploadLimit(settings.value(key(networkUploadLimitC)).toUInt());
    account->setDownloadLimit(settings.value(key(networkDownloadLimitC)).toUInt());

    readProxyPassword(account);

    account->setEncryptionCertificateFingerprint(
        settings.value(key(encryptionCertificateSha256FingerprintC)).toByteArray());
    account->setEncryptedFolderHistory(
        EncryptedFolderHistory::fromSettings(settings.value(key(encryptedFolderHistoryC)).toString()));

    settings.beginGroup(key(generalC));
    // saveAccountHelper stores the certificates as concatenated PEM blocks, which fromData()
    // splits into a list again; a missing key gives an empty list.
    const auto certs = QSslCertificate::fromData(settings.value(key(caCertsKeyC)).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    // Back to the account's group, which migrateNetworkSettings reads from next and which the
    // caller closes.
    settings.endGroup();

    return account;
}

// Starts the read and returns at once; the password reaches the account later, in the callback.
// While the unbranded-to-branded migration runs, the entry is looked up under the old application
// name, whereas saveProxyPassword writes under the current one, so the next save carries it over.
void AccountManager::readProxyPassword(const AccountPtr &account)
{
    const QString service = ConfigFile().isUnbrandedToBrandedMigrationInProgress()
        ? QString::fromLatin1(ConfigFile::unbrandedAppName)
        : Theme::instance()->appName();
    Account *raw = account.data();
    // Marked before the read starts, so that the callback finds the mark however soon it is
    // called. The set holds a bare pointer; that is sound because the callback owns a reference to
    // the account, and the address cannot be reused while the mark stands.
    _pendingProxyPasswordReads.insert(raw);
    // The job holds the account until it is done.
    KeychainBackend::instance()->readEntry(
        service, proxyPasswordKey(account), this, [this, account](const KeychainBackend::Result &result) {
            // Cleared on failure too, otherwise saveProxyPassword would hold back every later
            // change of this account's password.
            _pendingProxyPasswordReads.remove(account.data());
            if (result.error == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
                account->setProxyPassword(QString::fromUtf8(result.data));
            } else {
                qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << result.errorString;
            }
        });
}

// Brings the keychain in line with the account: an empty password deletes the entry, any other
// overwrites it. Both run asynchronously and their outcome is only logged, so a caller does not
// learn of a failure.
void AccountManager::saveProxyPassword(const AccountPtr &account)
{
    if (_pendingProxyPasswordReads.contains(account.data())) {
        // Not known yet: an empty one here is not the user's choice.
        qCInfo(lcAccountManager) << "Proxy password still being read, keeping the stored one";
        return;
    }
    const QString service = Theme::instance()->appName();
    if (account->proxyPassword().isEmpty()) {
        KeychainBackend::instance()->deleteEntry(
            service, proxyPasswordKey(account), this, [](const KeychainBackend::Result &result) {
                if (result.error == QKeychain::NoError)
                    qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
                else if (result.error == QKeychain::EntryNotFound)
                    qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
                else
                    qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << result.errorString;
            });
    } else {
        KeychainBackend::instance()->writeEntry(service, proxyPasswordKey(account), account->proxyPassword().toUtf8(),
            this, [](const KeychainBackend::Result &result) {
                if (result.error == QKeychain::NoError)
                    qCInfo(lcAccountManager) << "Saved proxy password to keychain";
                else
                    qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << result.errorString;
            });
    }
}

// Writes one account into the group that settings stands in, for save() and saveAccount(). With
// saveCredentials false the credentials are not told to persist their secrets, but their plain
// settings, the proxy password and the cookies are still handled. Syncing the file is left to the
// caller.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    // Written per account as well as for the whole structure, because
    // backwardMigrationSettingsKeys judges the two levels separately.
    settings.setValue(key(versionC), maxAccountsVersion);
    settings.setValue(key(urlC), account->_url.toString());
    settings.setValue(key(davUserC), account->_davUser);
    settings.setValue(key(displayNameC), account->davDisplayName());
    settings.setValue(key(serverVersionC), account->_serverVersion);
    settings.setValue(key(serverColorC), account->_serverColor);
    settings.setValue(key(serverTextColorC), account->_serverTextColor);
    settings.setValue(key(encryptionCertificateSha256FingerprintC), account->encryptionCertificateFingerprint());
    // Kept across restarts and journal resets: an older folder document served again must stay refused.
    if (account->encryptedFolderHistory().isEmpty())
        settings.remove(key(encryptedFolderHistoryC));
    else
        settings.setValue(key(encryptedFolderHistoryC), account->encryptedFolderHistory().toSettings());
    // Stored only when set; loadAccountHelper takes an absent key as false, so removing it is how
    // the flag is switched off.
    if (account->_skipE2eeMetadataChecksumValidation)
        settings.setValue(key(skipE2eeMetadataChecksumValidationC), true);
    else
        settings.remove(key(skipE2eeMetadataChecksumValidationC));

    // Enumerations are stored as plain integers, which is the form migrateNetworkSettings reads
    // back with toInt().
    settings.setValue(key(networkProxyTypeC), int(account->proxyType()));
    settings.setValue(key(networkProxyHostNameC), account->proxyHostName());
    settings.setValue(key(networkProxyPortC), account->proxyPort());
    settings.setValue(key(networkProxyNeedsAuthC), account->proxyNeedsAuth());
    settings.setValue(key(networkProxyUserC), account->proxyUser());
    settings.setValue(key(networkUploadLimitSettingC), int(account->uploadLimitSetting()));
    settings.setValue(key(networkDownloadLimitSettingC), int(account->downloadLimitSetting()));
    settings.setValue(key(networkUploadLimitC), account->uploadLimit());
    settings.setValue(key(networkDownloadLimitC), account->downloadLimit());

    saveProxyPassword(account);

    if (AbstractCredentials *creds = account->credentials()) {
        if (saveCredentials)
            creds->persist();
        // The map holds the keys collected by loadAccountHelper, including renamed ones, so they
        // survive the round trip. Invalid entries are skipped to keep them from being written as
        // empty values.
        for (auto it = account->_settingsMap.cbegin(); it != account->_settingsMap.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        // Comes after the map, which may hold an "authType" of its own from loading; the type the
        // credentials report has the last word.
        settings.setValue(key(authTypeC), creds->authType());
        // Also has to follow the map, since the map can carry a "user" entry: when an "http_user"
        // is known, it is the one stored as the user.
        const QVariant httpUser = account->_settingsMap.value(key(httpUserC));
        if (httpUser.isValid())
            settings.setValue(key(userC), httpUser);
    }

    settings.beginGroup(key(generalC));
    const auto certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    if (!certs.isEmpty()) {
        QByteArray pem;
        for (const auto &cert : certs)
            pem += cert.toPem() + '\n';
        settings.setValue(key(caCertsKeyC), pem);
    }
    settings.endGroup();

    // Cookies go to a file of their own, not into the settings. A failed write is logged and does
    // not stop the rest of the save.
    if (auto jar = cookieJarOf(account)) {
        qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
        if (!jar->save(account->cookieJarPath()))
            qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
    }
}

// Rewrites the groups of the registered accounts only. Groups that restore() skipped one by one as
// too new are not touched and stay available to a newer client.
void AccountManager::save(bool saveCredentials)
{
    qCInfo(lcAccountManager) << "Saving" << _accounts.size() << "account(s), with credentials:" << saveCredentials;
    const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->setValue(key(versionC), maxAccountsVersion);
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Saves a single account and is connected to its wantsAccountSaved signal by addAccountState, so
// the account has to be in the list before such a request has any effect.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    // A removed account's late writes (a keychain chain that finished after the removal) must not
    // bring its group back.
    const bool registered = std::any_of(_accounts.cbegin(), _accounts.cend(),
        [&newAccountData](const AccountStatePtr &state) { return state->account() == newAccountData; });
    if (!registered) {
        qCDebug(lcAccountManager) << "Not saving an account that is not registered" << newAccountData->url().toString();
        return;
    }
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->setValue(key(versionC), maxAccountsVersion);
    settings->beginGroup(newAccountData->id());
    // Secrets of the credentials are left alone here; persisting them is done only through
    // save(true).
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << a->account()->url().toString();
    const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->beginGroup(a->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Settles the account's proxy and transfer limits from its own group, falling back to the global
// configuration where older settings kept them. The global keys may be cleaned up only after this
// has run, as it reads them through ConfigFile.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    auto proxyType = QNetworkProxy::ProxyType(settings.value(key(networkProxyTypeC)).toInt());
    QString proxyHost = settings.value(key(networkProxyHostNameC)).toString();
    int proxyPort = settings.value(key(networkProxyPortC)).toInt();
    bool proxyNeedsAuth = settings.value(key(networkProxyNeedsAuthC)).toBool();
    QString proxyUser = settings.value(key(networkProxyUserC)).toString();

    const ConfigFile cfg;
    // An absent key reads as 0. The migration check is what confines the global proxy to that
    // phase; without it an account's own proxy would be overwritten at each start.
    if (settings.value(key(networkProxySettingC)).toInt() == 0 && cfg.isMigrationInProgress()) {
        proxyType = QNetworkProxy::ProxyType(cfg.proxyType());
        proxyHost = cfg.proxyHostName();
        proxyPort = cfg.proxyPort();
        proxyNeedsAuth = cfg.proxyNeedsAuth();
        proxyUser = cfg.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHost);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const auto globalUploadMode = LimitSetting(cfg.useUploadLimit());
    const auto globalDownloadMode = LimitSetting(cfg.useDownloadLimit());

    auto uploadMode
        = LimitSetting(settings.value(key(networkUploadLimitSettingC), int(account->uploadLimitSetting())).toInt());
    auto uploadLimit = settings.value(key(networkUploadLimitC), account->uploadLimit()).toUInt();
    auto downloadMode
        = LimitSetting(settings.value(key(networkDownloadLimitSettingC), int(account->downloadLimitSetting())).toInt());
    auto downloadLimit = settings.value(key(networkDownloadLimitC), account->downloadLimit()).toUInt();

    // An account may refer to the global limit instead of having one. Mode and value are then both
    // taken from the global configuration: with a stored limit of 50, a global mode of 1 and a
    // global limit of 200, the account ends up with mode 1 and 200. Uploads and downloads are
    // resolved independently.
    if (uploadMode == LimitSetting::LegacyGlobalLimit) {
        uploadLimit = unsigned(cfg.uploadLimit());
        uploadMode = globalUploadMode;
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadMode
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadMode == LimitSetting::LegacyGlobalLimit) {
        downloadLimit = unsigned(cfg.downloadLimit());
        downloadMode = globalDownloadMode;
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadMode
                                  << "- download limit:" << downloadLimit;
    }
    if (uploadMode != LimitSetting::NoLimit) {
        account->setUploadLimitSetting(uploadMode);
        account->setUploadLimit(uploadLimit);
    }
    if (downloadMode != LimitSetting::NoLimit) {
        account->setDownloadLimitSetting(downloadMode);
        account->setDownloadLimit(downloadLimit);
    }
}

// Compares the display name exactly; if two accounts share one, the first in list order is
// returned. The result is null when none matches.
AccountStatePtr AccountManager::account(const QString &name) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name)
            return state;
    }
    return {};
}

// Finds an account by "user@host" or "user@host:port". The port takes part only if the given id
// contains a colon: an account on port 8443 is found both as "ann@host:8443" and as "ann@host".
// Without a match the result is null.
AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        const int port = id.contains(QLatin1Char(':')) ? account->url().port() : -1;
        QString candidate = account->davUser() + QLatin1Char('@') + account->url().host(QUrl::FullyDecoded);
        // Url::port() gives -1 when no port is set; that and the standard ports 80 and 443 are
        // left out of the name.
        if (port > 0 && port != 80 && port != 443)
            candidate += QLatin1Char(':') + QString::number(port);
        if (candidate == id)
            return state;
    }
    return {};
}

// Both restored and newly set up accounts should start here, so that TLS errors, proxy logins and
// lock errors reach the user. The account is not yet registered; addAccount or addAccountState
// does that.
AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    connect(account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    return account;
}

// Registers a new account, keeping its id if that is set and free, and picking the next free one
// otherwise. The returned state belongs to the account list, so the caller must not delete it.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id))
        id = nextFreeAccountId();
    newAccount->setId(id);
    auto state = new AccountState(newAccount);
    addAccountState(state);
    return state;
}

// The common entry point into the list, which takes over the given state. The id must already be
// set, because it names the settings group a save writes to and is what isAccountIdFree compares.
void AccountManager::addAccountState(AccountState *accountState)
{
    // An account set up again under the names of a removed one keeps its new secrets.
    const QStringList keys = keychainKeysOf(accountState->account());
    // Has to happen before restore() ends, when its guard retries the pending deletions: one that
    // names a key of this account would otherwise wipe a secret in use.
    KeychainDeletions::instance()->dropPending([&keys](const QString &key) { return keys.contains(key); });
    connect(accountState->account().data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(accountState->account().data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);
    // Appended before the signal, so that a listener finds the account in the list and a save it
    // asks for is accepted.
    _accounts.append(AccountStatePtr(accountState));
    emit accountAdded(accountState);
}

// Returns the lowest number not in use: with accounts "0" and "2" registered and "1" blocked, the
// answer is "3". Nothing is reserved, so the account must be registered before the next id is
// requested.
QString AccountManager::nextFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdFree(id))
            return id;
    }
}

bool AccountManager::isAccountIdFree(const QString &id) const
{
    // Blocked ids belong to groups that exist in the file without a registered account, so the
    // list alone would report them as free.
    if (_additionalBlockedAccountIds.contains(id))
        return false;
    return std::none_of(_accounts.cbegin(), _accounts.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Removes the account together with its stored traces: keychain entries, app token, cookie file
// and settings group. A state that is not in the list is ignored, which makes a second call for
// the same account do nothing.
void AccountManager::deleteAccount(AccountState *account)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(),
        [account](const AccountStatePtr &state) { return state.data() == account; });
    if (it == _accounts.end())
        return;
    // The copy keeps the state alive once the list has let go of it; the account pointer is still
    // used below and handed to the listeners.
    const AccountStatePtr keep = *it;
    // Done first, so that saveAccount turns down any save requested during the following steps and
    // the settings group is not recreated.
    _accounts.erase(it);

    const AccountPtr acc = account->account();
    // Named while the credentials still know their user, and deleted apart from
    // the account's objects, which go before the keychain answers.
    KeychainDeletions::instance()->deleteEntries(
        Theme::instance()->appName(), keychainKeysOf(acc), acc->userIdAtHostWithPort());
    // The revocation goes out with the login it revokes, and the keychain
    // names of the end-to-end keys are made from the credentials' user: both
    // before the credentials forget their secrets.
    acc->deleteAppToken();
    acc->e2e()->setAccount(acc);
    acc->e2e()->forgetSensitiveData();
    // A removed account leaves no client certificate or key behind in the keychain.
    if (auto *webFlow = qobject_cast<WebFlowCredentials *>(acc->credentials()))
        webFlow->forgetForRemoval();
    else if (auto creds = acc->credentials())
        creds->forgetSensitiveData();
    QFile::remove(acc->cookieJarPath());
    {
        // The block ends the life of the settings object, which writes the removal out, before
        // listeners are told that the account is gone.
        const auto settings = ConfigFile::settingsWithGroup(key(accountsC));
        settings->remove(acc->id());
    }

    emit accountSyncConnectionRemoved(account);
    emit accountRemoved(account);
}

// Lets go of all accounts at exit without deleting anything stored, unlike deleteAccount. Saving
// has to be done beforehand, because a later save() finds no accounts to write.
void AccountManager::shutdown()
{
    qCInfo(lcAccountManager) << "Shutting down the accounts";
    // The list is emptied before the first signal, so handlers already see no accounts, while the
    // local copy keeps the states alive until both signals have gone out for each of them.
    const auto accounts = std::exchange(_accounts, {});
    for (const auto &state : accounts) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport)
        return;
    // When set, restoreFromLegacySettings imports all accounts it finds without showing a dialog.
    _forceLegacyImport = forceLegacyImport;
    emit forceLegacyImportChanged();
}

namespace {

// Where older clients of the family kept their settings, in the order they are tried.
QStringList legacyConfigCandidates()
{
    // Cuts off the last path component: "/c/app/app.cfg" becomes "/c/app", and applied again "/c".
    // A path without a slash is returned whole.
    const auto cutAtLastSlash = [](const QString &path) { return path.left(path.lastIndexOf(QLatin1Char('/'))); };
    const QString generic = cutAtLastSlash(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/data"));
    const QString appData = cutAtLastSlash(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QString configDir = cutAtLastSlash(QDir::fromNativeSeparators(ConfigFile().configFile()));
    const QString configParent = cutAtLastSlash(configDir);
    QStringList candidates { generic + QStringLiteral("/tarnWick/tarnwick.cfg"),
        appData + QStringLiteral("/tarnWick/tarnwick.cfg"), configDir + QStringLiteral("/tarnwick.cfg"),
        configParent + QStringLiteral("/tarnWick/tarnwick.cfg") };
    // A branded client also looks for the files of the unbranded one, after all the other places,
    // so those are used only if none of the earlier candidates is readable.
    if (Theme::instance()->isBranded()) {
        candidates.append(configDir + QStringLiteral("/quillmere.cfg"));
        candidates.append(configParent + QStringLiteral("/Quillmere/quillmere.cfg"));
    }
    return candidates;
}

// Copies the general settings an older client kept; an absent key is not
// written at all, so the current value stays.
void copyGeneralSettings(const QSettings &from)
{
    ConfigFile cfg;
    const auto withValue = [&from](const QString &name, const auto &apply) {
        if (from.contains(name))
            apply(from.value(name));
    };
    // Wraps withValue for switches, so an absent key leaves the current setting alone here too
    // instead of being read as false.
    const auto withBool = [&withValue](const char *name, const auto &apply) {
        withValue(QString::fromLatin1(name), [&apply](const QVariant &value) { apply(value.toBool()); });
    };
    withBool("isVfsEnabled", [&](bool v) { cfg.setVfsEnabled(v); });
    withBool("launchOnSystemStartup", [&](bool v) { cfg.setLaunchOnSystemStartup(v); });
    // Applied to the running theme as well as stored, so the tray icon does not have to wait for a
    // restart.
    withBool("monoIcons", [&](bool v) {
        Theme::instance()->setSystrayUseMonoIcons(v);
        cfg.setMonoIcons(v);
    });
    withBool("optionalServerNotifications", [&](bool v) { cfg.setOptionalServerNotifications(v); });
    withBool("promptDeleteAllFiles", [&](bool v) { cfg.setPromptDeleteFiles(v); });
    withBool("showCallNotifications", [&](bool v) { cfg.setShowCallNotifications(v); });
    withBool("showChatNotifications", [&](bool v) { cfg.setShowChatNotifications(v); });
    withBool("showInExplorerNavigationPane", [&](bool v) { cfg.setShowInExplorerNavigationPane(v); });
    if (from.contains(QStringLiteral("newBigFolderSizeLimit"))
        || from.contains(QStringLiteral("useNewBigFolderSizeLimit"))) {
        // Switch and limit are stored together, so one key is enough to get here and the other
        // half comes from the current configuration. If the old file has only a limit of 500 and
        // the switch is currently on, the result is on with 500.
        const auto [useLimit, limit] = cfg.newBigFolderSizeLimit();
        cfg.setNewBigFolderSizeLimit(from.value(QStringLiteral("useNewBigFolderSizeLimit"), useLimit).toBool(),
            from.value(QStringLiteral("newBigFolderSizeLimit"), limit).toLongLong());
    }
    withBool("notifyExistingFoldersOverLimit", [&](bool v) { cfg.setNotifyExistingFoldersOverLimit(v); });
    withBool("stopSyncingExistingFoldersOverLimit", [&](bool v) { cfg.setStopSyncingExistingFoldersOverLimit(v); });
    withBool("confirmExternalStorage", [&](bool v) { cfg.setConfirmExternalStorage(v); });
    withBool("moveToTrash", [&](bool v) { cfg.setMoveToTrash(v); });
    withValue(QStringLiteral("updateChannel"), [&](const QVariant &v) { cfg.setUpdateChannel(v.toString()); });
    const QString prefix
        = from.contains(QStringLiteral("Tarnwick")) ? QStringLiteral("Tarnwick") : QStringLiteral("Quillmere");
    withValue(prefix + QStringLiteral("/autoUpdateCheck"),
        [&](const QVariant &v) { cfg.setAutoUpdateCheck(v.toBool(), QString()); });
    ClientProxy().saveProxyConfigurationFromSettings(from);
    withValue(QStringLiteral("BWLimit/useUploadLimit"), [&](const QVariant &v) { cfg.setUseUploadLimit(v.toInt()); });
    withValue(QStringLiteral("BWLimit/uploadLimit"), [&](const QVariant &v) { cfg.setUploadLimit(v.toInt()); });
    withValue(
        QStringLiteral("BWLimit/useDownloadLimit"), [&](const QVariant &v) { cfg.setUseDownloadLimit(v.toInt()); });
    withValue(QStringLiteral("BWLimit/downloadLimit"), [&](const QVariant &v) { cfg.setDownloadLimit(v.toInt()); });
}

} // namespace

// Imports from the application's own group in the current configuration or, if that has no keys,
// from the first readable file of an older client. It returns true only if at least one account
// was registered. A user who declines ends the import before any setting has been copied.
bool AccountManager::restoreFromLegacySettings()
{
    const QString appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;
    std::unique_ptr<QSettings> settings = ConfigFile::settingsWithGroup(appName);
    const bool dialogAllowed = Theme::instance()->displayLegacyImportDialog();
    bool dialogShown = false;
    QStringList selectedAccountIds;

    if (settings->childKeys().isEmpty()) {
        for (const QString &candidate : legacyConfigCandidates()) {
            auto legacy = std::make_unique<QSettings>(candidate, QSettings::IniFormat);
            // QSettings does not treat a missing file as an error, so such a candidate gets past
            // this check and is sorted out by exists() below.
            if (legacy->status() != QSettings::NoError) {
                qCInfo(lcAccountManager) << "Error reading legacy configuration file" << legacy->status();
                break;
            }
            legacy->beginGroup(key(accountsC));
            const QStringList ids = legacy->childGroups();
            // Closed again because the keys read later, such as "clientVersion" and the general
            // settings, lie outside the accounts group.
            legacy->endGroup();
            const QFileInfo info(candidate);
            if (!info.exists() || !info.isReadable()) {
                qCInfo(lcAccountManager) << "Migrate: could not read old config " << candidate;
                continue;
            }
            qCInfo(lcAccountManager) << "Migrate: checking old config " << candidate;
            // Nobody is asked if the import is forced, the theme forbids the dialog or the file
            // has no accounts. In the last case the file is still used, for its general settings.
            if (_forceLegacyImport || ids.isEmpty() || !dialogAllowed) {
                selectedAccountIds = ids;
            } else {
                dialogShown = true;
                if (ids.size() == 1) {
                    QMessageBox box(QMessageBox::Question, tr("Legacy import"),
                        tr("An account was detected from a legacy desktop client.\nShould the account be imported?"));
                    box.setWindowModality(Qt::ApplicationModal);
                    QPushButton *importButton = box.addButton(tr("Import"), QMessageBox::AcceptRole);
                    box.addButton(tr("Skip"), QMessageBox::DestructiveRole);
                    AskHook::exec(box);
                    // Closing the box without choosing counts as skipping, since only a click on
                    // the import button goes on.
                    if (box.clickedButton() != static_cast<QAbstractButton *>(importButton))
                        return false;
                    selectedAccountIds = ids;
                } else {
                    QList<QPair<QString, QString>> accounts;
                    for (const QString &id : ids) {
                        legacy->beginGroup(key(accountsC) + QLatin1Char('/') + id);
                        const QString name = legacy->value(key(displayNameC)).toString();
                        accounts.append(
                            { id, QStringLiteral("%1 - %2").arg(name, legacy->value(key(urlC)).toString()) });
                        legacy->endGroup();
                    }
                    LegacyAccountSelectionDialog dialog(accounts);
                    if (AskHook::exec(dialog) != QDialog::Accepted)
                        return false;
                    selectedAccountIds = dialog.checkedAccountIds();
                    // Ticking nothing is treated as declining. It must not fall through, because
                    // an empty selection is read further down as "take all accounts".
                    if (selectedAccountIds.isEmpty())
                        return false;
                }
            }
            const QString clientVersion = legacy->value(QStringLiteral("clientVersion")).toString();
            ConfigFile().setClientPreviousVersionString(clientVersion);
            qCInfo(lcAccountManager) << "Migrating from" << clientVersion;
            qCInfo(lcAccountManager) << "Copy settings" << legacy->allKeys().join(QStringLiteral(", "));
            // From here on settings stands at the root of the old file instead of in the
            // application's group; the code below works on either one.
            settings = std::move(legacy);
            ConfigFile::setDiscoveredLegacyConfigPath(info.canonicalPath());
            break;
        }
    }

    // Precedes the accounts on purpose: migrateNetworkSettings takes the global proxy and limits
    // from the configuration this call fills.
    copyGeneralSettings(*settings);
    ConfigFile().setMigrationPhase(ConfigFile::SetupUsers);

    if (settings->childKeys().isEmpty()) {
        // The message is shown only to someone who has just agreed to an import; otherwise the
        // start-up goes on silently.
        if (dialogShown) {
            QMessageBox box(QMessageBox::Information, tr("Legacy import"),
                tr("Could not import accounts from legacy client configuration."), QMessageBox::Ok);
            AskHook::exec(box);
        }
        return false;
    }

    bool imported = false;
    settings->beginGroup(key(accountsC));
    // The selection is empty when the current configuration is the source or the old file lists no
    // accounts; then every group present is taken.
    const QStringList ids = selectedAccountIds.isEmpty() ? settings->childGroups() : selectedAccountIds;
    for (const QString &id : ids) {
        settings->beginGroup(id);
        if (const auto account = loadAccountHelper(*settings)) {
            // The old group name is not taken over, as it may clash with an id in use. Each
            // account is registered before the next one is loaded, so nextFreeAccountId gives
            // every one a different number.
            if (account->id().isEmpty() || !isAccountIdFree(account->id()))
                account->setId(nextFreeAccountId());
            addAccountState(new AccountState(account));
            migrateNetworkSettings(account, *settings);
            imported = true;
        }
        settings->endGroup();
    }
    settings->endGroup();

    // Placed after the loop because migrateNetworkSettings still reads the global network values
    // for each account.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return imported;
}

} // namespace TWC
