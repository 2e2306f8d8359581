#pragma once

#include "veldorasynclib.h"

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <memory>

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted)

class FolderMetadata;
class TarnwickPropagator;

/**
 * The steps every deletion inside an encrypted folder shares: fetch the folder's
 * metadata, send a DELETE under the folder's lock, record the first error, unlock
 * and report once through finished. The folder is unlocked with Failure whenever
 * a step fails, so the server restores the metadata the lock found.
 */
class VELDORASYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject {
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }

    virtual void start() = 0;

Q_SIGNALS:
    void finished(bool success);

protected Q_SLOTS:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    void storeFirstError(QNetworkReply::NetworkError err);
    void storeFirstErrorString(const QString &errString);

    void fetchMetadataForPath(const QString &path);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode);
    QSharedPointer<FolderMetadata> folderMetadata() const;
    QByteArray folderToken() const;
    bool isFolderLocked() const;

    void deleteRemoteItem(const QString &filename);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();
    // A refused metadata update fails the task before anything is deleted: an entry whose
    // content is gone could never be decrypted again. False when the update succeeded.
    bool failedMetadataUpdate(int statusCode, const QString &message);

    QPointer<TarnwickPropagator> _propagator;
    SyncFileItemPtr _item;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace TWC
