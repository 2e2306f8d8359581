// A folder renamed inside an encrypted folder: its server name stays, and the new plain
// name is written into the parent's metadata under the parent's lock.
#include "propagateremotemove.h"

#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>

namespace TWC {

// Takes the place of the MOVE request for an item with a mangled name, in steps driven by the
// metadata handler's signals. The parent's metadata is fetched, the folder's entry gets its new
// plain name, the result is uploaded, and finalize() then moves the journal records. The job stays
// in _activeJobList from the fetch until the upload reports or a check fails, and each way out
// removes it before calling done() or finalize(). _metadataHandler is a member because the same
// handler serves both fetch and upload.
void PropagateRemoteMove::startEncryptedRename()
{
    const QString parentOnServer = QFileInfo(_item->_e2eMangledName).path();
    SyncJournalFileRecord topLevel;
    // The lookup can succeed without finding a record, so validity is tested as well. The job is
    // not yet in _activeJobList, so there is nothing to take off on this exit.
    if (!propagator()->journal()->getRootE2eFolderRecord(Utility::noLeadingSlashPath(parentOnServer), &topLevel)
        || !topLevel.isValid()) {
        done(SyncFileItem::NormalError, tr("Could not find the encrypted folder that holds %1").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    qCInfo(lcPropagateRemoteMove) << "renaming encrypted folder" << _item->_file << "to" << _item->_renameTarget
                                  << "in its parent's metadata";
    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(propagator()->account(),
        propagator()->fullRemotePath(parentOnServer), propagator()->remotePath(), propagator()->journal(),
        topLevel.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateRemoteMove::encryptedMetadataFetched);
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateRemoteMove::encryptedMetadataUploaded);
    propagator()->_activeJobList.append(this);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::NonEmptyMetadata);
}

void PropagateRemoteMove::encryptedMetadataFetched(int statusCode, const QString &message)
{
    const QSharedPointer<FolderMetadata> metadata = _metadataHandler->folderMetadata();
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        propagator()->_activeJobList.removeOne(this);
        // The field is unsigned: without the clamp, a status of -1 would be stored as 65535.
        _item->_httpStatusCode = quint16(qMax(statusCode, 0));
        done(SyncFileItem::NormalError,
            message.isEmpty() ? tr("Could not read the metadata of the encrypted folder.") : message,
            ErrorCategory::GenericError);
        return;
    }
    const QString serverName = QFileInfo(_item->_e2eMangledName).fileName();
    const QString newName = QFileInfo(_item->_renameTarget).fileName();
    std::optional<FolderMetadata::EncryptedFile> entry;
    bool nameTaken = false;
    // The loop runs through all entries, because a clash may come after the match. The folder's
    // own entry is matched first by its server name, so it never counts as a clash, even if it
    // already bears the new name.
    for (const FolderMetadata::EncryptedFile &file : metadata->files()) {
        if (file.encryptedFilename == serverName)
            entry = file;
        else if (file.originalFilename == newName)
            nameTaken = true;
    }
    if (!entry || nameTaken) {
        // The server's folder changed since discovery: the next run looks at both sides again.
        propagator()->_activeJobList.removeOne(this);
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
            nameTaken ? tr("The encrypted folder already holds an item named %1").arg(newName)
                      : tr("The folder %1 is no longer in the encrypted folder's metadata").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    // entry is a copy, so renaming it alone would leave the metadata unchanged. It is removed
    // while it still equals the listed one, then added back with only the plain name altered.
    metadata->removeEncryptedFile(*entry);
    entry->originalFilename = newName;
    metadata->addEncryptedFile(*entry);
    _metadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::DoNotKeepLock);
}

void PropagateRemoteMove::encryptedMetadataUploaded(int statusCode, const QString &message)
{
    propagator()->_activeJobList.removeOne(this);
    if (statusCode != 200) {
        // The lock is undone with the change: the folder keeps its old name on the server, and
        // the next run finds the local rename again.
        _item->_httpStatusCode = quint16(qMax(statusCode, 0));
        done(SyncFileItem::NormalError,
            message.isEmpty() ? tr("Could not update the metadata of the encrypted folder.") : message,
            ErrorCategory::GenericError);
        return;
    }
    // The journal is touched only now, so a failed fetch or upload leaves the records at the old
    // path.
    finalize();
}

} // namespace TWC
