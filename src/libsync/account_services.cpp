// The account's services that follow the capabilities, and the proxy, transfer-limit
// and encryption settings it keeps for its owner.

#include "account.h"

#include "clientstatusreporting.h"
#include "configfile.h"
#include "ocsuserstatusconnector.h"
#include "pushnotifications.h"
#include "theme.h"

#include <QNetworkAccessManager>

namespace TWC {

// The new capabilities are stored before anything else because the steps below read the member,
// not the argument. Calling this again is normal: what follows either replaces the service
// concerned or reuses the one already there.
void Account::setCapabilities(const QVariantMap &caps)
{
    _capabilities = Capabilities(caps);

    const QColor serverColor = _capabilities.serverColor();
    // An invalid colour leaves the previous one in force, so capabilities without a colour do not
    // reset the header.
    if (serverColor.isValid())
        _serverColor = serverColor;
    const QColor serverTextColor = _capabilities.serverTextColor();
    if (serverTextColor.isValid())
        _serverTextColor = serverTextColor;

    // Written before the signal, so that a directly connected slot which reads the configuration
    // finds the new channel.
    updateDesktopEnterpriseChannel();
    Q_EMIT capabilitiesChanged();

    // These run after the signal: a slot connected directly to capabilitiesChanged still meets the
    // connector and reporter set up for the previous capabilities.
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

QColor Account::headerColor() const
{
    return _serverColor;
}

QColor Account::headerTextColor() const
{
    return _serverTextColor;
}

// A dark server colour serves as it is; a lighter one is darkened, and the lighter it is, the
// more.
QColor Account::accentColor() const
{
    if (Theme::isDarkColor(_serverColor))
        return _serverColor;
    const double darkness = Theme::getColorDarkness(_serverColor);
    // With a darkness of 0.25 the factor is int(0.75 * 8) = 6, and darker(6 * 6 + 125) =
    // darker(161) divides the brightness by 1.61. The 125 keeps some darkening even when the
    // factor is 0.
    const int factor = int((1.0 - darkness) * 8.0);
    return _serverColor.darker(factor * factor + 125);
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile config;
    const QString channel = _capabilities.desktopEnterpriseChannel();
    // Comparing first avoids writing the configuration each time capabilities arrive with the same
    // channel.
    if (channel != config.desktopEnterpriseChannel())
        config.setDesktopEnterpriseChannel(channel);
}

void Account::setupUserStatusConnector()
{
    // A fresh connector replaces the earlier one on each run. sharedFromThis needs an account that
    // is already held by a shared pointer, so this cannot be called from the constructor.
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this] { Q_EMIT userStatusChanged(); });
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this] { Q_EMIT userStatusChanged(); });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this, &Account::serverUserStatusChanged);
    // Fetch only after the connections are made, so that no answer can arrive unheard.
    _userStatusConnector->fetchUserStatus();
}

// The pointer shares ownership, so a caller that keeps it across setCapabilities goes on holding
// the earlier connector and should ask again.
std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

void Account::trySetupPushNotifications()
{
    // This attempt takes the place of any pending retry; if push notifications are no longer
    // offered, the retries end here.
    _pushNotificationsReconnectTimer.stop();
    if (!_capabilities.availablePushNotifications())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";
    // The object is made and connected once and then reused, so repeated attempts do not connect
    // the signals twice and deliver each event several times.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });
        connect(_pushNotifications, &PushNotifications::connectionLost, this, &Account::disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, &Account::disablePushNotifications);
    }
    // Runs for a new and for a reused object alike, which makes this method both the first attempt
    // and the retry.
    _pushNotifications->setup();
}

// Handles a lost connection and a failed login the same way. The object is kept, so that
// trySetupPushNotifications can set it up again.
void Account::disablePushNotifications()
{
    qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
    if (!_pushNotifications)
        return;
    if (!_pushNotifications->isReady())
        Q_EMIT pushNotificationsDisabled(sharedFromThis());
    // Starting a running QTimer begins its interval anew, so without this check a series of
    // failures would keep pushing the retry back.
    if (!_pushNotificationsReconnectTimer.isActive())
        _pushNotificationsReconnectTimer.start();
}

// Check the result for null: trySetupPushNotifications creates the object only when the
// capabilities offer push notifications.
PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

// The interval is in milliseconds, as for any QTimer.
void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        // Dropping the reporter is what turns reporting off, since reportClientStatus goes by its
        // presence alone. While reporting stays enabled the existing reporter is kept, not
        // rebuilt.
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting)
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
}

// Without a reporter the status is dropped silently, so callers need not ask first whether
// reporting is enabled.
void Account::reportClientStatus(const ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting)
        _clientStatusReporting->reportClientStatus(status);
}

template <typename Change>
void Account::changeManagerProxy(Change change)
{
    if (!_networkAccessManager)
        return;
    // proxy() returns a copy, so the change reaches the manager only through setProxy. Going
    // through the copy also preserves the fields that the change does not touch.
    QNetworkProxy proxy = _networkAccessManager->proxy();
    change(proxy);
    _networkAccessManager->setProxy(proxy);
}

QNetworkProxy::ProxyType Account::proxyType() const
{
    return _proxyType;
}

