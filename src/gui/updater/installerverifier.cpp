/*
 * Checks an installer file against a detached signature with one configured public key, using
 * ECDSA over SHA-256 from OpenSSL. The key is parsed first, then the signature's size is checked,
 * and the file is hashed piece by piece before the final comparison. Each failure returns false
 * and, if the caller passed a string, leaves the reason in it.
 */
#include "installerverifier.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace TWC {

namespace {

// The three deleters let unique_ptr free OpenSSL objects on each early return.
struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Returns false so that a caller can store the reason and leave in one statement; a null `error`
// is allowed.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Only a P-256 key is taken: another kind or curve is a misconfigured edition, not a signer.
std::unique_ptr<EVP_PKEY, KeyDeleter> readKey(const QByteArray &pem)
{
    if (pem.isEmpty())
        return nullptr;
    // The BIO reads straight from the array's memory without copying it, so `pem` must stay alive
    // until parsing is done.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        return nullptr;
    char group[64] = {};
    size_t length = 0;
    // "prime256v1" is OpenSSL's name for P-256. The curve is checked separately because other
    // curves share the EC key type.
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1 || std::strcmp(group, "prime256v1") != 0)
        return nullptr;
    return key;
}

} // namespace

InstallerVerifier::InstallerVerifier(const QByteArray &publicKeyPem)
    : _publicKeyPem(publicKeyPem)
{
}

bool InstallerVerifier::verify(const QString &filePath, const QByteArray &signature, QString *error) const
{
    const auto key = readKey(_publicKeyPem);
    if (!key)
        return fail(error, QStringLiteral("no usable publisher key is configured"));
    if (signature.isEmpty() || signature.size() > maxSignatureSize)
        return fail(error, QStringLiteral("no signature"));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail(error, QStringLiteral("the signature check cannot be set up"));
    // A fixed buffer keeps memory use independent of the installer's size. Its contents need no
    // initial value, as only the bytes just read are hashed.
    QByteArray piece(int(pieceSize), Qt::Uninitialized);
    while (true) {
        const qint64 read = file.read(piece.data(), pieceSize);
        if (read < 0)
            return fail(error, QStringLiteral("cannot read %1: %2").arg(filePath, file.errorString()));
        if (read == 0)
            break;
        if (EVP_DigestVerifyUpdate(context.get(), piece.constData(), size_t(read)) != 1)
            return fail(error, QStringLiteral("the signature check failed"));
    }
    // Only 1 means a match. A wrong signature gives 0 and other errors may give a negative value,
    // so a plain test for non-zero would accept those.
    if (EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size())) != 1)
        return fail(error, QStringLiteral("the signature does not match the publisher's key"));
    return true;
}

bool InstallerVerifier::verifyWithSignatureFile(const QString &filePath, QString *error) const
{
    QFile signatureFile(filePath + QStringLiteral(".sig"));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("no signature beside %1").arg(filePath));
    // Reads one byte more than allowed, so an oversized file exceeds the limit in verify and is
    // refused instead of being cut to a size that passes.
    return verify(filePath, signatureFile.read(maxSignatureSize + 1), error);
}

} // namespace TWC
