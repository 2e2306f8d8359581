// Detached CMS signatures of metadata, made and checked by the account's encryption engine.

#include "clientsideencryption.h"

#include "e2etesthelpers.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace TWC;
using namespace TWC::E2eTest;
using TWC::TestFiles::writeFileIn;

namespace {

// A certificate with the issuer, serial number and subject of `original` but a key of its own, self-signed.
KeyAndCertificate impostorOf(const KeyAndCertificate &original)
{
    // The memory BIO reads straight from the byte array without copying, so `original` has to
    // outlive the parsing.
    BIO *in = BIO_new_mem_buf(original.certificatePem.constData(), int(original.certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    EVP_PKEY *key = EVP_RSA_gen(2048);
    KeyAndCertificate result;
    // The new key must be set before signing, because the signature covers it. X509_sign returns
    // the signature's size and 0 on failure, hence the different comparison. If any step fails the
    // result stays empty, and the caller's isValid() check stops the test.
    if (certificate && key && X509_set_pubkey(certificate, key) == 1 && X509_sign(certificate, key, EVP_sha256()) != 0) {
        BIO *certOut = BIO_new(BIO_s_mem());
        BIO *keyOut = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certOut, certificate);
        PEM_write_bio_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        // Yields a pointer into the BIO's own buffer; QByteArray copies the bytes before the BIO
        // is freed below.
        long size = BIO_get_mem_data(certOut, &data);
        result.certificatePem = QByteArray(data, int(size));
        size = BIO_get_mem_data(keyOut, &data);
        result.privateKeyPem = QByteArray(data, int(size));
        BIO_free(certOut);
        BIO_free(keyOut);
    }
    // Reached on success and failure alike; both free functions accept null.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

} // namespace

// One engine signs as Alice for most tests, and Bob is the user who did not sign. Tests that need
// another signer, or none, set up an engine of their own and leave the shared one unchanged.
class TestCmsSignature : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    KeyAndCertificate _alice;
    KeyAndCertificate _bob;
    ClientSideEncryption _engine;

    // The certificates passed here are the accepted signers; the engine's own certificate does not
    // join them, as the check against Bob alone shows.
    bool verify(const QByteArray &signature, const QByteArray &data, const QList<QByteArray> &certificates) const
    {
        return _engine.verifySignatureCryptographicMessageSyntax(signature, data, certificates);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        const auto users = makeUsers({QStringLiteral("alice"), QStringLiteral("bob")});
        _alice = users.at(0);
        _bob = users.at(1);
        QVERIFY(_alice.isValid() && _bob.isValid());
        // Comes after the validity check, so a failed key generation shows up there and not as a
        // puzzling signing error.
        makeReady(_engine, _alice);
    }

    // One matching certificate in the list is enough, wherever it stands. Entries that do not
    // parse are passed over, while an empty list accepts nobody.
    void testSignAndVerify()
    {
        const QByteArray data = R"({"metadata":{"ciphertext":"abc","nonce":"def"},"users":[]})";
        const QByteArray signature = _engine.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(verify(signature, data, {_alice.certificatePem}));
        QVERIFY(verify(signature, data, {_bob.certificatePem, _alice.certificatePem}));
        QVERIFY(!verify(signature, data, {_bob.certificatePem}));
        QVERIFY(!verify(signature, data, {}));
        QVERIFY(verify(signature, data, {QByteArray("not a certificate"), QByteArray(), _alice.certificatePem}));
    }

    // -1 leaves that part untouched, so each row changes exactly one byte. The offsets count from
    // the end of the DER data, where the signature value lies; 300 reaches back past it into the
    // signed attributes.
    void testChangesAreRefused_data()
    {
        QTest::addColumn<int>("dataByte");
        QTest::addColumn<int>("signatureByteFromEnd");
        QTest::newRow("data byte") << 5 << -1;
        QTest::newRow("signature value byte") << -1 << 10;
        QTest::newRow("signed attribute byte") << -1 << 300;
    }

    void testChangesAreRefused()
    {
        QFETCH(int, dataByte);
        QFETCH(int, signatureByteFromEnd);
        QByteArray data = "metadata that matters";
        QByteArray signature = _engine.generateSignatureCryptographicMessageSyntax(data);
        // Flipping the lowest bit surely changes the byte while the length stays the same.
        if (dataByte >= 0)
            data[dataByte] = char(data[dataByte] ^ 1);
        if (signatureByteFromEnd >= 0) {
            const qsizetype at = signature.size() - signatureByteFromEnd;
            signature[at] = char(signature[at] ^ 1);
        }
        QVERIFY(!verify(signature, data, {_alice.certificatePem}));
    }

    // The last row skips the BEGIN line and decodes five base64 lines: the start of a real DER
    // certificate, well-formed at first but no CMS structure. Alice is available here because
    // initTestCase() runs before the data functions.
    void testGarbageSignatures_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("random bytes") << QByteArray::fromHex("3082010a0282010100c3a1f0e5d2b4a6978a6b5c4d3e2f1001");
        QTest::newRow("a certificate") << QByteArray::fromBase64(_alice.certificatePem.split('\n').mid(1, 5).join());
    }

    void testGarbageSignatures()
    {
        QFETCH(QByteArray, signature);
        QVERIFY(!verify(signature, "data", {_alice.certificatePem}));
    }

