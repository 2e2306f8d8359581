#include "clientsideencryption.h"

#include <QCryptographicHash>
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

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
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

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog)
    // No PKCS#11 module is configured in this system, so a token never comes up.
    qCWarning(lcCse) << "loading pkcs11 engine failed:"
                     << "no hardware token module is configured";
    emit initializationFinished(false);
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
