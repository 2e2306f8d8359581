/*
 * Issues throwaway X.509 certificates with OpenSSL and passes them around as PEM bytes. makeCa
 * produces the authority that makeLeaf, makeUserCertificate and signRequest take as their issuer,
 * and readIssuer parses it afresh on each call. Each of them fills in a certificate, sets the
 * issuer name, adds the extensions and signs last, because the signature covers everything before
 * it. No state is kept between calls, and failure shows as an empty result. The last two methods
 * read a public key or a common name back out of PEM.
 */
#include "certificates.h"

#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace TWC {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter. F must return void, which is why BIO
// uses BIO_free_all: BIO_free returns an int and would not fit.
template <typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using RequestPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;

// The BIO reads straight from the array's memory without copying it, so pem must outlive the BIO.
BioPtr readBio(const QByteArray &pem)
{
    return BioPtr(BIO_new_mem_buf(pem.constData(), int(pem.size())));
}

// Finds the first entry of this kind in the name; empty if there is none or it does not convert.
// The name and its entry stay owned by the certificate or request, but the UTF-8 text is a new
// allocation and must be freed here.
QString nameEntry(X509_NAME *name, int nid)
{
    const int index = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (index < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// BIO_get_mem_data only lends a pointer into the BIO's buffer, so the bytes are copied before the
// BIO goes away.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// The value uses OpenSSL's configuration syntax, including a leading "critical,". The context lets
// it refer to the certificates: "hash" digests the subject's public key and "keyid" reads the
// issuer's key identifier, so the public key must be set before this call.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
    return ok;
}

// Leaves the issuer name, extensions and signature to the caller. The times are seconds from now:
// by default valid since an hour ago, so a peer with a slightly slow clock accepts it, and for 60
// * 60 * 24 * 30 = 2592000 seconds, 30 days, ahead.
CertPtr newCertificate(EVP_PKEY *key, const QString &commonName, long notBefore = -3600, long notAfter = 60L * 60 * 24 * 30)
{
    CertPtr cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QRandomGenerator::global()->bounded(1, 0x7fffffff)));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    // The certificate takes its own reference to the key; the caller still owns and frees the one
    // it passed.
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Veldora test server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    return cert;
}

KeyAndCertificate toPem(X509 *cert, EVP_PKEY *key)
{
    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, so it can be read back without a
    // passphrase.
    if (PEM_write_bio_X509(certBio.get(), cert) != 1
        || PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return {bioBytes(certBio.get()), bioBytes(keyBio.get())};
}

} // namespace

KeyAndCertificate Certificates::makeCa(const QString &commonName)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return {};
    CertPtr cert = newCertificate(key.get(), commonName);
    // Subject and issuer are the same name, and the certificate's own key signs it, which makes it
    // self-signed.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    // The subject key identifier is needed later: makeLeaf's "keyid:always" copies it from this
    // certificate and fails if the issuer has none. X509_sign returns the signature's size, so 0
    // means failure.
    if (!addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        || !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash")
        || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return {};
    return toPem(cert.get(), key.get());
}

struct Issuer
{
    CertPtr cert;
    KeyPtr key;
};

// Either member is null where its PEM does not parse, so callers check both. The parsed objects
// own their memory and outlive the two BIOs.
Issuer readIssuer(const KeyAndCertificate &ca)
{
    BioPtr caCertBio(BIO_new_mem_buf(ca.certificatePem.constData(), int(ca.certificatePem.size())));
    BioPtr caKeyBio(BIO_new_mem_buf(ca.privateKeyPem.constData(), int(ca.privateKeyPem.size())));
    return {CertPtr(PEM_read_bio_X509(caCertBio.get(), nullptr, nullptr, nullptr)),
        KeyPtr(PEM_read_bio_PrivateKey(caKeyBio.get(), nullptr, nullptr, nullptr))};
}

KeyAndCertificate Certificates::makeLeaf(const KeyAndCertificate &ca, const QString &commonName, bool server, const QString &address)
{
    QByteArray names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!address.isEmpty() && address != QLatin1String("127.0.0.1"))
        names += ",IP:" + address.toLatin1();
    const auto [caCert, caKey] = readIssuer(ca);
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!caCert || !caKey || !key)
        return {};
    CertPtr cert = newCertificate(key.get(), commonName);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    const bool ok = addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")
        && addExtension(cert.get(), caCert.get(), NID_ext_key_usage, server ? "serverAuth" : "clientAuth")
        && addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always")
        && (!server || addExtension(cert.get(), caCert.get(), NID_subject_alt_name, names.constData()))
        && X509_sign(cert.get(), caKey.get(), EVP_sha256()) != 0;
    return ok ? toPem(cert.get(), key.get()) : KeyAndCertificate();
}

