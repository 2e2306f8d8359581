/*
 * Fetches, locks, uploads and unlocks the metadata of one encrypted folder as a chain of network
 * jobs, each step started by the answer to the one before. A fetch finds the folder's file id,
 * asks for the metadata by that id and, for a nested folder, borrows keys through a second
 * handler; it ends in fetchFinished. An upload needs the id and valid metadata, and takes the lock
 * first unless a token was supplied. Its outcome comes in uploadFinished, after the unlock where
 * the upload has to give back its own lock. Token, lock flag, mode and error code are kept in
 * members between the steps.
 */
#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "clientstatusreportingcommon.h"
#include "davnamespaces.h"
#include "foldermetadata.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QNetworkReply>

namespace TWC {

Q_LOGGING_CATEGORY(
    lcEncryptedFolderMetadataHandler, "quillmere.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {
// Paths are kept without outer slashes, so that "/Sec/in/" and "Sec/in" are the same folder when
// compared or joined.
QString normalisedRemotePath(const QString &path)
{
    return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
}
} // namespace

// Takes the digits at the front and drops leading zeros by going through a number: "00000042ocxyz"
// gives "42". An id that does not begin with a digit gives an empty result, and a run of digits
// too long for 64 bits gives "0".
QByteArray e2eeNumericFileId(const QByteArray &fileId)
{
    qsizetype digits = 0;
    while (digits < fileId.size() && fileId.at(digits) >= '0' && fileId.at(digits) <= '9')
        ++digits;
    if (digits == 0)
        return {};
    return QByteArray::number(fileId.left(digits).toULongLong());
}

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &pathForTopLevelFolder, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(normalisedRemotePath(folderFullRemotePath))
    , _remoteFolderRoot(normalisedRemotePath(remoteFolderRoot))
{
    // Set in the body, from the two paths already normalised above. A root path of "/" stands for
    // a folder that is its own top level; any other value makes slotMetadataReceived() look for
    // that folder's keys.
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(
        Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot),
        pathForTopLevelFolder));
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // The mode is stored because it is needed only later, when the server answers the metadata
    // request with 404.
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

// For a caller that already knows the top-level folder. If the given info has its keys set, the
// extra fetch of the top-level metadata is skipped.
void EncryptedFolderMetadataHandler::fetchMetadata(
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcEncryptedFolderMetadataHandler)
            << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        // Emitted before this call returns, so fetchFinished has to be connected before fetching.
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    if (_remoteFolderRoot != QLatin1String("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcEncryptedFolderMetadataHandler)
            << "Error fetching metadata for" << _folderFullRemotePath << "and" << _remoteFolderRoot
            << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    fetchMetadata(fetchMode);
}

// Stands in for a fetch when the caller has the metadata already. On an invalid argument the
// handler keeps its earlier state and only logs, so a caller gets no signal about it.
void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(
    const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId)
{
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "invalid metadata argument";
        return;
    }
    if (folderId.isEmpty()) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "invalid id argument";
        return;
    }
    _folderId = folderId;
    _folderMetadata = metadata;
    // Metadata that started from nothing does not exist on the server yet, so the first upload has
    // to store it instead of updating it.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

// With a token set, uploadMetadata() skips the locking. _isFolderLocked stays false, so the upload
// does not unlock a folder that was locked by someone else.
void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}

