#include "creds/webflowcredentials.h"

#include "account.h"
#include "creds/httpcredentials.h"
#include "creds/keychainchunk.h"
#include "creds/webflowcredentialsdialog.h"
#include "determineauthtypejob.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace TWC {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "quillmere.sync.credentials.webflow", QtInfoMsg)

namespace {
const char userC[] = "user";
const char clientCertificatePEMC[] = "_clientCertificatePEM";
const char clientKeyPEMC[] = "_clientKeyPEM";
const char clientCaCertificatePEMC[] = "_clientCaCertificatePEM";

QString serviceName()
{
    return Theme::instance()->appName();
}
} // namespace

WebFlowCredentials::WebFlowCredentials() = default;

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

void WebFlowCredentials::fetchUser()
{
    if (_account)
        _user = _account->credentialSetting(QLatin1String(userC)).toString();
}

bool WebFlowCredentials::isOwnOrigin(const QUrl &url) const
{
    return _account && _account->isOwnOrigin(url);
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *qnam = new WebFlowCredentialsAccessManager(this);
    connect(qnam, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!_ready || !isOwnOrigin(reply->url()))
        return;
    // Answered once: a second challenge before a good reply means the login was refused.
    if (_credentialsValid) {
        qCDebug(lcWebFlowCredentials) << "Requires authentication";
        authenticator->setUser(_user);
        authenticator->setPassword(_password);
        _credentialsValid = false;
    }
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished"
                                 << AccessManager::maskedForLog(reply->request(), reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                                 << "with request id"
                                 << reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError || !isOwnOrigin(reply->url()))
        return;
    _credentialsValid = true;
    _account->writeAppPasswordOnce(_password);
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << reply->error();
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

QString WebFlowCredentials::passwordKey(bool withAccountId, const QString &appName) const
{
    if (!_account)
        return QString();
    return keychainKey(_account->url().toString(), _user, withAccountId ? _account->id() : QString(), appName);
}

// Reading

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainAppName = appName;
    fetchUser();

    if (_ready) {
        emit fetched();
        return;
    }

    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void WebFlowCredentials::startReadJob(const QString &key, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *))
{
    auto *job = new KeychainChunk::ReadJob(_account, key, _keychainMigration, this);
    if (!_keychainAppName.isEmpty())
        job->setAppName(_keychainAppName);
    connect(job, &KeychainChunk::ReadJob::finished, this, done);
    job->start();
}

void WebFlowCredentials::fetchFromKeychainHelper()
{
    _clientSslCertificate = QSslCertificate();
    _clientSslKey = QSslKey();
    startReadJob(_user + QLatin1String(clientCertificatePEMC), &WebFlowCredentials::slotReadClientCertPEMJobDone);
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *job)
{
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }
    startReadJob(_user + QLatin1String(clientKeyPEMC), &WebFlowCredentials::slotReadClientKeyPEMJobDone);
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *job)
{
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        QByteArray clientKeyPEM = job->binaryData();
        for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            _clientSslKey = QSslKey(clientKeyPEM, algorithm, QSsl::Pem);
            if (!_clientSslKey.isNull())
                break;
        }
        if (_clientSslKey.isNull())
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        clientKeyPEM.fill('\0');
        clientKeyPEM.clear();
    } else {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << job->errorString();
    }

    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    const int index = int(_clientSslCaCertificates.size());
    if (index >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxCaCertificates;
        startPasswordRead();
        return;
    }
    startReadJob(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(index),
        &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *job)
{
    const int index = int(_clientSslCaCertificates.size());
    if (job->error() == QKeychain::NoError && !job->binaryData().isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(job->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCaCertificates.append(certificates.first());
            readSingleClientCaCertPEM();
            return;
        }
        // Reading the same slot again would never end.
        qCWarning(lcWebFlowCredentials) << "Client CA cert slot" << index << "holds no certificate, ignoring after it";
    } else if (job->error() != QKeychain::EntryNotFound || _clientSslCaCertificates.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << index << job->errorString();
    }
    startPasswordRead();
}

void WebFlowCredentials::startPasswordRead()
{
    KeychainBackend::instance()->readEntry(serviceName(), passwordKey(!_keychainMigration, _keychainAppName), this,
        [this](const KeychainResult &result) { slotReadPasswordJobDone(result); });
}

