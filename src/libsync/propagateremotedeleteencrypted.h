#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace TWC {

/**
 * Deletes one file or folder inside an encrypted folder: its metadata entry goes
 * first, under the folder's lock, and the DELETE follows only once the server
 * holds the metadata without it. A DELETE that fails unlocks with Failure, which
 * brings the entry back.
 */
class VELDORASYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted {
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(TarnwickPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace TWC
