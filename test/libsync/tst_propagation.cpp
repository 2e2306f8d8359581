// Whole runs: discovery against the test server, then the real propagator.
#include "account.h"
#include "syncscenario.h"
#include "tarnwickpropagator.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

class TestPropagation : public QObject
{
    Q_OBJECT

    static SyncFileItem::Status propagate(SyncScenario &s, SyncFileItemVector items)
    {
        QSet<QString> bulkExcluded;
        TarnwickPropagator propagator(s.account(), s.localRoot(), QStringLiteral("/"), &s.journal(), bulkExcluded);
        propagator.setSyncOptions(s.options());
        QSignalSpy finished(&propagator, &TarnwickPropagator::finished);
        propagator.start(std::move(items));
        if (!finished.wait())
            return SyncFileItem::NoStatus;
        return finished.at(0).at(0).value<SyncFileItem::Status>();
    }


private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A folder made on both sides needs only its record, which the run writes.
    void testFolderOnBothSidesRecorded()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverDir("d/").localDir("d/");
        const auto result = s.discover();
        QCOMPARE(result.items, QStringList { "d UPDATE_METADATA Down Directory" });
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);
        const QStringList rows = s.journalRows();
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows.first().startsWith(QStringLiteral("d ")), qPrintable(rows.first()));
    }

    // New and changed local files go up, big ones in chunks; the next discovery transfers nothing.
    void testUploadsTwoWay()
    {
        SyncScenario s;
        QVERIFY(s.start());
        const QByteArray big(300000, 'b');
        s.synced(QStringLiteral("c.txt"), "old").localFile(QStringLiteral("c.txt"), "changed here", SyncScenario::defaultMtime + 60);
        s.localFile(QStringLiteral("n.txt"), "new here").localDir(QStringLiteral("d/")).serverDir(QStringLiteral("d/"));
        s.localFile(QStringLiteral("d/big.bin"), big);
        s.options()._initialChunkSize = 100000;
        s.account()->setCapabilities({{QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}});
        const auto result = s.discover();
        QCOMPARE(result.items, (QStringList{"c.txt SYNC Up File", "d UPDATE_METADATA Down Directory", "d/big.bin NEW Up File",
                                   "n.txt NEW Up File"}));
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);

        auto serverContent = [&s](const QString &path) {
            QFile f(s.server().localPath(s.serverItem(path)));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(serverContent(QStringLiteral("c.txt")), QByteArray("changed here"));
        QCOMPARE(serverContent(QStringLiteral("n.txt")), QByteArray("new here"));
        QCOMPARE(serverContent(QStringLiteral("d/big.bin")), big);
        // Nothing to transfer again: at most the records take the server's new folder etag and permissions.
        for (const QString &again : s.discover().items)
            QVERIFY2(again.contains(QLatin1String(" NONE ")) || again.contains(QLatin1String(" UPDATE_METADATA Down ")), qPrintable(again));
    }

    // Server changes of every local kind in one run, and a second run that finds everything in step.
    void testDownloadsEndToEnd()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.synced(QStringLiteral("changed.txt"), "old").synced(QStringLiteral("gone.txt")).synced(QStringLiteral("old/"));
        s.synced(QStringLiteral("old/in.txt"));
        s.serverFile(QStringLiteral("n.txt"), "new on the server").serverDir(QStringLiteral("nd/"));
        s.serverFile(QStringLiteral("nd/deep.txt"), "deep");
        s.serverFile(QStringLiteral("changed.txt"), "changed on the server", SyncScenario::defaultMtime + 10);
        s.removeServer(QStringLiteral("gone.txt")).moveServer(QStringLiteral("old/"), QStringLiteral("renamed/"));
        const auto result = s.discover();
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::Success);
        QCOMPARE(s.localTree(), (QStringList{ "changed.txt 21", "n.txt 17", "nd/", "nd/deep.txt 4", "renamed/", "renamed/in.txt 1" }));
        QCOMPARE(s.pending(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPropagation)
#include "tst_propagation.moc"
