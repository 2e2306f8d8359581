#pragma once

#include "veldorasynclib.h"

#include <QByteArray>

#include <openssl/types.h>

#include <memory>

namespace TWC {

/** Owns one OpenSSL key object and frees it when it goes out of scope. */
class VELDORASYNC_EXPORT PKey
{
public:
    PKey() = default;
    /** Takes ownership of key (which may be null). */
    explicit PKey(EVP_PKEY *key);

    /** A private key from PEM text (PKCS#8 or traditional); empty when it does not parse. */
    static PKey readPrivateKey(const QByteArray &pem);
    /** A public key from PEM text ("PUBLIC KEY"); empty when it does not parse. */
    static PKey readPublicKey(const QByteArray &pem);

    /** The private key as unencrypted PEM (PKCS#8); empty when there is none or it cannot be written. */
    QByteArray privateKeyPem() const;
    /** The public key as PEM ("PUBLIC KEY"); empty when there is none. */
    QByteArray publicKeyPem() const;

    EVP_PKEY *get() const { return _key.get(); }
    operator EVP_PKEY *() const { return _key.get(); }
    explicit operator bool() const { return _key != nullptr; }

private:
    struct Free
    {
        void operator()(EVP_PKEY *key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> _key;
};

} // namespace TWC
