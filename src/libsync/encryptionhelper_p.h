#pragma once

// What the end-to-end primitives share among themselves; not part of the library's interface.

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

#include <openssl/evp.h>

#include <memory>

namespace TWC::EncryptionHelper {

constexpr int gcmTagLength = 16;
// Buffers, files and streams go through the cipher in pieces of at most this
// size, so memory stays constant whatever the file size; large pieces keep the
// cost of each read, write and cipher call small next to the cipher's work.
constexpr qint64 pieceSize = 256 * 1024;

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

enum class Direction { Encrypt, Decrypt };

using LogCategory = const QLoggingCategory &(*)();

/** Where a failing step is logged, and its words for each initialisation step. */
struct CipherLog
{
    LogCategory category;
    QtMsgType level;
    const char *init;
    const char *ivLength;
    const char *keyAndIv;
};

/** Empties the thread's OpenSSL error queue into text. */
QByteArray openSslErrors();
/** Logs text with the OpenSSL error text at the log's level. */
void logFailure(const CipherLog &log, const char *text);

/**
 * Sets ctx up for AES-GCM: padding off, the IV length set to |iv|, key and IV
 * applied. A key shorter than the cipher's is refused here (of a longer one
 * only the first bytes count), since OpenSSL would read past its end.
 */
bool initGcm(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, Direction direction, const QByteArray &key,
    const QByteArray &iv, const CipherLog &log);

/** "base64(C‖T)|base64(IV)": AES-GCM of the base64 text of data under a fresh IV of ivLength bytes; empty on failure. */
QByteArray encryptEnvelope(const EVP_CIPHER *cipher, int ivLength, const QByteArray &key, const QByteArray &data,
    const CipherLog &log);
/** The plaintext of an envelope (fields after the second are ignored); empty on failure. */
QByteArray decryptEnvelope(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray &envelope,
    const CipherLog &log);

/** The fields of an envelope, split at "|", or at the older separator "fA==" when there is no "|". */
QList<QByteArray> splitCipherParts(const QByteArray &data);

} // namespace TWC::EncryptionHelper
