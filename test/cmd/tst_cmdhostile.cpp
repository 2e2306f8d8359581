// Whole runs of the real program under hostile conditions: the local tree changed
// under a running sync, a server that lies about what it sends, and a second run
// on the same folder.
#include "cmdsyncfixture.h"

#include <array>

using namespace TWC;
using namespace TWC::CmdSync;

class TestCmdHostile : public Fixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(startServer()); }
    void cleanup() { stopServer(); }

    // Two runs on one 2000-file folder started 50 ms apart, round after round: one syncs, the
    // other says that another process holds the folder and exits non-zero. Neither meets a locked
    // journal, and the trees agree after every round.
    void testConcurrentRuns()
    {
        Tree files;
        for (int i = 0; i < 2000; ++i)
            files.insert(QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i), QByteArray::number(i).repeated(20));
        QVERIFY(writeLocal(files));
        // Every run lists the server's root slowly, so that the two runs overlap in every round.
        const QString root = QStringLiteral("/remote.php/dav/files/%1").arg(user);
        for (const QString &path : QStringList{root, root + QLatin1Char('/')}) {
            ScriptedReply slow;
            slow.method = "PROPFIND";
            slow.path = path;
            slow.count = -1;
            slow.delayMs = 1500;
            _server->addScriptedReply(slow);
        }
        const QMap<QString, QString> env{{"QM_USER", user}, {"QM_PASSWORD", password},
            {"QT_LOGGING_RULES", "*.debug=false;*.info=false"}};

        for (int round = 0; round < 5; ++round) {
            if (round > 0) {
                // Something to do on both sides in every round.
                const int i = round * 7;
                const QString edited = QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i);
                QVERIFY(writeLocal({{edited, "edited " + QByteArray::number(round)}}));
                QVERIFY(writeServer({{QStringLiteral("new/r%1.txt").arg(round), "from the server"}}));
            }
            std::array<QProcess, 2> runs;
            for (QProcess &process : runs) {
                process.setProcessEnvironment(CmdRun::environment(_home.path(), env));
                process.start(QStringLiteral(VELDORACMD_PROGRAM),
                    {QStringLiteral("--non-interactive"), local(), _server->url().toString()});
                QVERIFY(process.waitForStarted());
                QTest::qWait(50);
            }
            // Waiting in the event loop reads both outputs, so neither run blocks on a full pipe.
            const auto ended = [&] {
                return runs[0].state() == QProcess::NotRunning && runs[1].state() == QProcess::NotRunning;
            };
            QVERIFY(QTest::qWaitFor(ended, 300000));

            int synced = 0;
            int refused = 0;
            for (QProcess &process : runs) {
                const QByteArray log = process.readAllStandardOutput() + process.readAllStandardError();
                QVERIFY2(process.exitStatus() == QProcess::NormalExit, log.constData());
                QVERIFY2(!log.contains("database is locked") && !log.contains("ASSERT"), log.constData());
                if (process.exitCode() == 0)
                    ++synced;
                else if (log.contains("is being synchronised by another process"))
                    ++refused;
                else
                    QFAIL(log.constData());
            }
            QCOMPARE(synced, 1);
            QCOMPARE(refused, 1);
            QCOMPARE_TREES();
        }
        QVERIFY_RUN(sync(), 0);
        QCOMPARE_TREES();
    }
};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
