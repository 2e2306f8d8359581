/*
 * Drives the Logger through file rotation, compression, expiry, flushing and crash logging, then
 * reads the files back and compares their content. The tests share one Logger::instance(), so
 * settings carry over from one to the next, and many tests end by clearing the log file and
 * folder. Lines go in through Qt's logging macros or straight through doLog, and come back from
 * the files or from the logWindowLog signal. Compression runs in the background, so
 * waitForCompression comes before a look at an archive. For the crash log the program starts
 * itself again as a child that ends in qFatal.
 */
#include "logger.h"

#include "childprocess.h"
#include "testfiles.h"

#include <QDir>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace TWC;
using namespace TWC::TestFiles;

Q_LOGGING_CATEGORY(lcLoggerTest, "quillmere.test.logger", QtInfoMsg)

namespace {

// Unpacks a whole gzip file into memory. The result is empty if the file cannot be opened and
// "<damaged>" if reading fails or the data breaks off, so callers that need content test for both.
QByteArray readGz(const QString &path)
{
    QByteArray out;
    gzFile gz = gzopen(path.toUtf8().constData(), "rb");
    if (!gz)
        return out;
    char buf[65536];
    int n = 0;
    while ((n = gzread(gz, buf, sizeof(buf))) > 0)
        out.append(buf, n);
    // gzclose reports a stream that stops before its end, which gzread alone can let pass as a
    // normal end of file.
    const bool ok = n == 0 && gzclose(gz) == Z_OK;
    return ok ? out : QByteArray("<damaged>");
}

QByteArray readLog(const QString &path)
{
    return path.endsWith(QLatin1String(".gz")) ? readGz(path) : readFile(path);
}

// Gives names without the folder, sorted, so names that begin with a time stamp come oldest first.
QStringList logFiles(const QString &dir, const QString &filter = QStringLiteral("*"))
{
    return QDir(dir).entryList({filter}, QDir::Files, QDir::Name);
}

void setAge(const QString &path, int hours)
{
    // The cast comes before the multiplication, so the product is computed in 64 bits; 5 hours
    // give -18000 seconds.
    QVERIFY(setModificationTime(path, QDateTime::currentDateTime().addSecs(-qint64(hours) * 3600)));
}

QString minuteStamp()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd_HHmm"));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the first test relies on that. No
// init() or cleanup() resets the logger between tests, so a new test must set what it needs and
// leave no file open in a folder that is about to be deleted.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    // Must run first: only the first log file of a process has no predecessor.
    void testLeftoverOfEarlierRunIsCompressed()
    {
        QTemporaryDir dir;
        // Named like a rotated log, with stamp, base name and number, so that the logger takes it
        // for one when it opens its next file in this folder.
        const QString leftover = dir.filePath(QStringLiteral("20200101_0000_quillmere.log.0"));
        QVERIFY(writeFile(leftover, "line of an earlier run\n"));

        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        logger->waitForCompression();

        // A finished compression replaces the file: the archive has the same name plus ".gz" and
        // the plain file is removed.
        QVERIFY(!QFile::exists(leftover));
        QCOMPARE(readGz(leftover + QStringLiteral(".gz")), QByteArray("line of an earlier run\n"));
        QVERIFY(logger->logFile().startsWith(dir.path()));
        logger->setLogFile(QString());
        logger->setLogDir(QString());
    }

