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
    QByteArray keyUsage = "critical,digitalSignature,keyEncipherment";
};

namespace Certificates {
    /** A self-signed certificate authority. */
    KeyAndCertificate makeCa(const QString &commonName);
    /** A certificate signed by ca; a server one names localhost and the loopback addresses. */
    /** A server leaf names localhost, 127.0.0.1, ::1 and the further IP address given. */
    KeyAndCertificate makeLeaf(const KeyAndCertificate &ca, const QString &commonName, bool server, const QString &address = {});
    /** An RSA-2048 end-to-end certificate for a user, signed by ca, or self-signed when ca is empty. */
    KeyAndCertificate makeUserCertificate(const KeyAndCertificate &ca, const QString &userId,
        const UserCertificateOptions &options = {});
    /**
     * The certificate ca issues for a PEM certificate signing request: the request's subject and key,
     * SHA-256. Empty, with the reason in error, when the request does not parse, is not signed by its
     * own key or does not name commonName as its CN.
     */
    QByteArray signRequest(const KeyAndCertificate &ca, const QByteArray &requestPem, const QString &commonName,
        QString *error, const UserCertificateOptions &options = {});
    /** The public key of a PEM certificate or private key, as PEM ("PUBLIC KEY"); empty when neither parses. */
    QByteArray publicKeyPem(const QByteArray &certificateOrKeyPem);
    /** The CN of a PEM certificate's subject (UTF-8); empty when it does not parse. */
    QString commonName(const QByteArray &certificatePem);
}

} // namespace TWC
