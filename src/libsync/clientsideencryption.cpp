// The key material of an account and its set-up as one state machine. Each step starts one keychain job or
// request, or does local work, and its result picks the next step:
//
//   certificate from keychain --none--> legacy public key from keychain --none--> certificate from server
//     | found                             | found (the certificate is fetched in the saved-keys check)
//     v                                   v
//   private key, then mnemonic from keychain (either missing: forget, certificate from server)
//     --> saved-keys check --> ready
//
//   certificate from server --404--> key generation --> certificate signing --> server key validation
//     | 200                                                                        ^
//     +----------------------------------------------------------------------------+
//   server key validation --invalid--> forget, certificate from server (once; then the fail end)
//     | valid, private key held --> private key upload --> ready, new keys
//     | valid, none held --> private key from server --> mnemonic entry --> ready
//
// The steps live in clientsideencryption_keychain.cpp, _server.cpp and _keys.cpp.

#include "clientsideencryption.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryptionprompt.h"
#include "clientsideencryptiontoken.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>
#include <QSslConfiguration>

#include <openssl/rsa.h>

namespace TWC {

Q_LOGGING_CATEGORY(lcCse, "quillmere.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseEncryption, "quillmere.sync.clientsideencryption.encryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "quillmere.sync.clientsideencryption.decryption", QtInfoMsg)

namespace {
    QByteArray sha256Digest(const QSslCertificate &certificate)
    {
        return certificate.digest(QCryptographicHash::Sha256);
    }
}

ClientSideEncryptionPrompt::~ClientSideEncryptionPrompt() = default;

std::optional<QString> ClientSideEncryptionPrompt::askTokenPin(const QString &, const QString &)
{
    return std::nullopt;
}

void ClientSideEncryptionPrompt::tokenLoginFailed(const QString &, const QString &) { }

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
}

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

void ClientSideEncryption::setPrompt(ClientSideEncryptionPrompt *prompt)
{
    _prompt = prompt;
}

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    // A second run on the same key material would race the first one's keychain writes and deletions.
    if (_initializing) {
        qCInfo(lcCse) << "Initialization already running";
        return;
    }
    qCInfo(lcCse) << "Initializing";
    const AccountPtr acc = account();
    if (!acc || !acc->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        emit initializationFinished(false);
        return;
    }
    _initializing = true;
    _serverKeyValidationRetries = 0;
    _legacyPublicKey = false;
    if (!acc->enforceUseHardwareTokenEncryption()) {
        fetchCertificateFromKeyChain();
        return;
    }
    addExtraRootCertificates();
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    if (!acc->e2eEncryptionKeysGenerationAllowed() || !acc->askUserForMnemonic()) {
        finishInitialization(false);
        return;
    }
    emit startingDiscoveryEncryptionUsbToken();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, dialog = QPointer<QWidget>(settingsDialog)] {
        completeHardwareTokenInitialization(dialog);
        watcher->deleteLater();
        emit finishedDiscoveryEncryptionUsbToken();
    });
    watcher->setFuture(_usbTokenInformation.searchForCertificates(acc));
}

void ClientSideEncryption::finishInitialization(bool isNewMnemonicGenerated)
{
    _initializing = false;
    emit initializationFinished(isNewMnemonicGenerated);
}

void ClientSideEncryption::failedToInitialize()
{
    forgetSensitiveData();
    finishInitialization(false);
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate = CertificateInformation(_encryptionCertificate.getCertificateType(), privateKey,
        QSslCertificate(_encryptionCertificate.getCertificate()));
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getCertificate().publicKey();
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    if (!useTokenBasedEncryption())
        return {};
    return sha256Digest(_encryptionCertificate.getCertificate()).toBase64();
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _encryptionCertificate.getTokenPrivateKey() != nullptr;
}

bool ClientSideEncryption::canDecrypt() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (useTokenBasedEncryption())
        return !_encryptionCertificate.hasProblem();
    return !_mnemonic.isEmpty();
}

bool ClientSideEncryption::userCertificateNeedsMigration() const
{
    return useTokenBasedEncryption() && _encryptionCertificate.hasProblem();
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

void ClientSideEncryption::setEncryptionCertificate(CertificateInformation certificateInfo)
{
    if (sha256Digest(certificateInfo.getCertificate()) == sha256Digest(_encryptionCertificate.getCertificate()))
        return;
    const bool neededMigration = userCertificateNeedsMigration();
    _encryptionCertificate = std::move(certificateInfo);
    emit canEncryptChanged();
    emit canDecryptChanged();
    if (neededMigration != userCertificateNeedsMigration())
        emit userCertificateNeedsMigrationChanged();
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    const auto type = useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                : CertificateInformation::SoftwareQuillmereCertificate;
    _encryptionCertificate = CertificateInformation(type, _encryptionCertificate.getPrivateKeyData(),
        QSslCertificate(certificate));
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    const auto matches = [&fingerprint](const CertificateInformation &information) {
        const QSslCertificate &certificate = information.getCertificate();
        return !certificate.isNull() && sha256Digest(certificate).toBase64() == fingerprint;
    };
    if (matches(_encryptionCertificate))
        return _encryptionCertificate;
    for (const auto &tokenCertificate : _tokenCertificates) {
        if (matches(tokenCertificate))
            return tokenCertificate;
    }
    return {};
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString)
{
    return errorString.contains(":Device removed:") || errorString.contains(":Session handle invalid:")
        || errorString.contains(":Object handle invalid:");
}

void ClientSideEncryption::addExtraRootCertificates()
{
    // Windows keeps intermediate authorities in a store of their own that must be added by hand; on Linux the
    // system trust store already holds the roots, and nothing else is made a trust anchor.
    qCDebug(lcCse) << "existing CA certificates";
    const auto caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &certificate : caCertificates)
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic)
        return;
    _mnemonic = mnemonic;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

} // namespace TWC
