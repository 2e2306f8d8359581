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

    // A GET answered 200 under the file's real ETag, without a checksum header, with a body the listing
    // contradicts: the run fails, the local file stays, and the run after the fault brings the file.
    void testLyingDownload_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray content = bigContent(300000, 'n');
        QByteArray other = content;
        other[150000] = char(other[150000] ^ 0x20);
        QTest::newRow("shorter") << content.left(200000);
        QTest::newRow("longer") << content + content.left(1000);
        QTest::newRow("same length, other content") << other;
    }

    void testLyingDownload()
    {
        QFETCH(QByteArray, body);
        QVERIFY(writeServer({{"doc.bin", "the first version"}}));
        QVERIFY_RUN(sync(), 0);
        const QByteArray content = bigContent(300000, 'n');
        QVERIFY(put(QStringLiteral("doc.bin"), content));

        ScriptedReply lying;
        lying.method = "GET";
        lying.path = QStringLiteral("/remote.php/dav/files/alice/doc.bin");
        lying.count = -1;
        lying.removeHeaders = {"TW-Checksum"};
        lying.replaceBody = body;
        _server->addScriptedReply(lying);
        QVERIFY_RUN(sync(), 1);
        QVERIFY(countRequests("GET", QStringLiteral("doc.bin")) > 0);
        QCOMPARE(TestFiles::readFile(local("doc.bin")), QByteArray("the first version"));
        QCOMPARE(QDir(local()).entryList({QStringLiteral(".doc.bin.~*")}, QDir::Files | QDir::Hidden), QStringList());

        _server->clearScriptedReplies();
        QVERIFY_RUN(sync(), 0);
        QCOMPARE(TestFiles::readFile(local("doc.bin")), content);
        QCOMPARE_TREES();
    }

    // A folder renamed locally whose MOVE went through while the uploads of the files edited in
    // it did not: a clean run uploads the edits in place, and no conflict copy appears.
    void testFolderRenameWithFailedUploads_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("uploads refused") << false;
        QTest::newRow("run killed while the uploads wait") << true;
    }

    void testFolderRenameWithFailedUploads()
    {
        QFETCH(bool, killed);
        Tree files;
        for (int i = 1; i <= 20; ++i)
            files.insert(QStringLiteral("dir/f%1.txt").arg(i), "line " + QByteArray::number(i) + '\n');
        QVERIFY(writeLocal(files));
        QVERIFY_RUN(sync(), 0);

        QVERIFY(QDir(local()).rename(QStringLiteral("dir"), QStringLiteral("dir_renamed")));
        Tree expected{{"dir_renamed/", {}}};
        for (auto it = files.begin(); it != files.end(); ++it)
            expected.insert(QStringLiteral("dir_renamed/") + it.key().mid(4), it.value());
        Tree edits;
        for (int i = 1; i <= 5; ++i) {
            const QString path = QStringLiteral("dir_renamed/f%1.txt").arg(i);
            edits.insert(path, expected.value(path) + "edited here\n");
        }
        QVERIFY(writeLocal(edits));
        expected.insert(edits);

        ScriptedReply fault;
        fault.method = "PUT";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/dir_renamed/*");
        fault.status = 503;
        fault.count = -1;
        if (killed) {
            // The uploads hang until the run is killed.
            fault.delayMs = 15000;
            _server->addScriptedReply(fault);
            const QStringList options{QStringLiteral("--non-interactive"), local(), _server->url().toString()};
            const QMap<QString, QString> login{{"QM_USER", user}, {"QM_PASSWORD", password}};
            const CmdRun::Result cut = CmdRun::run(options, CmdRun::environment(_home.path(), login), {}, 8000);
            QVERIFY2(!cut.finished, cut.log().constData());
        } else {
            _server->addScriptedReply(fault);
            QVERIFY_RUN(sync(), 1);
        }
        QVERIFY2(QFileInfo(serverRoot() + QStringLiteral("/dir_renamed/f20.txt")).isFile(),
            "the MOVE did not go through");
        QVERIFY(!QFileInfo::exists(serverRoot() + QStringLiteral("/dir")));
        _server->clearScriptedReplies();

        QVERIFY_RUN(killed ? sync() : rerunAfterBackOff(), 0);
        QCOMPARE(localTree(), expected);
        QCOMPARE_TREES();
        _server->clearRequests();
        QVERIFY_RUN(sync(), 0);
        for (const QByteArray method : {"PUT", "GET", "MOVE", "DELETE", "MKCOL"})
            QCOMPARE(countRequests(method), 0);
    }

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
