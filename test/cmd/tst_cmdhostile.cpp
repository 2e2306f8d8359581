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

    // Names that only Windows reserves are ordinary names here and sync both ways; a name
    // still refused is reported, and the run says that it left files out.
    void deviceNamesSyncBothWays()
    {
        const QStringList names{"aux.c", "con.h", "nul.txt", "prn.log", "Com1.txt", "lpt9.md", "CON", "nul/"};
        Tree up, down;
        for (const QString &name : names) {
            up.insert("up/" + name, name.endsWith('/') ? QByteArray() : "local " + name.toUtf8());
            down.insert("down/" + name, name.endsWith('/') ? QByteArray() : "server " + name.toUtf8());
        }
        QVERIFY(writeLocal(up));
        QVERIFY(writeServer(down));
        QVERIFY(writeServer({{"refused|name.txt", "x"}}));

        const CmdRun::Result run = sync();
        QVERIFY_RUN(run, 0);
        Tree expected = up;
        expected.insert(down);
        expected.insert("up/", {});
        expected.insert("down/", {});
        QVERIFY2(localTree() == expected, qPrintable(describe(localTree())));
        expected.insert("refused|name.txt", "x");
        QVERIFY2(serverTree() == expected, qPrintable(describe(serverTree())));
        QVERIFY2(run.err.contains("refused|name.txt") && run.err.contains("Not synced: 1 file(s) or folder(s)"),
            run.log().constData());
    }

};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
