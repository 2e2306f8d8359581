/*
 * Tests the checksum code from header parsing up to whole files, with expected digests taken from
 * fixed values or from QCryptographicHash. Three small devices stand between the data and the
 * calculator to cut reads short, break them off or resize the file below them. The asynchronous
 * classes are watched with QSignalSpy and need the event loop, so those tests wait for the signal
 * before they read its arguments. The slots share one temporary folder and give their files names
 * of their own or rewrite them before use.
 */
#include "checksumcalculator.h"
#include "checksums.h"
#include "childprocess.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using TWC::TestFiles::writeFile;

namespace {
// Serves `data` but fails the read once `failAt` bytes have been delivered.
class FailingDevice : public QIODevice
{
public:
    // With failAt equal to the size of the data, every byte is delivered and only a read at the
    // very end returns -1; a lower value breaks the read off inside the data.
    FailingDevice(QByteArray data, qint64 failAt)
        : _data(std::move(data))
        , _failAt(failAt)
    {
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return _data.size(); }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        if (pos() >= _failAt)
            return -1;
        // The read that reaches the limit is shortened rather than refused, so exactly failAt
        // bytes arrive before the error: with a limit of 512010, a reader standing at 512000 still
        // gets 10 bytes.
        const qint64 n = qMin(maxSize, _failAt - pos());
        memcpy(out, _data.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _failAt;
};
}

// Hands out at most `step` bytes a read, so that chunks end anywhere.
class TrickleDevice : public QIODevice
{
public:
    TrickleDevice(QByteArray data, qint64 step)
        : _data(std::move(data))
        , _step(step)
    {
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return _data.size(); }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        // At the end of the data the remainder is 0, so the read returns 0 and not an error. For
        // 65 bytes and a step of 64 the reads give 64, 1 and then 0.
        const qint64 n = qMin(qMin(maxSize, _step), _data.size() - pos());
        memcpy(out, _data.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _data;
    qint64 _step;
};

// A real file that another writer resizes on disk once the first chunk has been read.
class ResizedWhileRead : public QFile
{
public:
    ResizedWhileRead(const QString &path, qint64 newSize)
        : QFile(path)
        , _newSize(newSize)
    {
    }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        // The read comes first and the resize after it, so the reader already holds bytes of the
        // old file when the size changes.
        const qint64 n = QFile::readData(out, maxSize);
        // Resizes once only, and not on a read that gave nothing, so that later reads meet a file
        // of stable new size.
        if (!_resized && n > 0) {
            _resized = true;
            if (!QFile::resize(fileName(), _newSize))
                qFatal("cannot resize the file under the reader");
        }
        return n;
    }

private:
    qint64 _newSize;
    bool _resized = false;
};

// The data-driven slots each have a _data slot of the same name that fills their table; column
// names there have to match the QFETCH names.
class TestChecksums : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private slots:
    void initTestCase()
    {
        // Keeps paths from QStandardPaths apart from the real user's settings and data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void headerHelpers()
    {
        // A header needs both parts; if the type or the sum is empty, the result is empty rather
        // than a lone colon.
        QVERIFY(makeChecksumHeader("SHA1", "").isEmpty());
        QVERIFY(makeChecksumHeader("", "abc").isEmpty());
        QCOMPARE(makeChecksumHeader("SHA1", "ab"), QByteArray("SHA1:ab"));

        QByteArray type = "x", sum = "y";
        // An empty header counts as parsed and clears both outputs, whereas a header without a
        // colon fails and leaves them as they were. Only the first colon separates, so SHA1:ab:cd
        // gives the sum ab:cd.
        QVERIFY(parseChecksumHeader("", &type, &sum));
        QVERIFY(type.isEmpty() && sum.isEmpty());
        type = "keep";
        QVERIFY(!parseChecksumHeader("SHA1", &type, &sum));
        QCOMPARE(type, QByteArray("keep"));
        QVERIFY(parseChecksumHeader("SHA1:ab:cd", &type, &sum));
        QCOMPARE(type, QByteArray("SHA1"));
        QCOMPARE(sum, QByteArray("ab:cd"));
        QCOMPARE(parseChecksumHeaderType("MD5:x:y"), QByteArray("MD5"));
        QVERIFY(parseChecksumHeaderType("MD5").isEmpty());
    }

    void bestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");
        // The rows fix the ranking: SHA3-256 and SHA256 were each chosen over weaker types, SHA1
        // over MD5 and ADLER32, wherever the entry stands in the list. The result is cut from the
        // input unchanged, so a lower-case type stays lower case.
        QTest::newRow("preference") << QByteArray("SHA1:aa MD5:bb ADLER32:cc") << QByteArray("SHA1:aa");
        QTest::newRow("order of preference, not of list") << QByteArray("md5:bb SHA1:aa") << QByteArray("SHA1:aa");
        QTest::newRow("server spelling kept") << QByteArray("sha1:aa") << QByteArray("sha1:aa");
        QTest::newRow("closing tag") << QByteArray("SHA1:aa</checksum>") << QByteArray("SHA1:aa");
        QTest::newRow("sha3 first") << QByteArray("ADLER32:1 SHA256:bb SHA3-256:cc") << QByteArray("SHA3-256:cc");
        QTest::newRow("sha256 over sha1") << QByteArray("SHA1:aa SHA256:bb") << QByteArray("SHA256:bb");
        QTest::newRow("adler only") << QByteArray("ADLER32:cc") << QByteArray("ADLER32:cc");
        // These bytes have another length once decoded as text, so a position found in decoded
        // text would cut the entry at the wrong place in the byte array.
        QTest::newRow("non-ASCII before the entry") << QByteArray("X-\xc3\xa9t\xff:1 SHA1:aa") << QByteArray("SHA1:aa");
        QTest::newRow("unknown") << QByteArray("CRC32:1") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void bestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        // The warning is expected for a list that holds only unknown types. An empty list gives an
        // empty result too, but the row sets up no warning for it.
        if (list.startsWith("CRC32"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to parse"));
        QCOMPARE(findBestChecksum(list), best);
    }

    void knownValues_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("adler empty") << QByteArray("Adler32") << QByteArray() << QByteArray("1");
        // The sum is 0x024d0127; it is written without padding, so the expected text has seven
        // digits.
        QTest::newRow("adler abc, no leading zero") << QByteArray("Adler32") << QByteArray("abc") << QByteArray("24d0127");
        QTest::newRow("ADLER32 spelling") << QByteArray("ADLER32") << QByteArray("abc") << QByteArray("24d0127");
        QTest::newRow("md5 empty") << QByteArray("MD5") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("md5 abc") << QByteArray("MD5") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("sha1 abc") << QByteArray("SHA1") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("sha1 spelling") << QByteArray("sha1") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("sha256 abc") << QByteArray("SHA256") << QByteArray("abc")
                                    << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("sha3-256 abc (FIPS 202)") << QByteArray("SHA3-256") << QByteArray("abc")
                                                << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    }
    void knownValues()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        // The row's name serves as the file name, so each row gets its own file and a row name
        // must not contain a slash.
        const QString path = _dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(writeFile(path, content));
        QCOMPARE(ComputeChecksum::computeNowOnFile(path, type), expected);

        ComputeChecksum async;
        async.setChecksumType(type);
        QSignalSpy done(&async, &ComputeChecksum::done);
        async.start(path);
        QVERIFY(done.wait());
        // The signal reports the type in the spelling it was set with, so sha1 comes back as sha1.
        QCOMPARE(done.at(0).at(0).toByteArray(), type);
        QCOMPARE(done.at(0).at(1).toByteArray(), expected);
    }

