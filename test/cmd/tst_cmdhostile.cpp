// Whole runs of the real program under hostile conditions: the local tree changed
// under a running sync, a server that lies about what it sends, and a second run
// on the same folder.
#include "cmdsyncfixture.h"

#include <QProcess>

using namespace TWC;
using namespace TWC::CmdSync;

class TestCmdHostile : public Fixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    // The synced folder d is swapped for a link to a folder outside while its files download: nothing is
    // written outside, the run fails, and once the swap is undone the next run completes the tree.
    void testFolderSwappedForLinkDuringDownloads()
    {
        QVERIFY(writeServer({ { "d/first.txt", "first" } }));
        QVERIFY_RUN(sync(), 0);
        Tree files;
        for (int i = 0; i < 100; ++i)
            files.insert(QStringLiteral("d/f%1.bin").arg(i, 3, 10, QLatin1Char('0')), bigContent(10000, char(i)));
        QVERIFY(writeServer(files));
        _server->clearRequests();
        const QString outside = _home.filePath(QStringLiteral("outside"));
        const QString movedAway = _home.filePath(QStringLiteral("moved away"));
        QVERIFY(QDir().mkpath(outside));

        // 100 KB/s: ten seconds for the files, time enough to swap the folder after the first ones.
        QProcess process;
        process.setProcessEnvironment(
            CmdRun::environment(_home.path(), { { "QM_USER", user }, { "QM_PASSWORD", password } }));
        process.start(QStringLiteral(VELDORACMD_PROGRAM),
            { QStringLiteral("--downlimit"), QStringLiteral("100"), QStringLiteral("--non-interactive"), local(),
                _server->url().toString() });
        QVERIFY(process.waitForStarted());
        QVERIFY(
            waitUntil([&] { return countRequests("GET") >= 10 || process.state() == QProcess::NotRunning; }, 60000));
        QVERIFY2(process.state() == QProcess::Running, "the run ended before the swap");
        QVERIFY(QDir().rename(local("d"), movedAway));
        QVERIFY(QFile::link(outside, local("d")));
        QVERIFY(process.waitForFinished(120000));
        const QStringList written
            = QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(
            written.isEmpty(), qPrintable(QStringLiteral("written outside: ") + written.join(QLatin1String(", "))));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0,
            process.readAllStandardError().right(3000).constData());

        QVERIFY(QFile::remove(local("d")));
        QVERIFY(QDir().rename(movedAway, local("d")));
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
        QCOMPARE(localTree().size(), 102);
    }
};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
