#include "propagateremotedeleteencrypted.h"

#include "foldermetadata.h"
#include "tarnwickpropagator.h"

#include <QFileInfo>

namespace TWC {

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(
    TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    Q_ASSERT(!_item->_e2eMangledName.isEmpty());
    const QFileInfo info(_item->_e2eMangledName);
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Start propagate remote delete encrypted job for" << _item->_file;
    fetchMetadataForPath(info.path());
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncrypted)
            << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_e2eMangledName);
        return;
    }

    const QSharedPointer<FolderMetadata> metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";
    const QString fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    const auto files = metadata->files();
    for (const FolderMetadata::EncryptedFile &file : files) {
        if (file.originalFilename == fileName) {
            metadata->removeEncryptedFile(file);
            break;
        }
    }
    // Also without an entry to remove: the server takes no DELETE inside an encrypted folder without its lock.
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::KeepLock);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (failedMetadataUpdate(statusCode, message))
        return;
    deleteRemoteItem(_item->_e2eMangledName);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    Q_EMIT finished(!_isTaskFailed);
}

} // namespace TWC
