// RSA encryption of small secrets, with one retry after a hardware token was reset.

#include "certificateinformation.h"
#include "encryptionhelper.h"
#include "encryptionhelper_p.h"

#include <openssl/rsa.h>

#include <memory>
#include <optional>

namespace TWC::EncryptionHelper {

namespace {
    using Error = ClientSideEncryption::EncryptionErrorType;
    using Attempt = Result<QByteArray, Error>;

    // Deleter for the context handle below, so that each early return in the two attempts frees
    // the context without a call of its own.
    struct PkeyCtxFree
    {
        void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
    };
    using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

    // PKCS #1 v1.5 keeps OpenSSL's defaults; every other mode gets SHA-256 for OAEP and MGF1.
    bool setPadding(EVP_PKEY_CTX *ctx, int pad, LogCategory category)
    {
        // The padding goes first, since OpenSSL accepts the OAEP and MGF1 digest setters only on a
        // context already in a matching padding mode. The context must also have been initialised
        // for encryption or decryption. These setters report failure as zero or a negative number,
        // hence the test for <= 0.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx, pad) <= 0) {
            qCInfo(category) << "Error setting the encryption padding." << openSslErrors();
            return false;
        }
        // The digest calls further down would fail under v1.5 padding, so this mode is finished
        // here.
        if (pad == RSA_PKCS1_PADDING)
            return true;
        if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting OAEP SHA 256" << openSslErrors();
            return false;
        }
        // Both digests have to match between the two directions: data encrypted with another OAEP
        // or MGF1 digest does not decrypt.
        if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
            qCInfo(category) << "Error setting MGF1 padding" << openSslErrors();
            return false;
        }
        return true;
    }

    // Views the bytes as OpenSSL wants them, without a copy; the pointer is good only while the
    // array lives unchanged.
    const auto uc = [](const QByteArray &bytes) { return reinterpret_cast<const unsigned char *>(bytes.constData()); };
}

namespace internals {

    // No engine is passed to OpenSSL: it then uses the key's own (a token key's) or the default one.
    Attempt encryptStringAsymmetric(ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int pad,
        const QByteArray &binaryData)
    {
        PkeyCtx ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
        if (!ctx) {
            qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << openSslErrors();
            return ClientSideEncryption::FatalError;
        }
        if (EVP_PKEY_encrypt_init(ctx.get()) != 1) {
            qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << openSslErrors();
            return ClientSideEncryption::FatalError;
        }
        if (!setPadding(ctx.get(), pad, lcCseEncryption))
            return ClientSideEncryption::FatalError;

        // Shared exit for the two EVP_PKEY_encrypt calls. The error text is fetched once and then
        // used both for the reset check and for the log. A reset token gives RetryOnError, which
        // lets withTokenRetry start another round; anything else is final. Setup errors above do
        // not come through here and are final at once.
        const auto failed = [&encryptionEngine](LogCategory category, const char *text) -> Error {
            const QByteArray errors = openSslErrors();
            if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors)) {
                encryptionEngine.initializeHardwareTokenEncryption(nullptr);
                return ClientSideEncryption::RetryOnError;
            }
            qCCritical(category) << text << errors;
            return ClientSideEncryption::FatalError;
        };

        // A null output buffer makes OpenSSL report only the size needed. With a 2048-bit key that
        // is 256 bytes, which become 344 characters of base64.
        size_t outLength = 0;
        if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, uc(binaryData), size_t(binaryData.size())) != 1)
            return failed(lcCseDecryption, "Error retrieving the size of the encrypted data");
        QByteArray out(qsizetype(outLength), Qt::Uninitialized);
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength, uc(binaryData),
                size_t(binaryData.size()))
            != 1)
            return failed(lcCseEncryption, "Could not encrypt key.");
        out.resize(qsizetype(outLength));
        return out.toBase64();
    }

    Attempt decryptStringAsymmetric(ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int pad,
        const QByteArray &binaryData)
    {
        // The engine is not needed here: after a reset, decryption only returns RetryOnError and
        // withTokenRetry sets the token up again.
        Q_UNUSED(encryptionEngine)
        PkeyCtx ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
        if (!ctx) {
            qCInfo(lcCseDecryption) << "Could not create the PKEY context." << openSslErrors();
            return ClientSideEncryption::FatalError;
        }
        if (EVP_PKEY_decrypt_init(ctx.get()) != 1) {
            qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << openSslErrors();
            return ClientSideEncryption::FatalError;
        }
        if (!setPadding(ctx.get(), pad, lcCseDecryption))
            return ClientSideEncryption::FatalError;

        // The size reported for decryption is an upper limit, as the plaintext length is known
        // only once the padding is removed.
        size_t outLength = 0;
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLength, uc(binaryData), size_t(binaryData.size())) != 1) {
            qCInfo(lcCseDecryption) << "Could not determine the buffer length" << openSslErrors();
            return ClientSideEncryption::FatalError;
        }
        QByteArray out(qsizetype(outLength), Qt::Uninitialized);
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength, uc(binaryData),
                size_t(binaryData.size()))
            != 1) {
            const QByteArray errors = openSslErrors();
            if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors))
                return ClientSideEncryption::RetryOnError;
            qCCritical(lcCseDecryption) << "Could not decrypt the data." << errors;
            return ClientSideEncryption::FatalError;
        }
        // Cuts the buffer to what was really written, otherwise uninitialised bytes would follow
        // the plaintext. A 16-byte secret under a 2048-bit key shrinks the buffer from 256 to 16
        // bytes and leaves as 24 base64 characters.
        out.resize(qsizetype(outLength));
        return out.toBase64();
    }

} // namespace internals