    void testRotationKeepsEveryLineInReadableFiles()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->setLogExpire(0);
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);

        // Log until two rotations have happened; the file opened by the first
        // rotation must hold exactly 50000 lines.
        QStringList seenFiles{logger->logFile()};
        // firstOfFile[k] is the number of the line after which the logger first named file k. Only
        // file 1 lies between two rotations, so its length is the difference of entries 2 and 1.
        QList<int> firstOfFile{0};
        int i = 0;
        while (seenFiles.size() < 3) {
            qCInfo(lcLoggerTest).noquote() << "seq" << i;
            const QString current = logger->logFile();
            if (current != seenFiles.last()) {
                seenFiles.append(current);
                firstOfFile.append(i);
            }
            ++i;
        }
        const int total = i;
        QCOMPARE(firstOfFile[2] - firstOfFile[1], 50000);
        // Closing writes out what is still buffered. The third file has not been rotated and stays
        // plain, as parts expects.
        logger->setLogFile(QString());
        logger->waitForCompression();

        // Rotated files are compressed; the plain ones are gone.
        QVERIFY(!QFile::exists(seenFiles[0]));
        QVERIFY(!QFile::exists(seenFiles[1]));
        const QStringList parts{seenFiles[0] + QStringLiteral(".gz"), seenFiles[1] + QStringLiteral(".gz"), seenFiles[2]};
        const QRegularExpression seqRx(QStringLiteral("seq (\\d+)$"));
        QList<int> seen;
        int linesInRotated = 0;
        // The parts are read from oldest to newest, so the numbers must come out in the order they
        // were logged.
        for (int p = 0; p < parts.size(); ++p) {
            const QByteArray content = readLog(parts[p]);
            QVERIFY2(!content.isEmpty() && content != "<damaged>", qPrintable(parts[p]));
            const auto lines = content.split('\n');
            for (const auto &line : lines) {
                const auto m = seqRx.match(QString::fromUtf8(line));
                if (m.hasMatch()) {
                    seen.append(m.captured(1).toInt());
                    if (p == 1)
                        ++linesInRotated;
                }
            }
        }
        QCOMPARE(linesInRotated, 50000);
        // The right count together with seen[k] == k rules out lost, doubled and swapped lines.
        QCOMPARE(seen.size(), total);
        for (int k = 0; k < total; ++k)
            QCOMPARE(seen[k], k);
        // The line pattern: time, type, category, then the message after a tab.
        const QByteArray first = readLog(parts[1]).left(200);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ info quillmere.test.logger "))
                     .match(QString::fromUtf8(first)).hasMatch(),
                 first.constData());
        logger->setLogDir(QString());
    }

    // A log file named with --logfile and no log folder: each rotation moves the full file aside
    // under the rotated name and logging goes on in the named file; the same name handed over
    // again (the options of a later start) neither stops nor starts the file over.
    void testNamedLogFileGoesOnPastRotations()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(QString());
        logger->setLogExpire(0);
        const QString name = dir.filePath(QStringLiteral("veldora.log"));
        logger->setLogFile(name);
        QCOMPARE(logger->logFile(), name);

        // A rotated file counts once, while it is compressed as after.
        const auto rotated = [&dir] {
            QStringList names;
            for (QString entry : logFiles(dir.path(), QStringLiteral("*_veldora.log.*"))) {
                if (entry.endsWith(QLatin1String(".gz")))
                    entry.chop(3);
                if (!names.contains(entry))
                    names.append(entry);
            }
            return names;
        };
        int i = 0;
        bool handedOver = false;
        // The limit ends the loop if rotation never happens; at 50000 lines a file, two rotations
        // need about 100000 lines.
        while (rotated().size() < 2 && i < 200000) {
            for (int k = 0; k < 1000; ++k, ++i)
                qCInfo(lcLoggerTest).noquote() << "seq" << i;
            QVERIFY2(logger->isLoggingToFile(), "logging stopped at a rotation");
            QCOMPARE(logger->logFile(), name);
            if (!handedOver && rotated().size() == 1) {
                // What the options of a later start do (--logdebug, --quit: the application's
                // setupLogging once more): the same file, the same settings, the next-file calls.
                logger->setLogFile(name);
                logger->setLogExpire(0);
                logger->setLogFlush(false);
                logger->setLogDebug(true);
                // Without a log folder these calls must leave the named file alone; the checks at
                // the top of the next round and the count of two rotations after the loop would
                // show a change.
                logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
                logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
                logger->setLogFile(QFileInfo(name).absoluteFilePath());
                logger->setLogDebug(false);
                handedOver = true;
            }
        }
        QVERIFY(handedOver);
        QCOMPARE(rotated().size(), 2);
        // The second rotation may have come with the last line of a round and left the named file
        // empty. One more line gives it the content that is checked below.
        qCInfo(lcLoggerTest).noquote() << "seq" << i++;
        const int total = i;
        logger->setLogFile(QString());
        logger->waitForCompression();

        // Rotated under the Part's names, compressed; every line is in exactly one file, in order.
        const QStringList parts = logFiles(dir.path(), QStringLiteral("*_veldora.log.*"));
        QCOMPARE(parts.size(), 2);
        const QRegularExpression nameRx(QStringLiteral("^\\d{8}_\\d{4}_veldora\\.log\\.\\d+\\.gz$"));
        for (const QString &part : parts)
            QVERIFY2(nameRx.match(part).hasMatch(), qPrintable(part));
        QStringList files;
        for (const QString &part : parts)
            files.append(dir.filePath(part));
        // The named file holds the newest lines, so it comes after the rotated parts.
        files.append(name);
        const QRegularExpression seqRx(QStringLiteral("seq (\\d+)$"));
        QList<int> seen;
        for (const QString &file : std::as_const(files)) {
            const QByteArray content = readLog(file);
            QVERIFY2(!content.isEmpty() && content != "<damaged>", qPrintable(file));
            for (const auto &line : content.split('\n')) {
                const auto m = seqRx.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    seen.append(m.captured(1).toInt());
            }
        }
        QCOMPARE(seen.size(), total);
        for (int k = 0; k < total; ++k)
            QCOMPARE(seen[k], k);
    }

    // A log file this run has written, closed and named again, is appended to: never started over.
    void testReopenedLogFileKeepsItsLines()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(QString());
        const QString name = dir.filePath(QStringLiteral("again.log"));
        logger->setLogFile(name);
        qCWarning(lcLoggerTest) << "first line";
        logger->setLogFile(QString());
        logger->setLogFile(name);
        qCWarning(lcLoggerTest) << "second line";
        logger->setLogFile(QString());
        const QByteArray content = readFile(name);
        QVERIFY2(content.contains("first line") && content.contains("second line"), content.constData());
    }

    void testNumberingWithinOneMinute()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        QString stamp;
        // The expected numbers hold within a single minute. If the stamp changes on the way, the
        // folder is emptied and the test tried once more; a second change right after it is not to
        // be expected.
        for (int attempt = 0; attempt < 2; ++attempt) {
            stamp = minuteStamp();
            // An earlier run's compressed file of this minute counts too.
            QVERIFY(writeFile(dir.filePath(stamp + QStringLiteral("_quillmere.log.0.gz")), {}));
            // Number 0 is taken by the archive, so the first call opens .1 and the second .2,
            // which sends .1 to compression.
            logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
            logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
            if (minuteStamp() == stamp)
                break;
            for (const auto &name : logFiles(dir.path()))
                QFile::remove(dir.filePath(name));
        }
        QCOMPARE(logger->logFile(), dir.filePath(stamp + QStringLiteral("_quillmere.log.2")));
        logger->waitForCompression();
        QVERIFY(QFile::exists(dir.filePath(stamp + QStringLiteral("_quillmere.log.1.gz"))));
        logger->setLogFile(QString());
        logger->setLogDir(QString());
    }

    void testExpiry_data()
    {
        QTest::addColumn<int>("expire");
        QTest::addColumn<QStringList>("remaining");
        const QStringList all{QStringLiteral("20200101_0000_quillmere.log.0.gz"), QStringLiteral("20200101_0001_quillmere.log.0.gz"),
                              QStringLiteral("20200101_0002_tarnwick.log.0"), QStringLiteral("20200101_0003_quillmere.log.0.gz")};
        QTest::newRow("never") << 0 << all;
        // The ages in testExpiry are 5, 3, 5 and 1 hours, so a limit of 4 leaves entries 1 and 3.
        // The tarnwick file goes too: neither its other base name nor its being uncompressed
        // protects it.
        QTest::newRow("4 hours") << 4 << QStringList{all[1], all[3]};
    }

    void testExpiry()
    {
        QFETCH(int, expire);
        QFETCH(QStringList, remaining);
        QTemporaryDir dir;
        const QList<int> ages{5, 3, 5, 1};
        const QStringList names{QStringLiteral("20200101_0000_quillmere.log.0.gz"), QStringLiteral("20200101_0001_quillmere.log.0.gz"),
                                QStringLiteral("20200101_0002_tarnwick.log.0"), QStringLiteral("20200101_0003_quillmere.log.0.gz")};
        for (int k = 0; k < names.size(); ++k)
            setAge(dir.filePath(names[k]), ages[k]);

        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->setLogExpire(expire);
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        // The file just opened is not one of the four; its name is taken while it is still open
        // and removed from the listing.
        const QString current = QFileInfo(logger->logFile()).fileName();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        logger->setLogExpire(0);

        QStringList left = logFiles(dir.path());
        left.removeAll(current);
        QCOMPARE(left, remaining);
    }

    void testFailedCompressionKeepsPlainLog()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        const QString plain = dir.filePath(QStringLiteral("plain.log"));
        logger->setLogFile(plain);
        qCWarning(lcLoggerTest) << "keep me";
        // Something in the way of the archive: it cannot be created.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plain.log.gz")));
        logger->setLogDir(dir.path());
        // Leaving plain.log hands it to compression, which fails on the folder in its way. The
        // plain file is then the sole copy of the line and must be kept.
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        logger->waitForCompression();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        QVERIFY(readFile(plain).contains("keep me"));
        QVERIFY(QFileInfo(plain + QStringLiteral(".gz")).isDir());
    }

    // A rotation hands the full file to compression and returns: the next line
    // does not wait for gzip, and the archive still holds every byte.
    void testCompressionDoesNotHoldUpLogging()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        const QString full = dir.filePath(QStringLiteral("full.log"));
        logger->setLogFile(full);
        // Incompressible content: gzip takes a good fraction of a second over it.
        QByteArray content(16 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run. The buffer holds 16777216 bytes, which
        // is 4194304 values of 4 bytes, so no byte stays unset.
        QRandomGenerator rng(45);
        rng.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / sizeof(quint32));
        QVERIFY(writeFile(full, content));

        logger->setLogDir(dir.path());
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        // The plain file goes away only when its archive is finished, so finding it here shows
        // that the compression was still under way.
        QVERIFY2(QFile::exists(full), "the rotation waited for the compression");
        qCWarning(lcLoggerTest) << "right after the rotation";
        QVERIFY(readFile(logger->logFile()).contains("right after the rotation"));

        logger->waitForCompression();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        QVERIFY(!QFile::exists(full));
        QCOMPARE(readGz(full + QStringLiteral(".gz")), content);
    }

    void testWarningsAreFlushedAtOnce()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogFlush(false);
        const QString path = dir.filePath(QStringLiteral("flush.log"));
        logger->setLogFile(path);
        // With flushing off, a warning reaches the file at once while an info line waits in the
        // buffer. The next warning empties the buffer, and the info line before it reaches the
        // file too.
        qCWarning(lcLoggerTest) << "first warning";
        qCInfo(lcLoggerTest) << "buffered info";
        QVERIFY(readFile(path).contains("first warning"));
        QVERIFY(!readFile(path).contains("buffered info"));
        qCWarning(lcLoggerTest) << "second warning";
        QVERIFY(readFile(path).contains("buffered info"));
        logger->setLogFlush(true);
        qCInfo(lcLoggerTest) << "flushed info";
        QVERIFY(readFile(path).contains("flushed info"));
        logger->setLogFlush(false);
        logger->setLogFile(QString());
    }

    void testPermanentDeleteLog()
    {
        QTemporaryDir dir;
        auto *logger = Logger::instance();
        logger->setLogDir(dir.path());
        const QString mainPath = dir.filePath(QStringLiteral("main.log"));
        logger->setLogFile(mainPath);
        logger->setLogFlush(true);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
        const QString firstDeleteLog = logFiles(dir.path(), QStringLiteral("*permanent_delete.log.*")).value(0);
        QVERIFY(!firstDeleteLog.isEmpty());

        qCInfo(lcLoggerTest) << "not a deletion";
        int k = 0;
        // The loop ends when a second deletion log appears. k has then gone one past the last
        // line: with 200 lines written k is 200 and the last is "deleted file 199".
        while (logFiles(dir.path(), QStringLiteral("*permanent_delete.log.*")).size() < 2)
            qCInfo(lcPermanentLog).noquote() << "deleted file" << k++;
        QVERIFY(k > 1);
        logger->setLogFlush(false);
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        logger->waitForCompression();

        const QByteArray first = readGz(dir.filePath(firstDeleteLog + QStringLiteral(".gz")));
        // The deletion log is rotated by size. The line that takes it past 10240 bytes still
        // belongs to the first file, which is why line k - 1 is looked for there.
        QVERIFY(first.size() > 10240);
        QVERIFY(first.contains("deleted file 0\n"));
        QVERIFY(first.contains(QStringLiteral("deleted file %1\n").arg(k - 1).toUtf8()));
        QVERIFY(!first.contains("not a deletion"));
        // A deletion goes to both logs, an ordinary line just to the main one. The line feed in
        // the pattern keeps "deleted file 12" from matching "deleted file 120".
        const QByteArray main = readFile(mainPath);
        QVERIFY(main.contains("not a deletion"));
        QVERIFY(main.contains(QStringLiteral("deleted file %1\n").arg(k - 1).toUtf8()));
    }

    void testTemporaryFolder()
    {
        auto *logger = Logger::instance();
        QTemporaryDir dir;
        logger->setLogDir(dir.path());
        logger->disableTemporaryFolderLogDir(); // not set: nothing changes
        QCOMPARE(logger->logDir(), dir.path());

        logger->setupTemporaryFolderLogDir();
        const QString tmp = logger->temporaryFolderLogDirPath();
        QCOMPARE(logger->logDir(), tmp);
        // The folder may not lie directly in the system's temporary folder, which other users can
        // share.
        QVERIFY(QFileInfo(tmp).absolutePath() != QDir(QDir::tempPath()).absolutePath());
        QVERIFY(logger->logDebug());
        // For the current user's files Qt reports the User bits beside the Owner bits. They are
        // masked out, so the comparison fails if a group or other bit is set or an owner bit is
        // missing.
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QCOMPARE(QFileInfo(tmp).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
        QCOMPARE(QFileInfo(Logger::privateFolderPath()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);

        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
        const QString first = logger->logFile();
        QVERIFY(first.startsWith(tmp));
        qCInfo(lcLoggerTest) << "in the temporary folder";
        // Clears the folder while a file in it is open: that file is compressed and logging goes
        // on in a new one, still in the same folder.
        logger->disableTemporaryFolderLogDir();
        QVERIFY(logger->logDir().isEmpty());
        logger->waitForCompression();
        QVERIFY(QFile::exists(first + QStringLiteral(".gz")));
        const QString second = logger->logFile();
        QVERIFY(second != first && second.startsWith(tmp));
        logger->setLogFile(QString());
        logger->setLogDebug(false);
        logger->setLogExpire(0);
        // This folder does not belong to a QTemporaryDir, so it has to be removed by hand, after
        // the log in it is closed.
        QDir(tmp).removeRecursively();
    }

    void testUnwritableLogFileIsReported()
    {
        auto *logger = Logger::instance();
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), {}));
        // The spies must be connected before setLogFile, because the message is sent during that
        // call.
        QSignalSpy messages(logger, &Logger::guiMessage);
        QSignalSpy lines(logger, &Logger::logWindowLog);
        logger->setLogFile(dir.filePath(QStringLiteral("file/below-a-file.log")));
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0][1].toString().contains(QStringLiteral("cannot be opened for writing")));
        QVERIFY(!logger->isLoggingToFile());
        qCInfo(lcLoggerTest) << "still shown";
        QVERIFY(lines.size() >= 1);
        QVERIFY(lines.last()[0].toString().endsWith(QStringLiteral("still shown")));
    }

    // A slot that hands the logger a line while it handles one (Qt itself sends a
    // message raised inside its handler elsewhere, but doLog is open to any caller):
    // from the log window's signal, or from the error message of a rotation whose new
    // file cannot be opened. Each line stays its own, in order.
    void testMessageLoggedWhileOneIsHandled_data()
    {
        QTest::addColumn<bool>("duringRotation");
        QTest::newRow("from the log window's signal") << false;
        QTest::newRow("from the error of a failed rotation") << true;
    }

    void testMessageLoggedWhileOneIsHandled()
    {
        QFETCH(bool, duringRotation);
        auto *logger = Logger::instance();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested.log"));
        logger->setLogFile(path);
        logger->setLogFlush(true);
        const QMessageLogContext ctx("x.cpp", 1, "f", "quillmere.test.logger");
        QStringList shown; // the last lines shown
        bool innerLogged = false;
        const auto logInner = [&] {
            // Set before the call, so that a signal sent by the inner call cannot start another
            // one.
            innerLogged = true;
            logger->doLog(QtInfoMsg, ctx, QStringLiteral("inner"));
        };
        const auto windowConnection = connect(logger, &Logger::logWindowLog, this, [&](const QString &line) {
            shown.append(line);
            if (shown.size() > 2)
                shown.removeFirst();
            if (!duringRotation && !innerLogged && line.endsWith(QStringLiteral("outer 0")))
                logInner();
        });
        const auto errorConnection = connect(logger, &Logger::guiMessage, this, [&] {
            if (duringRotation && !innerLogged)
                logInner();
        });
        // The next rotation's folder cannot be made: a file stands in its place.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), {}));
        logger->setLogDir(dir.filePath(QStringLiteral("file/logs")));
        int k = 0;
        // The signal case ends after one line. The other needs a full file: the loop can log
        // "outer 0" to "outer 50000", 50001 lines, one more than a file takes.
        do
            logger->doLog(QtInfoMsg, ctx, QStringLiteral("outer %1").arg(k++));
        while (!innerLogged && k <= 50000);
        // The slots refer to local variables, so they must be gone before this function returns.
        disconnect(windowConnection);
        disconnect(errorConnection);
        logger->setLogFlush(false);
        logger->setLogFile(QString());
        logger->setLogDir(QString());

        QVERIFY(innerLogged);
        QCOMPARE(shown.size(), 2);
        const QString outer = QStringLiteral("\touter %1").arg(k - 1);
        // The rotation's message comes while the outer line is handled, so it is shown first.
        const QString both = shown.join(QLatin1Char('|'));
        QVERIFY2(shown[duringRotation ? 1 : 0].endsWith(outer), qPrintable(both));
        QVERIFY2(shown[duringRotation ? 0 : 1].endsWith(QStringLiteral("\tinner")), qPrintable(both));
        if (!duringRotation) {
            const QList<QByteArray> lines = readFile(path).split('\n');
            // Two lines and the empty piece after the last line feed.
            QCOMPARE(lines.size(), 3);
            QVERIFY(lines[0].endsWith(outer.toUtf8()));
            QVERIFY(lines[1].endsWith("\tinner"));
        }
    }

    void testCrashLog_data()
    {
        // The number of lines logged ahead of the fatal one, so the two rows give 10 and 31 lines
        // for a crash log of 20.
        QTest::addColumn<int>("before");
        QTest::newRow("fewer than the ring") << 9;
        QTest::newRow("more than the ring") << 30;
    }

    void testCrashLog()
    {
        QFETCH(int, before);
        // A crash log from before would otherwise pass for the child's.
        QFile::remove(Logger::crashLogPath());
        const auto child = ChildProcess::runSelf({QStringLiteral("crashChild")},
            {{QStringLiteral("VELDORA_CRASH_CHILD"), QString::number(before)}}, 60000);
        QVERIFY(child.finished);
        // How qFatal ends a process depends on the platform, so a crash and a non-zero exit code
        // both count.
        QVERIFY(child.crashed || child.exitCode != 0);

        // "-" wrote the lines to standard output.
        const QByteArray out = child.output;
        QVERIFY2(out.contains("crash child 0\n"), out.constData());

        QVERIFY(QFileInfo(Logger::crashLogPath()).absolutePath() != QDir(QDir::tempPath()).absolutePath());
        QStringList lines = QString::fromUtf8(readFile(Logger::crashLogPath())).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 21); // 20 lines, each ended by a line feed
        lines.removeLast();
        // The fatal line is counted as well, hence before + 1. For 9 there are 20 - 10 = 10 empty
        // lines at the top; for 30 there are none, since 20 - 31 is negative.
        const int empty = qMax(0, 20 - (before + 1));
        for (int k = 0; k < empty; ++k)
            QVERIFY(lines[k].isEmpty());
        const int firstShown = before + 1 - (20 - empty);
        for (int k = empty; k < 19; ++k)
            QVERIFY2(lines[k].endsWith(QStringLiteral("crash child %1").arg(firstShown + k - empty)), qPrintable(lines[k]));
        QVERIFY(lines[19].endsWith(QStringLiteral("the end")));
    }

    // The logger builds its lines itself; they must read as the message pattern gives them.
    void testLineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("info with a source location") << int(QtInfoMsg) << QByteArray("src/common/syncjournaldb_records.cpp") << 321
                                                     << QByteArray("quillmere.sync.database") << QStringLiteral("Updating file record for path: \"a\"");
        QTest::newRow("warning without a location") << int(QtWarningMsg) << QByteArray() << 0 << QByteArray("quillmere.gui.folder")
                                                    << QStringLiteral("Zoë\nsecond line\t€");
        QTest::newRow("critical, empty message") << int(QtCriticalMsg) << QByteArray("x.cpp") << -1 << QByteArray("default") << QString();
        QTest::newRow("info without a category") << int(QtInfoMsg) << QByteArray("y.cpp") << 7 << QByteArray() << QStringLiteral("m");
        QTest::newRow("debug shows the function") << int(QtDebugMsg) << QByteArray("z.cpp") << 12 << QByteArray("quillmere.sync.engine")
                                                  << QStringLiteral("d");
        // Text beyond ASCII is tried in two ways: the file name is a raw byte string that is not
        // valid UTF-8, and the message has a character that takes two units in a QString but four
        // bytes in UTF-8.
        QTest::newRow("non-ASCII file name, characters beyond the first plane")
            << int(QtInfoMsg) << QByteArray("src/caf\xe9/x.cpp") << 3 << QByteArray("quillmere.sync.database")
            << QString::fromUtf8("path \"\xf0\x9f\x98\x80/\xe6\x97\xa5\xe6\x9c\xac\"");
    }

    void testLineFormat()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        const auto msgType = static_cast<QtMsgType>(type);
        const QMessageLogContext ctx(file.isNull() ? nullptr : file.constData(), line, "void TWC::Folder::slotRun(int)",
            category.isNull() ? nullptr : category.constData());
        auto *logger = Logger::instance();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("format.log"));
        logger->setLogFile(path);
        logger->setLogFlush(true);
        QString written;
        const auto connection =
            connect(logger, &Logger::logWindowLog, this, [&written](const QString &l) { written = l; });
        // The clock may tick between the calls: the line matches the reference taken just before or just after it.
        bool same = false;
        QString expected;
        QByteArray inFile;
        // Up to three attempts: the time in the line has milliseconds, and two changes of the
        // clock around one doLog call can make both references miss.
        for (int attempt = 0; attempt < 3 && !same; ++attempt) {
            // The size before the call marks where the new line begins, so earlier attempts are
            // cut off.
            const qint64 start = QFileInfo(path).size();
            expected = qFormatLogMessage(msgType, ctx, message);
            logger->doLog(msgType, ctx, message);
            const QString after = qFormatLogMessage(msgType, ctx, message);
            same = written == expected || written == after;
            // The file holds the same line in UTF-8, ended by a line feed.
            inFile = readFile(path).mid(start);
            same = same && inFile == written.toUtf8() + '\n';
        }
        disconnect(connection);
        logger->setLogFlush(false);
        logger->setLogFile(QString());
        // Checked last, because a failure returns at once and would skip closing the file and
        // dropping the slot that refers to written.
        QVERIFY2(same, qPrintable(QStringLiteral("expected \"%1\", got \"%2\", in the file \"%3\"")
                                      .arg(expected, written, QString::fromUtf8(inFile))));
    }

    // Runs only in the child process of testCrashLog.
    void crashChild()
    {
        const int count = qEnvironmentVariableIntValue("VELDORA_CRASH_CHILD");
        // In a normal run this slot is called like the others; without the variable it must stop
        // here, or qFatal would end the test program.
        if (!qEnvironmentVariableIsSet("VELDORA_CRASH_CHILD"))
            QSKIP("runs as the child of testCrashLog");
        auto *logger = Logger::instance();
        // With "-" there is no file path to report, yet the logger counts as logging to a file.
        logger->setLogFile(QStringLiteral("-"));
        QVERIFY(logger->logFile().isEmpty());
        QVERIFY(logger->isLoggingToFile());
        for (int k = 0; k < count; ++k)
            qCInfo(lcLoggerTest).noquote() << "crash child" << k;
        // Does not return: the message is logged, then the process ends, and testCrashLog expects
        // the crash log to be there afterwards.
        qFatal("the end");
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
