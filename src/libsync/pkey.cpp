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

} // namespace TWC
