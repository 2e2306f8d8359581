/*
 * Decrypts an AES-128-GCM stream whose total size, tag included, is known beforehand. Each call to
 * chunkDecryption continues the same cipher context, so chunks must come in stream order.
 * _decryptedSoFar counts the input used and tells which chunk is the last; that one also carries
 * the tag to check.
 */
#include "streamingdecryptor.h"

#include "clientsideencryption.h"
#include "encryptionhelper_p.h"

namespace TWC::EncryptionHelper {

namespace {
    const CipherLog streamLog{lcCse, QtCriticalMsg, "Could not init cipher", "Could not set iv length",
        "Could not set key and iv"};
}

void StreamingDecryptor::CtxFree::operator()(EVP_CIPHER_CTX *ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
    : _ctx(EVP_CIPHER_CTX_new())
    , _totalSize(totalSize)
{
    // An empty key or IV, or a size of 0, leaves the object uninitialized, and chunkDecryption
    // then refuses every call.
    if (_ctx && !key.isEmpty() && !iv.isEmpty() && totalSize > 0)
        _isInitialized = initGcm(_ctx.get(), EVP_aes_128_gcm(), Direction::Decrypt, key, iv, streamLog);
}

StreamingDecryptor::~StreamingDecryptor() = default;

QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
{
    if (!_isInitialized) {
        qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
        return {};
    }
    if (!input) {
        qCCritical(lcCse) << "Decryption failed. Incorrect input!";
        return {};
    }
    if (chunkSize == 0) {
        qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
        return {};
    }
    if (_decryptedSoFar == 0)
        qCDebug(lcCse) << "Decryption started";

    // Comparing with what is left avoids the overflow that adding chunkSize first could cause.
    // After a complete stream nothing is left, so further chunks are refused.
    if (chunkSize > _totalSize - _decryptedSoFar) {
        qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
        return {};
    }
    const bool isLastChunk = _decryptedSoFar + chunkSize == _totalSize;
    // With a total of 100 and chunks of 60 and 40, the first yields 60 bytes and the last 40 - 16
    // = 24.
    const qint64 dataLength = isLastChunk ? qint64(chunkSize) - gcmTagLength : qint64(chunkSize);
    // A last chunk of 10 bytes would give -6 and cannot hold the tag. One of exactly 16 gives 0
    // and passes: the loop is skipped and the tag is checked.
    if (dataLength <= 0 && chunkSize != gcmTagLength) {
        qCCritical(lcCse) << "Decryption failed. Invalid input size: " << dataLength << " !";
        return {};
    }

    // GCM gives one plaintext byte per ciphertext byte, so the pieces land in the result directly.
    QByteArray result(dataLength + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(result.data());
    const auto *in = reinterpret_cast<const unsigned char *>(input);
    qint64 produced = 0;
    for (qint64 done = 0; done < dataLength;) {
        // EVP_DecryptUpdate takes its length as an int, so a large chunk is fed in pieces.
        const int piece = int(qMin(pieceSize, dataLength - done));
        int written = 0;
        if (EVP_DecryptUpdate(_ctx.get(), out + produced, &written, in + done, piece) != 1) {
            logFailure(streamLog, "Could not decrypt");
            return {};
        }
        produced += written;
        done += piece;
        _decryptedSoFar += quint64(piece);
    }

    if (isLastChunk) {
        QByteArray tag(input + dataLength, gcmTagLength);
        // The expected tag must be set before EVP_DecryptFinal_ex, which compares it and fails on
        // a mismatch.
        if (EVP_CIPHER_CTX_ctrl(_ctx.get(), EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data()) != 1) {
            logFailure(streamLog, "Could not set expected e2EeTag");
            return {};
        }
        int written = 0;
        if (EVP_DecryptFinal_ex(_ctx.get(), out + produced, &written) != 1) {
            logFailure(streamLog, "Could not finalize decryption");
            return {};
        }
        produced += written;
        _decryptedSoFar += gcmTagLength;
        _isFinished = true;
        qCDebug(lcCse) << "Decryption complete";
    }
    result.resize(produced);
    return result;
}

} // namespace TWC::EncryptionHelper
