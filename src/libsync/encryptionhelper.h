#pragma once

#include "veldorasynclib.h"

#include "clientsideencryption.h"
#include "result.h"

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

class QFile;

namespace TWC {

class CertificateInformation;

/**
 * The stateless cryptographic primitives of end-to-end encryption. They never
 * throw: failures give an empty array, false or an empty optional, and are
 * logged without keys, passphrases or plaintexts. Encrypted bytes are the
 * AES-GCM ciphertext followed by its 16-byte tag.
 */
namespace EncryptionHelper {

    /** size bytes from OpenSSL's secure generator; empty when it fails, never anything weaker. */
    VELDORASYNC_EXPORT QByteArray generateRandom(int size);
    /** 32 lower-case hex digits of a random version 4 UUID; empty when the generator fails. */
    VELDORASYNC_EXPORT QByteArray generateRandomFilename();

    /** AES-128-GCM of data into "base64(C‖T)|base64(IV)" with a fresh IV. */
    VELDORASYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    /** Reads both the "|" and the older "fA==" envelope. */
    VELDORASYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    VELDORASYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
        QByteArray &output, QByteArray &returnTag);
    VELDORASYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input,
        QByteArray &output);

    /** Encrypts input into output (truncated); both are opened here. */
    VELDORASYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output,
        QByteArray &returnTag);
    /** Decrypts input into output (truncated); on failure the output file is removed, so no unchecked plaintext stays. */
    VELDORASYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

    VELDORASYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &inputData,
        const QByteArray &iv, QByteArray &returnTag);
    VELDORASYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &inputData,
        const QByteArray &iv);

    /** RSA encryption with the certificate's public key; base64 of the ciphertext. */
    VELDORASYNC_EXPORT Optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &binaryData);
    /** RSA decryption of base64 ciphertext with the private key; base64 of the plaintext. */
    VELDORASYNC_EXPORT Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &base64Data);

    /** The wrapped private key "base64(C‖T)|base64(IV)|base64(salt)", AES-256-GCM under a 32-byte key. */
    VELDORASYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey,
        const QByteArray &salt);
    VELDORASYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    VELDORASYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

    /** PBKDF2-HMAC-SHA-256, 600000 rounds: the derivation every new wrapping uses. */
    VELDORASYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
    /** PBKDF2-HMAC-SHA-1, 600000 rounds, for keys wrapped by earlier clients. */
    VELDORASYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
    /** PBKDF2-HMAC-SHA-1, 1024 rounds, for keys wrapped by the earliest clients. */
    VELDORASYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

    // Single attempts of the asymmetric primitives; RetryOnError means the token was reset.
    namespace internals {
        VELDORASYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> encryptStringAsymmetric(
            ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int pad, const QByteArray &binaryData);
        VELDORASYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(
            ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int pad, const QByteArray &binaryData);
    }

} // namespace EncryptionHelper

} // namespace TWC
