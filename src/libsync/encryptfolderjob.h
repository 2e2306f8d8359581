#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace TWC {

class EncryptedFolderMetadataHandler;
class SyncJournalDb;
class SyncJournalFileRecord;
class TarnwickPropagator;

/**
 * Turns an empty server folder into an encrypted one: sets its encrypted flag,
 * marks its journal record, creates fresh metadata (with the keys of the
 * top-level encrypted folder for a nested one) and stores it under a lock that
 * is released before finished. A failure after the flag was set clears it again
 * and restores the record, so no folder is left flagged without metadata.
 */
class VELDORASYNC_EXPORT EncryptFolderJob : public QObject {
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error,
    };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
        const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
        TarnwickPropagator *propagator = nullptr, SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const;

Q_SIGNALS:
    void finished(int status, TWC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private Q_SLOTS:
    void slotEncryptionFlagSuccess(const QByteArray &fileId);
    void slotEncryptionFlagError(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);
    void slotSetEncryptionFlag();

private:
    void uploadMetadata();
    [[nodiscard]] QString currentPath() const;
    [[nodiscard]] QString relativePath() const;
    [[nodiscard]] QString topLevelPath(const SyncJournalFileRecord &rootRecord) const;
    void failAfterFlagSet(const QString &errorString);
    [[nodiscard]] QString generationError() const;

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QString _pathNonEncrypted;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    TarnwickPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // What the journal record held before this job marked it, for the undo after a failure.
    bool _recordMarked = false;
    EncryptionStatusEnums::JournalDbEncryptionStatus _previousRecordStatus
        = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
};

} // namespace TWC
