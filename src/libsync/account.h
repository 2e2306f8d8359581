#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "capabilities.h"
#include "sslcertificatetrust.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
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
#include <QUrl>
#include <QVariant>
#include <QWeakPointer>

#include <QAuthenticator>
class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

class AbstractCredentials;
class SimpleNetworkJob;
class SyncJournalDb;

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

public:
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

    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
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
    void setCapabilities(const QVariantMap &caps);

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

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(TWC::AbstractCredentials *credentials);
    void credentialsAsked(TWC::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(const TWC::AccountPtr &acc);
    void wantsFoldersSynced();
    void serverVersionChanged(const TWC::AccountPtr &account, const QString &newVersion, const QString &oldVersion);
    void accountChangedDisplayName();
    void prettyNameChanged();
    void capabilitiesChanged();
    void termsOfServiceNeedToBeChecked();
    void appPasswordRetrieved(QString appPassword);
    void lockFileSuccess();
    void lockFileError(const QString &errorMessage);

protected Q_SLOTS:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private Q_SLOTS:
    void removeLockStatusChangeInprogress(const QString &pathOnServer, SyncFileItem::LockStatus lockStatus);

private:
    explicit Account(QObject *parent = nullptr);
    void connectAccessManager();
    QNetworkRequest prepareRequest(const QUrl &url, QNetworkRequest req);
    QNetworkReply *refusal(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req);
    QString hostWithPort() const;
    QString appPasswordKeychainKey() const;

    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _davDisplayName;
    QMap<QString, QVariant> _settingsMap;
    QUrl _url;
    QUrl _userVisibleUrl;
    QSslConfiguration _sslConfiguration;
    SslCertificateTrust _sslTrust;
    Capabilities _capabilities;
    QString _serverVersion;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    AbstractCredentials *_credentials = nullptr;
    bool _http2Supported = false;
    bool _wroteAppPassword = false;
    QHash<QString, QList<SyncFileItem::LockStatus>> _lockStatusChangeInprogress;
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
