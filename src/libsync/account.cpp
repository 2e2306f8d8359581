/*
 * Holds what the requests of one account share: addresses, user, credentials, TLS settings and the
 * network access manager. An account comes from create and can send once setCredentials has built
 * the manager; until then the raw send methods return a reply that fails. Each raw send passes
 * refusal first and prepareRequest second, which marks URLs outside the account's origin, and then
 * goes to the manager. Changing the credentials or resetting the manager replaces that object but
 * carries over its cookie jar and proxy. Certificate decisions sit in _sslTrust, and approved
 * certificates are also passed on for the uploads libcurl carries.
 */
#include "account.h"

#include "abstractnetworkjob.h"

#include "accessmanager.h"
#include "curluploadreply.h"
#include "clientstatusreporting.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "pushnotifications.h"
#include "refusedreply.h"
#include "theme.h"
#include "userstatusconnector.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcAccount, "quillmere.sync.account", QtInfoMsg)

namespace {
    void deleteLaterDeleter(QNetworkAccessManager *manager)
    {
        // The last shared pointer may go away in a slot the manager itself has called; deleting
        // from the event loop lets that call return first.
        manager->deleteLater();
    }

    int effectivePort(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        // Makes an https URL without a port equal to one with port 443. Any other scheme without a
        // port gives -1.
        return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    }
}

// Slash and percent sign are not among the characters kept, so "a/b" becomes a%2Fb and "50%"
// becomes 50%25. The input must be decoded text, or its percent signs are encoded twice.
QString encodeUrlPathSegment(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@"));
}

bool isDotSegment(const QString &segment)
{
    return segment == QLatin1String(".") || segment == QLatin1String("..");
}

