/*
 * Checks which local paths the tracker wants looked at again after a sync run. Touched paths
 * gather in a set; starting a partial discovery empties that visible set while the tracker still
 * remembers the paths for the run. Completed items then either settle a path or put it back, and
 * the end of the run returns the unsettled ones on failure or drops them on success.
 */
#include "localdiscoverytracker.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// Fills in just the four fields the tests vary; without further arguments the item is a plain sync
// with no rename target.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status,
    SyncInstructions instruction = TRELM_INSTRUCTION_SYNC, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    item->_status = status;
    item->_instruction = instruction;
    return item;
}

// Builds the type the tracker returns, so the order in which paths were added plays no part in a
// comparison.
std::set<QString> paths(std::initializer_list<const char *> list)
{
    std::set<QString> out;
    for (const char *p : list)
        out.insert(QString::fromUtf8(p));
    return out;
}
}

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testSuccessfulPartialRunForgetsEverything()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        // The second "a" must vanish in the set: three calls leave two paths.
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("old"));
        QCOMPARE(tracker.localDiscoveryPaths(), paths({ "a", "old" }));

        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        // A rename takes both its paths out.
        tracker.slotItemCompleted(completed(QStringLiteral("old"), SyncFileItem::Success, TRELM_INSTRUCTION_RENAME,
            QStringLiteral("new")));
        // Passing false is the stricter check here: a path not taken out by its item would be
        // handed back and show up below.
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    // Which completed items count as done (taken out) or as failed (looked at again).
    void testItemCompleted_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("again");
        QTest::newRow("success") << int(SyncFileItem::Success) << int(TRELM_INSTRUCTION_SYNC) << false;
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << int(TRELM_INSTRUCTION_CONFLICT) << false;
        QTest::newRow("ignored") << int(SyncFileItem::FileIgnored) << int(TRELM_INSTRUCTION_IGNORE) << false;
        QTest::newRow("restoration") << int(SyncFileItem::Restoration) << int(TRELM_INSTRUCTION_NEW) << false;
        // Without a status the instruction decides: nothing to do or metadata only counts as done,
        // while a sync that never got a result is looked at again.
        QTest::newRow("no status, none") << int(SyncFileItem::NoStatus) << int(TRELM_INSTRUCTION_NONE) << false;
        QTest::newRow("no status, metadata") << int(SyncFileItem::NoStatus) << int(TRELM_INSTRUCTION_UPDATE_METADATA) << false;
        QTest::newRow("no status, sync") << int(SyncFileItem::NoStatus) << int(TRELM_INSTRUCTION_SYNC) << true;
        QTest::newRow("error") << int(SyncFileItem::NormalError) << int(TRELM_INSTRUCTION_SYNC) << true;
        QTest::newRow("locked") << int(SyncFileItem::FileLocked) << int(TRELM_INSTRUCTION_SYNC) << true;
    }

    void testItemCompleted()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(bool, again);
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completed(QStringLiteral("x"), SyncFileItem::Status(status), SyncInstructions(instruction)));
        // The bool becomes a count of 0 or 1. A failed item is back in the visible set at once,
        // before the run has ended.
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("x")), size_t(again));
        // A failed run hands back only what did not complete.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("x")), size_t(again));
    }

    void testFailedRunKeepsItsPaths()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("done"));
        tracker.addTouchedPath(QStringLiteral("pending"));
        tracker.startSyncPartialDiscovery();
        // A path touched during the run joins the new visible set, apart from the ones the run
        // took over, so the final result is "during" plus the unsettled "pending".
        tracker.addTouchedPath(QStringLiteral("during"));
        tracker.slotItemCompleted(completed(QStringLiteral("done"), SyncFileItem::Success));
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), paths({ "during", "pending" }));

        // A full discovery forgets everything; so does a successful run after it.
        tracker.startSyncFullDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());
        tracker.addTouchedPath(QStringLiteral("p"));
        tracker.startSyncPartialDiscovery();
        // No item was reported for "p", so the success flag alone drops it; with false it would
        // come back as "pending" did.
        tracker.slotSyncFinished(true);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "tst_localdiscoverytracker.moc"
