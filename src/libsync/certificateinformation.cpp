/*
 * Pairs a certificate with a token key or PEM bytes and reduces Qt's chain verification to four
 * flags, which hasProblem() and canEncrypt() read. A hardware certificate is verified while it is
 * being constructed, so later flag reads cost nothing; validationErrors() verifies afresh and
 * leaves the flags alone. The two getEvp methods turn the stored material into PKey values and
 * return a default PKey when it is absent.
 */
#include "certificateinformation.h"

#include "clientsideencryption.h"

#include <QSslCertificateExtension>
#include <QSslKey>

#include <libp11.h>

namespace TWC {

namespace {
    const auto extendedKeyUsageOid = QLatin1String("2.5.29.37");
    const auto emailProtection = QLatin1String("E-mail Protection");
}

CertificateInformation::CertificateInformation()
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(PKCS11_KEY *hardwarePrivateKey, QSslCertificate &&certificate)
    : _tokenPrivateKey(hardwarePrivateKey)
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(CertificateType certificateType, const QByteArray &privateKey,
    QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _certificateType(certificateType)
{
    if (!privateKey.isEmpty())
        _privateKeyData = privateKey;
    // A software certificate keeps the four flags false, so canEncrypt() then depends only on a
    // certificate being present.
    if (_certificateType == HardwareCertificate)
        checkEncryptionCertificate();
}

void CertificateInformation::checkEncryptionCertificate()
{
    // The switch below only sets flags, so old values must go first: after clear(), which sets all
    // four, a recheck ends with just _isInvalid, as the certificate is null.
    _isExpired = false;
    _isNotYetValid = false;
    _isRevoked = false;
    _isInvalid = false;

    // Verifying loads the whole system CA store, which every account's start would pay for nothing.
    if (_certificate.isNull()) {
        _isInvalid = true;
        return;
    }
    const auto errors = QSslCertificate::verify({_certificate});
    for (const auto &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        // One certificate can raise several flags: CertificateExpired together with
        // SelfSignedCertificate sets both _isExpired and _isInvalid.
        switch (error.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateNotYetValid:
            _isNotYetValid = true;
            break;
        case QSslError::CertificateExpired:
            _isExpired = true;
            break;
        case QSslError::CertificateRevoked:
            _isRevoked = true;
            break;
        default:
            _isInvalid = true;
            break;
        }
    }
}

QList<QSslError> CertificateInformation::validationErrors() const
{
    auto errors = QSslCertificate::verify({_certificate});
    bool purposeFine = false;
    const auto extensions = _certificate.extensions();
    for (const auto &extension : extensions) {
        if (extension.oid() == extendedKeyUsageOid && extension.value().toStringList().contains(emailProtection)) {
            purposeFine = true;
            break;
        }
    }
    // A missing usage shows up only in this list; it does not set _isInvalid, so canEncrypt() is
    // unaffected.
    if (!purposeFine)
        errors.append(QSslError(QSslError::InvalidPurpose, _certificate));
    return errors;
}

bool CertificateInformation::canEncrypt() const
{
    // A token key with a null certificate still yields false, because its constructor's check has
    // set _isInvalid.
    return (_tokenPrivateKey || !_certificate.isNull()) && !hasProblem();
}

void CertificateInformation::clear()
{
    _tokenPrivateKey = nullptr;
    _privateKeyData.clear();
    _certificate = QSslCertificate();
    _isExpired = true;
    _isNotYetValid = true;
    _isRevoked = true;
    _isInvalid = true;
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    // The token key takes precedence over PEM bytes; libp11 returns a handle whose private
    // operations run on the token.
    if (_tokenPrivateKey)
        return PKey(PKCS11_get_private_key(_tokenPrivateKey));
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
        return {};
    }
    return PKey::readPrivateKey(_privateKeyData);
}

PKey CertificateInformation::getEvpPublicKey() const
{
    const QSslKey publicKey = _certificate.publicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
        return {};
    }
    return PKey::readPublicKey(publicKey.toPem());
}

} // namespace TWC