// Compares whole segments: "a/../b" matches, while "a..b" and "..." do not.
bool hasDotSegment(const QString &decodedPath)
{
    const auto segments = QStringView(decodedPath).split(QLatin1Char('/'));
    return std::any_of(segments.cbegin(), segments.cend(), [](QStringView segment) {
        return segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

// Joins a decoded path onto a URL whose own path is kept in its encoded form. An empty path leaves
// the base path as it is; the query of the base is dropped in either case. Callers must be ready
// for an empty URL, the sign of a refused path or a missing base.
QUrl concatEncodedUrlPath(const QUrl &url, const QString &decodedPath)
{
    // No base (an account without address, a user id that cannot be a segment): no URL
    // either, rather than a bare path.
    if (url.isEmpty())
        return QUrl();
    QString path = url.path(QUrl::FullyEncoded);
    if (!decodedPath.isEmpty()) {
        // URLs cannot carry a literal "." or ".." name (QUrl decodes %2E), and
        // the peer would resolve it to another folder: refuse the whole URL.
        if (hasDotSegment(decodedPath))
            return QUrl();
        // Encoding segment by segment keeps the separating slashes, which encoding the whole path
        // would turn into %2F.
        QStringList segments = decodedPath.split(QLatin1Char('/'));
        for (QString &segment : segments)
            segment = encodeUrlPathSegment(segment);
        const QString encoded = segments.join(QLatin1Char('/'));

        // Leaves one slash at the joint: "/cloud/" with "/x" and "/cloud" with "x" both give
        // "/cloud/x".
        const bool urlEndsWithSlash = path.endsWith(QLatin1Char('/'));
        const bool concatStartsWithSlash = encoded.startsWith(QLatin1Char('/'));
        if (urlEndsWithSlash && concatStartsWithSlash)
            path.chop(1);
        else if (!urlEndsWithSlash && !concatStartsWithSlash)
            path += QLatin1Char('/');
        path += encoded;
    }
    QUrl result = url;
    // The path is already encoded. TolerantMode keeps a %2F as it is, where DecodedMode would make
    // it %252F.
    result.setPath(path, QUrl::TolerantMode);
    result.setQuery(QUrlQuery());
    return result;
}

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _serverColor(Theme::defaultColor())
{
    // Registered so that both pointer types can be arguments of queued signals.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    // Stored as a weak reference, so the account does not keep itself alive. Until it is set
    // sharedFromThis returns null, and the jobs and signals that pass the account on depend on it.
    acc->_sharedThis = acc;
    acc->_e2e.setAccount(acc);
    acc->setupUserStatusConnector();
    return acc;
}

Account::~Account()
{
    // Before the members it reads while it closes its socket are gone.
    delete _pushNotifications;
    _clientStatusReporting.reset();
    // The connector's jobs hold the account: the last of them, while it is being deleted, is what
    // ends the account. It leaves the connector first, or the connector would delete it again.
    if (_userStatusConnector) {
        // A copy of the list, because setParent(nullptr) changes the connector's own list during
        // the loop. Children that are not network jobs stay and go with the connector.
        const QObjectList children = _userStatusConnector->children();
        for (QObject *child : children) {
            if (qobject_cast<AbstractNetworkJob *>(child))
                child->setParent(nullptr);
        }
    }
    _userStatusConnector.reset();
    delete _credentials;
}

AccountPtr Account::sharedFromThis() const
{
    // Null for an account that was not made by create, and also during destruction, when the last
    // strong reference is already gone.
    return _sharedThis.toStrongRef();
}

QString Account::id() const
{
    return _id;
}

void Account::setId(const QString &id)
{
    _id = id;
}

QUrl Account::url() const
{
    return _url;
}

void Account::setUrl(const QUrl &url)
{
    // Overwrites the visible address as well, so setUserVisibleHost has to be called after this to
    // last.
    _url = url;
    _userVisibleUrl = url;
}

QUrl Account::userVisibleUrl() const
{
    return _userVisibleUrl;
}

void Account::setUserVisibleHost(const QString &host)
{
    // Changes the host alone; scheme, port and path stay those of the address given to setUrl.
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davUser() const
{
    // The stored id wins, and the credentials' user stands in while it is empty. URLs built from
    // this can therefore change once slotCredentialsFetched has stored an id.
    if (_davUser.isEmpty() && _credentials)
        return _credentials->user();
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // An unchanged id asks for no save and sends no signal.
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

QString Account::davDisplayName() const
{
    return _davDisplayName;
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    // Unlike setDavUser this signals on every call, even for the same name, and asks for no save.
    _davDisplayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::hostWithPort() const
{
    QString host = _url.host(QUrl::FullyDecoded);
    const int port = _url.port();
    // Port 8443 gives "host:8443"; 80, 443 and an unset port, which reads as -1, are left out.
    if (port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    return host;
}

QString Account::prettyName() const
{
    return _davDisplayName.isEmpty() ? davUser() : _davDisplayName;
}

QString Account::displayName() const
{
    // The reverse order of davUser: the credentials' user comes first and the stored id is the
    // substitute.
    QString user = _credentials ? _credentials->user() : QString();
    if (user.isEmpty())
        user = _davUser;
    return QStringLiteral("%1@%2").arg(user, hostWithPort());
}

QString Account::userIdAtHostWithPort() const
{
    // There is no fallback to the credentials here: without a stored id the text starts with the
    // at sign.
    return QStringLiteral("%1@%2").arg(_davUser, hostWithPort());
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(hostWithPort(), prettyName());
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

ClientSideEncryption *Account::e2e()
{
    return &_e2e;
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // Decoded text with the user id as it stands. For an id such as "a b" it differs from the path
    // of davUrl, which has a%20b.
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

// With the server path "/cloud" and the user id "a/b" the path is
// /cloud/remote.php/dav/files/a%2Fb/, with a slash at the end. A user id of "." or ".." gives an
// empty URL, which concatEncodedUrlPath passes on as empty.
QUrl Account::davUrl() const
{
    // The user id is one encoded segment: a "/" in it must not move the root.
    const QString user = davUser();
    if (isDotSegment(user))
        return QUrl();
    // Without a server address the root is the bare path, as joining onto an empty URL gives.
    QUrl base = _url.isEmpty() ? QUrl(davPathBase()) : concatEncodedUrlPath(_url, davPathBase());
    base.setPath(base.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodeUrlPathSegment(user) + QLatin1Char('/'),
        QUrl::TolerantMode);
    return base;
}

QUrl Account::uploadFolderUrl(uint transferId) const
{
    // The user id is one encoded segment here too.
    const QString user = davUser();
    if (isDotSegment(user))
        return QUrl();
    QUrl url = concatEncodedUrlPath(_url, QStringLiteral("remote.php/dav/uploads"));
    // Unlike davUrl, this returns an empty URL and no bare path while no server address is set.
    if (url.isEmpty())
        return url;
    // User "a b" and transfer 7 end in uploads/a%20b/7, without a closing slash.
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodeUrlPathSegment(user) + QLatin1Char('/')
            + QString::number(transferId),
        QUrl::TolerantMode);
    return url;
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // The id is one encoded segment, whatever the server put into it.
    if (isDotSegment(QString::fromLatin1(numericFileId)))
        return QUrl();
    // Built on the address shown to the user, which setUserVisibleHost can make differ from the
    // one requests go to.
    QUrl url = concatEncodedUrlPath(_userVisibleUrl, QStringLiteral("/index.php/f"));
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + encodeUrlPathSegment(QString::fromLatin1(numericFileId)),
        QUrl::TolerantMode);
    return url;
}

QString Account::serverVersion() const
{
    return _serverVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    const QString oldServerVersion = _serverVersion;
    // Stored before the signal, so a slot that asks the account sees the new version; the old one
    // comes as an argument.
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    // Missing or non-numeric parts count as 0: "28.0" reads as 28.0.0, and a fourth part is
    // ignored. An empty version gives 0, which the checks below have to treat as unknown.
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    // status.php is server input: a part outside its field must neither spill into
    // the next one nor overflow, so each is clamped to what the packing holds.
    const int major = std::clamp(majorVersion, 0, 32767);
    const int minor = std::clamp(minorVersion, 0, 255);
    const int patch = std::clamp(patchVersion, 0, 255);
    // Packed versions compare as plain integers: 28.0.2 gives 28 * 65536 + 0 * 256 + 2 = 1835010.
    // A patch of 300 counts as 255, so 28.0.300 stays below 28.1.0. The largest input,
    // 32767.255.255, gives 2147483647, just the limit of a 32-bit int.
    return major * 65536 + minor * 256 + patch;
}

bool Account::serverVersionUnsupported() const
{
    // An unknown version is not reported as unsupported, so an account whose server has not
    // answered yet is not turned away.
    return serverVersionInt() != 0 && serverVersionInt() < makeServerVersion(18, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    // 28.0.2 itself is excluded; the first version that passes is 28.0.3.
    return serverVersionInt() != 0 && serverVersionInt() > makeServerVersion(28, 0, 2);
}

bool Account::secureFileDropSupported() const
{
    // Here an unknown version counts as supported, the opposite of the checks that have no test
    // for 0.
    return serverVersionInt() == 0 || serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    // No test for 0 is needed: an unknown version lies below 24.0.0 and gives false.
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    // True for an unknown version too, since 0 is below 32.0.0.
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor()
{
    return 24;
}

const Capabilities &Account::capabilities() const
{
    return _capabilities;
}

AbstractCredentials *Account::credentials() const
{
    return _credentials;
}

// Takes ownership of cred, which must not be null, and builds a new manager from it. Passing the
// current object again keeps it and replaces the manager alone. Pointers from networkAccessManager
// taken before this call must not be used after it.
void Account::setCredentials(AbstractCredentials *cred)
{
    // The jar and the proxy outlive the manager they were set on.
    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy;
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        // The manager is the parent of its jar and would delete it too; without a parent the jar
        // survives until setCookieJar below gives it a new owner.
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    if (_credentials != cred) {
        delete _credentials;
        _credentials = cred;
    }
    // Set before createQNAM, so the credentials know their account when they build the manager.
    cred->setAccount(this);

    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(cred->createQNAM(), deleteLaterDeleter);
    if (jar)
        _networkAccessManager->setCookieJar(jar);
    // DefaultProxy means that the old manager had no proxy of its own or that there was none; the
    // stored proxy fields count in that case.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    } else if (_proxyType != QNetworkProxy::NoProxy) {
        // Proxy fields stored before the first credentials would otherwise never be used.
        _networkAccessManager->setProxy(
            QNetworkProxy(_proxyType, _proxyHostName, quint16(_proxyPort), _proxyUser, _proxyPassword));
    }
    connectAccessManager();

    connect(_credentials, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);
    // The login name and the other credential settings are written as soon as the login is:
    // a program ended before a clean quit must not come back signed out.
    connect(_credentials, &AbstractCredentials::persisted, this, &Account::slotCredentialsPersisted, Qt::UniqueConnection);

    trySetupPushNotifications();
}

namespace {
    // The uploads libcurl carries check the server's certificate themselves: they pass the approved
    // certificates, as the handler passes their errors for Qt's requests.
    void acceptForUploads(QNetworkAccessManager *manager, const QList<QSslCertificate> &certs)
    {
        // The cast gives null for a missing manager and for one of another class, and then there
        // is nothing to pass on. Certificates approved before the first credentials are handed
        // over by connectAccessManager.
        if (auto *accessManager = qobject_cast<AccessManager *>(manager))
            accessManager->curlSession()->addAcceptedCertificates(certs);
    }
}

// Has to run for every new manager: accepted certificates and signal connections belong to one
// manager object and do not move to its successor.
void Account::connectAccessManager()
{
    acceptForUploads(_networkAccessManager.data(), approvedCerts());
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return QVariant();
    const QString prefix = _credentials->authType();
    // With the type "http" and the key "user" this looks up "http_user" first and plain "user"
    // second. A null value comes back when neither is there, or when no credentials are set.
    const QVariant value = _settingsMap.value(prefix + QLatin1Char('_') + key);
    if (!value.isNull())
        return value;
    return _settingsMap.value(key);
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials)
        return;
    // Writes under the prefixed name only, so a value stored here hides a plain one of the same
    // key.
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

QMap<QString, QVariant> Account::credentialSettings() const
{
    return _settingsMap;
}

void Account::setCredentialSettings(const QMap<QString, QVariant> &settings)
{
    // Replaces the whole map; the keys must already carry their prefixes, as credentialSettings
    // returns them.
    _settingsMap = settings;
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    Q_EMIT invalidCredentials();
}

QNetworkAccessManager *Account::networkAccessManager()
{
    return _networkAccessManager.data();
}

QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager()
{
    // Whoever keeps this pointer keeps the manager alive, and goes on using the old one after a
    // reset.
    return _networkAccessManager;
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();

    // The old manager is not deleted at once, so its jar still exists when the next line hands it
    // to the new manager, which becomes its parent.
    _networkAccessManager = QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), deleteLaterDeleter);
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectAccessManager();
}

void Account::clearCookieJar()
{
    TWC_ASSERT_RETURN(_networkAccessManager, );
    auto jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    TWC_ASSERT_RETURN(jar, );
    // The jar is emptied and not replaced, so a manager that borrowed it through lendCookieJarTo
    // loses the cookies as well.
    jar->setAllCookies(QList<QNetworkCookie>());
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    TWC_ASSERT_RETURN(_networkAccessManager, );
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *oldParent = jar->parent();
    guest->setCookieJar(jar);
    // setCookieJar has made the guest the jar's parent, and a deleted guest would take the jar
    // with it. The old parent is put back, so the guest must not be used after the jar's owner is
    // gone.
    jar->setParent(oldParent);
}

QString Account::cookieJarPath()
{
    // The id keeps the files of several accounts apart: id 0 gives cookies0.db. It has to be set
    // before the path is asked for.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1String("/cookies") + id()
        + QLatin1String(".db");
}

// Decides whether a request may carry the account's credentials, as prepareRequest stores the
// opposite of the result. Scheme, host and port must all match: plain http on the same host is
// foreign, while an explicit port 443 on https is not.
bool Account::isOwnOrigin(const QUrl &url) const
{
    return url.scheme().compare(_url.scheme(), Qt::CaseInsensitive) == 0
        && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(_url);
}

QNetworkRequest Account::prepareRequest(const QUrl &url, QNetworkRequest req)
{
    req.setUrl(url);
    // Replaces a TLS configuration the caller put into the request; headers and other attributes
    // pass through.
    req.setSslConfiguration(getOrCreateSslConfig());
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Written on every send, so a mark left from an earlier URL cannot stay on a reused request.
    req.setAttribute(AccessManager::ForeignOriginAttribute, !isOwnOrigin(url));
    return req;
}

// A reply that fails at once for a request that must not go out; null when it may.
QNetworkReply *Account::refusal(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    const bool schemeAllowed = RefusedReply::schemeAllowed(url);
    if (_networkAccessManager && schemeAllowed)
        return nullptr;
    QNetworkRequest refused(req);
    refused.setUrl(url);
    // The scheme is judged first, so a wrong one is reported as such even while there is no
    // manager.
    if (!schemeAllowed) {
        qCWarning(lcAccount) << "Not sending" << verb << "to an address of the scheme" << url.scheme();
        return RefusedReply::wrongScheme(verb, refused, this);
    }
    qCWarning(lcAccount) << "No network access manager (no credentials set): not sending" << verb
                         << url.toString(QUrl::RemoveUserInfo);
    return new RefusedReply(verb, refused, QNetworkReply::NetworkSessionFailedError,
        tr("The account has no network access yet."), this);
}

// The verb picks the matching Qt call. HEAD, GET and DELETE with a body go out as custom requests,
// because those Qt calls take none. The device is read while the request runs and must stay valid
// until the reply has finished.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    if (QNetworkReply *refused = refusal(verb, url, req))
        return refused;
    req = prepareRequest(url, req);
    if (verb == "HEAD" && !data)
        return _networkAccessManager->head(req);
    if (verb == "GET" && !data)
        return _networkAccessManager->get(req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT")
        return _networkAccessManager->put(req, data);
    if (verb == "DELETE" && !data)
        return _networkAccessManager->deleteResource(req);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    if (QNetworkReply *refused = refusal(verb, url, req))
        return refused;
    req = prepareRequest(url, req);
    // An empty array counts as no body for HEAD, GET and DELETE, while POST and PUT are sent with
    // an empty body.
    if (verb == "HEAD" && data.isEmpty())
        return _networkAccessManager->head(req);
    if (verb == "GET" && data.isEmpty())
        return _networkAccessManager->get(req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT")
        return _networkAccessManager->put(req, data);
    if (verb == "DELETE" && data.isEmpty())
        return _networkAccessManager->deleteResource(req);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    if (QNetworkReply *refused = refusal(verb, url, req))
        return refused;
    // Verbs other than POST and PUT all become custom requests here. The multipart object must
    // live until the reply has finished.
    req = prepareRequest(url, req);
    if (verb == "POST")
        return _networkAccessManager->post(req, data);
    if (verb == "PUT")
        return _networkAccessManager->put(req, data);
    return _networkAccessManager->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    // The job comes back already started, so callers connect to it and do not start it again. It
    // deletes itself, which makes a plain pointer to it short-lived.
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

QSslConfiguration Account::getOrCreateSslConfig()
{
    // A configuration given to setSslConfiguration wins. Otherwise a new one is built on each call
    // and not stored, so sslConfiguration stays null until the setter is used.
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    // These options switch features off, so false turns them on: tickets, sharing and persistence
    // let later connections resume a TLS session.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

QSslConfiguration Account::sslConfiguration() const
{
    return _sslConfiguration;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

void Account::clearQNAMCache()
{
    // Drops Qt's cached logins and open connections; the cookie jar is not touched.
    if (_networkAccessManager)
        _networkAccessManager->clearAccessCache();
}

void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    // The temporary shared pointer keeps the account alive for the length of the call, which may
    // wait for a user's answer in a dialog.
    _sslTrust.handleSslErrors(reply, errors, sharedFromThis(), _networkAccessManager);
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return _sslTrust.approvedCerts();
}

void Account::setApprovedCerts(QList<QSslCertificate> certs)
{
    _sslTrust.setApprovedCerts(certs);
    acceptForUploads(_networkAccessManager.data(), certs);
}

void Account::addApprovedCerts(QList<QSslCertificate> certs)
{
    _sslTrust.addApprovedCerts(certs);
    acceptForUploads(_networkAccessManager.data(), certs);
}

void Account::resetRejectedCertificates()
{
    _sslTrust.resetRejectedCertificates();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    _sslTrust.setSslErrorHandler(handler);
}

bool Account::trustCertificates() const
{
    return _sslTrust.trustCertificates();
}

void Account::setTrustCertificates(bool trust)
{
    _sslTrust.setTrustCertificates(trust);
}

// Makes sure the user id is known before credentialsFetched is sent. A stored id skips the
// request; otherwise the signal follows when the JSON reply arrives, so a listener must not count
// on it coming at once.
void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(_credentials);
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (statusCode == 100) {
            // A missing level in the JSON gives an empty object and in the end an empty string.
            // While the stored id is still empty that counts as no change, and nothing is saved.
            const QString newDavUser = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("id")).toString();
            if (newDavUser != _davUser) {
                _davUser = newDavUser;
                Q_EMIT wantsAccountSaved(sharedFromThis());
                Q_EMIT prettyNameChanged();
            }
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Also sent when the id could not be fetched, so listeners go on and davUser falls back to
        // the credentials' user.
        Q_EMIT credentialsFetched(_credentials);
    });
    job->start();
}

void Account::slotCredentialsPersisted()
{
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials);
}

} // namespace TWC
