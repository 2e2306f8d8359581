#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptedfolderhistory.h"
#include "sslcertificatetrust.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <memory>

#include <QAuthenticator>
class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

class AbstractCredentials;
class ClientStatusReporting;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

/**
 * One login on one server: address, identity, credentials, the access manager
 * every request of the login goes through, and the server's version and
 * capabilities. Made only by create() and held through AccountPtr.
 */
class VELDORASYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _davDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting NOTIFY
            uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE setDownloadLimitSetting
            NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY
            enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY
            encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
            setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis() const;

    QString id() const;
    void setId(const QString &id);

    QUrl url() const;
    void setUrl(const QUrl &url);
    QUrl userVisibleUrl() const;
    void setUserVisibleHost(const QString &host);

    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QString davDisplayName() const;
    void setDavDisplayName(const QString &newDisplayName);

    QString prettyName() const;
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QString shortcutName() const;
    QString userFromCredentials() const;

    ClientSideEncryption *e2e();

    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    /** The server's folder of the chunked upload transferId, below the user's uploads. */
    QUrl uploadFolderUrl(uint transferId) const;
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    QString serverVersion() const;
    void setServerVersion(const QString &version);
    int serverVersionInt() const;
    static int makeServerVersion(int majorVersion, int minorVersion, int patchVersion);
    bool serverVersionUnsupported() const;
    bool serverHasMountRootProperty() const;
    bool secureFileDropSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    bool isUsernamePrefillSupported() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;
    static int checksumRecalculateServerVersionMinSupportedMajor();

    const Capabilities &capabilities() const;
    /** Also sets up the services the new capabilities enable: user status, push, client status reports. */
    void setCapabilities(const QVariantMap &caps);
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    void updateDesktopEnterpriseChannel();

    void setupUserStatusConnector();
    std::shared_ptr<UserStatusConnector> userStatusConnector() const;
    void trySetupPushNotifications();
    PushNotifications *pushNotifications() const;
    /** Milliseconds between set-up attempts after push was lost or refused. */
    void setPushNotificationsReconnectInterval(int interval);
    static constexpr int pushNotificationsReconnectInterval = 1000 * 60 * 2;
    void trySetupClientStatusReporting();
    /** Counts the problem for the daily report when the server asks for reports; otherwise nothing. */
    void reportClientStatus(const ClientStatusReportingStatus status) const;

    // The proxy of the account's access manager; the needs-auth flag is only kept.
    QNetworkProxy::ProxyType proxyType() const;
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const;
    void setProxyHostName(const QString &hostName);
    int proxyPort() const;
    void setProxyPort(int port);
    bool proxyNeedsAuth() const;
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const;
    void setProxyUser(const QString &user);
    QString proxyPassword() const;
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
        const QString &user, const QString &password);

    // Transfer limits; a manual limit is in kilobytes per second.
    AccountNetworkTransferLimitSetting uploadLimitSetting() const;
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const;
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const;
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const;
    void setDownloadLimit(unsigned int limit);

    // End-to-end encryption settings.
    bool askUserForMnemonic() const;
    bool e2eEncryptionKeysGenerationAllowed() const;
    void setE2eEncryptionKeysGenerationAllowed(bool allowed);
    QByteArray encryptionCertificateFingerprint() const;
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    /** Off in this system; keys then live on a PKCS#11 token, loaded from the driver path. */
    bool enforceUseHardwareTokenEncryption() const;
    void setEnforceUseHardwareTokenEncryption(bool enforce);
    QString encryptionHardwareTokenDriverPath() const;
    void setEncryptionHardwareTokenDriverPath(const QString &path);
    bool shouldSkipE2eeMetadataChecksumValidation() const;
    void resetShouldSkipE2eeMetadataChecksumValidation();
    /** What was last read of the encrypted folders; a change asks for the account to be saved. */
    const EncryptedFolderHistory &encryptedFolderHistory() const { return _encryptedFolderHistory; }
    void recordEncryptedFolder(const QSet<QByteArray> &keyChecksums, quint64 counter);
    void recordEncryptedFolderVersion2(const QByteArray &folderId);
    void setEncryptedFolderHistory(const EncryptedFolderHistory &history) { _encryptedFolderHistory = history; }

    QImage avatar() const;
    void setAvatar(const QImage &img);

    /** Set when the server orders this login wiped; nothing clears it. */
    bool isRemoteWipeRequested_HACK() const { return _isRemoteWipeRequested; }
    void setRemoteWipeRequested_HACK() { _isRemoteWipeRequested = true; }

    AbstractCredentials *credentials() const;
    void setCredentials(AbstractCredentials *cred);
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    QMap<QString, QVariant> credentialSettings() const;
    void setCredentialSettings(const QMap<QString, QVariant> &settings);
    void handleInvalidCredentials();

    QNetworkAccessManager *networkAccessManager();
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager();
    void resetNetworkAccessManager();
    void clearCookieJar();
    void lendCookieJarTo(QNetworkAccessManager *guest);
    QString cookieJarPath();

    /** True when url has the account's own scheme, host and port. */
    bool isOwnOrigin(const QUrl &url) const;

    /** Never null: a request that cannot go out gets a reply that fails with the reason. */
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *data = nullptr);

    QSslConfiguration getOrCreateSslConfig();
    QSslConfiguration sslConfiguration() const;
    void setSslConfiguration(const QSslConfiguration &config);

    QList<QSslCertificate> approvedCerts() const;
    void setApprovedCerts(QList<QSslCertificate> certs);
    void addApprovedCerts(QList<QSslCertificate> certs);
    void resetRejectedCertificates();
    /** Takes ownership; a different previous handler is deleted. */
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    bool trustCertificates() const;
    void setTrustCertificates(bool trust);

    // TLS details of the last server probe, shown by the settings dialogs.
    QSslCipher sessionCipher() const { return _sessionCipher; }
    void setSessionCipher(const QSslCipher &cipher) { _sessionCipher = cipher; }
    QByteArray sessionTicket() const { return _sessionTicket; }
    void setSessionTicket(const QByteArray &ticket) { _sessionTicket = ticket; }
    QList<QSslCertificate> peerCertificateChain() const { return _peerCertificateChain; }
    void setPeerCertificateChain(const QList<QSslCertificate> &chain) { _peerCertificateChain = chain; }

    bool isHttp2Supported() const { return _http2Supported; }
    void setHttp2Supported(bool value) { _http2Supported = value; }

    // The app password in the keychain, written once per run.
    void writeAppPasswordOnce(QString appPassword);
    /** The result arrives as appPasswordRetrieved, empty when there is none. */
    void retrieveAppPassword();
    void deleteAppPassword();
    // Where the app password is kept; empty while the account has no user or address.
    QString appPasswordKeychainKey() const;
    /** Revokes the app token on the server; the outcome is only logged. */
    void deleteAppToken();

    void fetchDirectEditors(const QUrl &editorsUrl, const QString &editorsEtag);

    /** At most one job per path and state at a time; results arrive as lockFileSuccess or lockFileError. */
    void setLockFileState(const QString &pathOnServer, const QString &remoteRootWithSlash, const QString &localRootPath,
        const QString &etag, SyncJournalDb *const journal, const SyncFileItem::LockStatus lockStatus,
        const SyncFileItem::LockOwnerType lockOwnerType);
    SyncFileItem::LockStatus fileLockStatus(SyncJournalDb *const journal, const QString &relativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *const journal, const QString &relativePath) const;

