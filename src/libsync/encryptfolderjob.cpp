/*
 * Runs as a chain of signals: start sets the server flag, its success marks the journal record and
 * prepares metadata, and the metadata handler then locks, uploads and unlocks. A top-level folder
 * gets its metadata built here, while a nested one has the handler fetch it. The plain path finds
 * journal records and the encrypted path names the folder to the server, so the two must not be
 * swapped. Once the flag is set, a failure goes through failAfterFlagSet, which undoes record and
 * flag before finished is emitted.
 */
#include "encryptfolderjob.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "quillmere.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
    TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _pathNonEncrypted(pathNonEncrypted)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    SyncJournalFileRecord rec;
    // The server knows a nested folder by its encrypted name: the plain path only finds journal records.
    const QString fullPath = Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath))
        + Utility::fullRemotePathToRemoteSyncRootRelative(_path, _remoteSyncRootPath);
    _journal->getRootE2eFolderRecord(relativePath(), &rec);
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, fullPath, _remoteSyncRootPath, _journal, topLevelPath(rec));
}

EncryptFolderJob::~EncryptFolderJob() = default;

QString EncryptFolderJob::currentPath() const
{
    // _path carries the encrypted name of a nested folder, so the plain path wins when the caller
    // gave one; without it, _path serves for the journal too.
    return _pathNonEncrypted.isEmpty() ? _path : _pathNonEncrypted;
}

QString EncryptFolderJob::topLevelPath(const SyncJournalFileRecord &rootRecord) const
{
    // No encrypted folder above it in the journal: this folder tops its own encrypted subtree.
    return rootRecord.path().isEmpty() ? relativePath() : rootRecord.path();
}

QString EncryptFolderJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(currentPath(), _remoteSyncRootPath);
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    auto *job = new SetEncryptionFlagApiJob(_account, e2eeNumericFileId(_fileId), SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

// Nothing in here ends the run: a journal that can't be read or written is logged and the metadata
// is uploaded all the same, because the server flag is already set and the folder needs metadata
// to go with it.
void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &fileId)
{
    SyncJournalFileRecord rec;
    if (!_journal->getFileRecord(currentPath(), &rec))
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << currentPath();

    // The status the metadata about to be written will have: the newest the server supports.
    const auto itemStatus
        = EncryptionStatusEnums::statusForEncryptionApiVersion(_account->capabilities().clientSideEncryptionVersion());
    if (!rec.isValid()) {
        // Creating the record takes both the propagator and the item; without them rec stays
        // invalid and the marking below is skipped.
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob)
                << "No valid record found in local DB for fileId" << fileId << "going to create it now...";
            _item->_e2eEncryptionStatus = itemStatus;
            if (_propagator->updateMetadata(*_item))
                _journal->getFileRecord(currentPath(), &rec);
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << fileId;
        }
    }

    if (rec.isValid() && !rec.isE2eEncrypted()) {
        // The old status is saved before it is overwritten, and _recordMarked follows a successful
        // write, so the undo touches the record just when this job changed it.
        _previousRecordStatus = rec._e2eEncryptionStatus;
        rec._e2eEncryptionStatus = EncryptionStatusEnums::journalStatusFromItemStatus(itemStatus);
        const auto result = _journal->setFileRecord(rec);
        if (!result)
            qCWarning(lcEncryptFolderJob)
                << "Error when setting the file record to the database" << rec._path << result.error();
        else
            _recordMarked = true;
    }

    uploadMetadata();
}

// Nothing was marked in the journal yet, so the job reports at once instead of going through
// failAfterFlagSet.
void EncryptFolderJob::slotEncryptionFlagError(
    const QByteArray &fileId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << fileId << "HTTP code:" << httpReturnCode;
    _errorString = errorMessage;
    Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

// A root path of "/" means this folder tops its own encrypted subtree and its metadata is built
// locally; another path means it lies below an encrypted folder whose keys the handler must fetch.
// Both branches end in the handler's uploadMetadata, so uploadFinished is connected once, before
// they part.
void EncryptFolderJob::uploadMetadata()
{
    SyncJournalFileRecord rec;
    if (!_journal->getRootE2eFolderRecord(relativePath(), &rec)) {
        failAfterFlagSet({});
        return;
    }
    const QString rootPath = RootEncryptedFolderInfo::createRootPath(relativePath(), topLevelPath(rec));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &EncryptFolderJob::slotUploadMetadataFinished);
    if (rootPath != QLatin1String("/")) {
        // A nested folder's metadata needs the keys of its top-level folder, which the handler's fetch gets first;
        // the folder has no metadata yet, so the fetch makes it new.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
            [this](int statusCode, const QString &message) {
                const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
                // A status of 200 is not enough: metadata that is missing or came out empty must
                // not be uploaded. The message of a successful fetch explains nothing then, so
                // generationError takes its place.
                if (statusCode != 200 || !metadata || metadata->encryptedMetadata().isEmpty()) {
                    failAfterFlagSet(statusCode == 200 ? generationError() : message);
                    return;
                }
                _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
            });
        _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::AllowEmptyMetadata);
        return;
    }
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteSyncRootPath, {}, RootEncryptedFolderInfo(rootPath), {}));
    // The lambda holds a shared pointer, which keeps the metadata alive until its setup completes;
    // the local pointer is gone when this method returns.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        const QByteArray encryptedMetadata = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
        if (encryptedMetadata.isEmpty()) {
            failAfterFlagSet(generationError());
            return;
        }
        // No fetch ran on this branch, so the handler must be given metadata and folder id before
        // the upload.
        _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, e2eeNumericFileId(_fileId));
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
    });
}

QString EncryptFolderJob::generationError() const
{
    return tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
              "This can be an issue with your OpenSSL libraries.");
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder"
                                      << _encryptedFolderMetadataHandler->folderId() << "with error" << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        failAfterFlagSet(message);
        return;
    }
    // The status comes from the metadata that was stored, not from the one worked out earlier from
    // the server's capabilities.
    Q_EMIT finished(Success, _encryptedFolderMetadataHandler->folderMetadata()->encryptedMetadataEncryptionStatus());
}

// Reports after the server has answered the request to clear the flag. The message is stored
// first, so errorString gives the original cause even when clearing fails too.
void EncryptFolderJob::failAfterFlagSet(const QString &errorString)
{
    _errorString = errorString;
    // A folder flagged encrypted without metadata could be read by nobody: take the flag back.
    if (_recordMarked) {
        SyncJournalFileRecord rec;
        // The record is read afresh and one field put back, so other fields changed since the
        // marking survive.
        if (_journal->getFileRecord(currentPath(), &rec) && rec.isValid()) {
            rec._e2eEncryptionStatus = _previousRecordStatus;
            if (!_journal->setFileRecord(rec))
                qCWarning(lcEncryptFolderJob) << "Could not restore the record of" << rec._path;
        }
    }
    auto *job = new SetEncryptionFlagApiJob(_account, e2eeNumericFileId(_fileId), SetEncryptionFlagApiJob::Clear, this);
    // Shared by both outcomes: a flag that could not be cleared is logged, but finished still has
    // to be emitted, or the caller would wait forever.
    const auto report = [this] { Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted); };
    connect(job, &SetEncryptionFlagApiJob::success, this, report);
    connect(job, &SetEncryptionFlagApiJob::error, this, [report](const QByteArray &fileId, int httpReturnCode) {
        qCWarning(lcEncryptFolderJob) << "Could not clear the encrypted flag of" << fileId << httpReturnCode;
        report();
    });
    job->start();
}

} // namespace TWC
