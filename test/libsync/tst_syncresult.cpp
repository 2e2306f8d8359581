/*
 * Checks how a SyncResult adds up a run: counters, flags, the first item of a kind, error texts,
 * and the status with its time. makeItem() builds items in memory, a data row feeds one of them to
 * processCompletedItem() on a fresh result, and the getters are then compared with the row. Since
 * such a result starts from zero, its counts show what that single item did. The other tests cover
 * what takes more than one call: repeated setStatus(), reset(), and several items on one result.
 */
#include "syncresult.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// The path is the same for all items, and the error texts expected below are built from it:
// dir/file with the text boom gives "dir/file: boom".
SyncFileItemPtr makeItem(SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, const QString &error = QString(), ItemType type = ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("dir/file");
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_errorString = error;
    item->_type = type;
    return item;
}
}

class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testStatus()
    {
        SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QCOMPARE(result.errorString(), QString());
        result.setStatus(SyncResult::Problem);
        QCOMPARE(result.statusString(), QStringLiteral("Success, some files were ignored."));
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        // QDateTime counts in milliseconds, so without this pause both times could be equal and
        // the strict comparison below would fail now and then.
        QTest::qWait(2);
        // Setting the status it already has must still renew the sync time.
        result.setStatus(SyncResult::Problem);
        QVERIFY(result.syncTime() > first);
        result.setStatus(SyncResult::SyncAbortRequested);
        QCOMPARE(result.statusString(), QStringLiteral("Sync request cancelled"));
        // Folder and error text are filled first so that reset() has something to clear.
        result.setFolder(QStringLiteral("alias"));
        result.appendErrorString(QStringLiteral("e"));
        result.reset();
        QCOMPARE(result.folder(), QString());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.status(), SyncResult::Undefined);
    }

    // One completed item: which counters move.
    void testProcessCompletedItem_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<QList<int>>("counts"); // new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
        QTest::addColumn<bool>("notSynced");
        QTest::addColumn<QStringList>("errors");
        using L = QList<int>;
        QTest::newRow("download new") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_NEW) << L{ 1, 0, 0, 0, 0, 0, 0, 0 } << false << QStringList();
        QTest::newRow("download removed") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_REMOVE) << L{ 0, 1, 0, 0, 0, 0, 0, 0 } << false << QStringList();
        QTest::newRow("download updated") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_SYNC) << L{ 0, 0, 1, 0, 0, 0, 0, 0 } << false << QStringList();
        // A type change counts as a new item, not as an update.
        QTest::newRow("download type change") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_TYPE_CHANGE) << L{ 1, 0, 0, 0, 0, 0, 0, 0 } << false << QStringList();
        QTest::newRow("renamed") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_RENAME) << L{ 0, 0, 0, 1, 0, 0, 0, 0 } << false << QStringList();
        QTest::newRow("upload") << makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_NEW, SyncFileItem::Up) << L{ 0, 0, 0, 0, 0, 0, 0, 0 } << false << QStringList();
        // The error outranks the instruction: the item is TRELM_INSTRUCTION_NEW, yet the new
        // counter stays at 0. With no error text, the entry still has the path and the separator.
        QTest::newRow("error without text") << makeItem(SyncFileItem::NormalError, TRELM_INSTRUCTION_NEW) << L{ 0, 0, 0, 0, 0, 0, 1, 0 } << true << QStringList{ "dir/file: " };
        QTest::newRow("fatal") << makeItem(SyncFileItem::FatalError, TRELM_INSTRUCTION_SYNC, SyncFileItem::Down, "boom") << L{ 0, 0, 0, 0, 0, 0, 1, 0 } << true << QStringList{ "dir/file: boom" };
        // The instruction splits the conflicts: TRELM_INSTRUCTION_CONFLICT goes to index 4 as new,
        // TRELM_INSTRUCTION_IGNORE in the next two rows to index 5 as old.
        QTest::newRow("new conflict") << makeItem(SyncFileItem::Conflict, TRELM_INSTRUCTION_CONFLICT) << L{ 0, 0, 0, 0, 1, 0, 0, 0 } << true << QStringList();
        QTest::newRow("old conflict") << makeItem(SyncFileItem::Conflict, TRELM_INSTRUCTION_IGNORE) << L{ 0, 0, 0, 0, 0, 1, 0, 0 } << true << QStringList();
        QTest::newRow("name clash") << makeItem(SyncFileItem::FileNameClash, TRELM_INSTRUCTION_IGNORE) << L{ 0, 0, 0, 0, 0, 1, 0, 0 } << true << QStringList();
        // A locked download without error text moves two counters, updated and locked. With a
        // text, as in the next row, only locked moves, and the text does not reach errorStrings().
        QTest::newRow("locked download") << makeItem(SyncFileItem::FileLocked, TRELM_INSTRUCTION_SYNC) << L{ 0, 0, 1, 0, 0, 0, 0, 1 } << true << QStringList();
        QTest::newRow("locked with text") << makeItem(SyncFileItem::FileLocked, TRELM_INSTRUCTION_SYNC, SyncFileItem::Down, "in use") << L{ 0, 0, 0, 0, 0, 0, 0, 1 } << true << QStringList();
        QTest::newRow("ignored download") << makeItem(SyncFileItem::FileIgnored, TRELM_INSTRUCTION_IGNORE) << L{ 0, 0, 0, 0, 0, 0, 0, 0 } << true << QStringList();
        // No status and no counter, but the item still marks the result as having files that were
        // not synced.
        QTest::newRow("ignored upload, no status") << makeItem(SyncFileItem::NoStatus, TRELM_INSTRUCTION_IGNORE, SyncFileItem::Up) << L{ 0, 0, 0, 0, 0, 0, 0, 0 } << true << QStringList();
    }

    void testProcessCompletedItem()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(QList<int>, counts);
        SyncResult result;
        result.processCompletedItem(item);
        // The order must match the counts column, because the checks below pick entries by index.
        const QList<int> actual{ result.numNewItems(), result.numRemovedItems(), result.numUpdatedItems(),
            result.numRenamedItems(), result.numNewConflictItems(), result.numOldConflictItems(), result.numErrorItems(),
            result.numLockedItems() };
        QCOMPARE(actual, counts);
        QTEST(result.foundFilesNotSynced(), "notSynced");
        QTEST(result.errorStrings(), "errors");
        // The flags and first items follow from the counts. For "locked download", index 7 is 1,
        // indexes 4 and 5 add up to 0 and index 6 is 0, so there is a locked item but no conflict
        // and no first error.
        QCOMPARE(result.hasLockedFiles(), counts.at(7) > 0);
        QCOMPARE(result.hasUnresolvedConflicts(), counts.at(4) + counts.at(5) > 0);
        QCOMPARE(bool(result.firstItemError()), counts.at(6) > 0);
        QCOMPARE(bool(result.firstItemLocked()), counts.at(7) > 0);
    }

    void testFirstItemsAndStructure()
    {
        SyncResult result;
        const auto first = makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_NEW);
        const auto second = makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_NEW);
        result.processCompletedItem(first);
        result.processCompletedItem(second);
        QCOMPARE(result.numNewItems(), 2);
        // Both items have equal fields, so only the pointer tells them apart: the second must not
        // displace the first.
        QCOMPARE(result.firstItemNew(), first);
        QVERIFY(!result.folderStructureWasChanged());
        // Two new files did not change the folder structure; one renamed directory does, even as
        // an upload.
        result.processCompletedItem(makeItem(SyncFileItem::Success, TRELM_INSTRUCTION_RENAME, SyncFileItem::Up,
            QString(), ItemTypeDirectory));
        QVERIFY(result.folderStructureWasChanged());
        // The count alone decides: no conflict item was processed here.
        result.setNumOldConflictItems(2);
        QVERIFY(result.hasUnresolvedConflicts());
    }
};

QTEST_GUILESS_MAIN(TestSyncResult)
#include "tst_syncresult.moc"