    void manyChunks()
    {
        // Several reads are needed, and the odd 17 bytes make the last one short. The expected
        // value is hashed from the same array that was written, so no fixed digest is needed.
        QByteArray content(3 * 512000 + 17, Qt::Uninitialized);
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString path = _dir.filePath("big");
        QVERIFY(writeFile(path, content));
        QCOMPARE(ComputeChecksum::computeNow(path, "SHA256"), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QCOMPARE(ComputeChecksum::computeNow(path, "Adler32").isEmpty(), false);
    }

    // Every digest against Qt's own, at block boundaries and with chunks ending anywhere.
    void digestsAtBoundaries_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("step");
        // Around 64-byte blocks the padding matters: 55 bytes plus one marker and an eight-byte
        // length fill a block exactly, while 56 bytes spill into a second. 119 and 120 are the
        // same pair one block later.
        for (int length : { 0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 2 * 512000 + 3 }) {
            for (int step : { 1000000, 7, 64, 1000 }) {
                // Leaves out just the longest input in steps of 7, which would take about 146000
                // reads for each digest.
                if (step < 64 && length > 10000)
                    continue;
                QTest::addRow("%d bytes, reads of %d", length, step) << length << step;
            }
        }
    }
    void digestsAtBoundaries()
    {
        QFETCH(int, length);
        QFETCH(int, step);
        QByteArray data(length, Qt::Uninitialized);
        // The length is mixed in so that inputs of different length differ from the first byte on:
        // byte 2 is 61 at length 55 and 62 at length 56.
        for (int i = 0; i < length; ++i)
            data[i] = char((i * 131 + length) & 0xff);
        const struct
        {
            const char *type;
            QCryptographicHash::Algorithm algorithm;
        } cases[] = { { "SHA256", QCryptographicHash::Sha256 }, { "SHA1", QCryptographicHash::Sha1 },
            { "MD5", QCryptographicHash::Md5 }, { "SHA3-256", QCryptographicHash::Sha3_256 } };
        for (const auto &c : cases) {
            ChecksumCalculator calculator(std::make_unique<TrickleDevice>(data, step), c.type);
            QCOMPARE(calculator.calculate(), QCryptographicHash::hash(data, c.algorithm).toHex());
        }
    }

