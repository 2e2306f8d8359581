// End-to-end encryption as server bytes reach it: encrypted strings and the
// wrapped private key (the envelopes), compressed metadata, and downloads
// decrypted piece by piece as they stream in.
#include "fuzzcommon.h"

#include "encryptionhelper.h"
#include "streamingdecryptor.h"

using namespace TWC;

namespace {
const QByteArray key(16, 'k');
const QByteArray wrappingKey(32, 'w');
const QByteArray iv(16, 'i');
constexpr qsizetype tagLength = 16;

// The download of ciphertext in pieces of pieceSize; the last call carries the whole tag.
QByteArray streamDecrypt(const QByteArray &cipherText, qsizetype pieceSize, bool *finished)
{
    EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(cipherText.size()));
    QByteArray plain;
    qsizetype done = 0;
    while (done < cipherText.size()) {
        const qsizetype left = cipherText.size() - done;
        const qsizetype piece = left <= pieceSize + tagLength ? left : pieceSize;
        plain += decryptor.chunkDecryption(cipherText.constData() + done, quint64(piece));
        done += piece;
    }
    *finished = decryptor.isFinished();
    return plain;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzInput::bytes(data, size);

    // Envelopes as the server hands them over.
    EncryptionHelper::decryptStringSymmetric(key, input);
    EncryptionHelper::decryptPrivateKey(wrappingKey, input);
    EncryptionHelper::extractPrivateKeySalt(input);
    EncryptionHelper::decryptThenUnGzipData(key, input, iv);
    bool finished = false;
    streamDecrypt(input, 1 + (size ? data[0] : 0), &finished);

    if (input.isEmpty())
        return 0;
    // Behind a valid tag: the input as compressed metadata, and as a download.
    QByteArray cipherText;
    QByteArray tag;
    FUZZ_CHECK(EncryptionHelper::dataEncryption(key, iv, input, cipherText, tag));
    EncryptionHelper::decryptThenUnGzipData(key, cipherText, iv);
    FUZZ_CHECK(streamDecrypt(cipherText, 1 + data[0], &finished) == input);
    FUZZ_CHECK(finished);
    FUZZ_CHECK(EncryptionHelper::decryptStringSymmetric(key, EncryptionHelper::encryptStringSymmetric(key, input)) == input);
    return 0;
}
