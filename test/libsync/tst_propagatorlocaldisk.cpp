/*
 * Checks the local-disk helpers of the propagator: the two free-space limits, the verdict drawn
 * from them, and the detection of names that differ only in case. All tests share one temporary
 * folder, filled once before the first test. Limits and case rule are fixed for a process, so a
 * row that needs another environment starts itself again in a child and the parent returns without
 * comparing. The disk-space rows need no real disk state, since they put in the free bytes through
 * an override that is taken away after each row.
 */
#include "childprocess.h"
#include "platform/diskspace.h"
#include "tarnwickpropagator_p.h"
#include "testfiles.h"
#include "utility.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;
using namespace TWC::TestFiles;

class TestPropagatorLocalDisk : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The slash at the end lets callers append a relative name directly, and it is part of the
    // root handed to the functions under test.
    QString root() const { return _dir.path() + QLatin1Char('/'); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
        // The folder has to exist before the file is written, hence mkpath first. b/pair.txt and
        // b/PAIR.txt can only be two files where the file system tells case apart, and the "two
        // entries" rows rely on that.
        for (const char *name : { "a/Readme.txt", "a/Only.txt", "b/pair.txt", "b/PAIR.txt", "b/single.txt" })
            QVERIFY(QDir().mkpath(QFileInfo(root() + name).path()) && writeFile(root() + name));
    }

    void cleanup()
    {
        // Runs after every row, also a failed one, so that no faked free space reaches the next
        // test.
        Platform::DiskSpace::setOverrideForTest(std::nullopt);
    }

    // The limits are read once per process: each row runs in a child.
    void limits_data()
    {
        QTest::addColumn<QString>("freeVariable");
        QTest::addColumn<QString>("criticalVariable");
        QTest::addColumn<qint64>("freeLimit");
        QTest::addColumn<qint64>("criticalLimit");
        QTest::newRow("defaults") << QString() << QString() << qint64(1000000000) << qint64(512000000);
        QTest::newRow("both set") << "2000" << "500" << qint64(2000) << qint64(500);
        // The critical limit is capped by the free limit: 5000 asked with 1000 to keep free gives
        // 1000.
        QTest::newRow("critical above free") << "1000" << "5000" << qint64(1000) << qint64(1000);
        QTest::newRow("negative critical") << QString() << "-7" << qint64(1000000000) << qint64(0);
        // A negative free limit is kept as it is, while the critical one ends at 0: the cap would
        // give -5, and the lower bound of 0 wins.
        QTest::newRow("negative free") << "-5" << QString() << qint64(-5) << qint64(0);
        // Text that is no plain integer counts as not set. This includes "1e6", which does not
        // become 1000000.
        QTest::newRow("unparsable") << "lots" << "1e6" << qint64(1000000000) << qint64(512000000);
        QTest::newRow("beyond 32 bits") << "6000000000" << "5000000000" << qint64(6000000000) << qint64(5000000000);
    }

    void limits()
    {
        QFETCH(QString, freeVariable);
        QFETCH(QString, criticalVariable);
        QFETCH(qint64, freeLimit);
        QFETCH(qint64, criticalLimit);
        // In the child this branch is skipped and the comparisons below run with the new
        // environment. The parent must return, as it may have read its own limits already.
        if (!ChildProcess::isChild()) {
            ChildProcess::runCurrentTestInChild({ { "TARNWICK_FREE_SPACE_BYTES", freeVariable },
                { "TARNWICK_CRITICAL_FREE_SPACE_BYTES", criticalVariable } });
            return;
        }
        QCOMPARE(freeSpaceLimit(), freeLimit);
        QCOMPARE(criticalFreeSpaceLimit(), criticalLimit);
    }

    // With the default limits: 1000000000 to keep free, 512000000 critical.
    void diskSpace_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<qint64>("committed");
        QTest::addColumn<int>("result");
        QTest::newRow("plenty") << qint64(5000000000) << qint64(600000000) << int(DiskSpaceOk);
        // 1500000000 free less 600000000 still to be written leaves 900000000, which is below the
        // limit of 1000000000.
        QTest::newRow("running downloads would take too much") << qint64(1500000000) << qint64(600000000) << int(DiskSpaceFailure);
        // 1600000000 less 600000000 leaves exactly 1000000000; only less than the limit is a
        // failure.
        QTest::newRow("exactly the limit left") << qint64(1600000000) << qint64(600000000) << int(DiskSpaceOk);
        QTest::newRow("critical, nothing running") << qint64(400000000) << qint64(0) << int(DiskSpaceCritical);
        QTest::newRow("critical, downloads running") << qint64(400000000) << qint64(600000000) << int(DiskSpaceCritical);
        // The critical comparison is strict too: 512000000 is not critical, but it is below
        // 1000000000 and so still a failure.
        QTest::newRow("exactly critical") << qint64(512000000) << qint64(0) << int(DiskSpaceFailure);
        // A free size of -1 means it could not be found out. It must not be compared as a number,
        // or it would count as critical.
        QTest::newRow("unknown") << qint64(-1) << qint64(600000000) << int(DiskSpaceOk);
    }

    void diskSpace()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(qint64, committed);
        QFETCH(int, result);
        if (qEnvironmentVariableIsSet("TARNWICK_FREE_SPACE_BYTES") || qEnvironmentVariableIsSet("TARNWICK_CRITICAL_FREE_SPACE_BYTES"))
            QSKIP("the rows assume the default limits");
        Platform::DiskSpace::setOverrideForTest(freeBytes);
        QCOMPARE(int(diskSpaceCheck(root(), committed)), result);
    }

    // The case rule is fixed per process: the same rows run once as here (case
    // sensitive) and once in a child with the Windows behaviour.
    void nameClashes_data()
    {
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("nameClash");
        QTest::addColumn<bool>("twoEntries");
        for (const bool preserving : { false, true }) {
            const char *mode = preserving ? "case preserving: " : "case sensitive: ";
            // Streams the first column itself, so each call below adds only the other three: path,
            // name clash, two entries.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(QByteArray(QByteArray(mode) + name).constData()) << preserving;
            };
            row("other case") << "a/README.txt" << preserving << false;
            row("exact") << "a/Readme.txt" << false << false;
            row("missing") << "a/nothing.txt" << false << false;
            // The exact name exists, so it clashes with nothing, yet its neighbour PAIR.txt is
            // still reported when case is only preserved.
            row("two entries, asked exactly") << "b/pair.txt" << false << preserving;
            row("two entries, asked otherwise") << "b/Pair.txt" << preserving << preserving;
            row("one entry") << "b/Single.txt" << preserving << false;
        }
    }

    void nameClashes()
    {
        QFETCH(bool, casePreserving);
        QFETCH(QString, relativePath);
        QFETCH(bool, nameClash);
        QFETCH(bool, twoEntries);
        // A child that still has the other case rule just returns, so no child starts another one.
        if (casePreserving != Utility::fsCasePreserving()) {
            if (!ChildProcess::isChild())
                ChildProcess::runCurrentTestInChild({ { "TARNWICK_TEST_CASE_PRESERVING", "1" } });
            return;
        }
        // Has to be set up before the calls. An announced message that does not come fails the
        // test, so the warnings are checked along with the results.
        if (nameClash)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Detected case clash between"));
        if (twoEntries)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Found two filepaths that only differ in case: "));
        QCOMPARE(localFileNameClash(root(), relativePath), nameClash);
        QCOMPARE(hasCaseClashAccessibilityProblem(root(), relativePath), twoEntries);
    }
};

QTEST_GUILESS_MAIN(TestPropagatorLocalDisk)
#include "tst_propagatorlocaldisk.moc"
