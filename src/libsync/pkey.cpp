/*
 * Converts OpenSSL keys to and from PEM text through in-memory BIOs. The public methods only
 * choose the OpenSSL routine; the two templates handle the BIO's lifetime and turn a failure into
 * an empty result.
 */
#include "pkey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace TWC {

namespace {
    template <typename Read>
    PKey readPem(const QByteArray &pem, Read read)
    {
        if (pem.isEmpty())
            return {};
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        if (!bio)
            return {};
        // A failed parse yields null, which becomes an empty PKey. From here the key has an owner,
        // so only the BIO needs freeing.
        PKey key(read(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        return key;
    }
}

void PKey::Free::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

PKey::PKey(EVP_PKEY *key)
    : _key(key)
{
}

PKey PKey::readPrivateKey(const QByteArray &pem)
{
    return readPem(pem, PEM_read_bio_PrivateKey);
}

PKey PKey::readPublicKey(const QByteArray &pem)
{
    return readPem(pem, PEM_read_bio_PUBKEY);
}

namespace {
    template <typename Write>
    QByteArray writePem(EVP_PKEY *key, Write write)
    {
        if (!key)
            return {};
        BIO *bio = BIO_new(BIO_s_mem());
        if (!bio)
            return {};
        QByteArray pem;
        if (write(bio, key) == 1) {
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            // `data` points into the BIO's own buffer, so the bytes must be copied before
            // BIO_free.
            pem = QByteArray(data, int(size));
        }
        BIO_free(bio);
        return pem;
    }
}

QByteArray PKey::privateKeyPem() const
{
    return writePem(get(), [](BIO *bio, EVP_PKEY *key) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

QByteArray PKey::publicKeyPem() const
{
    return writePem(get(), [](BIO *bio, EVP_PKEY *key) { return PEM_write_bio_PUBKEY(bio, key); });
}

} // namespace TWC
