// Wrapping of the user's private key with a key derived from the mnemonic.

#include "encryptionhelper.h"
#include "encryptionhelper_p.h"

namespace TWC::EncryptionHelper {

namespace {
    const CipherLog wrapLog{lcCse, QtInfoMsg, "Error initializing context with aes_256", "Error setting iv length",
        "Error initialising key and iv"};
    const CipherLog unwrapLog{lcCse, QtInfoMsg, "Error initialising context with aes 256", "Error setting IV size",
        "Error initialising key and iv"};

    constexpr int wrappingIvLength = 12;
    constexpr int derivedKeyLength = 32;

    // Stretches the password with PBKDF2-HMAC into 32 bytes, the key size of the AES-256 cipher
    // used below. The same password, salt, digest and iteration count must be given again to get
    // the same key back.
    QByteArray deriveKey(const QString &password, const QByteArray &salt, const EVP_MD *digest, int iterations)
    {
        const QByteArray secret = password.toLocal8Bit();
        QByteArray key(derivedKeyLength, Qt::Uninitialized);
        if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()), iterations, digest,
                derivedKeyLength, reinterpret_cast<unsigned char *>(key.data()))
            != 1) {
            // OpenSSL returns 1 on success. On failure the caller gets an empty key, which initGcm
            // refuses as too short, so nothing is wrapped with it.
            qCWarning(lcCse) << "Failed to generate encryption key";
            return {};
        }
        return key;
    }
}

QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha256(), 600000);
}

QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha1(), 600000);
}

// Differs from generatePassword in digest and iteration count, so the three functions give
// different keys for the same words and salt; a key wrapped under one of them cannot be unwrapped
// with another.
QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(wordlist, salt, EVP_sha1(), 1024);
}

QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    // The salt becomes the third field, where extractPrivateKeySalt looks for it and which
    // decryptEnvelope ignores. Base64 contains no "|", so the fields stay separable.
    const QByteArray envelope = encryptEnvelope(EVP_aes_256_gcm(), wrappingIvLength, key, privateKey, wrapLog);
    return envelope.isEmpty() ? QByteArray() : envelope + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptEnvelope(EVP_aes_256_gcm(), key, data, unwrapLog);
}

QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    // An envelope of only two fields carries no salt and gives an empty result.
    const QList<QByteArray> parts = splitCipherParts(data);
    if (parts.size() > 2)
        return QByteArray::fromBase64(parts.at(2));
    qCInfo(lcCse) << "Not enough parts found";
    return {};
}

} // namespace TWC::EncryptionHelper
