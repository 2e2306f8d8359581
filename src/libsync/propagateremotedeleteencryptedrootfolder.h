#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>

namespace TWC {

/**
 * Deletes a top-level encrypted folder: under its lock the metadata loses every
 * entry and the children are deleted, then the folder is unlocked, its encrypted
 * flag cleared and the folder itself deleted.
 */
class VELDORASYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted {
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
    void slotDeleteNestedRemoteItemFinished();

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &encryptedPath);
    void decryptAndRemoteDelete();

    // The records directly inside the folder, by their encrypted server path.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
};

} // namespace TWC