// Fetching.

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    qCDebug(lcEncryptedFolderMetadataHandler) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    // Only the folder's own file id is wanted; the encryption requests address a folder by that id
    // and not by its path.
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":fileid") });
    connect(job, &LsColJob::directoryListingSubfolders, this,
        &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    // The id is read from the job that sent the signal, so this slot works only when called
    // through an LsColJob. The first path in the list is taken as the folder itself.
    const auto *job = qobject_cast<const LsColJob *>(sender());
    // Without the folder's own id there is nothing to ask the encryption API about.
    const QByteArray folderId = job && !list.isEmpty() ? job->_folderInfos.value(list.first()).fileId : QByteArray();
    if (folderId.isEmpty()) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "No file id in the listing of" << _folderFullRemotePath;
        reportEncryptionError();
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    _folderId = folderId;
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    if (!reply) {
        // Without a reply there is no status to pass on, so -1 is reported.
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // The attribute is missing when no HTTP answer arrived, which gives 0.
    const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A folder that is gone, or no answer at all, says nothing about encryption.
    if (statusCode != 404 && statusCode != 0)
        reportEncryptionError();
    Q_EMIT fetchFinished(statusCode, reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == AllowEmptyMetadata && httpReturnCode == 404) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "Error Getting the encrypted metadata. Pretend we got empty "
                                                       "metadata. In case when posting it for the first time.";
        // Makes the later upload use the store request, since there is nothing on the server to
        // update.
        _isNewMetadataCreated = true;
        // A direct call, during which sender() is still the metadata job that the next slot needs.
        // The empty document and the 404 lead it to build metadata from nothing.
        slotMetadataReceived({}, httpReturnCode);
        return;
    }
    qCWarning(lcEncryptedFolderMetadataHandler) << "Error Getting the encrypted metadata.";
    // A 404 that is not allowed still fails the fetch, but like a missing answer it is not
    // reported to the server as an encryption error.
    if (httpReturnCode != 404 && httpReturnCode != 0)
        reportEncryptionError();
    Q_EMIT fetchFinished(httpReturnCode, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<const GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcEncryptedFolderMetadataHandler)
            << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // Permission for missing metadata holds for one fetch; the next one has to ask for it again.
    _fetchMode = NonEmptyMetadata;

    // Stays empty for a 404, which is how FolderMetadata is told to start a new document. Any
    // status other than 200 and 404 ends the fetch here.
    QByteArray rawMetadata;
    if (statusCode == 200) {
        rawMetadata = json.toJson(QJsonDocument::Compact);
    } else if (statusCode != 404) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "Error fetching metadata for folder" << _folderFullRemotePath;
        reportEncryptionError();
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }

    // A nested folder's 2.0 metadata is encrypted with the keys of the top-level folder above it.
    if (_rootEncryptedFolderInfo.path != QLatin1String("/") && !_rootEncryptedFolderInfo.keysSet()
        && _account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        // The folder's own document and signature travel along, because the keys arrive later and
        // the job is known only while this slot runs.
        fetchTopLevelKeys(rawMetadata, job->signature());
        return;
    }
    setupMetadata(rawMetadata, job->signature());
}

void EncryptedFolderMetadataHandler::fetchTopLevelKeys(const QByteArray &rawMetadata, const QByteArray &signature)
{
    // With the root "Sync" and the top-level path "/Sec" the full path is "Sync/Sec"; with the
    // root "/" it is just "Sec".
    const QString topLevelPath = Utility::noLeadingSlashPath(_rootEncryptedFolderInfo.path);
    const QString topLevelFullPath
        = _remoteFolderRoot == QLatin1String("/") ? topLevelPath : _remoteFolderRoot + QLatin1Char('/') + topLevelPath;
    // The second handler is given its own folder as the top-level one. It is held in a member so
    // that it lives until its answer has come.
    _topLevelHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, topLevelFullPath, _remoteFolderRoot, _journalDb.data(), topLevelPath);
    // The document and signature are captured by value, as the variables of this method are gone
    // when the answer arrives. With this handler as context, the connection ends if it is
    // destroyed first.
    connect(_topLevelHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        [this, rawMetadata, signature](int statusCode, const QString &message) {
            if (statusCode != 200) {
                qCWarning(lcEncryptedFolderMetadataHandler)
                    << "Error fetching the top-level folder's metadata for" << _folderFullRemotePath << statusCode;
                // The failure of the top-level folder becomes the failure of this one, with the
                // same code and message: without the keys its metadata cannot be read.
                Q_EMIT fetchFinished(statusCode, message);
                return;
            }
            // Only the keys: the counter of the top-level folder says nothing about this folder's.
            const QSharedPointer<FolderMetadata> topLevel = _topLevelHandler->folderMetadata();
            _rootEncryptedFolderInfo.keyForEncryption = topLevel->metadataKeyForEncryption();
            _rootEncryptedFolderInfo.keyForDecryption = topLevel->metadataKeyForDecryption();
            _rootEncryptedFolderInfo.keyChecksums = topLevel->keyChecksums();
            setupMetadata(rawMetadata, signature);
        });
    // Missing metadata is not accepted here, since a top-level folder without any has no keys to
    // lend.
    _topLevelHandler->fetchMetadata(NonEmptyMetadata);
}

