#pragma once

#include "veldorasynclib.h"

#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadEncrypted)

    class EncryptedFolderMetadataHandler;
class TarnwickPropagator;

/**
 * Prepares one item for an end-to-end encrypted folder: finds or makes its
 * metadata entry (server name, key, a fresh nonce), encrypts a file into a
 * private temporary file and writes the changed metadata under the folder
 * lock, which it keeps for the request that follows. That request carries
 * folderToken; afterwards unlockFolder ends the lock, or after a failed request
 * rollbackAndUnlockFolder first puts the previous entry back, so that the
 * server's metadata keeps matching the file the server kept (unless the server
 * holds the new version after all).
 */
class VELDORASYNC_EXPORT PropagateUploadEncrypted : public QObject {
    Q_OBJECT
public:
    PropagateUploadEncrypted(TarnwickPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    void start();
    void unlockFolder();
    void rollbackAndUnlockFolder();

    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;
    /** The checksum header of the encrypted copy, taken while it was written; empty when there is none. */
    [[nodiscard]] QByteArray encryptedChecksumHeader() const { return _encryptedChecksumHeader; }
    /** The status of the metadata version this upload wrote. */
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus writtenEncryptionStatus() const;

Q_SIGNALS:
    // path: the local file to send (for a folder its bare encrypted name); filename: its server path below the sync
    // root.
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

public Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void unlockWith(bool success);
    // The encrypted copy goes into a folder only this user can enter, under a name nobody else knows.
    bool encryptIntoTemporaryFile(const QString &source, FolderMetadata::EncryptedFile &entry);

    TarnwickPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _completeFileName;
    QString _remoteParentAbsolutePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    std::unique_ptr<QTemporaryDir> _temporaryDir;
    FolderMetadata::EncryptedFile _entry;
    // The entry the server's metadata held before this upload, when there was one.
    std::optional<FolderMetadata::EncryptedFile> _previousEntry;
    bool _metadataChanged = false;
    // Where the encrypted file goes, once the request that sends it may have started.
    QString _sentRemotePath;
    QByteArray _encryptedChecksumHeader;
};

} // namespace TWC
