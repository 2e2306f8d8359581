#include "creds/httpcredentials.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "theme.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace TWC {

Q_LOGGING_CATEGORY(lcHttpCredentials, "quillmere.sync.credentials.http", QtInfoMsg)

namespace {
    const char userC[] = "user";
    const char clientCertBundleC[] = "clientCertPkcs12";
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    const char clientCertPasswordC[] = "_clientCertPassword";
    const char authenticationFailedC[] = "tarnwick-authentication-failed";
    const char needRetryC[] = "tarnwick-need-retry";

    QString serviceName()
    {
        return Theme::instance()->appName();
    }
}

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &certificateBundle,
    const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(certificateBundle)
    , _clientCertPassword(clientCertPassword)
{
    if (!unpackClientCertBundle()) {
        qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", "false", __FILE__, __LINE__,
            "pkcs12 client cert bundle passed to HttpCredentials must be valid");
    }
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto *qnam = new HttpCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &HttpCredentials::slotAuthentication);
    return qnam;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    if (_account)
        _user = _account->credentialSetting(QLatin1String(userC)).toString();
    return _user;
}

bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty())
        return true;

    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates,
        _clientCertPassword);
}

QString HttpCredentials::keychainKeyFor(const QString &key, bool withAccountId) const
{
    if (!_account)
        return keychainKey(QString(), key, QString());
    return keychainKey(_account->url().toString(), key, withAccountId ? _account->id() : QString());
}

QStringList HttpCredentials::keychainKeys() const
{
    const QString user = !_user.isEmpty() || !_account ? _user : _account->credentialSetting(QLatin1String(userC)).toString();
    if (user.isEmpty() || !_account)
        return {};
    QStringList keys;
    for (const char *suffix : {"", clientCertificatePEMC, clientKeyPEMC, clientCertPasswordC})
        keys.append(keychainKeyFor(user + QLatin1String(suffix), true));
    return keys;
}

void HttpCredentials::readEntry(const QString &key, bool withAccountId,
    void (HttpCredentials::*step)(const KeychainResult &))
{
    KeychainBackend::instance()->readEntry(serviceName(), keychainKeyFor(key, withAccountId), this,
        [this, step](const KeychainResult &result) { (this->*step)(result); });
}

void HttpCredentials::writeEntry(const QString &key, const QByteArray &data,
    void (HttpCredentials::*step)(const KeychainResult &))
{
    KeychainBackend::instance()->writeEntry(serviceName(), keychainKeyFor(key, true), data, this,
        [this, step](const KeychainResult &result) { (this->*step)(result); });
}

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();

    if (_ready) {
        Q_EMIT fetched();
        return;
    }

    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    if (!_account) {
        qCWarning(lcHttpCredentials) << "Keychain fetch without an account";
        _fetchErrorString.clear();
        _ready = false;
        Q_EMIT fetched();
        return;
    }

    _clientCertBundle = _account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray();
    if (_clientCertBundle.isEmpty()) {
        readEntry(_user + QLatin1String(clientCertificatePEMC), !_keychainMigration,
            &HttpCredentials::slotReadClientCertPEMJobDone);
    } else {
        readEntry(_user + QLatin1String(clientCertPasswordC), true,
            &HttpCredentials::slotReadClientCertPasswordJobDone);
    }
}

