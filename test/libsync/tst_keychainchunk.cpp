/*
 * Writes, reads and deletes values through the KeychainChunk jobs and checks both the results and
 * the entries left in the store. A value is cut into pieces of 2048 bytes, at most ten, stored
 * under the application name, an underscore and the key, with .1 to .9 added for the later pieces.
 * init() installs a test store and cleanup() removes it around each test; only
 * testSystemKeychain() goes to the real keychain. Jobs are created with new and delete themselves
 * through the event loop, so their results must be read right after exec().
 */
#include "creds/keychainchunk.h"
#include "testkeychain.h"
#include "theme.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

using namespace TWC;

namespace {

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // Steps of 7 run through all 26 letters, and i / 2048 shifts each chunk by one more. Byte 0 is
    // a and byte 2048 is l (14337 % 26 = 11); the ten possible chunks all start with different
    // letters, so a swapped or repeated one shows up. The data is all lower case, which lets
    // toUpper() produce a distinct value of equal length.
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 2048) % 26);
    return data;
}

bool writeValue(const QString &key, const QByteArray &data)
{
    // The job must live on the heap because it deletes itself later; nothing here may delete it.
    return (new KeychainChunk::WriteJob(key, data))->exec();
}

// Holds copies of a read job's results, so that tests can use them after the job is gone.
struct ReadResult
{
    bool ok;
    QKeychain::Error error;
    QByteArray data;
};