void EncryptedFolderMetadataHandler::setupMetadata(const QByteArray &rawMetadata, const QByteArray &signature)
{
    // The result is announced by setupComplete and not by the constructor, so the signal must come
    // after the connection below has been made. The captured pointer keeps the object alive until
    // then.
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, signature));
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        if (!metadata->isValid()) {
            qCWarning(lcEncryptedFolderMetadataHandler)
                << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
            Q_EMIT fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        // Metadata that started from nothing has no earlier version to compare, so it is neither
        // recorded nor refused.
        if (!metadata->initialMetadata().isEmpty()) {
            // An unsigned older version of a folder read as 2.0 before is the server going back: refused.
            if (metadata->isVersion2AndUp()) {
                // Recorded only after the document proved valid, so an unreadable one does not
                // mark the folder as a version 2.0 folder.
                _account->recordEncryptedFolderVersion2(_folderId);
            } else if (_account->encryptedFolderHistory().knowsVersion2(_folderId)) {
                qCWarning(lcEncryptedFolderMetadataHandler)
                    << "Refusing metadata of version" << metadata->existingMetadataVersion() << "for folder"
                    << _folderFullRemotePath << "read at version 2.0 before";
                reportEncryptionError();
                Q_EMIT fetchFinished(-1,
                    tr("The encrypted folder's metadata is of an older version than the one read before. It is "
                       "refused, as the server may have gone back to an earlier state of the folder."));
                return;
            }
        }
        // Set before the signal, because receivers read folderMetadata() in their slot. A refused
        // or invalid document never gets this far, and earlier metadata stays in place.
        _folderMetadata = metadata;
        Q_EMIT fetchFinished(200);
    });
}

void EncryptedFolderMetadataHandler::reportEncryptionError() const
{
    _account->reportClientStatus(ClientStatusReportingStatus::EncryptionError);
}

// Uploading.

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    // Kept for the slots that run after the network answers, where it decides whether the lock is
    // given back.
    _uploadMode = uploadMode;
    // No token means that no lock is held for this upload. The upload then goes on from
    // slotFolderLockedSuccessfully().
    if (_folderToken.isEmpty()) {
        if (validateBeforeLock())
            lockFolder();
        return;
    }
    startUploadMetadata();
}

// When this returns false, uploadFinished has been emitted with -1 already, so the caller must not
// report again.
bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "Error locking folder" << _folderId << "already locked";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcEncryptedFolderMetadataHandler)
            << "Error locking folder" << _folderId << "invalid or null metadata";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    ClientSideEncryption *e2e = _account->e2e();
    auto *job = new LockEncryptFolderApiJob(
        _account, _folderId, e2e->certificateSha256Fingerprint(), _journalDb.data(), e2e->getPublicKey(), this);
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        // The server counts a counter as taken by the lock, also when the change is rolled back; one
        // this client took before, in a run that was interrupted or failed, is not offered again.
        quint64 counter = _folderMetadata->newCounter();
        // Example: with a new counter of 5 and 7 stored from an earlier lock, the result is the
        // larger of 5 and 8, so 8 is used and stored. Without a journal only the counter from the
        // metadata counts.
        if (_journalDb) {
            const QString key = QStringLiteral("e2e_lock_counter_") + QString::fromLatin1(_folderId);
            counter = qMax<quint64>(counter, quint64(_journalDb->keyValueStoreGetInt(key, 0)) + 1);
            // Written before the request is sent, so that a run interrupted in between still
            // counts this value as taken.
            _journalDb->keyValueStoreSet(key, qint64(counter));
        }
        job->setCounter(counter);
    }
    connect(
        job, &LockEncryptFolderApiJob::success, this, &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcEncryptedFolderMetadataHandler)
        << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    // Token and flag are both set before the upload starts: the request sends the token, and the
    // flag lets the end of the upload release the lock.
    _folderToken = token;
    _isFolderLocked = true;
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcEncryptedFolderMetadataHandler) << "Error locking folder" << folderId;
    // No lock was obtained, so the failure is reported directly, without an unlock.
    Q_EMIT uploadFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcEncryptedFolderMetadataHandler) << "Metadata created, sending to the server.";
    // Cleared for each upload, so that the error of an earlier attempt is not reported again.
    _uploadErrorCode = 200;
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        // The check is repeated because an upload with a supplied token does not pass
        // validateBeforeLock(). It goes through the normal error slot, so that a lock taken just
        // before is released.
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const QByteArray encryptedMetadata = _folderMetadata->encryptedMetadata();
    const QByteArray signature = _folderMetadata->metadataSignature();
    AbstractNetworkJob *job = nullptr;
    // The two jobs take the token and the encrypted metadata in opposite order. Both are byte
    // arrays, so the compiler would not notice if they were swapped.
    if (_isNewMetadataCreated) {
        auto *storeJob = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(
            storeJob, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(storeJob, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job = storeJob;
    } else {
        auto *updateJob = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
        connect(updateJob, &UpdateMetadataApiJob::success, this,
            &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(
            updateJob, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job = updateJob;
    }
    job->start();
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcEncryptedFolderMetadataHandler) << "Uploading of the metadata success.";
    // The metadata exists on the server now: a second upload under this handler updates it.
    _isNewMetadataCreated = false;
    // Only a lock taken by this handler is released here, and the report then waits for
    // folderUnlocked. With a supplied token, or when the lock is to be kept, the result is
    // reported at once.
    if (_uploadMode == DoNotKeepLock && _isFolderLocked) {
        unlockFolder(Success);
        return;
    }
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcEncryptedFolderMetadataHandler)
        << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcEncryptedFolderMetadataHandler) << "Unlocking the folder.";
    // Stored first, because unlocking runs in between and emitUploadReport() reads the code
    // afterwards.
    _uploadErrorCode = httpReturnCode;
    if (_uploadMode == DoNotKeepLock && _isFolderLocked) {
        unlockFolder(Failure);
        return;
    }
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::reportUploadAfterUnlock(void (EncryptedFolderMetadataHandler::*report)())
{
    // Dropping the previous connection first keeps one unlock from reporting the same upload
    // twice.
    disconnect(_uploadReportConnection);
    _uploadReportConnection = connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this, report);
}