namespace {
    // What differs between the two directions when withTokenRetry logs. The pointers are not
    // owned; both callers pass string literals.
    struct RetryTexts
    {
        LogCategory category;
        const char *failed;
        const char *retry;
        const char *empty;
    };

    // Runs attempt at most twice: a second time, after the token was set up again, when the first found it
    // reset. attempt gives nothing when there is no key to try.
    template <typename Try>
    Optional<QByteArray> withTokenRetry(ClientSideEncryption &encryptionEngine, const RetryTexts &texts, Try attempt)
    {
        if (!encryptionEngine.isInitialized()) {
            qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
            return {};
        }
        qCDebug(texts.category) << (encryptionEngine.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                               : "use certificate on software storage");
        QByteArray value;
        for (int round = 1; round <= 2; ++round) {
            // Two layers: the optional is empty when there was no key to try, and the Attempt
            // inside holds either the bytes or an error.
            const std::optional<Attempt> result = attempt();
            if (!result)
                return {};
            if (*result) {
                value = **result;
                break;
            }
            if (result->error() == ClientSideEncryption::FatalError) {
                qCWarning(texts.category) << texts.failed;
                return {};
            }
            qCInfo(lcCseDecryption) << texts.retry;
            // Set up again only if a round is left. When both rounds return RetryOnError, the loop
            // ends with value still empty and the check below reports it.
            if (round < 2)
                encryptionEngine.initializeHardwareTokenEncryption(nullptr);
        }
        // Also reached by a successful attempt with an empty result, so decrypting an empty
        // plaintext yields an empty optional, just like a failure.
        if (value.isEmpty()) {
            qCWarning(texts.category) << texts.empty;
            return {};
        }
        return value;
    }
}

// RSA limits the input to one block: with a 2048-bit key, at most 190 bytes under OAEP with
// SHA-256 and 245 under v1.5. Longer data makes the attempt fail.
Optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &binaryData)
{
    const RetryTexts texts{lcCseEncryption, "encrypt failed",
        "retry encryption after error", "ERROR. Could not encrypt data"};
    return withTokenRetry(encryptionEngine, texts, [&]() -> std::optional<Attempt> {
        // Fetched inside the lambda, so a second round asks for the key anew after the token was
        // set up, and the handle outlives the attempt that uses it.
        const PKey publicKey = selectedCertificate.getEvpPublicKey();
        if (!publicKey)
            return Attempt(ClientSideEncryption::FatalError);
        return internals::encryptStringAsymmetric(encryptionEngine, publicKey, paddingMode, binaryData);
    });
}

Optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &base64Data)
{
    const RetryTexts texts{lcCseDecryption, "decrypt failed",
        "retry decryption after error", "ERROR. Could not decrypt data"};
    // Decoded once for both rounds. By default Qt skips characters that are not base64, so
    // malformed input is not rejected at this point.
    const QByteArray cipherText = QByteArray::fromBase64(base64Data);
    return withTokenRetry(encryptionEngine, texts, [&]() -> std::optional<Attempt> {
        const PKey privateKey = selectedCertificate.getEvpPrivateKey();
        // Ends without a retry and without the "decrypt failed" text, as the reason is logged
        // here; a missing public key above counts as a fatal attempt instead.
        if (!privateKey) {
            qCWarning(lcCseDecryption) << "invalid private key handle";
            return std::nullopt;
        }
        return internals::decryptStringAsymmetric(encryptionEngine, privateKey, paddingMode, cipherText);
    });
}

} // namespace TWC::EncryptionHelper
