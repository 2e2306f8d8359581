#pragma once

#include "veldorasynclib.h"

#include "tarnwickpropagator.h"

#include <QLoggingCategory>
#include <QString>

#include <vector>

namespace TWC {

VELDORASYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob)

    class PropagateDirectory;

/**
 * The placeholders of one directory's new and changed server files, made in
 * one pass without a transfer each: the plug-in creates the placeholder (or
 * turns a local file back into one), the metadata goes to the journal and the
 * file gets its read-only state. An item of an end-to-end encrypted folder
 * waits until the folder's metadata shows its entry. Each item is reported
 * once; the job finishes once, when every item is done, with the worst status
 * among them.
 */
class VELDORASYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob {
    Q_OBJECT
public:
    BulkPropagatorDownloadJob(TarnwickPropagator *propagator, PropagateDirectory *parentDirJob,
        const std::vector<SyncFileItemPtr> &filesToDownload = {});
    ~BulkPropagatorDownloadJob() override;

    bool scheduleSelfOrChild() override;

public Q_SLOTS:
    void addDownloadItem(const TWC::SyncFileItemPtr &item);

private:
    void start(const SyncFileItemPtr &item);
    void startAfterIsEncryptedIsChecked(const SyncFileItemPtr &item);
    bool updateMetadata(const SyncFileItemPtr &item);
    // Reports a finished item (unless the directory took it over) and ends the job when it was the last.
    void finalizeOneFile(const SyncFileItemPtr &item, bool report = true);
    void checkPropagationIsDone();
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);

    std::vector<SyncFileItemPtr> _filesToDownload;
    std::vector<SyncFileItemPtr> _filesDownloading;
    PropagateDirectory *_parentDirJob = nullptr;
    SyncFileItem::Status _finalStatus = SyncFileItem::Success;
};

} // namespace TWC