void EncryptedFolderMetadataHandler::emitUploadReport(const QString &message)
{
    // The report is for a single use: folderUnlocked can be emitted again by a later unlock, which
    // must not repeat this result. The code sent is that of the upload, not the status of the
    // unlock.
    disconnect(_uploadReportConnection);
    Q_EMIT uploadFinished(_uploadErrorCode, message);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    emitUploadReport({});
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    emitUploadReport(tr("Failed to upload metadata"));
}

// Unlocking.

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    // A second call gets no signal of its own; folderUnlocked from the running request answers
    // both.
    if (_isUnlockRunning) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcEncryptedFolderMetadataHandler) << "Folder is not locked.";
        // Callers waiting for the signal can go on although there was nothing to unlock. This
        // comes before the upload report is connected, so no uploadFinished follows from it.
        Q_EMIT folderUnlocked(_folderId, 204);
        return;
    }
    // Has to be connected before any folderUnlocked below, including the one emitted directly when
    // there is no token.
    if (_uploadMode == DoNotKeepLock) {
        reportUploadAfterUnlock(result == Success ? &EncryptedFolderMetadataHandler::slotEmitUploadSuccess
                                                  : &EncryptedFolderMetadataHandler::slotEmitUploadError);
    }
    if (_folderToken.isEmpty()) {
        Q_EMIT folderUnlocked(_folderId, 200);
        return;
    }

    // Set before the request starts and cleared in both of its outcomes; left set, it would block
    // every later unlock.
    _isUnlockRunning = true;
    qCDebug(lcEncryptedFolderMetadataHandler) << "Calling Unlock";
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb.data(), this);
    // A failed operation must not leave metadata behind that the folder's content does not match.
    job->setShouldRollbackMetadataChanges(result == Failure);
    // All state is reset before the signal is emitted, so that a receiver may start the next
    // upload from within its slot.
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcEncryptedFolderMetadataHandler) << "Successfully Unlocked";
        _isFolderLocked = false;
        // The token is spent: a later upload must lock again.
        _folderToken.clear();
        _isUnlockRunning = false;
        Q_EMIT folderUnlocked(folderId, 200);
    });
    // The lock flag and the token are kept on failure, as the server may still hold the lock, and
    // unlockFolder() can be called again with the same token.
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcEncryptedFolderMetadataHandler) << "Unlock Error";
        reportEncryptionError();
        _isUnlockRunning = false;
        Q_EMIT folderUnlocked(folderId, httpStatus);
    });
    job->start();
}

} // namespace TWC
