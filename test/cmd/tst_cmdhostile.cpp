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
};

QTEST_GUILESS_MAIN(TestCmdHostile)
#include "tst_cmdhostile.moc"
