// Whole runs: discovery against the test server, then the real propagator.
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

    // What a further discovery would still have done.
    static QStringList pending(SyncScenario &s)
    {
        QStringList out;
        for (const QString &item : s.discover().items) {
            if (!item.contains(QLatin1String(" NONE ")))
                out << item;
        }
        return out;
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
        QCOMPARE(pending(s), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPropagation)
#include "tst_propagation.moc"
