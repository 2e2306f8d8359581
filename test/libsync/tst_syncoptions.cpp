/*
 * Checks the defaults of the sync options, the limits on chunk sizes, the reading of tuning values
 * from the environment and the file and path patterns. The tests build their own options objects,
 * but the environment belongs to the whole process, so cleanup removes the variables after every
 * test and data row. The environment test sets one variable, reads it into fresh options,
 * reconciles the chunk sizes and compares all the tuned fields, which also shows that the others
 * kept their defaults.
 */
#include "syncoptions.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// cleanup unsets exactly these names; a variable used in a new row must be listed here, or its
// value leaks into the rows that follow.
const char *const tuningVariables[] = { "TARNWICK_CHUNK_SIZE", "TARNWICK_MIN_CHUNK_SIZE", "TARNWICK_MAX_CHUNK_SIZE",
    "TARNWICK_TARGET_CHUNK_UPLOAD_DURATION", "TARNWICK_MAX_PARALLEL" };
}

class TestSyncOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test calls this after each data row too, not just after each test function.
    void cleanup()
    {
        for (const char *name : tuningVariables)
            qunsetenv(name);
    }

    void testDefaults()
    {
        const SyncOptions options;
        // A default-constructed QRegularExpression is valid and matches everything, so an invalid
        // expression is what marks that no pattern was set.
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.isCmd());
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QCOMPARE(options._initialChunkSize, 100 * 1024 * 1024);
        QCOMPARE(options._targetChunkUploadDuration, std::chrono::milliseconds(60000));
        QCOMPARE(options._maxParallelJobs, 6);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);

        // Copies share the virtual-files object.
        const SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
    }

    void testSettersClampToCurrentRange()
    {
        SyncOptions options;
        // A maximum below the current minimum is raised to it. This leaves a range of a single
        // value, 5000000, in which no setter could move anything, so the next checks use a new
        // object.
        options.setMaxChunkSize(0);
        QCOMPARE(options.maxChunkSize(), 5000000);
        SyncOptions wide;
        wide.setMaxChunkSize(6000000000LL);
        QCOMPARE(wide.maxChunkSize(), 5000000000LL);
        // The default minimum is also the floor for this setter: 1 becomes 5000000, while 7000000
        // lies inside the range and is taken.
        wide.setMinChunkSize(1);
        QCOMPARE(wide.minChunkSize(), 5000000);
        wide.setMinChunkSize(7000000);
        QCOMPARE(wide.minChunkSize(), 7000000);
    }

    // Each row sets one variable; an invalid value keeps the field it would set.
    void testEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("parallel");
        const qint64 i = 100 * 1024 * 1024;
        const qint64 lo = 5000000;
        const qint64 hi = 5000000000LL;
        // The initial size wins over the range: 2000000 is below the default minimum of 5000000,
        // so the minimum drops to 2000000.
        QTest::newRow("chunk size") << QByteArray("TARNWICK_CHUNK_SIZE") << QByteArray("2000000") << qint64(2000000) << qint64(2000000) << hi << qint64(60000) << 6;
        // The same at the upper end: a maximum of 1000 is raised to the initial size, 104857600,
        // and the minimum stays.
        QTest::newRow("chunk above max") << QByteArray("TARNWICK_MAX_CHUNK_SIZE") << QByteArray("1000") << i << lo << i << qint64(60000) << 6;
        // The environment may go below 5000000, which setMinChunkSize refuses.
        QTest::newRow("min") << QByteArray("TARNWICK_MIN_CHUNK_SIZE") << QByteArray("1000000") << i << qint64(1000000) << hi << qint64(60000) << 6;
        QTest::newRow("duration") << QByteArray("TARNWICK_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("5000") << i << lo << hi << qint64(5000) << 6;
        // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds; it must be rejected,
        // not wrapped to 0.
        QTest::newRow("chunk size too big") << QByteArray("TARNWICK_CHUNK_SIZE") << QByteArray("4294967296") << i << lo << hi << qint64(60000) << 6;
        QTest::newRow("min not a number") << QByteArray("TARNWICK_MIN_CHUNK_SIZE") << QByteArray("lots") << i << lo << hi << qint64(60000) << 6;
        QTest::newRow("duration negative") << QByteArray("TARNWICK_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("-1") << i << lo << hi << qint64(60000) << 6;
        QTest::newRow("parallel") << QByteArray("TARNWICK_MAX_PARALLEL") << QByteArray("3") << i << lo << hi << qint64(60000) << 3;
        // Zero is a valid number but would allow no jobs at all, so it is refused like negative
        // values and text.
        QTest::newRow("parallel zero") << QByteArray("TARNWICK_MAX_PARALLEL") << QByteArray("0") << i << lo << hi << qint64(60000) << 6;
        QTest::newRow("parallel negative") << QByteArray("TARNWICK_MAX_PARALLEL") << QByteArray("-2") << i << lo << hi << qint64(60000) << 6;
        QTest::newRow("parallel text") << QByteArray("TARNWICK_MAX_PARALLEL") << QByteArray("many") << i << lo << hi << qint64(60000) << 6;
    }

    void testEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        qputenv(variable.constData(), value);
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        // Must follow the reading of the variables, since it fits the range around whatever
        // initial size they left.
        options.verifyChunkSizes();
        QTEST(options._initialChunkSize, "initial");
        QTEST(options.minChunkSize(), "min");
        QTEST(options.maxChunkSize(), "max");
        // QTEST looks up the column by the type of its first argument, so the count is cast to the
        // declared qint64.
        QTEST(qint64(options._targetChunkUploadDuration.count()), "duration");
        QTEST(options._maxParallelJobs, "parallel");
    }

    void testPatterns()
    {
        SyncOptions options;
        // The pattern has to cover the whole file name: it may start at the beginning of the path
        // or after either kind of slash, and must reach the end. So ba.txt and a.txt.bak fail
        // although both contain a.txt.
        options.setFilePattern(QStringLiteral("a\\.txt"));
        QVERIFY(options.fileRegex().isValid());
        QVERIFY(options.fileRegex().match(QStringLiteral("a.txt")).hasMatch());
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/a.txt")).hasMatch());
        QVERIFY(options.fileRegex().match(QStringLiteral("dir\\a.txt")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("ba.txt")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("a.txt.bak")).hasMatch());
        // Case matters on a file system that is not case-preserving.
        QVERIFY(!options.fileRegex().match(QStringLiteral("A.TXT")).hasMatch());

        // Replaces the file pattern, as dir/x would not match a.txt. A path pattern is applied to
        // the whole path, so ^ rejects x/dir/x.
        options.setPathPattern(QStringLiteral("^dir/"));
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/x")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("x/dir/x")).hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "tst_syncoptions.moc"
