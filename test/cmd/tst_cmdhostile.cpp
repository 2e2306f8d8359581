// Whole runs of the real program under hostile conditions: the local tree changed
// under a running sync, a server that lies about what it sends, and a second run
// on the same folder.
#include "cmdsyncfixture.h"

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
};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
