/*
 * Carries out the server and journal steps for deleting an item inside an encrypted folder, while
 * a subclass decides their order. fetchMetadataForPath creates the metadata handler, whose answers
 * arrive at the two pure virtual slots; from there a subclass can upload changed metadata and call
 * deleteRemoteItem. Success and failure meet in unlockFolder: a completed DELETE goes there with
 * Success, and taskFailed goes there with Failure while a lock is held. Once set, _isTaskFailed
 * stays set, so a later unlock cannot turn a failure into a success.
 */
#include "basepropagateremotedeleteencrypted.h"

#include "account.h"
#include "foldermetadata.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "quillmere.sync.propagator.remove.encrypted", QtInfoMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(
    TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

// An error that follows the first leaves the stored value alone, so networkError() names the
// failure that began it.
void BasePropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError err)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = err;
}

void BasePropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errString)
{
    if (_errorString.isEmpty())
        _errorString = errString;
}

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's fetch its metadata.";
    SyncJournalFileRecord rec;
    // The handler needs the root folder of the encrypted tree besides the folder itself, and the
    // journal supplies it. A query can work and still find nothing, which leaves rec invalid,
    // hence the two tests.
    if (!_propagator->journal()->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &rec) || !rec.isValid()) {
        taskFailed();
        return;
    }
    // Assigning here destroys a handler from an earlier call together with its connections. The
    // new connections are made before fetchMetadata so that no answer can be missed.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _propagator->fullRemotePath(path), _propagator->remotePath(), _propagator->journal(), rec.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::NonEmptyMetadata);
}

// Needs the handler that fetchMetadataForPath creates, so that call must have got past its journal
// lookup.
void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(uploadMode);
}

QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    // Null before a fetch as well as when the handler holds no metadata, so callers have to test
    // the result.
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata)
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata is null!";
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool BasePropagateRemoteDeleteEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(lcPropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << filename;
    auto *job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), {}, this);
    // A file restored from the trash would have no metadata entry and could never be decrypted.
    job->setSkipTrashbin(true);
    // The lock's token goes along only when valid metadata is at hand; otherwise the DELETE is
    // sent without one.
    if (_encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->folderMetadata()
        && _encryptedFolderMetadataHandler->folderMetadata()->isValid())
        job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // The job is known only through sender(), so this slot has to be reached by a DeleteJob's
    // signal; a direct call would end in taskFailed.
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob) {
        qCCritical(lcPropagateRemoteDeleteEncrypted) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }
    QNetworkReply *reply = deleteJob->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Filled in before the checks, so that a failed deletion carries its status, time and request
    // id too.
    _item->_httpStatusCode = quint16(httpStatus);
    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // Qt reports a 404 as ContentNotFoundError, so that error must pass here for the status check
    // below to accept it. A 403 fails here, while a 200 passes here and fails below.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(deleteJob->errorString());
        storeFirstError(err);
        taskFailed();
        return;
    }
    // A 404: the item is gone on the server already, which is what was asked.
    if (httpStatus != 204 && httpStatus != 404) {
        storeFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                  .arg(httpStatus)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    const QString recordPath = _propagator->journalPath(*_item);
    // A record that cannot be removed is only logged: the item is gone from the server, so the
    // task goes on to its successful end.
    if (!_propagator->journal()->deleteFileRecord(recordPath, _item->isDirectory()))
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Failed to delete file record from local DB" << recordPath;
    _propagator->journal()->commit(QStringLiteral("Remote Remove"));
    unlockFolder(EncryptedFolderMetadataHandler::Success);
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(lcPropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    // Set before the unlock, so that whatever runs during it already sees the failure. With a lock
    // held, finished is not emitted from here.
    _isTaskFailed = true;
    if (isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::Failure);
        return;
    }
    Q_EMIT finished(false);
}

// True tells the caller to stop, as taskFailed has already run. A negative code is raised to 0
// before the cast, because quint16(-1) would be stored as 65535.
bool BasePropagateRemoteDeleteEncrypted::failedMetadataUpdate(int statusCode, const QString &message)
{
    if (statusCode == 200)
        return false;
    _item->_httpStatusCode = quint16(qMax(statusCode, 0));
    storeFirstErrorString(message.isEmpty() ? tr("Could not update the metadata of the encrypted folder.") : message);
    taskFailed();
    return true;
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler)
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
    // Without a lock, which includes having no handler, there is no answer to wait for and the
    // result goes out at once.
    if (!isFolderLocked()) {
        Q_EMIT finished(!_isTaskFailed);
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
    // UniqueConnection keeps the slot from running twice for one answer if unlockFolder is called
    // again on the same handler.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    if (statusCode == 200) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
        return;
    }
    // A failed unlock makes the task fail even when the deletion itself worked. The message is
    // assigned directly, not through storeFirstErrorString, so it replaces an earlier one.
    _item->_httpStatusCode = quint16(statusCode);
    _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    _item->_errorString = _errorString;
    _isTaskFailed = true;
}

} // namespace TWC