public Q_SLOTS:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors);
    void setAskUserForMnemonic(bool ask);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(TWC::AbstractCredentials *credentials);
    void credentialsAsked(TWC::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(const TWC::AccountPtr &acc);
    void wantsFoldersSynced();
    void serverVersionChanged(const TWC::AccountPtr &account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(QString appPassword);
    void pushNotificationsReady(const TWC::AccountPtr &account);
    void pushNotificationsDisabled(const TWC::AccountPtr &account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &errorMessage);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();

protected Q_SLOTS:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotCredentialsPersisted();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private Q_SLOTS:
    void removeLockStatusChangeInprogress(const QString &pathOnServer, SyncFileItem::LockStatus lockStatus);

private:
    explicit Account(QObject *parent = nullptr);
    void connectAccessManager();
    QNetworkRequest prepareRequest(const QUrl &url, QNetworkRequest req);
    QNetworkReply *refusal(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    QString hostWithPort() const;
    void disablePushNotifications();
    // Applies one change to the proxy of the access manager, when there is one.
    template <typename Change>
    void changeManagerProxy(Change change);

    // The account manager loads and saves the settings it holds directly.
    friend class AccountManager;

    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _askUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QMap<QString, QVariant> _settingsMap;
    QUrl _url;
    QUrl _userVisibleUrl;
    QSslConfiguration _sslConfiguration;
    SslCertificateTrust _sslTrust;
    Capabilities _capabilities;
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = QColor(255, 255, 255);
    bool _skipE2eeMetadataChecksumValidation = false;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    AbstractCredentials *_credentials = nullptr;
    bool _http2Supported = false;
    bool _wroteAppPassword = false;
    QHash<QString, QList<SyncFileItem::LockStatus>> _lockStatusChangeInprogress;
    ClientSideEncryption _e2e;
    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    QByteArray _encryptionCertificateFingerprint;
    EncryptedFolderHistory _encryptedFolderHistory;
    bool _enforceUseHardwareTokenEncryption = false;
    QString _encryptionHardwareTokenDriverPath = QStringLiteral("{}");
    bool _isRemoteWipeRequested = false;
};

/**
 * url with decodedPath appended, each of its segments percent-encoded, with one
 * "/" where they meet and an empty query. Unlike a decoded join, a "?", "#" or
 * "%" in a name cannot change the path the request goes to. A "." or ".."
 * segment gives an invalid URL, so such a request fails before it is sent.
 */
VELDORASYNC_EXPORT QUrl concatEncodedUrlPath(const QUrl &url, const QString &decodedPath);

/** "." or "..": a name no URL can carry as a path segment. */
VELDORASYNC_EXPORT bool isDotSegment(const QString &segment);

/** Whether any "/"-separated segment of decodedPath is "." or "..". */
VELDORASYNC_EXPORT bool hasDotSegment(const QString &decodedPath);

/** One path segment in percent-encoded form. */
VELDORASYNC_EXPORT QString encodeUrlPathSegment(const QString &segment);

} // namespace TWC

Q_DECLARE_METATYPE(TWC::AccountPtr)
Q_DECLARE_METATYPE(TWC::Account *)
