#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "encryptedfoldermetadatahandler.h"
#include "quillmeresslcertificate.h"
#include "syncfileitem.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>

#include <memory>

namespace TWC {

class SyncJournalDb;

/**
 * Adds a user to or removes one from a top-level encrypted folder's metadata,
 * then writes the metadata of every encrypted folder below it again with the
 * folder's keys, all under the top-level folder's lock. A failure after the
 * lock was taken unlocks with Failure and is reported as that failure, whatever
 * the unlock answers.
 */
class VELDORASYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject {
    Q_OBJECT
public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove,
        ReEncrypt,
    };
    Q_ENUM(Operation)

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath, Operation operation, const QString &path = {},
        const QString &folderUserId = {}, const QSslCertificate &certificate = QSslCertificate(),
        QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] const QString &path() const { return _path; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

public Q_SLOTS:
    void start(bool keepLock = false);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    void setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

Q_SIGNALS:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private Q_SLOTS:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int code, const QString &message);
    void slotSubJobFinished(int code, const QString &message);
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate, const QString &userId);
    void slotCertificatesFetchedFromServer(
        const QHash<QString, TWC::QuillmereSslCertificate> &results, const QStringList &userIds);

private:
    void startUpdate();
    void scheduleSubJobs();
    void startNextSubJob();
    void failAndUnlock(int code, const QString &message);
    [[nodiscard]] QString relativePath() const;
    [[nodiscard]] QString updateError(const QString &message = {}) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QSet<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    // The failure an unlock with Failure was asked for; reported once the unlock has answered.
    bool _failed = false;
    int _failureCode = 0;
    QString _failureMessage;
};

} // namespace TWC
