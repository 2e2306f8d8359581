#pragma once

#include <QByteArray>
#include <QString>

namespace TWC {

// Checks a downloaded installer against the publisher's detached signature: ECDSA over P-256
// with SHA-256, in the DER form that "openssl dgst -sha256 -sign" writes.
class InstallerVerifier
{
public:
    explicit InstallerVerifier(const QByteArray &publicKeyPem);

    // The file is read in pieces, never whole. On false, error says why.
    bool verify(const QString &filePath, const QByteArray &signature, QString *error = nullptr) const;
    // The signature from the file beside the installer, "<installer>.sig".
    bool verifyWithSignatureFile(const QString &filePath, QString *error = nullptr) const;

    static constexpr qint64 pieceSize = 64 * 1024;
    // A DER ECDSA P-256 signature is at most 72 bytes; anything far larger is no signature.
    static constexpr qint64 maxSignatureSize = 4096;

private:
    QByteArray _publicKeyPem;
};

} // namespace TWC
