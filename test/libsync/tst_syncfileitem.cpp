/*
 * Checks how sync items are ordered, classified, stored in the journal and built from server
 * properties. The two helpers serve the ordering tests: one builds an item from a path, the other
 * flattens a vector into its destination paths for comparison. Qt Test calls a slot ending in
 * _data first and then runs the slot of the same name once per row, fetching columns by name. The
 * remaining tests build their items in place and share no state, so they can run in any order.
 */
#include "syncfileitem.h"

#include "testfiles.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace TWC;
using namespace TWC::EncryptionStatusEnums;

namespace {
// With no rename target given, destination() yields _file, which is what lets testOrdering compare
// sorted items with plain paths.
SyncFileItemPtr itemAt(const QString &file, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    return item;
}

// Keeps the order of the vector, so comparing the result with a list of paths checks the sort
// itself.
QStringList destinations(const SyncFileItemVector &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item->destination();
    return out;
}
}

class TestSyncFileItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests and points QStandardPaths at test locations, so nothing here
    // touches the user's real settings or data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void testDefaults()
    {
        const SyncFileItem item;
        QCOMPARE(item._type, ItemTypeSkip);
        QCOMPARE(item._instruction, TRELM_INSTRUCTION_NONE);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._affectedItemCount, 1u);
        // -1 means the quota is not known; 0 could not serve, being a possible real amount.
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(item.isEmpty());
        QVERIFY(!item.hasErrorStatus());
    }

    // A folder's entries directly follow it: '/' sorts below every other character.
    void testOrdering_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("sorted");
        // By character code '-' (0x2D) comes before '/' (0x2F), so a plain string sort would give
        // a, a-b, a/b, a/c and split folder a from its entries.
        QTest::newRow("separator first") << QStringList{ "a-b", "a/c", "a", "a/b" } << QStringList{ "a", "a/b", "a/c", "a-b" };
        QTest::newRow("prefix first") << QStringList{ "abc", "ab", "a" } << QStringList{ "a", "ab", "abc" };
        // Space (0x20) and '.' (0x2E) are also below '/', so a plain sort would put a/x last
        // instead of first.
        QTest::newRow("space and dot") << QStringList{ "a.txt", "a/x", "a b" } << QStringList{ "a/x", "a b", "a.txt" };
        QTest::newRow("deep") << QStringList{ "b", "a/b/c", "a/b", "a" } << QStringList{ "a", "a/b", "a/b/c", "b" };
    }

    void testOrdering()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, sorted);
        SyncFileItemVector items;
        for (const QString &path : std::as_const(input))
            items << itemAt(path);
        // The elements are shared pointers, so the comparison has to reach the items behind them;
        // ordering by address would have nothing to do with the paths.
        std::sort(items.begin(), items.end());
        QCOMPARE(destinations(items), sorted);
    }

    // std::sort needs a strict ordering: two items with the same path must each be not less than
    // the other, or its behaviour is undefined.
    void testOrderingIsStrict()
    {
        const auto a = itemAt(QStringLiteral("x/y"));
        const auto b = itemAt(QStringLiteral("x/y"));
        QVERIFY(!(*a < *b));
        QVERIFY(!(*b < *a));
        // A renamed item sorts by its target.
        const auto renamed = itemAt(QStringLiteral("z"), QStringLiteral("a"));
        // By its old name z the item would sort after b; its target a puts it first.
        QVERIFY(*renamed < *itemAt(QStringLiteral("b")));
        QCOMPARE(renamed->toSyncJournalFileRecordWithInode(QString())._path, QByteArray("a"));
    }

    void testStatusPredicates_data()
    {
        // Enum values travel as int, so they need no meta type registration; the test casts them
        // back.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("issues");
        QTest::addColumn<bool>("protocol");
        QTest::newRow("success") << int(SyncFileItem::Success) << QString() << int(TRELM_INSTRUCTION_NEW) << false << false << true;
        // An error text alone turns a successful item into an error and moves it from the protocol
        // to the issues tab.
        QTest::newRow("success with text") << int(SyncFileItem::Success) << "x" << int(TRELM_INSTRUCTION_NEW) << true << true << false;
        // A conflict is listed as an issue although it does not count as an error.
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << QString() << int(TRELM_INSTRUCTION_NEW) << false << true << false;
        // The tabs do not exclude each other: a restoration with a text appears in both.
        QTest::newRow("restoration with text") << int(SyncFileItem::Restoration) << "x" << int(TRELM_INSTRUCTION_NEW) << true << true << true;
        // A success whose instruction is still a conflict appears in neither tab, so the status
        // alone does not decide.
        QTest::newRow("resolved conflict") << int(SyncFileItem::Success) << QString() << int(TRELM_INSTRUCTION_CONFLICT) << false << false << false;
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << QString() << int(TRELM_INSTRUCTION_SYNC) << true << true << false;
    }

    void testStatusPredicates()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, instruction);
        SyncFileItem item;
        item._status = SyncFileItem::Status(status);
        item._errorString = error;
        item._instruction = SyncInstructions(instruction);
        QTEST(item.hasErrorStatus(), "hasError");
        QTEST(item.showInIssuesTab(), "issues");
        QTEST(item.showInProtocolTab(), "protocol");
    }

    void testJournalRoundTrip_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("recordType");
        QTest::newRow("file") << int(ItemTypeFile) << int(ItemTypeFile);
        // Download and dehydration are requests, while the record holds the state they lead to: a
        // downloaded file is a plain file, a dehydrated one a virtual file.
        QTest::newRow("download request") << int(ItemTypeVirtualFileDownload) << int(ItemTypeFile);
        QTest::newRow("dehydration request") << int(ItemTypeVirtualFileDehydration) << int(ItemTypeVirtualFile);
        QTest::newRow("directory") << int(ItemTypeDirectory) << int(ItemTypeDirectory);
    }

    void testJournalRoundTrip()
    {
        QFETCH(int, itemType);
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("big.bin"));
        QVERIFY(TestFiles::writeFile(local, {}));

        SyncFileItem item;
        item._file = QStringLiteral("big.bin");
        item._type = ItemType(itemType);
        // 3221225472 bytes is more than a signed 32-bit integer holds. The LL suffix makes the
        // whole product 64-bit. The file on disk has no such size, so the record must take this
        // value from the item.
        item._size = 3LL * 1024 * 1024 * 1024;
        item._modtime = 1700000000;
        item._etag = "etag";
        item._fileId = "00000042ocid";
        // An easily recognised value: it must give way when the local file exists and survive when
        // the file is missing.
        item._inode = 7;
        item._locked = SyncFileItem::LockStatus::LockedItem;
        item._lockOwnerType = SyncFileItem::LockOwnerType::TokenLock;
        item._lockToken = QStringLiteral("token");
        item._e2eEncryptionStatus = ItemEncryptionStatus::EncryptedMigratedV1_2;
        item._folderQuota = { 10, 20 };

        const SyncJournalFileRecord rec = item.toSyncJournalFileRecordWithInode(local);
        QTEST(int(rec._type), "recordType");
        QCOMPARE(rec._fileSize, item._size);
        QVERIFY(rec._inode != 7); // the file's real inode wins
        QCOMPARE(rec._lockstate._locked, true);
        QCOMPARE(rec._e2eEncryptionStatus, JournalDbEncryptionStatus::EncryptedMigratedV1_2);

        // The type is not compared on the way back, because a request does not survive the trip: a
        // download request returns from a record that says ItemTypeFile.
        const SyncFileItemPtr back = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(back->_file, item._file);
        QCOMPARE(back->_size, item._size);
        QCOMPARE(back->_etag, item._etag);
        QCOMPARE(back->_lockOwnerType, SyncFileItem::LockOwnerType::TokenLock);
        QCOMPARE(back->_lockToken, item._lockToken);
        QCOMPARE(back->_e2eEncryptionStatus, ItemEncryptionStatus::EncryptedMigratedV1_2);
        // The item never set this field; it is filled from the encryption status in the record.
        QCOMPARE(back->_e2eServerCapabilityStatus, ItemEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(back->_folderQuota.bytesAvailable, 20);
        QCOMPARE(back->_instruction, TRELM_INSTRUCTION_NONE);

        // A missing file keeps the item's inode.
        QCOMPARE(item.toSyncJournalFileRecordWithInode(dir.filePath(QStringLiteral("gone")))._inode, quint64(7));
    }

    void testEncryptionStatusConversions()
    {
        // The item status has no separate result for the invalid 1.2 state, so it becomes plain
        // Encrypted. The trip back therefore loses information and ends at Encrypted, not at the
        // invalid state.
        QCOMPARE(itemStatusFromJournalStatus(JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid), ItemEncryptionStatus::Encrypted);
        QCOMPARE(journalStatusFromItemStatus(itemStatusFromJournalStatus(JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid)),
            JournalDbEncryptionStatus::Encrypted);
        QCOMPARE(itemStatusFromJournalStatus(JournalDbEncryptionStatus::EncryptedMigratedV2_0), ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(journalStatusFromItemStatus(ItemEncryptionStatus::NotEncrypted), JournalDbEncryptionStatus::NotEncrypted);
        // A version gets the highest level it reaches: 1.1 falls short of 1.2 and is plain
        // Encrypted, and 0.9 is too low for any encryption.
        QCOMPARE(statusForEncryptionApiVersion(2.0), ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(statusForEncryptionApiVersion(1.2), ItemEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(statusForEncryptionApiVersion(1.1), ItemEncryptionStatus::Encrypted);
        QCOMPARE(statusForEncryptionApiVersion(0.9), ItemEncryptionStatus::NotEncrypted);
    }

    void testFromProperties()
    {
        using Map = QMap<QString, QString>;
        const auto letters = RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags;

        // 64-bit: a file of 3 GB keeps its size.
        auto file = SyncFileItem::fromProperties(QStringLiteral("a/big.iso"),
            Map{ { "resourcetype", "" }, { "size", "3000000000" }, { "id", "00000007oc" }, { "getetag", "\"abc\"" },
                { "getlastmodified", "Mon, 21 Dec 2026 10:00:00 +0000" }, { "is-encrypted", "true" }, { "lock", "1" },
                { "lock-time", "soon" }, { "lock-timeout", "60" }, { "checksums", "MD5:aa SHA1:bb" } },
            letters);
        QCOMPARE(file->_file, QStringLiteral("a/big.iso"));
        QCOMPARE(file->_originalPath, file->_file);
        QCOMPARE(file->_type, ItemTypeFile);
        // 3000000000 exceeds 2147483647, the signed 32-bit maximum, so a narrower parse would fail
        // or wrap.
        QCOMPARE(file->_size, 3000000000LL);
        QCOMPARE(file->_fileId, QByteArray("00000007oc"));
        // The quotes around the server's etag are stripped.
        QCOMPARE(file->_etag, QByteArray("abc"));
        QCOMPARE(file->_modtime, QDateTime(QDate(2026, 12, 21), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
        // The text "true" does not count as encrypted; the folder below, which sends "1", does.
        QCOMPARE(file->_e2eEncryptionStatus, ItemEncryptionStatus::NotEncrypted);
        QCOMPARE(file->_locked, SyncFileItem::LockStatus::LockedItem);
        // A lock time that is not a number becomes 0 without dropping the lock or the timeout that
        // came with it.
        QCOMPARE(file->_lockTime, 0);
        QCOMPARE(file->_lockTimeout, 60);
        // With several checksums offered, SHA1 is chosen even though MD5 comes first.
        QCOMPARE(file->_checksumHeader, QByteArray("SHA1:bb"));
        QVERIFY(file->_remotePerm.isNull());
        QVERIFY(!file->_isShared);
        // The fetch time is set although no share types were sent, so "not shared" is also a dated
        // answer.
        QVERIFY(file->_lastShareStateFetchedTimestamp > 0);
        // Unlike the server listing, "GMT" is not rewritten here: such a time is unknown.
        QCOMPARE(SyncFileItem::fromProperties(QStringLiteral("x"), Map{ { "getlastmodified", "Mon, 21 Dec 2026 10:00:00 GMT" } },
                     letters)->_modtime,
            0);

        // Share types mark the item shared even without permissions; a folder's
        // size stays 0 and half a quota is no quota.
        auto folder = SyncFileItem::fromProperties(QStringLiteral("d"),
            Map{ { "resourcetype", "<collection></collection>" }, { "size", "99" }, { "share-types", "0" },
                { "quota-used-bytes", "5" }, { "is-encrypted", "1" } },
            letters);
        QCOMPARE(folder->_type, ItemTypeDirectory);
        QCOMPARE(folder->_size, 0);
        QVERIFY(!folder->_remotePerm.isNull());
        // The value "0" is a share type, not a count of zero shares.
        QVERIFY(folder->_isShared);
        // The 5 used bytes are dropped because the available bytes are missing; both halves are
        // stored together or not at all.
        QCOMPARE(folder->_folderQuota.bytesUsed, -1);
        QCOMPARE(folder->_e2eEncryptionStatus, ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(folder->_e2eServerCapabilityStatus, ItemEncryptionStatus::EncryptedMigratedV2_0);

        auto quota = SyncFileItem::fromProperties(QStringLiteral("q"),
            Map{ { "resourcetype", "<collection></collection>" }, { "permissions", "RGDNVCK" },
                { "quota-used-bytes", "5000000000" }, { "quota-available-bytes", "-3" } },
            letters);
        QVERIFY(quota->_remotePerm.hasPermission(RemotePermissions::CanAddFolder));
        QCOMPARE(quota->_folderQuota.bytesUsed, 5000000000LL);
        // With both halves present, a negative value from the server is kept as it is and not
        // folded into -1.
        QCOMPARE(quota->_folderQuota.bytesAvailable, -3);
    }
};

// Needs only a QCoreApplication, so the test runs without a display. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "tst_syncfileitem.moc"
