#pragma once

#include "veldorasynclib.h"

#include "pkey.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>

// A private-key object on a PKCS#11 token, as libp11 hands it out.
typedef struct PKCS11_key_st PKCS11_KEY;

namespace TWC {

/**
 * A certificate with its private key (PEM text, or a key object on a hardware
 * token), its kind and what is wrong with it. Only hardware-token certificates
 * are checked; the flags are computed once, when the value is built.
 */
class VELDORASYNC_EXPORT CertificateInformation
{
public:
    // The values of FolderMetadata::CertificateType.
    enum CertificateType {
        SoftwareQuillmereCertificate = 0,
        HardwareCertificate = 1,
    };

    CertificateInformation();
    CertificateInformation(PKCS11_KEY *hardwarePrivateKey, QSslCertificate &&certificate);
    CertificateInformation(CertificateType certificateType, const QByteArray &privateKey, QSslCertificate &&certificate);

    /** Recomputes the four problem flags from the certificate's verification. */
    void checkEncryptionCertificate();
    /** The certificate's verification errors, plus InvalidPurpose unless it is meant for e-mail protection. */
    QList<QSslError> validationErrors() const;
    /** A token key or a certificate, and nothing wrong with it. */
    bool canEncrypt() const;
    /** Forgets key and certificate and marks the value unusable; the kind stays. */
    void clear();

    PKey getEvpPrivateKey() const;
    PKey getEvpPublicKey() const;

    const QSslCertificate &getCertificate() const { return _certificate; }
    const QByteArray &getPrivateKeyData() const { return _privateKeyData; }
    PKCS11_KEY *getTokenPrivateKey() const { return _tokenPrivateKey; }
    CertificateType getCertificateType() const { return _certificateType; }
    bool isExpired() const { return _isExpired; }
    bool isNotYetValid() const { return _isNotYetValid; }
    bool isRevoked() const { return _isRevoked; }
    bool isInvalid() const { return _isInvalid; }
    bool hasProblem() const { return _isExpired || _isNotYetValid || _isRevoked || _isInvalid; }

private:
    PKCS11_KEY *_tokenPrivateKey = nullptr;
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    CertificateType _certificateType = SoftwareQuillmereCertificate;
    bool _isExpired = false;
    bool _isNotYetValid = false;
    bool _isRevoked = false;
    bool _isInvalid = false;
};

} // namespace TWC
