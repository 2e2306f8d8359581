#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "rootencryptedfolderinfo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkReply;

namespace TWC {

Q_DECLARE_LOGGING_CATEGORY(lcEncryptedFolderMetadataHandler)

class FolderMetadata;
class SyncJournalDb;

/**
 * The number the encryption API names a folder by, from a file id as WebDAV
 * reports it ("00000012oc1x2y3z" gives "12"); empty when it starts with no digit.
 */
VELDORASYNC_EXPORT QByteArray e2eeNumericFileId(const QByteArray &fileId);

/**
 * One operation on one encrypted folder's metadata: find the folder id, fetch
 * and decrypt the metadata, lock the folder, upload the changed metadata and
 * unlock. The lock token is kept in the journal while the lock is held, so a
 * later run can lift a lock this one left behind. Created without a parent,
 * owned by the caller, GUI thread only.
 *
 * Order of use: fetchMetadata (wait for fetchFinished) or
 * setPrefetchedMetadataAndId; change folderMetadata(); uploadMetadata (wait for
 * uploadFinished); with KeepLock, send the request that needs the lock with the
 * header "e2e-token: folderToken()", then unlockFolder (wait for
 * folderUnlocked). An unlock with Failure asks the server to restore the
 * metadata the lock found, so that a change which did not reach the server
 * leaves the folder as it was.
 */
class VELDORASYNC_EXPORT EncryptedFolderMetadataHandler : public QObject {
    Q_OBJECT

public:
    enum FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata,
    };
    Q_ENUM(FetchMode)

    enum UploadMode {
        DoNotKeepLock = 0,
        KeepLock,
    };
    Q_ENUM(UploadMode)

    enum UnlockFolderWithResult {
        Success = 0,
        Failure,
    };
    Q_ENUM(UnlockFolderWithResult)

    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
        const QString &remoteFolderRoot, SyncJournalDb *journalDb, const QString &pathForTopLevelFolder,
        QObject *parent = nullptr);

    void fetchMetadata(FetchMode fetchMode = NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode = NonEmptyMetadata);
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId);
    void uploadMetadata(UploadMode uploadMode = DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = Success);
    void setFolderToken(const QByteArray &token);

    const QByteArray &folderId() const { return _folderId; }
    const QByteArray &folderToken() const { return _folderToken; }
    QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }
    bool isFolderLocked() const { return _isFolderLocked; }
    bool isUnlockRunning() const { return _isUnlockRunning; }

Q_SIGNALS:
    void fetchFinished(int statusCode, const QString &message = {});
    void uploadFinished(int statusCode, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    void fetchTopLevelKeys(const QByteArray &rawMetadata, const QByteArray &signature);
    void setupMetadata(const QByteArray &rawMetadata, const QByteArray &signature);
    bool validateBeforeLock();
    void lockFolder();
    void startUploadMetadata();
    void reportUploadAfterUnlock(void (EncryptedFolderMetadataHandler::*report)());
    void emitUploadReport(const QString &message);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = DoNotKeepLock;
    QMetaObject::Connection _uploadReportConnection;
    std::unique_ptr<EncryptedFolderMetadataHandler> _topLevelHandler;
};

} // namespace TWC
