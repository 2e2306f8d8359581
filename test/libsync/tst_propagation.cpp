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

    // A download cannot be carried out yet: the item fails with a text, the run fails, nothing is recorded for it.
    void testDownloadFailsCleanly()
    {
        SyncScenario s;
        QVERIFY(s.start());
        s.serverFile("n.txt");
        const auto result = s.discover();
        QCOMPARE(result.items, QStringList { "n.txt NEW Down File" });
        QCOMPARE(propagate(s, result.itemPtrs), SyncFileItem::NormalError);
        QCOMPARE(result.itemPtrs.first()->_errorString, QStringLiteral("Carrying out changes is not supported yet."));
        QVERIFY(s.journalRows().isEmpty());
        QVERIFY(s.localTree().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagation)
#include "tst_propagation.moc"
