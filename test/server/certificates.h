#pragma once

// Certificates for the TLS end, made with OpenSSL when the server starts.

#include <QByteArray>
#include <QString>

namespace TWC {

struct KeyAndCertificate
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;
    bool isValid() const { return !certificatePem.isEmpty() && !privateKeyPem.isEmpty(); }
};

/** Validity (seconds from now) and purpose of an end-to-end user certificate. */
struct UserCertificateOptions
{
    long notBeforeSeconds = -3600;
    long notAfterSeconds = 60L * 60 * 24 * 30;
    /** The extended key usage; empty leaves the extension out. */
    QByteArray extendedKeyUsage = "emailProtection";
};

namespace Certificates {
    /** A self-signed certificate authority. */
    KeyAndCertificate makeCa(const QString &commonName);
    /** A certificate signed by ca; a server one names localhost and the loopback addresses. */
    KeyAndCertificate makeLeaf(const KeyAndCertificate &ca, const QString &commonName, bool server);
    /** An RSA-2048 end-to-end certificate for a user, signed by ca, or self-signed when ca is empty. */
    KeyAndCertificate makeUserCertificate(const KeyAndCertificate &ca, const QString &userId,
        const UserCertificateOptions &options = {});
}

} // namespace TWC
