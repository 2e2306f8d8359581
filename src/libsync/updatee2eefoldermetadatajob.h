#pragma once

#include "veldorasynclib.h"

#include "encryptedfoldermetadatahandler.h"
#include "tarnwickpropagator.h"

#include <memory>

namespace TWC {

class FolderMetadata;

/**
 * Rewrites one encrypted folder's metadata during a sync run: the entries other
 * users dropped into the folder join its file list, and the metadata is written
 * in the newest format the server supports. With nothing to change it succeeds
 * without an upload.
 */
class VELDORASYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob {
    Q_OBJECT
public:
    UpdateE2eeFolderMetadataJob(
        TarnwickPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath);
    ~UpdateE2eeFolderMetadataJob() override;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }

Q_SIGNALS:
    void fileDropMetadataParsedAndAdjusted(const TWC::FolderMetadata *metadata);

private Q_SLOTS:
    void start();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int statusCode, const QString &message);

private:
    void finish(SyncFileItem::Status status);
    [[nodiscard]] bool topLevelRecord(SyncJournalFileRecord *rec) const;

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

/**
 * Brings a top-level encrypted folder and the encrypted folders below it to the
 * 2.0 format: the account's own user joins the folder's metadata and every
 * folder below is written again with the folder's keys.
 */
class VELDORASYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob {
    Q_OBJECT
public:
    UpdateMigratedE2eeMetadataJob(TarnwickPropagator *propagator, const SyncFileItemPtr &syncFileItem,
        const QString &fullRemotePath, const QString &folderRemotePath);

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }

    [[nodiscard]] const QString &fullRemotePath() const { return _fullRemotePath; }
    /** An item of an encrypted folder below, by its encrypted path relative to the sync folder. */
    void addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem);

public Q_SLOTS:
    void start() override;

private:
    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _folderRemotePath;
};

} // namespace TWC
