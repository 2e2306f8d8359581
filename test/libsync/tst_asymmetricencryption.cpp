// RSA encryption of small secrets with the user's certificate and private key.

#include "encryptionhelper.h"

#include "e2etesthelpers.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/rsa.h>

using namespace TWC;
using namespace TWC::E2eTest;
using TWC::TestFiles::writeFileIn;

// Checks that the helper's RSA encryption and decryption agree with each other and with the
// openssl command line, and that bad input is refused without being taken for a lost token. Two
// users are made once in initTestCase, which must run first because the engines are built from
// them. Each engine-based test creates its own ClientSideEncryption, so no engine state carries
// over. The helper works on base64 at its edges: ciphertext comes out and goes in as base64, and
// decryption returns the plain bytes as base64 too, while openssl handles raw bytes. Refusals are
// judged by an empty result, the captured log and the initializationFinished signal.
class TestAsymmetricEncryption : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Filled once in initTestCase and only read afterwards. _user is the key pair the engines
    // under test hold, and _other supplies ciphertext that _user's key can't open.
    KeyAndCertificate _user;
    KeyAndCertificate _other;

    // Builds the pkeyutl options that match what the helper does for the given padding. Anything
    // other than PKCS #1 is treated as OAEP.
    static QStringList paddingOptions(int padding)
    {
        if (padding == RSA_PKCS1_PADDING)
            return {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")};
        // Both digests must be named, because openssl falls back to SHA-1 for OAEP and the two
        // sides would then disagree.
        return {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"), QStringLiteral("-pkeyopt"),
            QStringLiteral("rsa_oaep_md:sha256"), QStringLiteral("-pkeyopt"), QStringLiteral("rsa_mgf1_md:sha256")};
    }

private slots:
    void initTestCase()
    {
        // Comes before any user is made, so that files going to the standard locations land in
        // Qt's test directories and not in the real profile.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        const auto users = makeUsers({QStringLiteral("alice"), QStringLiteral("bob")});
        _user = users.at(0);
        _other = users.at(1);
        QVERIFY(_user.isValid() && _other.isValid());
    }

    // The rows hold OpenSSL's own padding constants, which are handed unchanged to the helper and
    // to paddingOptions.
    void testRoundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("OAEP with SHA-256") << RSA_PKCS1_OAEP_PADDING;
        QTest::newRow("PKCS #1 v1.5") << RSA_PKCS1_PADDING;
    }

    void testRoundTrip()
    {
        QFETCH(int, padding);
        ClientSideEncryption engine;
        makeReady(engine, _user);
        // Sixteen random bytes may include zeros, so a result cut short at a zero byte would show
        // up in the comparison.
        const QByteArray secret = EncryptionHelper::generateRandom(16);
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), padding,
            engine, secret);
        QVERIFY(encrypted);
        // RSA output is as long as the modulus: a 2048-bit key gives 256 bytes, and base64 turns
        // those into 86 groups of 4 characters, 344 in all.
        QCOMPARE(encrypted->size(), 344);
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), padding,
            engine, *encrypted);
        QVERIFY(decrypted);
        // The secret went in raw but comes back as base64, so the expected value has to be encoded
        // before comparing.
        QCOMPARE(*decrypted, secret.toBase64());
    }

    // Qt Test pairs a data function with its test by name, so this forwards to the round trip's
    // table and both tests cover the same paddings.
    void testAgreesWithTheOpensslCommandLine_data() { testRoundTrip_data(); }

    // A round trip alone would still pass if both directions shared the same mistake. Here each
    // direction is checked against openssl: first our ciphertext is opened by it, then its
    // ciphertext by us.
    void testAgreesWithTheOpensslCommandLine()
    {
        QFETCH(int, padding);
        ClientSideEncryption engine;
        makeReady(engine, _user);
        const QString publicKey = writeFileIn(_dir.path(), QStringLiteral("public.pem"),
            QSslCertificate(_user.certificatePem).publicKey().toPem());
        const QString privateKey = writeFileIn(_dir.path(), QStringLiteral("private.pem"), _user.privateKeyPem);

        const QByteArray secret = "metadata key 0123";
        const auto ours = EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), padding, engine,
            secret);
        QVERIFY(ours);
        // pkeyutl reads raw ciphertext, so the base64 is removed first; its output is the raw
        // secret and needs no decoding.
        const OpensslRun opened = openssl(QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"),
                                              QStringLiteral("-inkey"), privateKey}
                + paddingOptions(padding),
            QByteArray::fromBase64(*ours));
        QCOMPARE(opened.exitCode, 0);
        QCOMPARE(opened.output, secret);

        const OpensslRun theirs = openssl(QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"),
                                              QStringLiteral("-pubin"), QStringLiteral("-inkey"), publicKey}
                + paddingOptions(padding),
            secret);
        QCOMPARE(theirs.exitCode, 0);
        // The other way round, openssl's raw output must be encoded before the helper accepts it,
        // and the helper's answer decoded before it is compared.
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), padding,
            engine, theirs.output.toBase64());
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
    }

    void testOaepWithSha1IsRefused()
    {
        ClientSideEncryption engine;
        makeReady(engine, _user);
        const QString publicKey = writeFileIn(_dir.path(), QStringLiteral("public.pem"),
            QSslCertificate(_user.certificatePem).publicKey().toPem());
        // No digest is named here, unlike in paddingOptions, so openssl uses SHA-1. The key is the
        // right one, which leaves the digest as the sole reason for the refusal.
        const OpensslRun sha1 = openssl({QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"),
                                            QStringLiteral("-inkey"), publicKey, QStringLiteral("-pkeyopt"),
                                            QStringLiteral("rsa_padding_mode:oaep")},
            "secret");
        QCOMPARE(sha1.exitCode, 0);
        // Set up after makeReady, so that a signal sent while the engine was being prepared isn't
        // counted.
        QSignalSpy tokenReset(&engine, &ClientSideEncryption::initializationFinished);
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING,
            engine, sha1.output.toBase64()));
        QVERIFY(log.contains(QStringLiteral("Could not decrypt the data.")));
        QVERIFY(log.contains(QStringLiteral("decrypt failed")));
        // A padding mismatch is an ordinary failure: trying again can't help, and the engine must
        // not start over as it would for a token that was reset.
        QVERIFY(!log.contains(QStringLiteral("retry decryption after error")));
        QCOMPARE(tokenReset.count(), 0);
    }

    void testRefusedCiphertexts_data()
    {
        // The ciphertexts are made with the second user's engine, which can go away at the end of
        // this function because the rows keep copies of the bytes.
        QTest::addColumn<QByteArray>("ciphertext");
        ClientSideEncryption otherEngine;
        makeReady(otherEngine, _other);
        const auto forOther = EncryptionHelper::encryptStringAsymmetric(otherEngine.getCertificateInformation(),
            RSA_PKCS1_OAEP_PADDING, otherEngine, "secret");
        QVERIFY(forOther);
        QByteArray tampered = QByteArray::fromBase64(*forOther);
        // Flips the lowest bit of one byte inside the 256, leaving the length as it was.
        tampered[100] = char(tampered[100] ^ 1);
        QTest::newRow("made for another key pair") << *forOther;
        QTest::newRow("one bit changed") << tampered.toBase64();
        // Valid base64 that decodes to the 5 bytes "short", far less than the 256 an RSA block
        // needs.
        QTest::newRow("too short") << QByteArray("c2hvcnQ=");
        QTest::newRow("empty") << QByteArray();
    }

    void testRefusedCiphertexts()
    {
        QFETCH(QByteArray, ciphertext);
        ClientSideEncryption engine;
        makeReady(engine, _user);
        QSignalSpy tokenReset(&engine, &ClientSideEncryption::initializationFinished);
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING,
            engine, ciphertext));
        QVERIFY(!log.contains(QStringLiteral("retry decryption after error")));
        QCOMPARE(tokenReset.count(), 0);
    }

    void testEngineNotInitialized()
    {
        ClientSideEncryption engine;
        // The certificate alone doesn't make the engine initialized; makeReady is left out on
        // purpose to get this half-prepared state.
        engine.setEncryptionCertificate(softwareCertificate(_user));
        QVERIFY(!engine.isInitialized());
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(engine.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING,
            engine, "secret"));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(engine.getCertificateInformation(), RSA_PKCS1_OAEP_PADDING,
            engine, "c2VjcmV0"));
        // One message from the encryption and one from the decryption. Together with the absent
        // "Public key is null", this shows that both calls stop at the engine check before looking
        // at keys.
        QCOMPARE(log.formatted().filter(QStringLiteral("end-to-end encryption is disabled")).size(), 2);
        QVERIFY(!log.contains(QStringLiteral("Public key is null")));
    }

    // The engine is ready here, so the refusals come from the CertificateInformation that is
    // passed in and not from the engine check.
    void testMissingKeys()
    {
        ClientSideEncryption engine;
        makeReady(engine, _user);
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(CertificateInformation(), RSA_PKCS1_OAEP_PADDING, engine,
            "secret"));
        QVERIFY(log.contains(QStringLiteral("Public key is null. Could not encrypt.")));
        QVERIFY(log.contains(QStringLiteral("encrypt failed")));

        // Has a certificate but no private key, which is enough to encrypt but not to decrypt.
        const CertificateInformation withoutKey(CertificateInformation::SoftwareQuillmereCertificate, {},
            QSslCertificate(_user.certificatePem));
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(withoutKey, RSA_PKCS1_OAEP_PADDING, engine, "c2VjcmV0"));
        QVERIFY(log.contains(QStringLiteral("invalid private key handle")));
    }

    void testTokenResetIsRecognised_data()
    {
        QTest::addColumn<QByteArray>("errorText");
        QTest::addColumn<bool>("reset");
        // In the rows that count as a reset, the phrase stands between colons, as a field of an
        // OpenSSL error line. The fourth row has the same words as the first but no colons and
        // must not match.
        QTest::newRow("device removed") << QByteArray("error:41000032:PKCS#11 module::Device removed:") << true;
        QTest::newRow("session handle") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object handle") << QByteArray("x:Object handle invalid:y") << true;
        QTest::newRow("without the colons") << QByteArray("Device removed") << false;
        QTest::newRow("other error") << QByteArray("error:02000079:rsa routines::oaep decoding error:") << false;
    }

    void testTokenResetIsRecognised()
    {
        QFETCH(QByteArray, errorText);
        QFETCH(bool, reset);
        // The check is static and looks at the text alone, so no engine or token is needed.
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText), reset);
    }
};

QTEST_GUILESS_MAIN(TestAsymmetricEncryption)
#include "tst_asymmetricencryption.moc"