// Unlike the other proxy setters, this one pushes all stored fields, not just its own, so a
// manager that lacks earlier values receives the complete set with the new type.
void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType)
        return;
    _proxyType = proxyType;
    changeManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(quint16(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyTypeChanged();
}

QString Account::proxyHostName() const
{
    return _proxyHostName;
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName)
        return;
    _proxyHostName = hostName;
    // Capturing by reference is fine here, because changeManagerProxy runs the lambda before it
    // returns and does not keep it.
    changeManagerProxy([&hostName](QNetworkProxy &proxy) { proxy.setHostName(hostName); });
    Q_EMIT proxyHostNameChanged();
}

int Account::proxyPort() const
{
    return _proxyPort;
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port)
        return;
    _proxyPort = port;
    // The member keeps the whole int but the manager gets 16 bits, so the port has to lie within 0
    // to 65535: 65537 would arrive as 1.
    changeManagerProxy([port](QNetworkProxy &proxy) { proxy.setPort(quint16(port)); });
    Q_EMIT proxyPortChanged();
}

bool Account::proxyNeedsAuth() const
{
    return _proxyNeedsAuth;
}

// The flag is only stored and signalled. User and password go to the manager whatever it says.
void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth)
        return;
    _proxyNeedsAuth = needsAuth;
    Q_EMIT proxyNeedsAuthChanged();
}

QString Account::proxyUser() const
{
    return _proxyUser;
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    changeManagerProxy([&user](QNetworkProxy &proxy) { proxy.setUser(user); });
    Q_EMIT proxyUserChanged();
}

QString Account::proxyPassword() const
{
    return _proxyPassword;
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    changeManagerProxy([&password](QNetworkProxy &proxy) { proxy.setPassword(password); });
    Q_EMIT proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    // Each setter compares and signals for itself, so unchanged values raise no signal. A slot
    // connected directly to proxyTypeChanged still reads the old host name, as that follows one
    // step later.
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

Account::AccountNetworkTransferLimitSetting Account::uploadLimitSetting() const
{
    return _uploadLimitSetting;
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_uploadLimitSetting == setting)
        return;
    // The legacy value is turned into NoLimit before it is stored, so it cannot enter the member
    // through this setter.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _uploadLimitSetting = setting;
    Q_EMIT uploadLimitSettingChanged();
}

Account::AccountNetworkTransferLimitSetting Account::downloadLimitSetting() const
{
    return _downloadLimitSetting;
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_downloadLimitSetting == setting)
        return;
    // The same replacement as for uploads; the two directions are set independently of each other.
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _downloadLimitSetting = setting;
    Q_EMIT downloadLimitSettingChanged();
}

unsigned int Account::uploadLimit() const
{
    return _uploadLimit;
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit)
        return;
    // No running transfer is touched here; others learn of the new value from the signal or by
    // reading it.
    _uploadLimit = limit;
    Q_EMIT uploadLimitChanged();
}

unsigned int Account::downloadLimit() const
{
    return _downloadLimit;
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit)
        return;
    _downloadLimit = limit;
    Q_EMIT downloadLimitChanged();
}

bool Account::askUserForMnemonic() const
{
    return _askUserForMnemonic;
}

// Signals on each call, even if the value stays the same, so a directly connected slot must not
// call this again unconditionally.
void Account::setAskUserForMnemonic(bool ask)
{
    _askUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return _e2eEncryptionKeysGenerationAllowed;
}

// Emits nothing, so code that depends on the permission has to read it at the moment of use.
void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    _e2eEncryptionKeysGenerationAllowed = allowed;
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint)
        return;
    _encryptionCertificateFingerprint = fingerprint;
    // The token information is updated before the signals, so that their receivers find it in
    // agreement with the account.
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

void Account::recordEncryptedFolder(const QSet<QByteArray> &keyChecksums, quint64 counter)
{
    // A save is requested only if record returns true, which spares one for calls that it answers
    // with false.
    if (_encryptedFolderHistory.record(keyChecksums, counter))
        Q_EMIT wantsAccountSaved(sharedFromThis());
}

void Account::recordEncryptedFolderVersion2(const QByteArray &folderId)
{
    if (_encryptedFolderHistory.recordVersion2(folderId))
        Q_EMIT wantsAccountSaved(sharedFromThis());
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    return _enforceUseHardwareTokenEncryption;
}

// Notifies but requests no save, unlike the fingerprint setter above.
void Account::setEnforceUseHardwareTokenEncryption(bool enforce)
{
    if (_enforceUseHardwareTokenEncryption == enforce)
        return;
    _enforceUseHardwareTokenEncryption = enforce;
    Q_EMIT enforceUseHardwareTokenEncryptionChanged();
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return _encryptionHardwareTokenDriverPath;
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    if (_encryptionHardwareTokenDriverPath == path)
        return;
    _encryptionHardwareTokenDriverPath = path;
    Q_EMIT encryptionHardwareTokenDriverPathChanged();
}

// The answer is false whatever _skipE2eeMetadataChecksumValidation holds, so no caller is told to
// skip the check.
bool Account::shouldSkipE2eeMetadataChecksumValidation() const
{
    return false;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QImage Account::avatar() const
{
    return _avatarImg;
}

// Any image is taken, a null one included, which then replaces the picture held so far. The signal
// follows without a comparison.
void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

} // namespace TWC
