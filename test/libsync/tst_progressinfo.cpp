/*
 * Feeds hand-built sync items through the progress classes and checks the totals, completed bytes,
 * estimates, texts and signals that come out. An item is registered with adjustTotalsForFile, then
 * reported through setProgressItem and setProgressComplete, and the readings are taken after each
 * step. The estimate tests call updateEstimates themselves instead of startEstimateUpdates, so
 * each call is exactly one smoothing step. Each test has its own ProgressInfo; only the dispatcher
 * is a shared instance.
 */
#include "progressdispatcher.h"

#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// Sets only the fields these tests depend on; the others keep the defaults of SyncFileItem. A test
// that needs more, such as a rename target, sets it on the returned copy.
SyncFileItem makeItem(const QString &file, SyncInstructions instruction, qint64 size, ItemType type = ItemTypeFile,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = direction;
    return item;
}
}

class TestProgressInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Moves the QStandardPaths locations to Qt's test directories, so a run doesn't touch the
    // user's own configuration.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // With no items registered the estimates must read 0, although there is neither a rate nor a
    // remainder to compute from. The second half checks that reset() also ends the estimate
    // updates.
    void testEmptyRun()
    {
        ProgressInfo progress;
        QCOMPARE(progress.status(), ProgressInfo::Starting);
        QCOMPARE(progress.totalProgress().estimatedBandwidth, 0);
        QCOMPARE(progress.totalProgress().estimatedEta, 0u);
        QCOMPARE(progress.optimisticEta(), 0u);
        QVERIFY(!progress.isUpdatingEstimates());
        progress.startEstimateUpdates();
        QVERIFY(progress.isUpdatingEstimates());
        progress.reset();
        QVERIFY(!progress.isUpdatingEstimates());
    }

    // What each kind of item adds to the file and byte totals.
    void testTotals_data()
    {
        // The enums travel as int, which QtTest can store and print without a metatype
        // declaration; testTotals casts them back.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("download") << int(TRELM_INSTRUCTION_NEW) << int(ItemTypeFile) << qint64(1) << qint64(100);
        QTest::newRow("conflict") << int(TRELM_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << qint64(1) << qint64(100);
        // The test gives each item a size of 100, so 0 bytes here means the size was left out,
        // while the directory itself still counts as one file.
        QTest::newRow("directory") << int(TRELM_INSTRUCTION_NEW) << int(ItemTypeDirectory) << qint64(1) << qint64(0);
        QTest::newRow("virtual file") << int(TRELM_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << qint64(1) << qint64(0);
        QTest::newRow("remove") << int(TRELM_INSTRUCTION_REMOVE) << int(ItemTypeFile) << qint64(1) << qint64(0);
        // This row and the next add nothing at all: such items must not make the run look longer.
        QTest::newRow("metadata") << int(TRELM_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("ignore") << int(TRELM_INSTRUCTION_IGNORE) << int(ItemTypeFile) << qint64(0) << qint64(0);
    }

    void testTotals()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        ProgressInfo progress;
        SyncFileItem item = makeItem(QStringLiteral("f"), SyncInstructions(instruction), 100, ItemType(type));
        progress.adjustTotalsForFile(item);
        QTEST(progress.totalFiles(), "files");
        QTEST(progress.totalSize(), "bytes");
    }

    void testItemProgressIsClamped()
    {
        ProgressInfo progress;
        const SyncFileItem a = makeItem(QStringLiteral("a"), TRELM_INSTRUCTION_NEW, 100);
        const SyncFileItem b = makeItem(QStringLiteral("b"), TRELM_INSTRUCTION_SYNC, 50);
        progress.adjustTotalsForFile(a);
        progress.adjustTotalsForFile(b);

        // The totals are now 2 files and 150 bytes. Without the clamp, a alone would report 500
        // bytes done.
        progress.setProgressItem(a, 500); // more than the item's size counts as its size
        QCOMPARE(progress.completedSize(), 100);
        // Nothing is complete yet, but the file in flight is already counted.
        QCOMPARE(progress.currentFile(), 1);
        progress.updateEstimates();
        progress.setProgressItem(a, 40); // backwards: the rate must not see negative progress
        QCOMPARE(progress.completedSize(), 40);
        // Between the two updates the completed size falls from 100 to 40. That difference of -60
        // must not turn into a negative rate.
        progress.updateEstimates();
        QVERIFY(progress.totalProgress().estimatedBandwidth >= 0);
        QVERIFY(progress.fileProgress(a).estimatedBandwidth >= 0);

        // Completion counts the full size whatever was last reported, so a goes from 40 to 100.
        progress.setProgressComplete(a);
        QCOMPARE(progress.completedFiles(), 1);
        QCOMPARE(progress.completedSize(), 100);
        QCOMPARE(progress._lastFinishedItem._file, QStringLiteral("a"));
        QCOMPARE(progress.fileProgress(a).estimatedEta, 0u); // no longer in flight
        // 100 bytes of the finished a plus 25 of b in flight make 125. New progress also clears
        // the last finished item.
        progress.setProgressItem(b, 25);
        QCOMPARE(progress.completedSize(), 125);
        QVERIFY(progress._lastFinishedItem.isEmpty());
    }

    void testSmoothingAndEstimates()
    {
        ProgressInfo progress;
        const SyncFileItem big = makeItem(QStringLiteral("big"), TRELM_INSTRUCTION_NEW, 100000000);
        progress.adjustTotalsForFile(big);

        // The first step takes the last second's progress as the rate.
        progress.setProgressItem(big, 10000000);
        progress.updateEstimates();
        // The time left is in milliseconds: 90 000 000 / 10 000 000 is 9 seconds, or 9000.
        QCOMPARE(progress.totalProgress().estimatedBandwidth, 10000000);
        // 90 000 000 bytes left at 10 000 000 per second; a byte rate far above
        // 10 % of the best rate gives the plain byte-based time.
        QCOMPARE(progress.totalProgress().estimatedEta, 9000u);
        QVERIFY(progress.trustEta());

        // Later steps weigh the history: 0.27 of the old rate the second time.
        progress.setProgressItem(big, 10000000);
        // The completed size hasn't changed, so this step contributes a rate of 0 and only the
        // weighted history remains, about 2 700 000. The expected value repeats the product, so
        // its truncation to qint64 follows the same floating-point arithmetic.
        progress.updateEstimates();
        QCOMPARE(progress.totalProgress().estimatedBandwidth, qint64(0.9 * (1.0 - 0.7) * 10000000));
    }

    void testTexts_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        QTest::newRow("upload") << int(TRELM_INSTRUCTION_SYNC) << int(SyncFileItem::Up) << int(ItemTypeFile) << "Uploading" << "Uploaded";
        QTest::newRow("download") << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::Down) << int(ItemTypeFile) << "Downloading" << "Downloaded";
        // The action follows instruction and direction, the result also the item type: the same
        // "Downloading" ends in a different text than the row above.
        QTest::newRow("virtual") << int(TRELM_INSTRUCTION_NEW) << int(SyncFileItem::Down) << int(ItemTypeVirtualFile) << "Downloading" << "Virtual file created";
        QTest::newRow("dehydrate") << int(TRELM_INSTRUCTION_SYNC) << int(SyncFileItem::Down) << int(ItemTypeVirtualFileDehydration) << "Downloading" << "Replaced by virtual file";
        // The action follows the direction, yet the result describes the conflict and not an
        // upload.
        QTest::newRow("conflict up") << int(TRELM_INSTRUCTION_CONFLICT) << int(SyncFileItem::Up) << int(ItemTypeFile) << "Uploading"
                                     << "Server version downloaded, copied changed local file into conflict file";
        QTest::newRow("rename") << int(TRELM_INSTRUCTION_RENAME) << int(SyncFileItem::Down) << int(ItemTypeFile) << "Moving" << "Moved to b";
        QTest::newRow("stat error") << int(TRELM_INSTRUCTION_STAT_ERROR) << int(SyncFileItem::None) << int(ItemTypeFile) << "Error" << "Filesystem access error";
        QTest::newRow("none") << int(TRELM_INSTRUCTION_NONE) << int(SyncFileItem::None) << int(ItemTypeFile) << "" << "Unknown";
    }

    void testTexts()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        SyncFileItem item = makeItem(QStringLiteral("a"), SyncInstructions(instruction), 1, ItemType(type),
            SyncFileItem::Direction(direction));
        // Set for all rows, but only the rename row shows it, in "Moved to b".
        item._renameTarget = QStringLiteral("b");
        QTEST(Progress::asActionString(item), "action");
        QTEST(Progress::asResultString(item), "result");
    }

    void testKinds()
    {
        QVERIFY(!Progress::isWarningKind(SyncFileItem::NoStatus));
        QVERIFY(!Progress::isWarningKind(SyncFileItem::Success));
        QVERIFY(Progress::isWarningKind(SyncFileItem::FatalError));
        QVERIFY(Progress::isWarningKind(SyncFileItem::BlacklistedError));
        QVERIFY(Progress::isIgnoredKind(SyncFileItem::FileIgnored));
        // A conflict has its own status and must not be grouped with the ignored files.
        QVERIFY(!Progress::isIgnoredKind(SyncFileItem::Conflict));
    }

    void testDispatcher()
    {
        ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);
        QStringList folders;
        connect(dispatcher, &ProgressDispatcher::progressInfo, this,
            [&folders](const QString &folder, const ProgressInfo &) { folders << folder; });
        ProgressInfo progress;
        // A call with an empty folder name must emit nothing, so the list ends up with one entry
        // and not two.
        dispatcher->setProgressInfo(QString(), progress);
        dispatcher->setProgressInfo(QStringLiteral("folder"), progress);
        QCOMPARE(folders, QStringList{ QStringLiteral("folder") });
    }
};

QTEST_GUILESS_MAIN(TestProgressInfo)
#include "tst_progressinfo.moc"