void HttpCredentials::slotReadClientCertPasswordJobDone(const KeychainResult &job)
{
    if (job.error != QKeychain::NoError)
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job.errorString;
    else
        _clientCertPassword = job.data;

    if (!unpackClientCertBundle())
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(const KeychainResult &job)
{
    if (job.error == QKeychain::NoError && !job.data.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(job.data, QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }

    readEntry(_user + QLatin1String(clientKeyPEMC), !_keychainMigration, &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(const KeychainResult &job)
{
    if (job.error == QKeychain::NoError && !job.data.isEmpty()) {
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientSslKey = QSslKey(job.data, algorithm, QSsl::Pem);
            if (!_clientSslKey.isNull())
                break;
        }
        if (_clientSslKey.isNull())
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
    }

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    readEntry(_user, !_keychainMigration, &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(const KeychainResult &job)
{
    if (job.error == QKeychain::EntryNotFound && !_keychainMigration) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = QString::fromUtf8(job.data);
    if (_user.isEmpty())
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";

    if (_password.isEmpty() || job.error != QKeychain::NoError) {
        _fetchErrorString = job.error == QKeychain::EntryNotFound ? QString() : job.errorString;
        _password.clear();
        _ready = false;
    } else {
        _fetchErrorString.clear();
        _ready = true;
    }

    Q_EMIT fetched();

    // The new entries are written first: deleting the legacy ones before would lose
    // the password to a failed write or to the program ending in between.
    if (_keychainMigration && _ready) {
        _deleteOldEntriesWhenWritten = true;
        persist();
    }
}

void HttpCredentials::deleteOldKeychainEntries()
{
    const QStringList oldKeys{_user, _user + QLatin1String(clientKeyPEMC), _user + QLatin1String(clientCertificatePEMC)};
    for (const QString &key : oldKeys) {
        KeychainBackend::instance()->deleteEntry(serviceName(), keychainKeyFor(key, false), this,
            [](const KeychainResult &) {});
    }
}

void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account)
        return;

    _writeFailed = false;
    _writeError.clear();
    _account->setCredentialSetting(QLatin1String(userC), _user);
    if (!_clientCertBundle.isEmpty())
        _account->setCredentialSetting(QLatin1String(clientCertBundleC), _clientCertBundle);
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());

    if (_clientCertBundle.isEmpty()) {
        const bool bundleSetting = !_account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray().isEmpty();
        if (!bundleSetting && !_clientSslCertificate.isNull()) {
            writeEntry(_user + QLatin1String(clientCertificatePEMC), _clientSslCertificate.toPem(),
                &HttpCredentials::slotWriteClientCertPEMJobDone);
        } else {
            slotWritePasswordToKeychain();
        }
    } else {
        writeEntry(_user + QLatin1String(clientCertPasswordC), _clientCertPassword,
            &HttpCredentials::slotWriteClientCertPasswordJobDone);
        _clientCertBundle.clear();
        _clientCertPassword.clear();
    }
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(const KeychainResult &job)
{
    if (job.error != QKeychain::NoError) {
        noteWriteFailure(job);
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << job.error
                                     << job.errorString;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(const KeychainResult &job)
{
    if (job.error != QKeychain::NoError) {
        noteWriteFailure(job);
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job.error << job.errorString;
    }

    if (!_clientSslKey.isNull()) {
        writeEntry(_user + QLatin1String(clientKeyPEMC), _clientSslKey.toPem(),
            &HttpCredentials::slotWriteClientKeyPEMJobDone);
    } else {
        slotWritePasswordToKeychain();
    }
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(const KeychainResult &job)
{
    if (job.error != QKeychain::NoError) {
        noteWriteFailure(job);
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job.error << job.errorString;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    writeEntry(_user, _password.toUtf8(), &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(const KeychainResult &job)
{
    if (job.error != QKeychain::NoError) {
        noteWriteFailure(job);
        qCWarning(lcHttpCredentials) << "Error while writing password" << job.error << job.errorString;
    }
    if (_deleteOldEntriesWhenWritten) {
        _deleteOldEntriesWhenWritten = false;
        if (_writeFailed) {
            qCWarning(lcHttpCredentials) << "Keeping the old keychain entries: the new ones could not all be written";
        } else {
            deleteOldKeychainEntries();
            qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
        }
    }
    Q_EMIT persisted(!_writeFailed, _writeError);
}

void HttpCredentials::noteWriteFailure(const KeychainResult &job)
{
    if (!_writeFailed)
        _writeError = job.errorString.isEmpty() ? tr("Unknown keychain error") : job.errorString;
    _writeFailed = true;
}

void HttpCredentials::invalidateToken()
{
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password.clear();
    _ready = false;
    fetchUser();

    const QString kck = keychainKeyFor(_user, true);
    if (kck.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    // No session cookie may keep the old login alive.
    _account->clearCookieJar();

    KeychainBackend::instance()->deleteEntry(serviceName(), kck, this, [](const KeychainResult &) {});

    // Let no cached connection of the access manager be reused.
    QMetaObject::invokeMethod(_account, &Account::clearQNAMCache, Qt::QueuedConnection);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    _previousPassword.clear();
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    case QNetworkReply::OperationCanceledError:
        return !reply->property(authenticationFailedC).toBool();
    default:
        return true;
    }
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    if (!reply || !reply->property(needRetryC).toBool())
        return false;
    job->retry();
    return true;
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    if (!_ready)
        return;
    // Every request already carried the authorization header: a challenge means it was refused.
    // The authenticator stays empty so the network layer does not try other credentials.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for "
                                 << AccessManager::maskedForLog(reply->request(), reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    reply->setProperty(authenticationFailedC, true);
}

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent)
    : AccessManager(parent)
    , _cred(cred)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request,
    QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // Credentials go to the account's own origin only; the base strips them elsewhere as well.
    const bool ownOrigin = !carriesNoCredentials(req);

    if (ownOrigin && !req.attribute(HttpCredentials::DontAddCredentialsAttribute).toBool()) {
        if (_cred && !_cred->_password.isEmpty()) {
            const QByteArray credentials = _cred->_user.toUtf8() + ':' + _cred->_password.toUtf8();
            req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
        } else if (!req.url().password().isEmpty()) {
            const QByteArray userInfo = req.url().userName(QUrl::FullyDecoded).toUtf8() + ':' + req.url().password(QUrl::FullyDecoded).toUtf8();
            req.setRawHeader("Authorization", "Basic " + userInfo.toBase64());
        }
    }

    if (ownOrigin && _cred && !_cred->_clientSslKey.isNull() && !_cred->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_cred->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_cred->_clientSslKey);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace TWC