    // A read that breaks off must not give the checksum of the bytes read so far.
    void readErrorGivesNoChecksum()
    {
        const QByteArray data(2 * 512000, 'x');
        // The message is registered before the calculation because QTest matches it while it is
        // being logged, and the test fails if it never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed part-way"));
        ChecksumCalculator failing(std::make_unique<FailingDevice>(data, 512000 + 10), "SHA1");
        QVERIFY(failing.calculate().isNull());

        // The counterpart: the device has given all its bytes before it would fail, so the full
        // digest is expected. An error is thus told from an end by how much was read.
        ChecksumCalculator whole(std::make_unique<FailingDevice>(data, data.size()), "SHA1");
        QCOMPARE(whole.calculate(), QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
    }

    // A file that changes size under the reader has no checksum: neither the
    // bytes read before it shrank nor its new content existed as one whole file.
    void resizedDuringReadGivesNoChecksum_data()
    {
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<bool>("expectChecksum");
        const qint64 size = 3 * 512000;
        QTest::newRow("emptied") << qint64(0) << false;
        QTest::newRow("below the bytes read") << qint64(1000) << false;
        // Here the file ends exactly where the reader stands, so the next read looks like an
        // ordinary end of file. The row expects no checksum all the same, so a short read alone is
        // not enough to detect it.
        QTest::newRow("at the bytes read") << qint64(512000) << false;
        QTest::newRow("shorter, beyond the bytes read") << qint64(2 * 512000 + 5) << false;
        QTest::newRow("grown") << size + 100 << false;
        // Resizing to 1536000 bytes, the size it already has, changes nothing, which shows that
        // the device itself does not spoil the digest.
        QTest::newRow("same size") << size << true;
    }
    void resizedDuringReadGivesNoChecksum()
    {
        QFETCH(qint64, newSize);
        QFETCH(bool, expectChecksum);
        QByteArray content(3 * 512000, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString path = _dir.filePath("resized");
        QVERIFY(writeFile(path, content));
        if (!expectChecksum)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed part-way"));
        ChecksumCalculator calculator(std::make_unique<ResizedWhileRead>(path, newSize), "SHA1");
        const QByteArray checksum = calculator.calculate();
        if (expectChecksum)
            QCOMPARE(checksum, QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        else
            QVERIFY2(checksum.isNull(), checksum.constData());
    }

    void unknownTypeOrMissingFileGivesEmptyDone_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("missing");
        QTest::newRow("unknown type") << QByteArray("CRC32") << false;
        QTest::newRow("empty type") << QByteArray() << false;
        QTest::newRow("missing file") << QByteArray("SHA1") << true;
    }
    void unknownTypeOrMissingFileGivesEmptyDone()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, missing);
        const QString path = _dir.filePath(missing ? "nothing-here" : "present");
        if (!missing)
            QVERIFY(writeFile(path, "abc"));
        ComputeChecksum async;
        async.setChecksumType(type);
        QSignalSpy done(&async, &ComputeChecksum::done);
        async.start(path);
        QVERIFY(done.wait());
        // A failure is still told through done, with both arguments empty, so a caller that waits
        // for the signal is not left hanging. The synchronous call reports the same cases with a
        // null array.
        QVERIFY(done.at(0).at(0).toByteArray().isEmpty());
        QVERIFY(done.at(0).at(1).toByteArray().isEmpty());
        QVERIFY(ComputeChecksum::computeNow(path, type).isNull());
    }

