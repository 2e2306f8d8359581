/*
 * Converts sync items to and from a journal record, builds them from the properties of a server
 * entry, and defines their sort order. An item made from a record can be written back, but
 * conversions under way are stored as finished and the inode is read from disk again, so the
 * result need not equal the record it came from. Encryption states pass through a pair of mapping
 * functions, and lock state through one helper that serves both new items and the refresh of
 * existing ones. Items built from server properties carry no instruction or direction, so the
 * caller has to decide what is done with them.
 */
#include "syncfileitem.h"

#include "accessmanager.h"
#include "checksums.h"
#include "filesystem.h"

#include <QDateTime>

namespace TWC {

Q_LOGGING_CATEGORY(lcFileItem, "quillmere.sync.fileitem", QtInfoMsg)

using namespace EncryptionStatusEnums;

// EncryptedMigratedV1_2Invalid has no counterpart among the item states and becomes plain
// Encrypted, so writing the item back stores Encrypted in its place. Having no default case lets
// the compiler warn when an enumerator is added but not mapped.
ItemEncryptionStatus EncryptionStatusEnums::itemStatusFromJournalStatus(JournalDbEncryptionStatus status)
{
    switch (status) {
    case JournalDbEncryptionStatus::Encrypted:
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    case JournalDbEncryptionStatus::NotEncrypted:
        break;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

// Each of the four item states has its own journal value, so going to the journal and back returns
// the same state.
JournalDbEncryptionStatus EncryptionStatusEnums::journalStatusFromItemStatus(ItemEncryptionStatus status)
{
    switch (status) {
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    case ItemEncryptionStatus::NotEncrypted:
        break;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

// Thresholds are tested from the highest down, so the first hit is the newest format the version
// reaches: 2.1 gives EncryptedMigratedV2_0, 1.9 gives EncryptedMigratedV1_2, 1.1 gives Encrypted
// and 0.9 gives NotEncrypted. In the reverse order, 2.1 would already stop at Encrypted.
ItemEncryptionStatus EncryptionStatusEnums::statusForEncryptionApiVersion(double version)
{
    if (version >= 2.0)
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    if (version >= 1.2)
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    if (version >= 1.0)
        return ItemEncryptionStatus::Encrypted;
    return ItemEncryptionStatus::NotEncrypted;
}

// A new item asks for nothing: skip type, no direction, no status. The factory functions below
// start from this and keep the defaults for whatever their source does not supply.
SyncFileItem::SyncFileItem()
    : _type(ItemTypeSkip)
    , _direction(None)
    , _hasIgnoredChildrenOnServer(false)
    , _isInErrorBlacklist(false)
    , _mayBlacklistError(false)
    , _status(NoStatus)
    , _isRestoration(false)
    , _removedBySelectiveSync(false)
{
}

namespace {
    // Overwrites the whole lock state, owner and times included, even when the record says
    // unlocked, so nothing of an earlier lock is left in the item.
    void copyLockState(SyncFileItem *item, const SyncJournalFileLockInfo &lock)
    {
        item->_locked = lock._locked ? SyncFileItem::LockStatus::LockedItem : SyncFileItem::LockStatus::UnlockedItem;
        item->_lockOwnerDisplayName = lock._lockOwnerDisplayName;
        item->_lockOwnerId = lock._lockOwnerId;
        item->_lockOwnerType = static_cast<SyncFileItem::LockOwnerType>(lock._lockOwnerType);
        item->_lockOwnerEditor = lock._lockOwnerEditor;
        item->_lockTime = lock._lockTime;
        item->_lockTimeout = lock._lockTimeout;
        item->_lockToken = lock._lockToken;
    }

    // An unsigned decimal number, 0 when the text is none.
    qint64 unsignedOrZero(const QString &text)
    {
        // A negative number or trailing text makes the conversion fail, so "-5" and "12s" both
        // give 0, as does a property the server did not send.
        bool ok = false;
        const quint64 value = text.toULongLong(&ok);
        return ok ? qint64(value) : 0;
    }
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = rec.path();
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_checksumHeader = rec._checksumHeader;
    item->_hasIgnoredChildrenOnServer = rec._ignoredChildrenRemote;
    item->_e2eMangledName = rec.e2eMangledName();
    item->_e2eEncryptionStatus = itemStatusFromJournalStatus(rec._e2eEncryptionStatus);
    // Starts out equal to the stored encryption status; toSyncJournalFileRecordWithInode does not
    // write this field back.
    item->_e2eServerCapabilityStatus = item->_e2eEncryptionStatus;
    copyLockState(item.data(), rec._lockstate);
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota.bytesUsed = rec._folderQuota.bytesUsed;
    item->_folderQuota.bytesAvailable = rec._folderQuota.bytesAvailable;
    return item;
}

// localFileName has to name the file as it lies on disk at the time of the call, because its inode
// goes into the record. The record is filed under destination(), the path operator< also sorts by,
// and not under _file.
SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;

    // The two pending types are stored as their outcome: a download as a normal file, a
    // dehydration as a placeholder. Stored unchanged, they would make a finished conversion look
    // as if it were still to be done.
    rec._type = _type;
    if (_type == ItemTypeVirtualFileDownload) {
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in database" << rec._path;
        rec._type = ItemTypeFile;
    } else if (_type == ItemTypeVirtualFileDehydration) {
        rec._type = ItemTypeVirtualFile;
    }

    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._ignoredChildrenRemote = _hasIgnoredChildrenOnServer;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _e2eMangledName.toUtf8();
    rec._e2eEncryptionStatus = journalStatusFromItemStatus(_e2eEncryptionStatus);

    rec._lockstate._locked = _locked == LockStatus::LockedItem;
    rec._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockstate._lockOwnerId = _lockOwnerId;
    rec._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    rec._lockstate._lockOwnerEditor = _lockOwnerEditor;
    rec._lockstate._lockTime = _lockTime;
    rec._lockstate._lockTimeout = _lockTimeout;
    rec._lockstate._lockToken = _lockToken;
    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota.bytesUsed = _folderQuota.bytesUsed;
    rec._folderQuota.bytesAvailable = _folderQuota.bytesAvailable;

    // Set before the query so that there is a value to fall back on: a failed lookup is only
    // logged and the record is still returned.
    rec._inode = _inode;
    if (!FileSystem::getInode(localFileName, &rec._inode))
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    return rec;
}

// Only the lock fields are replaced; size, etag, permissions and the rest of the item stay as they
// were.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    copyLockState(this, dbRecord._lockstate);
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalPath = filePath;

    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;

    // 64-bit: a file of 2 GiB or more keeps its size.
    if (!isDirectory)
        item->_size = properties.value(QStringLiteral("size")).toLongLong();
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions")))
        item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")), algorithm, properties);
    // Share types mark the item as shared even if the permissions string does not. This has to
    // come before _isShared is read from the permissions.
    if (!properties.value(QStringLiteral("share-types")).isEmpty())
        item->_remotePerm.setPermission(RemotePermissions::IsShared);
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The flag is only compared with "1", so an encrypted entry gets the 2.0 state here and none
    // of the older ones.
    item->_e2eEncryptionStatus = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")
        ? ItemEncryptionStatus::EncryptedMigratedV2_0
        : ItemEncryptionStatus::NotEncrypted;
    if (item->isEncrypted())
        item->_e2eServerCapabilityStatus = item->_e2eEncryptionStatus;

    // Just the exact text "1" means locked; a missing property or another value means unlocked.
    // The owner fields and times are filled in either case.
    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1") ? LockStatus::LockedItem : LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockOwnerEditor = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType = static_cast<LockOwnerType>(unsignedOrZero(properties.value(QStringLiteral("lock-owner-type"))));
    item->_lockTime = unsignedOrZero(properties.value(QStringLiteral("lock-time")));
    item->_lockTimeout = unsignedOrZero(properties.value(QStringLiteral("lock-timeout")));
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    // A date that cannot be parsed, or that lies at or before the epoch, leaves _modtime at its
    // default instead of storing 0 or a negative time.
    const QDateTime modified = QDateTime::fromString(properties.value(QStringLiteral("getlastmodified")), Qt::RFC2822Date);
    if (modified.isValid() && modified.toSecsSinceEpoch() > 0)
        item->_modtime = modified.toSecsSinceEpoch();
    if (properties.contains(QStringLiteral("getetag")))
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    if (properties.contains(QStringLiteral("checksums")))
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = properties.value(QStringLiteral("metadata-files-live-photo"));
    }
    // Quota is taken for folders only, and only when both numbers are there, so the pair is never
    // half filled. toLongLong keeps a negative number as it stands, where unsignedOrZero would
    // turn it into 0.
    if (isDirectory && properties.contains(QStringLiteral("quota-used-bytes"))
        && properties.contains(QStringLiteral("quota-available-bytes"))) {
        item->_folderQuota.bytesUsed = properties.value(QStringLiteral("quota-used-bytes")).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(QStringLiteral("quota-available-bytes")).toLongLong();
    }

    item->_direction = None;
    item->_instruction = TRELM_INSTRUCTION_NONE;
    return item;
}

// Compares paths so that '/' sorts before any other character, which keeps a folder's content
// directly behind the folder. Plain comparison would give "a", "a-b", "a/b", since '-' is below
// '/'; here the order is "a", "a/b", "a-b".
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const qsizetype shorter = std::min(d1.size(), d2.size());
    qsizetype i = 0;
    while (i < shorter && d1.at(i) == d2.at(i))
        ++i;
    // Also catches equal paths, for which both length tests hold. It has to come first: otherwise
    // an item would sort before itself, which breaks the strict ordering that sorting and binary
    // search rely on.
    if (i == d2.size())
        return false;
    // The first path is a true prefix of the second, so a folder comes before what it contains.
    if (i == d1.size())
        return true;
    if (d1.at(i) == QLatin1Char('/'))
        return true;
    if (d2.at(i) == QLatin1Char('/'))
        return false;
    return d1.at(i) < d2.at(i);
}

} // namespace TWC
