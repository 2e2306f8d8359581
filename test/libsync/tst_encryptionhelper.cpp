// AES-GCM of strings, buffers, files and gzip streams, random values and private-key wrapping.

#include "encryptionhelper.h"

#include "failingrandom.h"
#include "logcapture.h"
#include "testfiles.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

const QByteArray key16 = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv16 = hex("101112131415161718191a1b1c1d1e1f");

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 251) & 0xff);
    return data;
}

// C ‖ T of plain under key16 and iv16.
QByteArray sealed(const QByteArray &plain)
{
    QByteArray output;
    QByteArray tag;
    return EncryptionHelper::dataEncryption(key16, iv16, plain, output, tag) ? output : QByteArray();
}

QByteArray flipped(QByteArray data, qsizetype position)
{
    data[position] = char(data[position] ^ 0x01);
    return data;
}

// The three cases without additional data of McGrew and Viega, "The Galois/Counter Mode of Operation".
void addGcmVectors()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("tag");
    QTest::newRow("case 1: empty") << hex("00000000000000000000000000000000") << hex("000000000000000000000000")
                                   << QByteArray() << QByteArray() << hex("58e2fccefa7e3061367f1d57a4e7455a");
    QTest::newRow("case 2: one block") << hex("00000000000000000000000000000000") << hex("000000000000000000000000")
                                       << hex("00000000000000000000000000000000")
                                       << hex("0388dace60b6a392f328c2b971b2fe78")
                                       << hex("ab6e47d42cec13bdf53a67b21257bddf");
    QTest::newRow("case 3: four blocks")
        << hex("feffe9928665731c6d6a8f9467308308") << hex("cafebabefacedbaddecaf888")
        << hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
        << hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
               "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985")
        << hex("4d5c2af327cd64a62cf35abd2ba6fab4");
}


// Made with another AES-GCM implementation: key16, iv16, plaintext {"filename":"report.pdf"}.
const QByteArray knownEnvelope = "oOe92xzlXOS0dYX2+3xm4byTavMOQZ6BzcWy4RkEKolFdVY6Gn7sDNc++c8peMGJVKJY8A=="
                                 "|EBESExQVFhcYGRobHB0eHw==";