    // Only the listed certificates stand for a signer: one that copies a user's issuer and serial number with a
    // key of its own does not pass for that user.
    void testImpostorCertificateIsRefused()
    {
        const KeyAndCertificate impostor = impostorOf(_alice);
        QVERIFY(impostor.isValid());
        // A separate engine, so that the shared one keeps signing as Alice.
        ClientSideEncryption forger;
        makeReady(forger, impostor);
        const QByteArray data = "metadata written by someone else";
        const QByteArray signature = forger.generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        // Shows that the signature itself is good, so the refusal below can only come from the
        // certificate. Issuer and serial number would match Alice's, but her key does not fit.
        QVERIFY(verify(signature, data, {impostor.certificatePem}));
        QVERIFY(!verify(signature, data, {_alice.certificatePem}));
    }

    // Neither a missing issuer nor an expired date stops a signature from passing: the list of
    // certificates decides who counts. The "expired" one ran out 60 seconds ago.
    void testUnverifiedCertificatesSign_data()
    {
        QTest::addColumn<bool>("selfSigned");
        QTest::addColumn<long>("notAfter");
        QTest::newRow("self-signed") << true << 3600L;
        QTest::newRow("expired") << false << -60L;
    }

    void testUnverifiedCertificatesSign()
    {
        QFETCH(bool, selfSigned);
        QFETCH(long, notAfter);
        UserCertificateOptions options;
        // Two hours back, so the start still lies before the end when notAfter is -60.
        options.notBeforeSeconds = -7200;
        options.notAfterSeconds = notAfter;
        // An empty issuer makes the certificate self-signed; otherwise a new CA signs it.
        const KeyAndCertificate signer = Certificates::makeUserCertificate(
            selfSigned ? KeyAndCertificate() : Certificates::makeCa(QStringLiteral("CA")), QStringLiteral("carol"),
            options);
        ClientSideEncryption engine;
        makeReady(engine, signer);
        const QByteArray signature = engine.generateSignatureCryptographicMessageSyntax("data");
        QVERIFY(verify(signature, "data", {signer.certificatePem}));
    }

    // Text is signed with its line ends brought to CRLF, so the LF and CRLF forms of the same data
    // share one signature. Signing in binary mode would break the second check.
    void testLineEndsAreCanonical()
    {
        const QByteArray signature = _engine.generateSignatureCryptographicMessageSyntax("line one\nline two\n");
        QVERIFY(verify(signature, "line one\nline two\n", {_alice.certificatePem}));
        QVERIFY(verify(signature, "line one\r\nline two\r\n", {_alice.certificatePem}));
    }

    void testNoCertificateNoSignature()
    {
        ClientSideEncryption engine;
        // Installed before the call, since the reason for the empty result appears only in the
        // log.
        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(engine.generateSignatureCryptographicMessageSyntax("data"), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Client certificate is invalid. Could not check it against the server public key")));

        // Now Alice's certificate is set, but the argument before it is empty; the result must
        // still be no signature.
        engine.setEncryptionCertificate(CertificateInformation(CertificateInformation::SoftwareQuillmereCertificate, {},
            QSslCertificate(_alice.certificatePem)));
        QCOMPARE(engine.generateSignatureCryptographicMessageSyntax("data"), QByteArray());
    }

    void testOpensslCommandLineVerifiesOurs()
    {
        const QByteArray data = "{\"metadata\":\"signed here\"}\n";
        const QString signature
            = writeFileIn(_dir.path(), QStringLiteral("ours.der"), _engine.generateSignatureCryptographicMessageSyntax(data));
        const QString content = writeFileIn(_dir.path(), QStringLiteral("content"), data);
        const QString certificate = writeFileIn(_dir.path(), QStringLiteral("alice.pem"), _alice.certificatePem);
        // The signature is detached, so the data comes in through -content. -noverify skips the
        // check of the certificate's chain, not that of the signature.
        const OpensslRun run = openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
            QStringLiteral("DER"), QStringLiteral("-in"), signature, QStringLiteral("-content"), content,
            QStringLiteral("-noverify"), QStringLiteral("-certfile"), certificate, QStringLiteral("-out"),
            QStringLiteral("/dev/null")});
        QVERIFY2(run.exitCode == 0, run.errors.constData());
    }

    // The opposite direction: OpenSSL signs as Bob and the engine, which holds Alice's key, checks
    // it. Leaving Bob out of the list or adding one byte to the data must make it fail.
    void testWeVerifyTheOpensslCommandLines()
    {
        const QByteArray data = "{\"metadata\":\"signed by openssl cms\"}\n";
        const QString content = writeFileIn(_dir.path(), QStringLiteral("content"), data);
        const OpensslRun run = openssl({QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-in"), content,
            QStringLiteral("-signer"), writeFileIn(_dir.path(), QStringLiteral("bob.pem"), _bob.certificatePem),
            QStringLiteral("-inkey"), writeFileIn(_dir.path(), QStringLiteral("bob.key"), _bob.privateKeyPem),
            QStringLiteral("-outform"), QStringLiteral("DER")});
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        QVERIFY(verify(run.output, data, {_alice.certificatePem, _bob.certificatePem}));
        QVERIFY(!verify(run.output, data, {_alice.certificatePem}));
        QVERIFY(!verify(run.output, data + "x", {_bob.certificatePem}));
    }
};

// No widgets are used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestCmsSignature)
#include "tst_cmssignature.moc"
