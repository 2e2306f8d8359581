// Decryption of an encrypted download fed in pieces.

#include "encryptionhelper.h"
#include "streamingdecryptor.h"

#include "logcapture.h"

#include <QTest>

using namespace TWC;
using EncryptionHelper::StreamingDecryptor;

namespace {

// The key has 16 bytes and the iv 12. The known-answer stream below was made with exactly this
// pair, so changing either breaks that test.
const QByteArray key = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308");
const QByteArray iv = QByteArray::fromHex("cafebabefacedbaddecaf888");

// Gives 7, 20, 33 and so on, wrapping at 256: index 19 gives 254 and index 20 gives 11.
// Neighbouring bytes differ, so a lost, repeated or shifted byte shows up in a comparison. The
// sequence repeats every 256 bytes.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + 7) & 0xff);
    return data;
}

// Returns the encrypted data with its 16-byte tag at the end, so 1024 bytes become 1040. The
// separate tag output is not needed. A failure gives an empty array, which the callers' size or
// content checks then expose.
QByteArray seal(const QByteArray &plain)
{
    QByteArray sealed;
    QByteArray tag;
    if (!EncryptionHelper::dataEncryption(key, iv, plain, sealed, tag))
        return {};
    return sealed;
}

// Both lists get one entry per piece, so index i describes the state right after call i.
struct Fed
{
    QList<QByteArray> results;
    QList<bool> finished;
};

// The position moves on even when a call fails, as it would for a download that keeps arriving.
// Nothing checks the pieces against the stream, so their sum must stay within the buffer.
Fed feed(StreamingDecryptor &decryptor, const QByteArray &stream, const QList<int> &pieces)
{
    Fed fed;
    qsizetype at = 0;
    for (const int piece : pieces) {
        fed.results.append(decryptor.chunkDecryption(stream.constData() + at, quint64(piece)));
        fed.finished.append(decryptor.isFinished());
        at += piece;
    }
    return fed;
}

} // namespace

