// Certificates of end-to-end encryption: their checks and the engine's certificate operations.

#include "certificateinformation.h"
#include "clientsideencryption.h"
#include "quillmeresslcertificate.h"

#include "e2etesthelpers.h"
#include "logcapture.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

#include <openssl/evp.h>

using namespace TWC;
using namespace TWC::E2eTest;

// The tests share one certificate authority and one valid key pair, both made in initTestCase,
// where the authority also joins the process-wide default SSL configuration. Certificates signed
// by it therefore pass the issuer check, and cleanupTestCase puts the old configuration back. The
// first tests look at CertificateInformation on its own, the later ones mainly go through a
// ClientSideEncryption engine made afresh in each.
class TestCertificateInformation : public QObject
{
    Q_OBJECT

    KeyAndCertificate _ca;
    KeyAndCertificate _valid;
    QSslConfiguration _originalConfiguration;

    // Both times are seconds relative to now, so -3600 and 86400 give a certificate that began an
    // hour ago and lasts another day. With signedByCa false an empty pair takes the place of the
    // issuer, which yields a certificate the configured authorities do not vouch for.
    KeyAndCertificate make(long notBefore, long notAfter, const QByteArray &extendedKeyUsage = "emailProtection",
        bool signedByCa = true) const
    {
        UserCertificateOptions options;
        options.notBeforeSeconds = notBefore;
        options.notAfterSeconds = notAfter;
        options.extendedKeyUsage = extendedKeyUsage;
        return Certificates::makeUserCertificate(signedByCa ? _ca : KeyAndCertificate(), QStringLiteral("alice"), options);
    }

    static bool hasError(const QList<QSslError> &errors, QSslError::SslError error)
    {
        for (const auto &e : errors) {
            if (e.error() == error)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        _ca = Certificates::makeCa(QStringLiteral("Veldora test CA"));
        // Has to follow makeCa, since make() signs with _ca.
        _valid = make(-3600, 86400);
        QVERIFY(_ca.isValid() && _valid.isValid());
        // The test authority is trusted like a server's would be.
        _originalConfiguration = QSslConfiguration::defaultConfiguration();
        QSslConfiguration configuration = _originalConfiguration;
        configuration.addCaCertificate(QSslCertificate(_ca.certificatePem));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(_originalConfiguration); }

    // Each row raises at most one flag. The window from -7200 to -3600 closed an hour ago and
    // counts as expired but not as invalid; "invalid" is left to the certificate with the unknown
    // issuer, whose dates are fine.
    void testFlags_data()
    {
        QTest::addColumn<long>("notBefore");
        QTest::addColumn<long>("notAfter");
        QTest::addColumn<bool>("signedByCa");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("valid") << -3600L << 86400L << true << false << false << false;
        QTest::newRow("expired") << -7200L << -3600L << true << true << false << false;
        QTest::newRow("not yet valid") << 3600L << 7200L << true << false << true << false;
        QTest::newRow("unknown issuer") << -3600L << 86400L << false << false << false << true;
    }

    void testFlags()
    {
        QFETCH(long, notBefore);
        QFETCH(long, notAfter);
        QFETCH(bool, signedByCa);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        QFETCH(bool, invalid);
        const KeyAndCertificate pair = make(notBefore, notAfter, "emailProtection", signedByCa);

        // The same pair wrapped as a software certificate reports no problem in any row, even when
        // expired, and can still encrypt. Only the hardware variant below is held to the dates and
        // the issuer.
        const CertificateInformation software = softwareCertificate(pair);
        QVERIFY(!software.hasProblem());
        QVERIFY(software.canEncrypt());

        const CertificateInformation hardware = hardwareCertificate(pair);
        QCOMPARE(hardware.isExpired(), expired);
        QCOMPARE(hardware.isNotYetValid(), notYetValid);
        QCOMPARE(hardware.isInvalid(), invalid);
        QVERIFY(!hardware.isRevoked());
        QCOMPARE(hardware.canEncrypt(), !expired && !notYetValid && !invalid);
    }

    void testValidationErrorsWantEmailProtection_data()
    {
        QTest::addColumn<QByteArray>("extendedKeyUsage");
        QTest::addColumn<bool>("invalidPurpose");
        QTest::newRow("e-mail protection") << QByteArray("emailProtection") << false;
        QTest::newRow("among others") << QByteArray("clientAuth,emailProtection") << false;
        QTest::newRow("client authentication only") << QByteArray("clientAuth") << true;
        // A certificate that states no purpose at all is refused just like one meant for something
        // else.
        QTest::newRow("no extension") << QByteArray() << true;
    }

    void testValidationErrorsWantEmailProtection()
    {
        QFETCH(QByteArray, extendedKeyUsage);
        QFETCH(bool, invalidPurpose);
        const QList<QSslError> errors = softwareCertificate(make(-3600, 86400, extendedKeyUsage)).validationErrors();
        QCOMPARE(hasError(errors, QSslError::InvalidPurpose), invalidPurpose);
        // The count also shows that nothing else is wrong: the issuer is trusted and the dates are
        // good, so a wrong purpose is the single error.
        QCOMPARE(errors.size(), invalidPurpose ? 1 : 0);
    }

    void testDefaultAndCleared()
    {
        const CertificateInformation none;
        QVERIFY(none.getCertificate().isNull());
        QVERIFY(!none.canEncrypt());
        QVERIFY(!none.getEvpPrivateKey());

        CertificateInformation hardware = hardwareCertificate(_valid);
        QVERIFY(hardware.canEncrypt());
        hardware.clear();
        QVERIFY(hardware.getCertificate().isNull());
        // Clearing sets all four problem flags instead of resetting them, so an emptied object
        // cannot pass for a usable certificate. The type survives.
        QVERIFY(hardware.isExpired() && hardware.isNotYetValid() && hardware.isRevoked() && hardware.isInvalid());
        QCOMPARE(hardware.getCertificateType(), CertificateInformation::HardwareCertificate);
        QVERIFY(!hardware.canEncrypt());
    }

    void testOpenSslKeys()
    {
        const CertificateInformation information = softwareCertificate(_valid);
        QVERIFY(information.getEvpPrivateKey());
        QVERIFY(information.getEvpPublicKey());
        // EVP_PKEY_eq returns 1 for equal keys, 0 for different ones and a negative value when it
        // cannot compare them, so the result is checked against 1 and not just for being non-zero.
        QCOMPARE(EVP_PKEY_eq(information.getEvpPrivateKey(), information.getEvpPublicKey()), 1);

        // The capture has to exist before the getters run, because they report a missing key
        // through both a null pointer and a log line. A hardware certificate has no private key to
        // hand out this way.
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!CertificateInformation().getEvpPublicKey());
        QVERIFY(log.contains(QStringLiteral("Public key is null. Could not encrypt.")));
        QVERIFY(!hardwareCertificate(_valid).getEvpPrivateKey());
        QVERIFY(log.contains(QStringLiteral("Private key is empty. Could not encrypt.")));
    }