// Signed by ca if that is valid, else self-signed. The offsets in options are seconds from now, so
// a negative notAfterSeconds yields an already expired certificate.
KeyAndCertificate Certificates::makeUserCertificate(const KeyAndCertificate &ca, const QString &userId,
    const UserCertificateOptions &options)
{
    KeyPtr key(EVP_RSA_gen(2048));
    if (!key)
        return {};
    CertPtr cert = newCertificate(key.get(), userId, options.notBeforeSeconds, options.notAfterSeconds);
    Issuer issuer;
    if (ca.isValid()) {
        issuer = readIssuer(ca);
        // A CA that was given but does not parse is an error; falling through would quietly
        // produce a self-signed certificate instead.
        if (!issuer.cert || !issuer.key)
            return {};
    }
    // Borrowed pointers: issuer, cert and key keep ownership and must live until the signing is
    // done.
    X509 *issuerCert = issuer.cert ? issuer.cert.get() : cert.get();
    EVP_PKEY *issuerKey = issuer.key ? issuer.key.get() : key.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    const bool ok = addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), issuerCert, NID_key_usage, options.keyUsage.constData())
        && addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash")
        && (options.extendedKeyUsage.isEmpty()
            || addExtension(cert.get(), issuerCert, NID_ext_key_usage, options.extendedKeyUsage.constData()))
        && X509_sign(cert.get(), issuerKey, EVP_sha256()) != 0;
    return ok ? toPem(cert.get(), key.get()) : KeyAndCertificate();
}

// Returns only the certificate, as the private key stays with the requester. error is written on
// failure alone and must not be null. Of the options, the validity offsets and the extended key
// usage apply here; the key usage is fixed.
QByteArray Certificates::signRequest(const KeyAndCertificate &ca, const QByteArray &requestPem,
    const QString &commonName, QString *error, const UserCertificateOptions &options)
{
    const BioPtr bio = readBio(requestPem);
    RequestPtr request(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!request) {
        *error = QStringLiteral("The certificate signing request does not parse");
        return {};
    }
    EVP_PKEY *requestKey = X509_REQ_get0_pubkey(request.get());
    // Checking the request against the key inside it proves that the requester holds the private
    // half. The key belongs to the request and must not be freed.
    if (!requestKey || X509_REQ_verify(request.get(), requestKey) != 1) {
        *error = QStringLiteral("The certificate signing request is not signed by its key");
        return {};
    }
    if (nameEntry(X509_REQ_get_subject_name(request.get()), NID_commonName) != commonName) {
        *error = QStringLiteral("Common name (CN) does not match the current user");
        return {};
    }
    const auto [caCert, caKey] = readIssuer(ca);
    if (!caCert || !caKey) {
        *error = QStringLiteral("The certificate authority is not available");
        return {};
    }
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QRandomGenerator::global()->bounded(1, 0x7fffffff)));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), options.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), options.notAfterSeconds);
    X509_set_pubkey(cert.get(), requestKey);
    // The whole subject is copied from the request, not just the checked common name. Extensions
    // the request asks for are not carried over.
    X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request.get()));
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    const bool ok = addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")
        && (options.extendedKeyUsage.isEmpty()
            || addExtension(cert.get(), caCert.get(), NID_ext_key_usage, options.extendedKeyUsage.constData()))
        && X509_sign(cert.get(), caKey.get(), EVP_sha256()) != 0;
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!ok || PEM_write_bio_X509(out.get(), cert.get()) != 1) {
        *error = QStringLiteral("The certificate could not be issued");
        return {};
    }
    return bioBytes(out.get());
}

QByteArray Certificates::publicKeyPem(const QByteArray &certificateOrKeyPem)
{
    BioPtr certBio = readBio(certificateOrKeyPem);
    CertPtr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The first parse has consumed its BIO, so trying the same bytes as a private key needs a new
    // one. A certificate and its private key yield the same public key PEM, so the two can be
    // compared.
    BioPtr keyBio = readBio(certificateOrKeyPem);
    KeyPtr key(cert ? nullptr : PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    EVP_PKEY *publicKey = cert ? X509_get0_pubkey(cert.get()) : key.get();
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!publicKey || PEM_write_bio_PUBKEY(out.get(), publicKey) != 1)
        return {};
    return bioBytes(out.get());
}

// Empty both for PEM that does not parse and for a subject without a common name.
QString Certificates::commonName(const QByteArray &certificatePem)
{
    const BioPtr bio = readBio(certificatePem);
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    return cert ? nameEntry(X509_get_subject_name(cert.get()), NID_commonName) : QString();
}

} // namespace TWC
