/*
 * Carries rows of the journal as plain values, without access to the database. The file, blacklist
 * and conflict records each have an isValid() that rests on a path or file name being set, so a
 * default-constructed record can stand for "nothing found". The encryption status has two enums,
 * one for items and one for the stored numbers, which must not be mixed.
 */
#pragma once

#include "remotepermissions.h"
#include "trelm.h"
#include "trelmlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

namespace TWC {

struct SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

namespace EncryptionStatusEnums {
    Q_NAMESPACE_EXPORT(TRELM_EXPORT)

    enum class ItemEncryptionStatus : int {
        NotEncrypted = 0,
        Encrypted = 1,
        // From here on the numbers part from those of JournalDbEncryptionStatus, so convert by
        // name and never by cast: a stored 3 means EncryptedMigratedV1_2, but cast to this enum it
        // would read as EncryptedMigratedV2_0.
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };
    Q_ENUM_NS(ItemEncryptionStatus)

    // The values the journal stores.
    enum class JournalDbEncryptionStatus : int {
        // These numbers stand in existing journals, so a value must not be renumbered or used
        // again for something else.
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2Invalid = 2,
        EncryptedMigratedV1_2 = 3,
        // ensureCorrectEncryptionStatus() writes this value as a literal 4 in its SQL, so the two
        // must agree.
        EncryptedMigratedV2_0 = 4,
    };
    Q_ENUM_NS(JournalDbEncryptionStatus)
}

// The last synchronised state of one path: one row of the file table.
class TRELM_EXPORT SyncJournalFileRecord
{
public:
    [[nodiscard]] bool isValid() const { return !_path.isEmpty(); }
    [[nodiscard]] bool isDirectory() const { return _type == ItemTypeDirectory; }
    // A file marked for dehydration still counts as a file, just as a virtual file marked for
    // download still counts as virtual below.
    [[nodiscard]] bool isFile() const { return _type == ItemTypeFile || _type == ItemTypeVirtualFileDehydration; }
    [[nodiscard]] bool isVirtualFile() const { return _type == ItemTypeVirtualFile || _type == ItemTypeVirtualFileDownload; }
    [[nodiscard]] bool isE2eEncrypted() const
    {
        // Every status but NotEncrypted counts, EncryptedMigratedV1_2Invalid included.
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }
    [[nodiscard]] QString path() const { return QString::fromUtf8(_path); }
    [[nodiscard]] QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    [[nodiscard]] QDateTime modDateTime() const;
    // The leading decimal digits of the file id.
    [[nodiscard]] QByteArray numericFileId() const;

    struct FolderQuota
    {
        // -1 means not known, which keeps it apart from a real 0. The quota columns of the
        // metadata table have the same default.
        qint64 bytesUsed = -1;
        qint64 bytesAvailable = -1;
    };

    // Held as UTF-8 bytes; path() converts it anew at each call.
    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ItemType _type = ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

TRELM_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

class TRELM_EXPORT SyncJournalErrorBlacklistRecord
{
public:
    enum Category {
        Normal = 0,
        // The server refused the upload for lack of space.
        InsufficientRemoteStorage = 1,
    };

    [[nodiscard]] bool isValid() const;

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    qint64 _lastTryTime = 0;
    qint64 _ignoreDuration = 0;
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;
};

// What a conflict copy was made from.
class TRELM_EXPORT ConflictRecord
{
public:
    QByteArray path;
    QByteArray baseFileId;
    // -1 marks a time that was not set, since 0 is itself a valid time.
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    QByteArray basePath;

    [[nodiscard]] bool isValid() const { return !path.isEmpty(); }
};

} // namespace TWC
