// Detached CMS signatures of encrypted-folder metadata.

#include "clientsideencryption.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace TWC {

namespace {
    // Turns an OpenSSL free function into a unique_ptr deleter, so that an early return releases
    // whatever was made before it.
    template <typename T, void (*F)(T *)>
    struct Free
    {
        void operator()(T *p) const { F(p); }
    };
    using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
    using Cms = std::unique_ptr<CMS_ContentInfo, Free<CMS_ContentInfo, CMS_ContentInfo_free>>;
    using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;

    // Frees the stack together with the certificates in it, so whoever pushes a certificate must
    // give up its own ownership.
    void freeCertificateStack(STACK_OF(X509) *stack)
    {
        sk_X509_pop_free(stack, X509_free);
    }
    using X509Stack = std::unique_ptr<STACK_OF(X509), Free<STACK_OF(X509), freeCertificateStack>>;

    // The BIO reads straight from bytes without copying them, so the array has to outlive it.
    Bio readBio(const QByteArray &bytes)
    {
        return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    }

    X509Ptr readCertificate(const QByteArray &pem)
    {
        const Bio bio = readBio(pem);
        return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const X509Ptr certificate = readCertificate(_encryptionCertificate.getCertificate().toPem());
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return {};
    }
    const PKey privateKey = _encryptionCertificate.getEvpPrivateKey();
    if (!privateKey)
        return {};

    const Bio content = readBio(data);
    // CMS_DETACHED leaves the data out of the result, so the verifier must be given the data
    // again. Neither this call nor CMS_verify below sets CMS_BINARY, so OpenSSL brings line ends
    // to canonical form on both sides; the two calls have to agree on that flag.
    const Cms signature(content ? CMS_sign(certificate.get(), privateKey, nullptr, content.get(), CMS_DETACHED) : nullptr);
    if (!signature)
        return {};

    const Bio out(BIO_new(BIO_s_mem()));
    if (!out || i2d_CMS_bio(out.get(), signature.get()) != 1)
        return {};
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(out.get(), &bytes);
    // The bytes belong to the BIO and go with it on return, hence the copy.
    return QByteArray(bytes, int(size));
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
    const QByteArray &data, const QList<QByteArray> &certificatePems) const
{
    const Bio signatureBio = readBio(cmsContent);
    const Cms signature(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr);
    if (!signature) {
        ERR_clear_error();
        return false;
    }

    // Only the listed certificates may stand for a signer: the certificate embedded in the signature is not
    // looked at, so a copy that borrows a user's issuer and serial number with a key of its own cannot pass.
    X509Stack candidates(sk_X509_new_null());
    if (!candidates)
        return false;
    for (const auto &pem : certificatePems) {
        X509Ptr certificate = readCertificate(pem);
        // The stack takes the pointer only when the push succeeds, so ownership is released only
        // then; an unreadable PEM is skipped and the others still count.
        if (certificate && sk_X509_push(candidates.get(), certificate.get()) > 0)
            certificate.release();
    }
    if (sk_X509_num(candidates.get()) == 0)
        return false;

    const Bio content = readBio(data);
    // No certificate store is passed because CMS_NO_SIGNER_CERT_VERIFY leaves out the chain check:
    // being in the caller's list is what qualifies a certificate, and CMS_NOINTERN keeps the
    // search for the signer to that list.
    const bool verified = content
        && CMS_verify(signature.get(), candidates.get(), nullptr, content.get(), nullptr,
               CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN)
            == 1;
    // A refused signature is an answer, not an error for whoever reads the queue next.
    ERR_clear_error();
    return verified;
}

} // namespace TWC
