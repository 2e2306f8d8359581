// The shared state of a discovery run: rename maps, the deletion bookkeeping
// and the selective-sync and folder-size checks.
#include "discovery.h"
#include "discoveryphase.h"
#include "serverfixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace TWC;

namespace {
// Any mode but off: the size checks do not apply with virtual files.
class SuffixVfs : public VfsOff
{
public:
    // Everything else is inherited from VfsOff, so only the reported mode differs and no
    // placeholder files are involved.
    Mode mode() const override { return Vfs::WithSuffix; }
};

// The file name is "a" whatever key the tests store the item under, so a result that depends on
// the path must come from the map key and not from the item.
SyncFileItemPtr itemWith(SyncInstructions instruction, SyncFileItem::Direction direction = SyncFileItem::Down,
    ItemType type = ItemTypeFile, const QByteArray &etag = "etag")
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("a");
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_etag = etag;
    return item;
}

// The answer of one folder check, waiting for it when it needs the server.
bool askNewFolder(DiscoveryPhase &phase, const QString &path, RemotePermissions perms = RemotePermissions())
{
    // Handles both ways the callback can come: during the call, when the lists or options decide,
    // or later, after a server reply. True means that the folder must not be synced without
    // confirmation, false that it may be.
    bool answered = false;
    bool result = false;
    phase.checkSelectiveSyncNewFolder(path, perms, [&](bool r) {
        result = r;
        answered = true;
    });
    // The event loop runs only if no answer has come yet. A timeout prints a warning and returns
    // false.
    if (!answered && !QTest::qWaitFor([&] { return answered; }, 10000))
        qWarning("no answer for %s", qPrintable(path));
    return result;
}
}