ReadResult readValue(const QString &key)
{
    auto *job = new KeychainChunk::ReadJob(key);
    const bool ok = job->exec();
    // The deletion is deferred, so the job is still valid here, before the event loop runs again.
    return {ok, job->error(), job->binaryData()};
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

    TestKeychain _store;
    QString _service;

    QStringList storedKeys() const { return _store->keys(_service); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The application name becomes the prefix of the stored keys, so it has to be set before
        // any job is constructed.
        QCoreApplication::setApplicationName(QStringLiteral("VeldoraTest"));
        _service = Theme::instance()->appName();
    }

    // Runs for each data row as well. The exact key lists below rely on no entry surviving from
    // one test to the next.
    void init() { _store.install(); }
    void cleanup() { _store.remove(); }

    void testChunking_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("keys");
        QStringList ten{QStringLiteral("VeldoraTest_k")};
        for (int i = 1; i < 10; ++i)
            ten.append(QStringLiteral("VeldoraTest_k.%1").arg(i));
        // The lists are compared in order, so the expected keys are sorted too.
        std::sort(ten.begin(), ten.end());
        // Sizes on both sides of the chunk limit: 2048 bytes still fit into one entry, 2049 need a
        // second, and 20480 fill all ten.
        QTest::newRow("one byte") << 1 << QStringList{QStringLiteral("VeldoraTest_k")};
        QTest::newRow("one full chunk") << 2048 << QStringList{QStringLiteral("VeldoraTest_k")};
        QTest::newRow("one byte more") << 2049 << QStringList{QStringLiteral("VeldoraTest_k"), QStringLiteral("VeldoraTest_k.1")};
        QTest::newRow("the maximum") << 20480 << ten;
    }

    void testChunking()
    {
        QFETCH(int, size);
        QFETCH(QStringList, keys);
        const QByteArray data = pattern(size);
        QVERIFY(writeValue(QStringLiteral("k"), data));
        QCOMPARE(storedKeys(), keys);
        // The first entry holds the first 2048 bytes and nothing else, such as a chunk count.
        QCOMPARE(_store->value(_service, QStringLiteral("VeldoraTest_k")), data.left(2048));
        const auto read = readValue(QStringLiteral("k"));
        QVERIFY(read.ok);
        QCOMPARE(read.error, QKeychain::NoError);
        QCOMPARE(read.data, data);
    }

    void testTooLongValueIsRefusedWhole()
    {
        QVERIFY(writeValue(QStringLiteral("k"), "old secret"));
        // One byte over the maximum of 10 * 2048. The write must fail before it touches the store,
        // so the old value stays readable.
        auto *job = new KeychainChunk::WriteJob(QStringLiteral("k"), pattern(20481));
        QPointer<KeychainChunk::WriteJob> guard(job);
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), QKeychain::OtherError);
        QVERIFY(!job->errorString().isEmpty());
        QCOMPARE(storedKeys(), QStringList{QStringLiteral("VeldoraTest_k")});
        QCOMPARE(readValue(QStringLiteral("k")).data, QByteArray("old secret"));
        QVERIFY(!guard); // the read's event loop ran the deferred deletion
    }

    void testShorterValueLeavesNoStaleChunks_data()
    {
        QTest::addColumn<int>("shorter");
        QTest::newRow("two chunks") << 3000;
        QTest::newRow("one chunk") << 100;
        QTest::newRow("empty") << 0;
    }

    void testShorterValueLeavesNoStaleChunks()
    {
        QFETCH(int, shorter);
        QVERIFY(writeValue(QStringLiteral("k"), pattern(9000)));
        QCOMPARE(storedKeys().size(), 5);
        QVERIFY(writeValue(QStringLiteral("k"), pattern(shorter).toUpper()));
        // Rounds up to whole chunks: 3000 gives 2, 100 gives 1 and 0 gives 0, so writing an empty
        // value leaves no entry at all.
        QCOMPARE(storedKeys().size(), (shorter + 2047) / 2048);
        const auto read = readValue(QStringLiteral("k"));
        // Upper case tells the new value from the old, so leftover bytes would be noticed. Success
        // of the read is not checked, as the empty row has nothing stored to read.
        QCOMPARE(read.data, pattern(shorter).toUpper());
    }

    void testNeverWritten()
    {
        const auto read = readValue(QStringLiteral("missing"));
        QVERIFY(!read.ok);
        QCOMPARE(read.error, QKeychain::EntryNotFound);
        QVERIFY(read.data.isEmpty());

        auto *job = new KeychainChunk::DeleteJob(QStringLiteral("missing"));
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), QKeychain::EntryNotFound);
    }

    void testFaults_data()
    {
        QTest::addColumn<QString>("faultKey");
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("job");
        // The stored 9000 bytes occupy five entries, up to .4. The new 5000 bytes need three, up
        // to .2, so .3 is stale and hits the fault on removal, while .1 hits it on writing.
        QTest::newRow("write of a middle chunk") << QStringLiteral("VeldoraTest_k.1") << int(MemoryKeychainBackend::Write) << QStringLiteral("write");
        QTest::newRow("removal of a stale chunk") << QStringLiteral("VeldoraTest_k.3") << int(MemoryKeychainBackend::Delete) << QStringLiteral("write");
        QTest::newRow("read of a later chunk") << QStringLiteral("VeldoraTest_k.2") << int(MemoryKeychainBackend::Read) << QStringLiteral("read");
        QTest::newRow("deletion of the first chunk") << QStringLiteral("VeldoraTest_k") << int(MemoryKeychainBackend::Delete) << QStringLiteral("delete");
    }

    void testFaults()
    {
        QFETCH(QString, faultKey);
        QFETCH(int, operation);
        QFETCH(QString, job);
        QVERIFY(writeValue(QStringLiteral("k"), pattern(9000)));
        // Set only after the first write, which has to succeed.
        _store->setFault(faultKey, QKeychain::AccessDenied, operation);

        bool ok = true;
        QKeychain::Error error = QKeychain::NoError;
        if (job == QLatin1String("write")) {
            auto *w = new KeychainChunk::WriteJob(QStringLiteral("k"), pattern(5000));
            ok = w->exec();
            error = w->error();
        } else if (job == QLatin1String("read")) {
            const auto read = readValue(QStringLiteral("k"));
            ok = read.ok;
            error = read.error;
            // A read that fails at a later chunk must not hand out the chunks it already has.
            QVERIFY(read.data.isEmpty());
        } else {
            auto *d = new KeychainChunk::DeleteJob(QStringLiteral("k"));
            ok = d->exec();
            error = d->error();
        }
        QVERIFY(!ok);
        QCOMPARE(error, QKeychain::AccessDenied);
    }

    void testDeleteRemovesEverySeries()
    {
        QVERIFY(writeValue(QStringLiteral("k"), pattern(5000)));
        // A second key shows that deletion takes the three entries of k and leaves others alone.
        QVERIFY(writeValue(QStringLiteral("other"), "kept"));
        auto *job = new KeychainChunk::DeleteJob(QStringLiteral("k"));
        QVERIFY(job->exec());
        QCOMPARE(storedKeys(), QStringList{QStringLiteral("VeldoraTest_other")});
    }

    void testAsynchronousStart()
    {
        auto *job = new KeychainChunk::WriteJob(QStringLiteral("k"), pattern(3000));
        QPointer<KeychainChunk::WriteJob> guard(job);
        QSignalSpy spy(job, &KeychainChunk::WriteJob::finished);
        job->start();
        QCOMPARE(spy.size(), 0); // the store answers from the event loop
        QVERIFY(spy.wait());
        QCOMPARE(spy.size(), 1);
        // The signal carries the job itself, which is how a receiver gets at its result.
        QCOMPARE(spy[0][0].value<KeychainChunk::WriteJob *>(), job);
        QTRY_VERIFY(!guard); // deletes itself afterwards
        QCOMPARE(readValue(QStringLiteral("k")).data, pattern(3000));
    }

    void testAppNameIsTakenAtConstruction()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Other"));
        auto *job = new KeychainChunk::WriteJob(QStringLiteral("k"), pattern(2049));
        // Restored before exec(), so the Other prefix can only come from construction. Later tests
        // need the old name as well.
        QCoreApplication::setApplicationName(QStringLiteral("VeldoraTest"));
        job->setAppName(QStringLiteral("Ignored")); // the key-only form keeps its key
        QVERIFY(job->exec());
        QCOMPARE(storedKeys(), (QStringList{QStringLiteral("Other_k"), QStringLiteral("Other_k.1")}));
    }

    // The system keychain over D-Bus; scripts/test.sh starts an unlocked keyring.
    void testSystemKeychain()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run the suite through scripts/test.sh");
        // Drops the test store in favour of the system keychain.
        KeychainBackend::setInstance(nullptr);
        // A random key keeps the test away from entries that already exist in a real keyring.
        const QString key = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

        QVERIFY(writeValue(key, pattern(9000)));
        auto read = readValue(key);
        QVERIFY2(read.ok, qPrintable(QString::number(read.error)));
        QCOMPARE(read.data, pattern(9000));

        QVERIFY(writeValue(key, "short secret"));
        read = readValue(key);
        QVERIFY(read.ok);
        QCOMPARE(read.data, QByteArray("short secret"));
        // The chunks of the longer value are gone from the store itself.
        QObject context;
        QList<QKeychain::Error> chunkErrors;
        // Asks the backend directly for .1 to .4, the later entries of the 9000 byte value. The
        // answers arrive through the event loop, so the check below waits until all four are in.
        for (int i = 1; i < 5; ++i) {
            KeychainBackend::instance()->readEntry(Theme::instance()->appName(), QStringLiteral("VeldoraTest_%1.%2").arg(key).arg(i), &context,
                                                   [&chunkErrors](const KeychainBackend::Result &r) { chunkErrors.append(r.error); });
        }
        QTRY_COMPARE(chunkErrors.size(), 4);
        QCOMPARE(chunkErrors, QList<QKeychain::Error>(4, QKeychain::EntryNotFound));

        auto *job = new KeychainChunk::DeleteJob(key);
        QVERIFY(job->exec());
        read = readValue(key);
        QVERIFY(!read.ok);
        QCOMPARE(read.error, QKeychain::EntryNotFound);
        // Deleting twice confirms that the first job left nothing behind.
        auto *again = new KeychainChunk::DeleteJob(key);
        QVERIFY(!again->exec());
        QCOMPARE(again->error(), QKeychain::EntryNotFound);
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "tst_keychainchunk.moc"