void WebFlowCredentials::slotReadPasswordJobDone(const KeychainResult &result)
{
    if (!_keychainMigration && result.error == QKeychain::EntryNotFound) {
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";

    if (result.error == QKeychain::NoError) {
        _password = QString::fromUtf8(result.data);
        _ready = true;
        _credentialsValid = true;
    } else {
        _ready = false;
    }

    emit fetched();

    if (!_ready)
        return;
    if (_keychainMigration) {
        // The new entries are written first: deleting the legacy ones before would lose
        // the login to a failed write or to the program ending in between.
        _keychainMigration = false;
        _deleteLegacyEntriesWhenWritten = true;
        _legacyCaCertificateCount = int(_clientSslCaCertificates.size());
    }
    persist();
}

// Writing

void WebFlowCredentials::startWriteJob(
    const QString &key, const QByteArray &data, const std::function<void(KeychainChunk::WriteJob *)> &done)
{
    auto *job = new KeychainChunk::WriteJob(_account, key, data, this);
    connect(job, &KeychainChunk::WriteJob::finished, this, done);
    job->start();
}

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        emit persisted(false, tr("No login name to store."));
        return;
    }

    _writeError.clear();
    _account->setCredentialSetting(QLatin1String(userC), _user);

    if (_clientSslCertificate.isNull()) {
        slotWriteClientCertPEMJobDone();
        return;
    }
    startWriteJob(_user + QLatin1String(clientCertificatePEMC), _clientSslCertificate.toPem(),
        [this](KeychainChunk::WriteJob *job) {
            noteWriteError(job->error(), job->errorString());
            slotWriteClientCertPEMJobDone();
        });
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone()
{
    if (_clientSslKey.isNull()) {
        slotWriteClientKeyPEMJobDone();
        return;
    }
    startWriteJob(_user + QLatin1String(clientKeyPEMC), _clientSslKey.toPem(), [this](KeychainChunk::WriteJob *job) {
        noteWriteError(job->error(), job->errorString());
        slotWriteClientKeyPEMJobDone();
    });
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone()
{
    _clientSslCaCertificatesWriteQueue = _clientSslCaCertificates;
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        writePassword();
        return;
    }
    const QSslCertificate certificate = _clientSslCaCertificatesWriteQueue.takeFirst();
    const int index = int(_clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size()) - 1;
    if (index >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << index
                                        << "cutting off after" << maxCaCertificates << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        writePassword();
        return;
    }
    startWriteJob(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(index), certificate.toPem(),
        [this](KeychainChunk::WriteJob *job) { slotWriteClientCaCertsPEMJobDone(job); });
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *job)
{
    if (job->error() != QKeychain::NoError) {
        noteWriteError(job->error(), job->errorString());
        qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << job->errorString();
    }
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writePassword()
{
    KeychainBackend::instance()->writeEntry(serviceName(), passwordKey(true, QString()), _password.toUtf8(), this,
        [this](const KeychainResult &result) { slotWriteJobDone(result); });
}

void WebFlowCredentials::slotWriteJobDone(const KeychainResult &result)
{
    if (result.error != QKeychain::NoError) {
        noteWriteError(result.error, result.errorString);
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << result.errorString;
    }
    if (_deleteLegacyEntriesWhenWritten) {
        _deleteLegacyEntriesWhenWritten = false;
        if (_writeError.isEmpty()) {
            deleteKeychainEntries(true, true);
            qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
        } else {
            qCWarning(lcWebFlowCredentials)
                << "Keeping the old keychain entries: the new ones could not all be written";
        }
    }
    emit persisted(_writeError.isEmpty(), _writeError);
}

void WebFlowCredentials::noteWriteError(QKeychain::Error error, const QString &errorString)
{
    if (error != QKeychain::NoError && _writeError.isEmpty())
        _writeError = errorString.isEmpty() ? tr("Unknown keychain error") : errorString;
}

// Forgetting

void WebFlowCredentials::invalidateToken()
{
    // No session cookie may keep the old login alive, nor a cached connection of the access manager.
    _account->clearCookieJar();
    QMetaObject::invokeMethod(_account, &Account::clearQNAMCache, Qt::QueuedConnection);
}

void WebFlowCredentials::forgetSensitiveData()
{
    forget(_account && _account->isRemoteWipeRequested_HACK());
}

void WebFlowCredentials::forgetForRemoval()
{
    forget(true);
}

void WebFlowCredentials::forget(bool withCertificates)
{
    _password.clear();
    _ready = false;
    fetchUser();

    _account->deleteAppPassword();

    const QString key = passwordKey(true, _keychainAppName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    KeychainBackend::instance()->deleteEntry(serviceName(), key, this, [](const KeychainResult &) {});
    invalidateToken();
    deleteKeychainEntries(false, withCertificates);
}

QStringList WebFlowCredentials::keychainKeys() const
{
    const QString user = !_user.isEmpty() || !_account ? _user : _account->credentialSetting(QLatin1String(userC)).toString();
    if (user.isEmpty() || !_account)
        return {};
    QStringList keys = KeychainChunk::chunkKeys(*_account, user);
    keys += KeychainChunk::chunkKeys(*_account, user + QLatin1String(clientKeyPEMC));
    keys += KeychainChunk::chunkKeys(*_account, user + QLatin1String(clientCertificatePEMC));
    // A CA slot past the last one read may still be there from a longer list.
    const int caSlots = qMin(int(_clientSslCaCertificates.size()) + 1, int(maxCaCertificates));
    for (int i = 0; i < caSlots; ++i)
        keys += KeychainChunk::chunkKeys(*_account, user + QLatin1String(clientCaCertificatePEMC) + QString::number(i));
    return keys;
}

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries, bool withCertificates)
{
    const auto startDelete = [this, oldKeychainEntries](const QString &key) {
        auto *job = new KeychainChunk::DeleteJob(_account, key, oldKeychainEntries, this);
        job->start();
    };
    startDelete(_user);
    if (!withCertificates)
        return;
    startDelete(_user + QLatin1String(clientKeyPEMC));
    startDelete(_user + QLatin1String(clientCertificatePEMC));
    const int caCount = oldKeychainEntries ? _legacyCaCertificateCount : int(_clientSslCaCertificates.size());
    for (int i = 0; i < caCount; ++i)
        startDelete(_user + QLatin1String(clientCaCertificatePEMC) + QString::number(i));
}

// Asking the user

void WebFlowCredentials::askFromUser()
{
    // The server may want another way of logging in by now.
    // Not a child of these credentials: the job holds the account, which owns them.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
        auto *dialog = new WebFlowCredentialsDialog(_account, useFlow2);
        _askDialog = dialog;
        if (!useFlow2) {
            QUrl url = _account->url();
            url.setPath(url.path() + QStringLiteral("/index.php/login/flow"));
            dialog->setUrl(url);
        }
        dialog->setInfo(tr("You have been logged out of your account %1 at %2. Please login again.")
                            .arg(_account->prettyName(), _account->url().toDisplayString()));
        dialog->show();
        connect(dialog, &WebFlowCredentialsDialog::urlCatched, this,
            &WebFlowCredentials::slotAskFromUserCredentialsProvided);
        connect(dialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
    });
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(
    const QString &user, const QString &password, const QString &host)
{
    Q_UNUSED(host)
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _user = user;
    _password = password;
    _ready = true;
    _credentialsValid = true;
    persist();
    emit asked();

    // One answer per prompt: the close that follows is not a cancel.
    if (WebFlowCredentialsDialog *dialog = _askDialog) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->close();
        dialog->deleteLater();
    }
    _askDialog = nullptr;
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    emit asked();
    if (_askDialog)
        _askDialog->deleteLater();
    _askDialog = nullptr;
}

// Authorising requests

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *cred, QObject *parent)
    : AccessManager(parent)
    , _cred(cred)
{
}

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // Credentials go to the account's own scheme, host and port only.
    const bool ownOrigin = _cred && !carriesNoCredentials(req) && _cred->isOwnOrigin(req.url());

    if (ownOrigin && !req.attribute(HttpCredentials::DontAddCredentialsAttribute).toBool()
        && !_cred->_password.isEmpty()) {
        const QByteArray credentials = _cred->_user.toUtf8() + ':' + _cred->_password.toUtf8();
        req.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }

    if (ownOrigin && !_cred->_clientSslKey.isNull() && !_cred->_clientSslCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_cred->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_cred->_clientSslKey);
        // The account's trusted certificates stay; the login's own CAs come on top.
        QList<QSslCertificate> caCertificates = sslConfiguration.caCertificates();
        caCertificates.append(_cred->_clientSslCaCertificates);
        sslConfiguration.setCaCertificates(caCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace TWC