class TestDiscoveryPhase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testAdjustRenamedPath_data()
    {
        QTest::addColumn<QStringList>("renames"); // from, to, from, to, ...
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("adjusted");
        QTest::newRow("below a renamed folder") << QStringList{ "A", "B" } << "A/x/y" << "B/x/y";
        // Only ancestors are replaced. The renamed path itself is left alone, so "A" does not
        // become "B".
        QTest::newRow("the renamed path itself") << QStringList{ "A", "B" } << "A" << "A";
        // "A/x" is a closer ancestor of "A/x/y" than "A" is, so the result is "C/y" and not
        // "B/x/y".
        QTest::newRow("deepest rename wins") << QStringList{ "A", "B", "A/x", "C" } << "A/x/y" << "C/y";
        // Matching goes by whole path components: "AB" merely starts with the letters of "A".
        QTest::newRow("prefix of a name is no ancestor") << QStringList{ "A", "B" } << "AB/x" << "AB/x";
        QTest::newRow("nothing renamed") << QStringList{} << "A/x" << "A/x";
        // The part before the slash in "/x" is empty, and the map does have an entry for an empty
        // name. It must not be applied, or the result would be "B/x".
        QTest::newRow("leading slash") << QStringList{ "", "B" } << "/x" << "/x";
    }

    void testAdjustRenamedPath()
    {
        QFETCH(QStringList, renames);
        QFETCH(QString, path);
        QMap<QString, QString> map;
        // Reads the flat list in pairs, so { "A", "B", "A/x", "C" } gives A to B and A/x to C.
        for (int i = 0; i + 1 < renames.size(); i += 2)
            map.insert(renames.at(i), renames.at(i + 1));
        QTEST(adjustRenamedPath(map, path), "adjusted");

        // The phase uses the server's renames for downloads and the local ones otherwise.
        DiscoveryPhase phase;
        // Only the server's map is filled at first. The upload direction must then return the path
        // unchanged, which shows that the two maps are not mixed.
        phase._remoteRenames = map;
        QTEST(phase.adjustRenamedPath(path, SyncFileItem::Down), "adjusted");
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Up), path);
        phase._localRenames = map;
        QTEST(phase.adjustRenamedPath(path, SyncFileItem::Up), "adjusted");
        // This looks for the exact path, not for an ancestor: with A renamed it is true for "A"
        // but false for "A/x/y".
        QCOMPARE(phase.wasRenamedInRun(path), map.contains(path));
    }

    void testFindAndCancelDeletedJob()
    {
        DiscoveryPhase phase;
        QSignalSpy fatal(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy gui(&phase, &DiscoveryPhase::addErrorToGui);
        // The pair holds whether a deletion was found and the etag of the deleted item. An unknown
        // path gives false and an empty etag, without an error.
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("none")), qMakePair(false, QByteArray()));

        const auto removal = itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemTypeFile, "e1");
        phase._deletionsByPath.insert(QStringLiteral("r"), removal);
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("r")), qMakePair(true, QByteArray("e1")));
        // The item is changed in place, so whoever shares the pointer sees that nothing is left to
        // do. The map entry is dropped as well.
        QCOMPARE(removal->_instruction, TRELM_INSTRUCTION_NONE);
        QVERIFY(!phase._deletionsByPath.contains(QStringLiteral("r")));

        // An ignored placeholder keeps its instruction.
        const auto placeholder = itemWith(TRELM_INSTRUCTION_IGNORE, SyncFileItem::None, ItemTypeVirtualFile, "e2");
        phase._deletionsByPath.insert(QStringLiteral("v"), placeholder);
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("v")), qMakePair(true, QByteArray("e2")));
        QCOMPARE(placeholder->_instruction, TRELM_INSTRUCTION_IGNORE);
        QCOMPARE(fatal.count(), 0);

        // Anything else in the deletion map is an inconsistency that ends the run.
        const auto odd = itemWith(TRELM_INSTRUCTION_SYNC);
        phase._deletionsByPath.insert(QStringLiteral("s"), odd);
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("s")).first, true);
        QCOMPARE(odd->_instruction, TRELM_INSTRUCTION_NONE);
        QCOMPARE(fatal.count(), 1);
        // The message names the key "s" and not the item's own file name, which is "a".
        QCOMPARE(fatal.at(0).at(0).toString(), QStringLiteral("Error while canceling deletion of s"));
        QCOMPARE(gui.count(), 1);

        // A queued folder deletion is taken out and its job deleted.
        auto job = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        // For a queued folder the returned etag comes from the job's directory item, so that has
        // to be set.
        job->_dirItem = itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory, "dir-etag");
        // A QPointer turns null when its object is destroyed. As it is checked with no event loop
        // in between, the job must be deleted during the call and not later.
        QPointer<ProcessDirectoryJob> guard(job);
        phase.queueDirectoryDeletion(QStringLiteral("d"), job);
        QCOMPARE(phase.findAndCancelDeletedJob(QStringLiteral("d")), qMakePair(true, QByteArray("dir-etag")));
        QVERIFY(!guard);
        QVERIFY(phase._deletedDirectoryQueue.isEmpty());
    }

    void testQueueDirectoryDeletionRecordsRestorations()
    {
        DiscoveryPhase phase;
        // Two queued folders that differ in whether they are a restoration. The item is set before
        // queueing, because that flag is read when the job is queued.
        auto restore = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        restore->_dirItem = itemWith(TRELM_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeDirectory);
        restore->_dirItem->_isRestoration = true;
        phase.queueDirectoryDeletion(QStringLiteral("r"), restore);
        auto plain = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        plain->_dirItem = itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory);
        phase.queueDirectoryDeletion(QStringLiteral("p"), plain);
        // Only the restoration is recorded here, yet both jobs are in the queue. Its keys are
        // expected as "p", "r" although "r" was queued first.
        QCOMPARE(phase._directoriesToRestore, QStringList{ QStringLiteral("r") });
        QCOMPARE(phase._deletedDirectoryQueue.keys(), (QStringList{ "p", "r" }));
    }

    void testPermanentDeletionRequests()
    {
        DiscoveryPhase phase;
        const auto up = itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Up);
        const auto down = itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Down);
        phase._deletionsByPath.insert(QStringLiteral("up"), up);
        phase._deletionsByPath.insert(QStringLiteral("down"), down);
        // Three cases: a local deletion to be sent to the server, which gets the flag, a deletion
        // coming from the server, which does not, and a path with no deletion at all, which must
        // be passed over.
        phase._permanentDeletionRequests = { QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("missing") };
        phase.markPermanentDeletionRequests();
        QVERIFY(up->_requestPermanentDeletion);
        QVERIFY(!down->_requestPermanentDeletion);
    }

    void testSelectiveSyncLists()
    {
        DiscoveryPhase phase;
        QVERIFY(!phase.isExcludedBySelectiveSync(QStringLiteral("a")));
        // The entries end in a slash and are given out of order. The setter sorts them, which the
        // comparison below relies on.
        phase.setSelectiveSyncExcludedList({ QStringLiteral("b/"), QStringLiteral("a/") });
        QCOMPARE(phase._selectiveSyncExcludedList, (QStringList{ "a/", "b/" }));
        QVERIFY(phase.isExcludedBySelectiveSync(QStringLiteral("a")));
        QVERIFY(phase.isExcludedBySelectiveSync(QStringLiteral("a/x/y")));
        // The trailing slash keeps the match to whole names: "a/" covers "a" and "a/x/y" but not
        // "ab".
        QVERIFY(!phase.isExcludedBySelectiveSync(QStringLiteral("ab")));
        phase.setSelectiveSyncIncludedList({ QStringLiteral("z/"), QStringLiteral("c/") });
        QCOMPARE(phase._selectiveSyncIncludedList, (QStringList{ "c/", "z/" }));
    }

    void testDiscoveredItemFlags()
    {
        DiscoveryPhase phase;
        // The two combinations that must not count go first, while both flags are still false. The
        // opposite directions then set them: a removal going down is a server removal, and an
        // error going up is an upload error.
        phase.slotItemDiscovered(itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Up));
        phase.slotItemDiscovered(itemWith(TRELM_INSTRUCTION_ERROR, SyncFileItem::Down));
        QVERIFY(!phase._sawServerRemovals);
        QVERIFY(!phase._sawUploadErrors);
        phase.slotItemDiscovered(itemWith(TRELM_INSTRUCTION_REMOVE, SyncFileItem::Down));
        phase.slotItemDiscovered(itemWith(TRELM_INSTRUCTION_ERROR, SyncFileItem::Up));
        QVERIFY(phase._sawServerRemovals);
        QVERIFY(phase._sawUploadErrors);
    }

    // External storage needs the folder itself confirmed; a confirmed parent is not enough.
    void testExternalStorageNeedsItsOwnConfirmation()
    {
        DiscoveryPhase phase;
        phase._syncOptions._confirmExternalStorage = true;
        // Both folders are confirmed, but "p/ext" only through its parent "p/". No account is set,
        // so all the answers here must come without the server.
        phase.setSelectiveSyncIncludedList({ QStringLiteral("p/"), QStringLiteral("ext/") });
        QSignalSpy big(&phase, &DiscoveryPhase::newBigFolder);
        RemotePermissions mounted;
        mounted.setPermission(RemotePermissions::IsMounted);
        QVERIFY(!askNewFolder(phase, QStringLiteral("ext"), mounted));
        // Being below "p/" is not enough for mounted storage, so this one is held back and
        // announced. The second signal argument marks it as external storage.
        QVERIFY(askNewFolder(phase, QStringLiteral("p/ext"), mounted));
        QCOMPARE(big.count(), 1);
        QCOMPARE(big.at(0).at(0).toString(), QStringLiteral("p/ext"));
        QCOMPARE(big.at(0).at(1).toBool(), true);
        // Without mounted storage a confirmed parent suffices.
        QVERIFY(!askNewFolder(phase, QStringLiteral("p/inner")));
    }

    // The folder-size check: a folder exactly at the limit is too big; with the
    // limit off or virtual files on, nothing is asked of the server.
    void testFolderSizeLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("virtualFiles");
        QTest::addColumn<bool>("tooBig");
        QTest::addColumn<int>("requests");
        // The folder holds a single file of 10 bytes, so limits of 9, 10 and 11 lie just below, at
        // and just above its size.
        QTest::newRow("above") << qint64(9) << false << true << 1;
        QTest::newRow("at the limit") << qint64(10) << false << true << 1;
        QTest::newRow("below") << qint64(11) << false << false << 1;
        QTest::newRow("limit off") << qint64(0) << false << false << 0;
        QTest::newRow("no limit") << qint64(-1) << false << false << 0;
        // The limit of 5 would reject the 10 bytes, so only the virtual files mode can explain the
        // expected result.
        QTest::newRow("virtual files") << qint64(5) << true << false << 0;
    }

    void testFolderSizeLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, virtualFiles);
        ServerFixture<> f;
        QVERIFY(f.start());
        QVERIFY(f.writeFile(QStringLiteral("alice/big/ten.bin"), QByteArray(10, 'x')));
        f.server.etag(QStringLiteral("alice/big/ten.bin"));
        // Forgets the requests made so far, so that the count below covers the size check alone.
        f.server.clearRequests();

        DiscoveryPhase phase;
        phase._account = f.account;
        phase._remoteFolder = QStringLiteral("/");
        phase._syncOptions._newBigFolderSizeLimit = limit;
        if (virtualFiles)
            phase._syncOptions._vfs.reset(new SuffixVfs);
        // The spy must exist before the check, as the signal may be emitted while the call is
        // still running.
        QSignalSpy big(&phase, &DiscoveryPhase::newBigFolder);
        QTEST(askNewFolder(phase, QStringLiteral("big")), "tooBig");
        // Read after the answer has come: 1 if the size was asked for, 0 if the options alone
        // decided.
        QTEST(int(f.server.requests().size()), "requests");
        QFETCH(bool, tooBig);
        QCOMPARE(big.count(), tooBig ? 1 : 0);
        // A folder that may be synced is remembered as confirmed for this run.
        QCOMPARE(phase._selectiveSyncIncludedList.contains(QStringLiteral("big/")), !tooBig);
    }

    void testFolderSizeCheckFailureIsNotTooBig()
    {
        ServerFixture<> f;
        QVERIFY(f.start());
        DiscoveryPhase phase;
        phase._account = f.account;
        phase._remoteFolder = QStringLiteral("/");
        // With such a low limit, a false answer cannot come from the limit being switched off.
        phase._syncOptions._newBigFolderSizeLimit = 1;
        bool answered = false;
        // Starts as true, the opposite of what is expected, so only the callback can make the test
        // pass. A failed size request thus lets the folder through instead of holding it back.
        bool tooBig = true;
        // Calls the size check directly, without the confirmed list that
        // checkSelectiveSyncNewFolder() takes into account.
        phase.checkFolderSizeLimit(QStringLiteral("missing"), [&](bool r) {
            tooBig = r;
            answered = true;
        });
        QTRY_VERIFY(answered);
        QVERIFY(!tooBig);
    }
};

// The checks that ask the server need an event loop, which this main provides without a GUI.
QTEST_GUILESS_MAIN(TestDiscoveryPhase)
#include "tst_discoveryphase.moc"
