#pragma once

#include "veldorasynclib.h"

#include <QByteArray>

#include <openssl/types.h>

#include <memory>

namespace TWC::EncryptionHelper {

/**
 * Decrypts an AES-128-GCM download (ciphertext followed by the 16-byte tag)
 * piece by piece as it arrives. The tag is checked in the call that reaches the
 * end of the stream, which must carry the whole tag; until that call succeeds
 * the plaintext handed out is unauthenticated and is to be held apart.
 */
class VELDORASYNC_EXPORT StreamingDecryptor
{
public:
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    ~StreamingDecryptor();
    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    /** The plaintext of this piece; empty on failure (and for a final piece that is the tag alone). */
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    bool isInitialized() const { return _isInitialized; }
    bool isFinished() const { return _isFinished; }

private:
    struct CtxFree
    {
        void operator()(EVP_CIPHER_CTX *ctx) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> _ctx;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

} // namespace TWC::EncryptionHelper