// Made with another AES-GCM implementation: key bytes 0..31, IV bytes 0x40..0x4b, salt bytes 0x80..0xa7.
const QByteArray wrappingKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray knownPrivateKey = "-----BEGIN PRIVATE KEY-----\nnot a real key\n-----END PRIVATE KEY-----\n";
const QByteArray knownBlob = "ruqeV2pvtkCfkXN8zw1RCiytPgvmY11lPgI6o8BA3a/UW8PYndTqIkW3SQfYRZW2kibdVlL1tDzCc+Rwa7kYtLZG4O9N"
                             "mGn5BJc5x8A9qQ8dSASRZzkk+zuFFXRPilGv/G1/ee9TOSWxmRoB|QEFCQ0RFRkdISUpL"
                             "|gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmpw==";

} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // Strings

    void testStringRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("{\"key\":\"value\"}");
        QTest::newRow("binary") << pattern(777);
        QTest::newRow("large") << pattern(300000);
    }

    void testStringRoundTrip()
    {
        QFETCH(QByteArray, data);
        const QByteArray envelope = EncryptionHelper::encryptStringSymmetric(key16, data);
        const QList<QByteArray> fields = envelope.split('|');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(QByteArray::fromBase64(fields.at(0)).size(), data.toBase64().size() + 16);
        QCOMPARE(QByteArray::fromBase64(fields.at(1)).size(), 16);
        if (data.isEmpty())
            QCOMPARE(envelope.size(), 24 + 1 + 24);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, envelope), data);
    }

    void testStringFreshIvEachTime()
    {
        const QByteArray first = EncryptionHelper::encryptStringSymmetric(key16, "same");
        const QByteArray second = EncryptionHelper::encryptStringSymmetric(key16, "same");
        QVERIFY(first != second);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, first), QByteArray("same"));
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, second), QByteArray("same"));
    }

    void testStringEnvelopeForms_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::newRow("current separator") << knownEnvelope;
        QTest::newRow("older separator") << QByteArray(knownEnvelope).replace("|", "fA==");
        QTest::newRow("extra fields ignored") << knownEnvelope + "|ZXh0cmE=|more";
    }

    void testStringEnvelopeForms()
    {
        QFETCH(QByteArray, envelope);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, envelope), QByteArray("{\"filename\":\"report.pdf\"}"));
    }

    void testStringRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("logged");
        const QByteArray body = knownEnvelope.split('|').at(0);
        const QByteArray blob = QByteArray::fromBase64(body);
        const QByteArray iv = "|" + knownEnvelope.split('|').at(1);
        QTest::newRow("ciphertext bit") << key16 << flipped(blob, 3).toBase64() + iv << "Tag did not match!";
        QTest::newRow("tag bit") << key16 << flipped(blob, blob.size() - 1).toBase64() + iv << "Tag did not match!";
        QTest::newRow("other iv") << key16 << body + "|" + flipped(iv16, 0).toBase64() << "Tag did not match!";
        QTest::newRow("other key") << flipped(key16, 0) << knownEnvelope << "Tag did not match!";
        QTest::newRow("short key") << key16.left(15) << knownEnvelope << "Error initialising key and iv";
        QTest::newRow("shorter than a tag") << key16 << blob.left(15).toBase64() + iv << "Tag did not match!";
        QTest::newRow("one field") << key16 << body << "Not enough parts found";
        QTest::newRow("empty iv") << key16 << body + "|" << "Error setting IV size";
    }

    void testStringRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, envelope);
        QFETCH(QString, logged);
        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key, envelope), QByteArray());
        QVERIFY2(log.contains(logged), qPrintable(log.formatted().join(QLatin1Char('\n'))));
    }

    void testLongerKeyUsesItsFirstSixteenBytes()
    {
        const QByteArray envelope = EncryptionHelper::encryptStringSymmetric(key16 + "extra", "payload");
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, envelope), QByteArray("payload"));
        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(EncryptionHelper::encryptStringSymmetric(key16.left(15), "payload"), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Error initialising key and iv")));
    }

    // Buffers

    void testDataKnownAnswer_data() { addGcmVectors(); }

    void testDataKnownAnswer()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        QFETCH(QByteArray, tag);
        QByteArray output;
        QByteArray returnedTag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, output, returnedTag));
        QCOMPARE(output.toHex(), QByteArray(cipher + tag).toHex());
        QCOMPARE(returnedTag.toHex(), tag.toHex());

        QByteArray decrypted = "stale";
        QVERIFY(EncryptionHelper::dataDecryption(key, iv, cipher + tag, decrypted));
        QCOMPARE(decrypted, plain);
    }

    void testDataRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {0, 1, 1024, 2500, 65536, 65536 * 3 + 7})
            QTest::addRow("%d bytes", size) << size;
    }

    void testDataRoundTrip()
    {
        QFETCH(int, size);
        const QByteArray plain = pattern(size);
        QByteArray output = "stale content that must go";
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, plain, output, tag));
        QCOMPARE(output.size(), size + 16);
        QCOMPARE(output.right(16), tag);
        QByteArray decrypted;
        QVERIFY(EncryptionHelper::dataDecryption(key16, iv16, output, decrypted));
        QCOMPARE(decrypted, plain);
    }

    void testDataRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("input");
        const QByteArray input = sealed(pattern(5000));
        QTest::newRow("first byte") << key16 << flipped(input, 0);
        QTest::newRow("last data byte") << key16 << flipped(input, input.size() - 17);
        QTest::newRow("tag byte") << key16 << flipped(input, input.size() - 1);
        QTest::newRow("cut short") << key16 << input.chopped(1);
        QTest::newRow("shorter than a tag") << key16 << input.right(15);
        QTest::newRow("other key") << flipped(key16, 15) << input;
        QTest::newRow("short key") << key16.left(8) << input;
    }

    void testDataRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, input);
        QByteArray output;
        QVERIFY(!EncryptionHelper::dataDecryption(key, iv16, input, output));
        QVERIFY2(output.isEmpty(), "no unauthenticated plaintext is handed out");
    }

    // Files

    void testFileRoundTrip_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {0, 2500, 300001})
            QTest::addRow("%d bytes", size) << size;
    }

    void testFileRoundTrip()
    {
        QFETCH(int, size);
        const QByteArray plain = pattern(size);
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("plain")), plain));
        // Existing longer outputs are truncated.
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("sealed")), pattern(size + 1000)));
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("opened")), pattern(size + 1000)));

        QFile input(path(QStringLiteral("plain")));
        QFile sealed(path(QStringLiteral("sealed")));
        QByteArray tag;
        QVERIFY(EncryptionHelper::fileEncryption(key16, iv16, &input, &sealed, tag));
        QVERIFY(!input.isOpen() && !sealed.isOpen());
        const QByteArray sealedBytes = TestFiles::readFile(path(QStringLiteral("sealed")));
        QCOMPARE(sealedBytes.size(), size + 16);
        QCOMPARE(sealedBytes.right(16), tag);
        QByteArray fromBuffer;
        QByteArray bufferTag;
        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, plain, fromBuffer, bufferTag));
        QCOMPARE(sealedBytes, fromBuffer);

        QFile opened(path(QStringLiteral("opened")));
        QVERIFY(EncryptionHelper::fileDecryption(key16, iv16, &sealed, &opened));
        QCOMPARE(TestFiles::readFile(path(QStringLiteral("opened"))), plain);
    }

    void testFileDecryptionRefusedLeavesNoPlaintext_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("input");
        const QByteArray input = sealed(pattern(200000));
        QTest::newRow("data byte") << key16 << flipped(input, 100000);
        QTest::newRow("tag byte") << key16 << flipped(input, input.size() - 16);
        QTest::newRow("shorter than a tag") << key16 << input.right(10);
        QTest::newRow("other key") << flipped(key16, 1) << input;
    }

    void testFileDecryptionRefusedLeavesNoPlaintext()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, input);
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("tampered")), input));
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("target")), "an older file in the way"));
        QFile in(path(QStringLiteral("tampered")));
        QFile out(path(QStringLiteral("target")));
        QVERIFY(!EncryptionHelper::fileDecryption(key, iv16, &in, &out));
        QVERIFY(!out.isOpen());
        QVERIFY2(!QFile::exists(path(QStringLiteral("target"))), "the partly written plaintext is removed");
        in.close();
    }

    void testFileOpenFailures()
    {
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("source")), "data"));
        QFile missing(path(QStringLiteral("does-not-exist")));
        QFile output(path(QStringLiteral("out")));
        QByteArray tag;
        QVERIFY(!EncryptionHelper::fileEncryption(key16, iv16, &missing, &output, tag));
        QVERIFY(!EncryptionHelper::fileDecryption(key16, iv16, &missing, &output));

        QFile source(path(QStringLiteral("source")));
        QFile folder(_dir.path());
        QVERIFY(!EncryptionHelper::fileEncryption(key16, iv16, &source, &folder, tag));
        source.close();
        QVERIFY(!EncryptionHelper::fileDecryption(key16, iv16, &source, &folder));
        QVERIFY(tag.isEmpty());
    }

    void testShortWritesFail_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one piece") << 100;
        QTest::newRow("many pieces") << 3 * 1024 * 1024 + 5;
    }

    void testShortWritesFail()
    {
        QFETCH(int, size);
        QVERIFY(TestFiles::writeFile(path(QStringLiteral("source")), pattern(size)));
        QFile source(path(QStringLiteral("source")));
        QFile full(QStringLiteral("/dev/full"));
        QByteArray tag;
        LogCapture log({}, LogCapture::allDebugRules());
        QVERIFY(!EncryptionHelper::fileEncryption(key16, iv16, &source, &full, tag));
        QVERIFY(log.contains(QStringLiteral("Could not write data")));
        QVERIFY(tag.isEmpty());
    }

    // gzip

    void testGzipRoundTrip()
    {
        const QByteArray plain = QByteArray("{\"metadata\":{\"version\":\"2.0\"}}").repeated(200);
        QByteArray tag;
        const QByteArray sealed = EncryptionHelper::gzipThenEncryptData(key16, plain, iv16, tag);
        QVERIFY(!sealed.isEmpty());
        QCOMPARE(sealed.right(16), tag);
        QByteArray stream;
        QVERIFY(EncryptionHelper::dataDecryption(key16, iv16, sealed, stream));
        QCOMPARE(stream.size(), sealed.size() - 16);
        QVERIFY(stream.startsWith("\x1f\x8b"));
        QVERIFY(stream.size() < plain.size() / 10);
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key16, sealed, iv16), plain);

        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key16, flipped(sealed, 20), iv16), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Could not decrypt")));
    }

    void testAnyValidGzipStreamIsRead()
    {
        // Two members written by gzip(1) at its strongest level.
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-9"), QStringLiteral("-c")});
        QVERIFY(gzip.waitForStarted());
        gzip.write("first member\n");
        gzip.closeWriteChannel();
        QVERIFY(gzip.waitForFinished());
        const QByteArray member = gzip.readAllStandardOutput();
        QVERIFY(member.startsWith("\x1f\x8b"));

        QByteArray sealed;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, member + member, sealed, tag));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key16, sealed, iv16), QByteArray("first member\nfirst member\n"));

        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, member.chopped(4), sealed, tag));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key16, sealed, iv16), QByteArray());
        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, "not gzip at all", sealed, tag));
        QCOMPARE(EncryptionHelper::decryptThenUnGzipData(key16, sealed, iv16), QByteArray());
    }

    // Random values

    void testRandom()
    {
        QCOMPARE(EncryptionHelper::generateRandom(0), QByteArray());
        QCOMPARE(EncryptionHelper::generateRandom(40).size(), 40);
        QVERIFY(EncryptionHelper::generateRandom(16) != EncryptionHelper::generateRandom(16));

        const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
        const QByteArray name = EncryptionHelper::generateRandomFilename();
        QVERIFY2(uuidV4.match(QString::fromLatin1(name)).hasMatch(), name.constData());
        QVERIFY(name != EncryptionHelper::generateRandomFilename());
    }

    void testRandomFailureNeverFallsBack()
    {
        LogCapture log({}, LogCapture::allDebugRules());
        FailingRandom failing;
        QCOMPARE(EncryptionHelper::generateRandom(16), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Random byte generation failed!")));
        QCOMPARE(EncryptionHelper::generateRandomFilename(), QByteArray());
        QCOMPARE(EncryptionHelper::encryptStringSymmetric(key16, "secret"), QByteArray());
        QCOMPARE(EncryptionHelper::encryptPrivateKey(wrappingKey, knownPrivateKey, "salt"), QByteArray());
    }

    // Private-key wrapping

    void testKeyDerivations_data()
    {
        // As `openssl kdf -keylen 32 -kdfopt digest:D -kdfopt pass:password -kdfopt salt:salt -kdfopt iter:N PBKDF2` gives.
        QTest::addColumn<int>("derivation");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("SHA-256, 600000") << 0 << hex("669cfe52482116fda1aa2cbe409b2f56c8e4563752b7a28f6eaab614ee005178");
        QTest::newRow("SHA-1, 600000") << 1 << hex("ee0e018419d083d129c2a3a1e43f27a90b0996a3a13cb3b47514cdf8f6565c86");
        QTest::newRow("SHA-1, 1024") << 2 << hex("f9d39c571d66a03c2a71a81535b0c2d0396b500aa76790b856487e79d7da18f0");
    }

    void testKeyDerivations()
    {
        QFETCH(int, derivation);
        QFETCH(QByteArray, expected);
        using Derive = QByteArray (*)(const QString &, const QByteArray &);
        const Derive derive[] = {EncryptionHelper::generatePassword, EncryptionHelper::deprecatedSha1GeneratePassword,
            EncryptionHelper::deprecatedGeneratePassword};
        QCOMPARE(derive[derivation](QStringLiteral("password"), "salt").toHex(), expected.toHex());
    }

    void testWrapRoundTrip()
    {
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key = EncryptionHelper::deprecatedGeneratePassword(QStringLiteral("abandonability"), salt);
        const QByteArray blob = EncryptionHelper::encryptPrivateKey(key, knownPrivateKey, salt);
        QCOMPARE(blob.count('|'), 2);
        QCOMPARE(QByteArray::fromBase64(blob.split('|').at(1)).size(), 12);
        QCOMPARE(EncryptionHelper::extractPrivateKeySalt(blob), salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, blob), knownPrivateKey);

        const QByteArray again = EncryptionHelper::encryptPrivateKey(key, knownPrivateKey, salt);
        QVERIFY(again != blob);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, again), knownPrivateKey);
    }

    void testWrappedBlobForms_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<bool>("hasSalt");
        QTest::newRow("current separator") << knownBlob << true;
        QTest::newRow("older separator") << QByteArray(knownBlob).replace("|", "fA==") << true;
        QTest::newRow("two fields") << knownBlob.left(knownBlob.lastIndexOf('|')) << false;
    }

    void testWrappedBlobForms()
    {
        QFETCH(QByteArray, blob);
        QFETCH(bool, hasSalt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(wrappingKey, blob), knownPrivateKey);
        LogCapture log({}, LogCapture::allDebugRules());
        const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(blob);
        QCOMPARE(salt, hasSalt ? hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7")
                               : QByteArray());
        QCOMPARE(log.contains(QStringLiteral("Not enough parts found")), !hasSalt);
    }

    void testWrappedBlobRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("blob");
        const QList<QByteArray> fields = knownBlob.split('|');
        const QByteArray sealed = QByteArray::fromBase64(fields.at(0));
        const QByteArray rest = "|" + fields.at(1) + "|" + fields.at(2);
        QTest::newRow("ciphertext bit") << wrappingKey << flipped(sealed, 0).toBase64() + rest;
        QTest::newRow("tag bit") << wrappingKey << flipped(sealed, sealed.size() - 2).toBase64() + rest;
        QTest::newRow("iv bit") << wrappingKey
                                << fields.at(0) + "|" + flipped(QByteArray::fromBase64(fields.at(1)), 0).toBase64();
        QTest::newRow("other key") << flipped(wrappingKey, 31) << knownBlob;
        QTest::newRow("short key") << wrappingKey.left(31) << knownBlob;
        QTest::newRow("one field") << wrappingKey << fields.at(0);
    }

    void testWrappedBlobRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, blob);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, blob), QByteArray());
    }

    void testWrapRefusesShortKeyAndUsesFirst32Bytes()
    {
        QCOMPARE(EncryptionHelper::encryptPrivateKey(wrappingKey.left(31), knownPrivateKey, "salt"), QByteArray());
        const QByteArray blob = EncryptionHelper::encryptPrivateKey(wrappingKey + "tail", knownPrivateKey, "salt");
        QCOMPARE(EncryptionHelper::decryptPrivateKey(wrappingKey, blob), knownPrivateKey);
    }

    // The key set-up tries the current derivation first, then the two older ones; each key opens only its own blobs.
    void testDerivationFallbackOrder_data()
    {
        QTest::addColumn<int>("writer");
        QTest::newRow("current") << 0;
        QTest::newRow("SHA-1, 600000") << 1;
        QTest::newRow("SHA-1, 1024") << 2;
    }

    void testDerivationFallbackOrder()
    {
        QFETCH(int, writer);
        const QString passphrase = QStringLiteral("abandonabilityableaboutaboveabsent");
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray keys[] = {EncryptionHelper::generatePassword(passphrase, salt),
            EncryptionHelper::deprecatedSha1GeneratePassword(passphrase, salt),
            EncryptionHelper::deprecatedGeneratePassword(passphrase, salt)};
        QVERIFY(keys[0] != keys[1] && keys[1] != keys[2] && keys[0] != keys[2]);
        const QByteArray blob = EncryptionHelper::encryptPrivateKey(keys[writer], knownPrivateKey, salt);

        int opened = -1;
        for (int attempt = 0; attempt < 3 && opened < 0; ++attempt) {
            if (!EncryptionHelper::decryptPrivateKey(keys[attempt], blob).isEmpty())
                opened = attempt;
        }
        QCOMPARE(opened, writer);

        const QByteArray wrongSalt = EncryptionHelper::extractPrivateKeySalt(blob);
        const QString wrong = QStringLiteral("abandonabilityableaboutaboveabsenx");
        QCOMPARE(EncryptionHelper::decryptPrivateKey(EncryptionHelper::generatePassword(wrong, wrongSalt), blob), QByteArray());
        QCOMPARE(EncryptionHelper::decryptPrivateKey(EncryptionHelper::deprecatedSha1GeneratePassword(wrong, wrongSalt), blob),
            QByteArray());
        QCOMPARE(EncryptionHelper::decryptPrivateKey(EncryptionHelper::deprecatedGeneratePassword(wrong, wrongSalt), blob),
            QByteArray());
    }

    void testNoSecretInTheLog()
    {
        LogCapture log({}, LogCapture::allDebugRules());
        const QString passphrase = QStringLiteral("abandonabilityableaboutaboveabsent");
        const QByteArray salt = EncryptionHelper::generateRandom(40);
        const QByteArray key = EncryptionHelper::deprecatedGeneratePassword(passphrase, salt);
        const QByteArray blob = EncryptionHelper::encryptPrivateKey(key, knownPrivateKey, salt);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, blob), knownPrivateKey);
        QCOMPARE(EncryptionHelper::decryptPrivateKey(flipped(key, 0), blob), QByteArray());

        const QByteArray plain = "the plaintext of a file";
        const QByteArray envelope = EncryptionHelper::encryptStringSymmetric(key16, plain);
        QCOMPARE(EncryptionHelper::decryptStringSymmetric(key16, envelope), plain);
        QByteArray sealed;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key16, iv16, plain, sealed, tag));
        QVERIFY(!EncryptionHelper::dataDecryption(key16, iv16, flipped(sealed, 0), sealed));

        QVERIFY(!log.lines().isEmpty());
        const QStringList secrets = {passphrase, QString::fromLatin1(knownPrivateKey.left(27)),
            QString::fromLatin1(knownPrivateKey.toBase64().left(20)), QString::fromLatin1(key.toHex()),
            QString::fromLatin1(key.toBase64()), QString::fromLatin1(plain), QString::fromLatin1(plain.toBase64()),
            QString::fromLatin1(key16.toHex()), QString::fromLatin1(key16.toBase64())};
        for (const QString &secret : secrets)
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "tst_encryptionhelper.moc"
