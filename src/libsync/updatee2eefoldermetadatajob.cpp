/*
 * Two propagator jobs that rewrite the metadata of encrypted folders on the server. The first
 * fetches one folder's metadata through its own EncryptedFolderMetadataHandler, adjusts it and
 * uploads it, each step started by the signal that ends the one before. The second leaves the
 * requests to an UpdateE2eeFolderUsersMetadataJob and copies the result into its item. Both go
 * from NotYetStarted through Running to Finished, driven by scheduleSelfOrChild().
 */
#include "updatee2eefoldermetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

namespace TWC {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "quillmere.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    TarnwickPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(encryptedRemotePath)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted) {
        // Set before start(), which can fail at once and set Finished through finish(). Setting
        // Running afterwards would overwrite that, and the job would never count as done.
        _state = Running;
        start();
    }
    return true;
}

// Looks up the top-level encrypted folder for this path, which the metadata handler needs. The
// result is false both when the query fails and when the record is not valid, so callers test one
// value.
bool UpdateE2eeFolderMetadataJob::topLevelRecord(SyncJournalFileRecord *rec) const
{
    const QString relative
        = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    return propagator()->journal()->getRootE2eFolderRecord(relative, rec) && rec->isValid();
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";
    SyncJournalFileRecord rec;
    if (!topLevelRecord(&rec)) {
        _item->_errorString = tr("Failed to update folder metadata.");
        finish(SyncFileItem::FatalError);
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        propagator()->account(), _encryptedRemotePath, propagator()->remotePath(), propagator()->journal(), rec.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_status = SyncFileItem::FatalError;
        _item->_errorString = message;
        finish(SyncFileItem::FatalError);
        return;
    }
    SyncJournalFileRecord rec;
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!topLevelRecord(&rec) || !metadata || !metadata->isValid()) {
        _item->_errorString = tr("Failed to update folder metadata.");
        finish(SyncFileItem::FatalError);
        return;
    }
    // The move has its own statement, so it takes place also when the format needs an update
    // anyway. An upload follows if either holds: no dropped entries but an old format still
    // uploads, while no dropped entries and a current format end below with Success.
    const bool moved = metadata->moveFromFileDropToFiles();
    if (!moved && !metadata->encryptedMetadataNeedUpdate()) {
        // Nothing to write: a folder that stays flagged must not end every run.
        qCDebug(lcUpdateFileDropMetadataJob) << "Nothing to update in the metadata of" << _encryptedRemotePath;
        finish(SyncFileItem::Success);
        return;
    }
    // Listeners get a plain pointer to the adjusted metadata before the upload starts. They can
    // use it during the signal but do not own it.
    Q_EMIT fileDropMetadataParsedAndAdjusted(metadata.data());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
        _item->_e2eRemoteMetadataStatus = _item->_e2eEncryptionStatus;
    } else {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error"
            << statusCode << message;
    }
    // The next run reads what the server holds now, whatever this upload did.
    propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_anotherSyncNeeded = true;
    _item->_status = statusCode == 200 ? SyncFileItem::Success : SyncFileItem::FatalError;
    finish(_item->_status);
}

void UpdateE2eeFolderMetadataJob::finish(SyncFileItem::Status status)
{
    // The state changes before the signal, so a receiver that calls scheduleSelfOrChild() at once
    // gets false.
    _state = Finished;
    Q_EMIT finished(status);
}

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(TarnwickPropagator *propagator,
    const SyncFileItemPtr &syncFileItem, const QString &fullRemotePath, const QString &folderRemotePath)
    : PropagateItemJob(propagator, syncFileItem)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderRemotePath)))
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

// Call this before start(), which hands the items over and empties the hash. A second item under
// the same key replaces the first.
void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem)
{
    _subJobItems.insert(key, syncFileItem);
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const AccountPtr account = propagator()->account();
    // Adds the account's own user with its own certificate. Only when that certificate is null
    // does the users job look in the keychain and then on the server.
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->journal(), _folderRemotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(), account->e2e()->getCertificate());
    usersJob->setParent(this);
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    // Connected before start(), because the users job can report a failure straight from there,
    // for example -1 when it found no top-level folder record.
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
        [this, usersJob](int code, const QString &message) {
            _state = Finished;
            if (code == 200) {
                _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
                _item->_e2eRemoteMetadataStatus = _item->_e2eEncryptionStatus;
                propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
                Q_EMIT finished(SyncFileItem::Success);
                return;
            }
            _item->_errorString = message;
            Q_EMIT finished(SyncFileItem::NormalError);
        });
    // With false, the users job releases the folder lock before it reports success, so the run
    // does not go on with the folder still locked.
    usersJob->start(false);
}

} // namespace TWC
