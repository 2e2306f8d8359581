#pragma once

#include "veldorasynclib.h"

#include "remotepermissions.h"
#include "syncjournalfilerecord.h"
#include "trelm.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileItem)

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QVector<SyncFileItemPtr>;

namespace EncryptionStatusEnums {
    VELDORASYNC_EXPORT ItemEncryptionStatus itemStatusFromJournalStatus(JournalDbEncryptionStatus status);
    // EncryptedMigratedV1_2Invalid never comes back out: it reads as Encrypted.
    VELDORASYNC_EXPORT JournalDbEncryptionStatus journalStatusFromItemStatus(ItemEncryptionStatus status);
    // The status the server's encryption API version calls for.
    VELDORASYNC_EXPORT ItemEncryptionStatus statusForEncryptionApiVersion(double version);
}

// How a failure is reported with a completed item or a run error.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

// The quota the server reports for a folder; -1 is unknown, -3 unlimited.
struct FolderQuota
{
    enum class ServerEntry {
        Invalid = 0,
        Valid = 1,
    };

    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

// One entry of a sync run: what discovery decided and what propagation made of it.
class VELDORASYNC_EXPORT SyncFileItem
{
    Q_GADGET
public:
    enum Direction {
        None = 0,
        Up = 1,
        Down = 2,
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    enum class LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM(LockStatus)

    enum class LockOwnerType : int {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM(LockOwnerType)

    SyncFileItem();

    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    // An item from the property map of a PROPFIND answer (local names to text).
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    // The record to store for this item; the inode is read from `localFileName`.
    [[nodiscard]] SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);

    [[nodiscard]] QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    [[nodiscard]] bool isEmpty() const { return _file.isEmpty(); }
    [[nodiscard]] bool isDirectory() const { return _type == ItemTypeDirectory; }
    [[nodiscard]] bool isEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    [[nodiscard]] bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError || !_errorString.isEmpty();
    }
    [[nodiscard]] bool showInIssuesTab() const { return hasErrorStatus() || _status == Conflict; }
    [[nodiscard]] bool showInProtocolTab() const
    {
        return (!showInIssuesTab() || _status == Restoration)
            && !(_instruction == TRELM_INSTRUCTION_CONFLICT && _status == Success);
    }

    QString _file;
    QString _renameTarget;
    QString _originalPath;
    QString _e2eMangledName;

    ItemType _type : 4;
    Direction _direction : 4;
    bool _hasIgnoredChildrenOnServer : 2;
    bool _isInErrorBlacklist : 2;
    bool _mayBlacklistError : 2;
    Status _status : 5;
    bool _isRestoration : 2;
    bool _removedBySelectiveSync : 2;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eServerCapabilityStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _e2eRemoteMetadataStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    quint16 _httpStatusCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    QString _serverExceptionName;
    QString _serverExceptionMessage;
    QByteArray _responseTimestamp;
    QByteArray _requestId;
    quint32 _affectedItemCount = 1;

    SyncInstructions _instruction = TRELM_INSTRUCTION_NONE;
    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    // The device of the local entry discovery saw (0: not seen); with the
    // inode it tells a swapped entry from the one seen.
    quint64 _device = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader;

    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;
    // Discovery read the local folder and found nothing under this name: a
    // download must not replace whatever has appeared there since.
    bool _localAbsentAtDiscovery = false;
    // Another synced file was moved onto this path, keeping the time and size of the
    // file that stood here: only the journal's other record told them apart.
    bool _otherFileMovedHere = false;

    QString _downloadUrl;
    QString _downloadCookies;

    LockStatus _locked = LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    LockOwnerType _lockOwnerType = LockOwnerType::UserLock;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedsUpdate = false;
    bool _hasInvalidNameChild = false;
    bool _hasCaseClashChild = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    QString _discoveryTrace;
    bool _requestPermanentDeletion = false;
    FolderQuota _folderQuota;
};

// The order of the engine's item list: by destination, with '/' below every
// other character, so that a folder's entries follow the folder directly.
VELDORASYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

} // namespace TWC

Q_DECLARE_METATYPE(TWC::SyncFileItem)
Q_DECLARE_METATYPE(TWC::SyncFileItemPtr)
Q_DECLARE_METATYPE(TWC::SyncFileItemVector)
Q_DECLARE_METATYPE(TWC::ErrorCategory)
Q_DECLARE_METATYPE(TWC::FolderQuota)