    void validation_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("missingFile");
        // Other values are a FailureReason stored as int, so that one column can also hold the
        // marker for success.
        QTest::addColumn<int>("reason"); // -1: validated
        QTest::addColumn<QString>("message");
        QTest::newRow("empty header") << QByteArray() << false << -1 << QString();
        QTest::newRow("match") << QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d") << false << -1 << QString();
        QTest::newRow("upper-case hex matches") << QByteArray("SHA1:A9993E364706816ABA3E25717850C26C9CD0D89D") << false << -1 << QString();
        QTest::newRow("server spelling of type") << QByteArray("ADLER32:24d0127") << false << -1 << QString();
        QTest::newRow("malformed") << QByteArray("SHA1") << false << int(ValidateChecksumHeader::ChecksumHeaderMalformed)
                                   << QStringLiteral("The checksum header is malformed.");
        QTest::newRow("unknown type") << QByteArray("CRC32:1") << false << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                      << QStringLiteral("The checksum header contained an unknown checksum type \"CRC32\"");
        QTest::newRow("mismatch") << QByteArray("MD5:00") << false << int(ValidateChecksumHeader::ChecksumMismatch)
                                  << QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"00\" != \"900150983cd24fb0d6963f7d28e17f72\"");
        // A file that cannot be read shares its reason code with an unknown type; only the message
        // tells the two apart.
        QTest::newRow("unreadable file") << QByteArray("SHA1:aa") << true << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                         << QStringLiteral("The downloaded file could not be read to compute its checksum.");
    }
    void validation()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, missingFile);
        QFETCH(int, reason);
        QFETCH(QString, message);
        const QString path = _dir.filePath(missingFile ? "gone" : "abc");
        if (!missingFile)
            QVERIFY(writeFile(path, "abc"));

        ValidateChecksumHeader validator;
        QSignalSpy ok(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(path, header);
        // start may report before it returns, so the spies are looked at first and the event loop
        // runs only if neither has fired.
        if (ok.isEmpty() && failed.isEmpty())
            QVERIFY(QTest::qWaitFor([&] { return !ok.isEmpty() || !failed.isEmpty(); }, 5000));
        QCOMPARE(ok.size() + failed.size(), 1);
        if (reason < 0) {
            QCOMPARE(ok.size(), 1);
            return;
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), message);
        QCOMPARE(failed.at(0).at(3).value<ValidateChecksumHeader::FailureReason>(), ValidateChecksumHeader::FailureReason(reason));
        // The failure signal carries the same type and sum that the validator's accessors return
        // afterwards.
        QCOMPARE(failed.at(0).at(1).toByteArray(), validator.calculatedChecksumType());
        QCOMPARE(failed.at(0).at(2).toByteArray(), validator.calculatedChecksum());
    }

    void hookBuildsHeader()
    {
        const QString path = _dir.filePath("hooked");
        QVERIFY(writeFile(path, "abc"));
        // Only the type before the colon is used; the sum after it is ignored and computed from
        // the file. Without a colon there is no type, and the hook returns null.
        QCOMPARE(TrelmChecksumHook::hook(path.toUtf8(), "Adler32:whatever", nullptr), QByteArray("Adler32:24d0127"));
        QVERIFY(TrelmChecksumHook::hook(path.toUtf8(), "nocolon", nullptr).isNull());
    }

    // The variable is read once per process, so this runs in a child process.
    void disabledByEnvironmentOnlyStopsSynchronousPath()
    {
        // The parent finds the variable unset and starts this same slot again with it set. The
        // value 0 is not empty, so the child goes on to the checks below, and they show that 0
        // switches the computation off as well.
        if (qEnvironmentVariableIsEmpty("TARNWICK_DISABLE_CHECKSUM_COMPUTATIONS")) {
            const auto child = ChildProcess::runSelf({ "disabledByEnvironmentOnlyStopsSynchronousPath" },
                { { "TARNWICK_DISABLE_CHECKSUM_COMPUTATIONS", "0" } });
            QVERIFY2(child.passed(), child.log().constData());
            return;
        }
        const QString path = _dir.filePath("env");
        QVERIFY(writeFile(path, "abc"));
        QTest::ignoreMessage(QtWarningMsg, "Checksum computation disabled by environment variable");
        QVERIFY(ComputeChecksum::computeNowOnFile(path, "SHA1").isNull());
        // The asynchronous path still computes in the same process, so the variable has no effect
        // on it.
        ComputeChecksum async;
        async.setChecksumType("Adler32");
        QSignalSpy done(&async, &ComputeChecksum::done);
        async.start(path);
        QVERIFY(done.wait());
        QCOMPARE(done.at(0).at(1).toByteArray(), QByteArray("24d0127"));
    }
    // Bytes handed in piece by piece sum to what a pass over the same file gives; a source far
    // ahead of the sum waits for it, and a sum dropped before its end ends at once.
    void streamingChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        for (const char *type : {"SHA1", "MD5", "SHA256", "SHA3-256", "ADLER32"})
            QTest::addRow("%s, pieces of 1000", type) << QByteArray(type) << 250000 << 1000;
        QTest::newRow("empty") << QByteArray("SHA1") << 0 << 1000;
        // The pieces add up to 80 MiB handed over in a tight loop, so add is called much faster
        // than the bytes can be summed.
        QTest::newRow("far more than the queue holds") << QByteArray("SHA1") << 80 * 1024 * 1024 << 1024 * 1024;
    }

    void streamingChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, size);
        QFETCH(int, piece);
        QByteArray content(size, Qt::Uninitialized);
        // Seeded with the size, so a row gets the same bytes on each run.
        QRandomGenerator random(size);
        for (char &c : content)
            c = char(random.bounded(256));
        const QString path = _dir.filePath(QStringLiteral("streamed.bin"));
        QVERIFY(writeFile(path, content));

        StreamingChecksum sum(type);
        QSignalSpy done(&sum, &StreamingChecksum::done);
        // mid cuts the last piece to what is left, and for size 0 nothing is added, so finish
        // alone has to give the digest of no bytes.
        for (int at = 0; at < size; at += piece)
            sum.add(content.mid(at, piece));
        QCOMPARE(sum.bytesAdded(), qint64(size));
        QCOMPARE(sum.checksumType(), type);
        // Runs the event loop for a moment so that a signal sent too early would reach the spy.
        QTest::qWait(20);
        QVERIFY(done.isEmpty()); // not before the end is told
        sum.finish();
        QVERIFY(done.wait(20000));
        QCOMPARE(done.first().at(0).toByteArray(), type);
        QCOMPARE(done.first().at(1).toByteArray(), ComputeChecksum::computeNow(path, type));

        // Dropped part-way, with the calculation waiting for more: nothing hangs, nothing is told.
        auto dropped = std::make_unique<StreamingChecksum>(type);
        QSignalSpy never(dropped.get(), &StreamingChecksum::done);
        dropped->add(content.left(piece));
        // finish is never called here; the destructor has to end a calculation that still waits
        // for data. The wait afterwards would let a late signal be seen.
        dropped.reset();
        QTest::qWait(20);
        QVERIFY(never.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChecksums)
#include "tst_checksums.moc"
