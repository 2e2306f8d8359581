#include "propagateremotedeleteencryptedrootfolder.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "foldermetadata.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"

namespace TWC {

Q_LOGGING_CATEGORY(
    lcPropagateRemoteDeleteEncryptedRootFolder, "quillmere.sync.propagator.remove.encrypted.rootfolder", QtInfoMsg)

namespace {
const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(
    TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    Q_ASSERT(_item->isEncrypted());
    const bool listed
        = _propagator->journal()->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
              // A record without an encrypted name is deleted under its own: never under an empty path.
              const QString mangled = record.e2eMangledName();
              _nestedItems[mangled.isEmpty() ? record.path() : mangled] = record;
          });
    if (!listed || _nestedItems.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    fetchMetadataForPath(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }

    const QSharedPointer<FolderMetadata> metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
        << "It's a root encrypted folder. Let's remove nested items first.";
    metadata->removeAllEncryptedFiles();
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (failedMetadataUpdate(statusCode, message))
        return;
    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    const QStringList paths = _nestedItems.keys();
    for (const QString &path : paths)
        deleteNestedRemoteItem(path);
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &encryptedPath)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << encryptedPath;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(encryptedPath), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, encryptedPath);
    // A file restored from the trash would have no metadata entry and could never be decrypted.
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this,
        &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob)
        return;

    const QString encryptedFileName = deleteJob->property(encryptedFileNameProperty).toString();
    if (!encryptedFileName.isEmpty()) {
        const SyncJournalFileRecord record = _nestedItems.take(encryptedFileName);
        if (record.isValid()) {
            if (!_propagator->journal()->deleteFileRecord(record.path(), record.isDirectory()))
                qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
                    << "Failed to delete file record from local DB" << record.path();
            _propagator->journal()->commit(QStringLiteral("Remote Remove"));
        }
    }

    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();
    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstError(err);
        storeFirstErrorString(deleteJob->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << err << ".";
    } else if (httpStatus != 204 && httpStatus != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(httpStatus)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpStatusCode == 0)
            _item->_httpStatusCode = quint16(httpStatus);
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete nested item finished with error" << httpStatus << ".";
    }

    if (!_nestedItems.isEmpty())
        return;
    if (_networkError != QNetworkReply::NoError || _item->_httpStatusCode != 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpStatusCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    // Without metadata on the server the children went without a lock: the folder itself follows at once.
    if (!isFolderLocked()) {
        decryptAndRemoteDelete();
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::Success);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (statusCode == 200 && !_isTaskFailed) {
        decryptAndRemoteDelete();
        return;
    }
    Q_EMIT finished(false);
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    auto *job = new SetEncryptionFlagApiJob(
        _propagator->account(), e2eeNumericFileId(_item->_fileId), SetEncryptionFlagApiJob::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this] { deleteRemoteItem(_item->_file); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode) {
        _item->_httpStatusCode = quint16(qMax(httpReturnCode, 0));
        taskFailed();
    });
    job->start();
}

} // namespace TWC