    void testSetEncryptionCertificate()
    {
        ClientSideEncryption engine;
        QSignalSpy canEncrypt(&engine, &ClientSideEncryption::canEncryptChanged);
        QSignalSpy canDecrypt(&engine, &ClientSideEncryption::canDecryptChanged);
        engine.setEncryptionCertificate(softwareCertificate(_valid));
        QCOMPARE(canEncrypt.count(), 1);
        QCOMPARE(canDecrypt.count(), 1);
        // Setting an equal certificate again emits nothing, so the counter stays at 1 although the
        // argument is a newly built object.
        engine.setEncryptionCertificate(softwareCertificate(_valid));
        QCOMPARE(canEncrypt.count(), 1);
        QCOMPARE(engine.getCertificateInformation().getCertificate(), QSslCertificate(_valid.certificatePem));

        // A new certificate keeps the private key.
        const KeyAndCertificate renewed = make(-60, 86400 * 2);
        // Swaps only the certificate inside the stored information, whereas
        // setEncryptionCertificate() takes a whole new one. canEncryptChanged does not fire a
        // second time.
        engine.setCertificate(QSslCertificate(renewed.certificatePem));
        QCOMPARE(engine.getCertificateInformation().getCertificate(), QSslCertificate(renewed.certificatePem));
        QCOMPARE(engine.getCertificateInformation().getPrivateKeyData(), _valid.privateKeyPem);
        QCOMPARE(canEncrypt.count(), 1);
    }

    void testPredicates()
    {
        ClientSideEncryption engine;
        QVERIFY(!engine.isInitialized() && !engine.canEncrypt() && !engine.useTokenBasedEncryption());
        QCOMPARE(engine.paddingMode(), 4);
        makeReady(engine, _valid);
        QVERIFY(engine.isInitialized() && engine.canEncrypt() && !engine.userCertificateNeedsMigration());
        QSignalSpy canEncrypt(&engine, &ClientSideEncryption::canEncryptChanged);
        // Called by name through the meta-object system; engine and caller share a thread, so the
        // call has finished before the count is read. The mnemonic is the one already set, so no
        // change may be announced.
        QMetaObject::invokeMethod(&engine, "setMnemonic", Q_ARG(QString, engine.getMnemonic()));
        QCOMPARE(canEncrypt.count(), 0);
    }

    void testCertificateByFingerprint()
    {
        ClientSideEncryption engine;
        engine.setEncryptionCertificate(softwareCertificate(_valid));
        // The fingerprint is the base64 text of the SHA-256 digest over the certificate. The same
        // digest in hex finds nothing, and a miss comes back as information with a null
        // certificate rather than as an error.
        const QByteArray digest = QSslCertificate(_valid.certificatePem).digest(QCryptographicHash::Sha256);
        QCOMPARE(engine.getCertificateInformationByFingerprint(digest.toBase64()).getPrivateKeyData(), _valid.privateKeyPem);
        QVERIFY(engine.getCertificateInformationByFingerprint(digest.toHex()).getCertificate().isNull());
        QVERIFY(engine.getCertificateInformationByFingerprint("AAAA").getCertificate().isNull());
        // An engine without a certificate matches nothing, not even the digest of no bytes.
        ClientSideEncryption empty;
        const QByteArray ofNothing = QCryptographicHash::hash({}, QCryptographicHash::Sha256).toBase64();
        QVERIFY(empty.getCertificateInformationByFingerprint(ofNothing).getCertificate().isNull());
    }

    void testExtraRootCertificatesAddNothing()
    {
        const auto before = QSslConfiguration::defaultConfiguration().caCertificates();
        ClientSideEncryption().addExtraRootCertificates();
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    }

    void testQuillmereSslCertificate()
    {
        QVERIFY(QSslCertificate(QuillmereSslCertificate()).isNull());
        const QSslCertificate certificate(_valid.certificatePem);
        QHash<QString, QuillmereSslCertificate> table{{QStringLiteral("alice"), certificate}};
        const QVariant passed = QVariant::fromValue(table);
        // If the stored type did not match, value() would return an empty table, and the lookup
        // below would give a wrapper around a null certificate and fail the comparison.
        const auto received = passed.value<QHash<QString, QuillmereSslCertificate>>();
        QCOMPARE(received.value(QStringLiteral("alice")).get(), certificate);
    }
};

QTEST_GUILESS_MAIN(TestCertificateInformation)
#include "tst_certificateinformation.moc"
