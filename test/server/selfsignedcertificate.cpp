/*
 * Generates an EC key and a certificate signed with that same key, and returns both as PEM text.
 * Key, certificate and memory BIOs are owned by unique_ptr with OpenSSL's own release functions,
 * so an early return frees them. If the key, a subject entry, an extension, the signature or the
 * PEM output fails, the result is empty rather than half filled. Signing comes last because the
 * signature covers all fields set before it.
 */
#include "selfsignedcertificate.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace TWC {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509 *p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO *p) const { BIO_free_all(p); }
};

bool addEntry(X509_NAME *name, const char *field, const QString &value)
{
    // An empty value is no failure, so the caller's chain of checks goes on without the field.
    if (value.isEmpty())
        return true;
    const QByteArray utf8 = value.toUtf8();
    // The first -1 lets OpenSSL measure the null-terminated text, the second appends the entry
    // behind the present ones, and 0 makes it a name component of its own.
    return X509_NAME_add_entry_by_txt(
               name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(utf8.constData()), -1, -1, 0)
        == 1;
}

bool addExtension(X509 *cert, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(ext);
    return ok;
}

QByteArray pem(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the bytes are copied before the BIO is freed.
    return QByteArray(data, int(size));
}

} // namespace

KeyAndCertificate Certificates::makeSelfSigned(const SelfSignedOptions &options)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertFree> cert(X509_new());
    if (!key || !cert)
        return {};
    // Versions count from zero: 2 stands for X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    // The lower bound of 1 keeps the serial number positive, and the upper one fits a 32-bit long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QRandomGenerator::global()->bounded(1, 0x7fffffff)));
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), time_t(options.notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), time_t(options.notAfter.toSecsSinceEpoch()));
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    if (!addEntry(name, "C", options.country) || !addEntry(name, "O", options.organization)
        || !addEntry(name, "OU", options.organizationalUnit) || !addEntry(name, "CN", options.commonName))
        return {};
    // Has to follow the subject entries, as the name is copied in its present state.
    X509_set_issuer_name(cert.get(), name);

    QByteArrayList altNames;
    for (const QString &entry : options.names)
        altNames.append(entry.startsWith(QLatin1String("IP:")) ? entry.toUtf8() : "DNS:" + entry.toUtf8());
    // Stops at the first failure. Without names the alternative-name extension is left out;
    // X509_sign returns the signature's size, or 0 on failure.
    const bool ok = addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")
        && addExtension(cert.get(), NID_ext_key_usage, "serverAuth")
        && (altNames.isEmpty() || addExtension(cert.get(), NID_subject_alt_name, altNames.join(',')))
        && X509_sign(cert.get(), key.get(), EVP_sha256()) != 0;
    if (!ok)
        return {};

    std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return { pem(certBio.get()), pem(keyBio.get()) };
}

} // namespace TWC
