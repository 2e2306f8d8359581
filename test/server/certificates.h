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

namespace Certificates {
    /** A self-signed certificate authority. */
    KeyAndCertificate makeCa(const QString &commonName);
    /** A certificate signed by ca; a server one names localhost and the loopback addresses. */
    KeyAndCertificate makeLeaf(const KeyAndCertificate &ca, const QString &commonName, bool server);
}

} // namespace TWC