class TestStreamingDecryptor : public QObject
{
    Q_OBJECT

private slots:
    void testPieces_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("resultSizes");
        QTest::addColumn<QList<bool>>("finished");
        QTest::addColumn<QString>("logged");
        QTest::newRow("one call") << QList<int>{1040} << QList<int>{1024} << QList<bool>{true} << QString();
        // The second piece holds the last 24 data bytes and the 16 tag bytes, so 24 bytes come
        // out.
        QTest::newRow("1000 + 40") << QList<int>{1000, 40} << QList<int>{1000, 24} << QList<bool>{false, true}
                                   << QString();
        QTest::newRow("data, then the tag alone") << QList<int>{1024, 16} << QList<int>{1024, 0}
                                                  << QList<bool>{false, true} << QString();
        // The first piece reaches 6 bytes into the tag, and these are decrypted as if they were
        // data, giving 1030 bytes. The 10 bytes left are fewer than a tag, hence 10 - 16 = -6 in
        // the message.
        QTest::newRow("tag split") << QList<int>{1030, 10} << QList<int>{1030, 0} << QList<bool>{false, false}
                                   << QStringLiteral("Decryption failed. Invalid input size:  -6  !");
        // 1000 + 41 is one more than the announced 1040, so the second piece is refused as a
        // whole.
        QTest::newRow("past the end") << QList<int>{1000, 41} << QList<int>{1000, 0} << QList<bool>{false, false}
                                      << QStringLiteral("Decryption failed. Chunk is out of range!");
    }

    void testPieces()
    {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, resultSizes);
        QFETCH(QList<bool>, finished);
        QFETCH(QString, logged);
        const QByteArray plain = pattern(1024);
        // The 8 extra bytes keep the 41-byte piece inside the buffer. They are left out of the
        // size given to the decryptor, which still expects 1040.
        const QByteArray stream = seal(plain) + QByteArray(8, 'x');
        StreamingDecryptor decryptor(key, iv, quint64(stream.size() - 8));
        QVERIFY(decryptor.isInitialized());
        LogCapture log({}, LogCapture::allDebugRules());
        const Fed fed = feed(decryptor, stream, pieces);
        QList<int> sizes;
        for (const auto &result : fed.results)
            sizes.append(int(result.size()));
        QCOMPARE(sizes, resultSizes);
        QCOMPARE(fed.finished, finished);
        // Compares only the part both have. With a split tag the result is 1030 bytes long, so its
        // first 1024 are checked; with a first piece of 1000, the plain text is cut instead.
        QCOMPARE(fed.results.first().left(plain.size()), plain.left(fed.results.first().size()));
        if (finished.last())
            QCOMPARE(fed.results.join(), plain);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.formatted().join(QLatin1Char('\n'))));
    }

    void testOutOfRangeChangesNothing()
    {
        const QByteArray stream = seal(pattern(100));
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), quint64(stream.size() + 1)), QByteArray());
        // Succeeds only if the refused call before it moved neither the position nor the cipher
        // state.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), quint64(stream.size())), pattern(100));
        QVERIFY(decryptor.isFinished());
        // Nothing more belongs to the stream.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 1), QByteArray());
    }

    void testKnownAnswerInSmallPieces()
    {
        // McGrew and Viega, test case 3.
        const QByteArray stream = QByteArray::fromHex(
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
            "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
            "4d5c2af327cd64a62cf35abd2ba6fab4");
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        // Nine pieces of 7 make 63, and the last 17 bytes are one data byte plus the tag. Pieces
        // of 7 also cut across the 16-byte cipher blocks. Unlike the tests built on seal, this one
        // would notice a mistake that encryption and decryption share.
        const Fed fed = feed(decryptor, stream, {7, 7, 7, 7, 7, 7, 7, 7, 7, 17});
        QCOMPARE(fed.results.join().toHex(),
            QByteArray("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"));
        QVERIFY(decryptor.isFinished());
    }

    void testLargeStreamInUnevenPieces()
    {
        const QByteArray plain = pattern(1000003);
        const QByteArray stream = seal(plain);
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        QByteArray out;
        qsizetype at = 0;
        // The sizes grow as 1, 4, 13, 40 and so on. Twelve pieces cover 398574 of the 1000019
        // bytes, and the thirteenth is cut to the 601445 that remain.
        for (int piece = 1; at < stream.size(); piece = piece * 3 + 1) {
            qsizetype size = qMin<qsizetype>(piece, stream.size() - at);
            // Never leave less than the tag for the last call.
            if (stream.size() - at - size < 16)
                size = stream.size() - at;
            out += decryptor.chunkDecryption(stream.constData() + at, quint64(size));
            at += size;
        }
        QVERIFY(decryptor.isFinished());
        QCOMPARE(out, plain);
    }

    void testEmptyFile()
    {
        const QByteArray stream = seal({});
        QCOMPARE(stream.size(), 16);
        StreamingDecryptor decryptor(key, iv, 16);
        // An empty result is also what a failure returns, so only isFinished tells the two apart
        // here.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 16), QByteArray());
        QVERIFY(decryptor.isFinished());
    }

    void testTamperingShowsInTheFinalCall_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("first data byte") << 0;
        QTest::newRow("data byte of a later piece") << 70000;
        // The last byte of the stream, at index 100015 of 100016 bytes.
        QTest::newRow("tag byte") << 100000 + 15;
    }

    void testTamperingShowsInTheFinalCall()
    {
        QFETCH(int, position);
        QByteArray stream = seal(pattern(100000));
        stream[position] = char(stream[position] ^ 0x80);
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        // Succeeds even when the changed byte lies in this part, as positions 0 and 70000 do.
        // Plain text is handed out before the tag has been checked, so a caller must not rely on
        // it until isFinished returns true.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 90000).size(), 90000);
        LogCapture log({}, LogCapture::allDebugRules());
        // The remaining 10016 bytes are 10000 of data and the tag. When the tag does not match,
        // this data is withheld too, and the result is empty.
        QCOMPARE(decryptor.chunkDecryption(stream.constData() + 90000, quint64(stream.size() - 90000)), QByteArray());
        QVERIFY(!decryptor.isFinished());
        QVERIFY(log.contains(QStringLiteral("Could not finalize decryption")));
    }

    void testWrongKeyShowsInTheFinalCall()
    {
        const QByteArray stream = seal(pattern(500));
        QByteArray otherKey = key;
        // Flips one bit and keeps the length, so the key is still well formed and only the tag can
        // reveal that it is wrong.
        otherKey[0] = char(otherKey[0] ^ 1);
        StreamingDecryptor decryptor(otherKey, iv, quint64(stream.size()));
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), quint64(stream.size())), QByteArray());
        QVERIFY(!decryptor.isFinished());
    }

    void testNotInitialized_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<quint64>("totalSize");
        QTest::newRow("empty key") << QByteArray() << iv << quint64(100);
        QTest::newRow("short key") << key.left(15) << iv << quint64(100);
        QTest::newRow("empty iv") << key << QByteArray() << quint64(100);
        QTest::newRow("no size") << key << iv << quint64(0);
    }

    void testNotInitialized()
    {
        // This key and the iv below hide the constants of the same name, but seal still uses the
        // constants, so the stream itself is valid.
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(quint64, totalSize);
        StreamingDecryptor decryptor(key, iv, totalSize);
        QVERIFY(!decryptor.isInitialized());
        LogCapture log({}, LogCapture::allDebugRules());
        const QByteArray stream = seal(pattern(84));
        // The message about initialization is expected in each row, even with a total size of 0,
        // where 16 bytes would also be out of range.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 16), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Decryptor is not initialized!")));
    }

    void testBadArguments()
    {
        const QByteArray stream = seal(pattern(84));
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        LogCapture log({}, LogCapture::allDebugRules());
        QCOMPARE(decryptor.chunkDecryption(nullptr, 10), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect input!")));
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), 0), QByteArray());
        QVERIFY(log.contains(QStringLiteral("Decryption failed. Incorrect chunkSize!")));
        // Both refused calls must leave the decryptor at the start, ready to take the whole
        // stream.
        QCOMPARE(decryptor.chunkDecryption(stream.constData(), quint64(stream.size())), pattern(84));
    }
};

QTEST_GUILESS_MAIN(TestStreamingDecryptor)
#include "tst_streamingdecryptor.moc"
