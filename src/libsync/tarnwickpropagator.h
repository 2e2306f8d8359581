#pragma once

#include "veldorasynclib.h"

#include "accountfwd.h"
#include "bandwidthmanager.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "tarnwickpropagator_p.h"
#include "vfs.h"

#include <QHash>
#include <QLoggingCategory>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStack>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>

class ExcludedFiles;

namespace TWC {

class SyncJournalDb;
class TarnwickPropagator;
class AbstractNetworkJob;
class PropagatorCompositeJob;
class PropagateUploadFileCommon;

// A node of a run's job tree. Jobs move only forward through their states.
// The propagator is the QObject parent of every free-standing job; a job that
// another job owns (a folder's own job, a composite member) has no parent.
class VELDORASYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        Synchronous = 0,
        // Ends with abortFinished().
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        FullParallelism = 0,
        // While this job runs its composite starts no further sibling.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(TarnwickPropagator *propagator);

    [[nodiscard]] virtual JobParallelism parallelism() const { return FullParallelism; }
    // The scheduler lets a few such jobs run beyond the transfer limit.
    [[nodiscard]] virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes that running downloads will still write to disk.
    [[nodiscard]] virtual qint64 committedDiskSpace() const { return 0; }

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }
    [[nodiscard]] inline TarnwickPropagator *propagator() const;

    JobState _state = NotYetStarted;

public Q_SLOTS:
    virtual void abort(TWC::PropagatorJob::AbortType abortType);
    // Starts this job or one below it; true when the scheduler may ask again soon.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(TWC::SyncFileItem::Status status);
    void abortFinished(TWC::SyncFileItem::Status status = TWC::SyncFileItem::NormalError);

protected:
    PropagatorCompositeJob *_associatedComposite = nullptr;

private:
    // Jobs handed to deleteLater() can outlive the propagator.
    QPointer<TarnwickPropagator> _propagator;
};

// Sub-jobs and tasks (items whose jobs are made only when their turn comes),
// started one at a time when the scheduler asks.
class VELDORASYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(TarnwickPropagator *propagator);

    QList<PropagatorJob *> _waitingJobs;
    SyncFileItemVector _waitingTasks;
    QList<PropagatorJob *> _startedJobs;
    SyncFileItem::Status _lastErrorStatus = SyncFileItem::NoStatus;
    int _pendingAborts = 0;
    bool _nameClashInSubtree = false;
    bool _invalidNameInSubtree = false;

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item) { _waitingTasks.append(item); }

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(TWC::PropagatorJob *next);
    void slotSubJobFinished(TWC::SyncFileItem::Status status);
    void finalize();

private:
    [[nodiscard]] SyncFileItem::Status finalStatus() const;
};

// Carries out one item and reports it exactly once through done().
class VELDORASYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(TarnwickPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    [[nodiscard]] bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public Q_SLOTS:
    virtual void start() = 0;

protected:
    // Records the outcome, keeps the error blacklist, reports the item and finishes.
    virtual void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError);

    // Writes the item's metadata; a failure or a locked file ends the job, and the answer is false.
    bool updateMetadataOrFinish(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType);

    // Aborts the job's request; an asynchronous abort is reported at once.
    void abortNetworkJob(AbstractNetworkJob *job, PropagatorJob::AbortType abortType);

    // Puts back an item that the server refused to change; owned.
    std::unique_ptr<PropagateItemJob> _restoreJob;

protected Q_SLOTS:
    void slotRestoreJobFinished(TWC::SyncFileItem::Status status);

private:
    JobParallelism _parallelism = FullParallelism;
};

// One folder: first the job of its own item, then its content; afterwards the
// folder's journal record and local read-only state.
class VELDORASYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(TarnwickPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    SyncFileItemPtr _item;
    // Null when the item needs no job of its own, and once it has finished.
    std::unique_ptr<PropagateItemJob> _ownItemJob;
    PropagatorCompositeJob _contentJobs;
    // A deletion or type change below runs only after this folder's record is written: the
    // record then keeps no etag, so that a failure or a crash in it is seen by the next run.
    bool _deletionFollows = false;

    void appendJob(PropagatorJob *job) { _contentJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _contentJobs.appendTask(item); }
    // Counts an item of a removed folder that gets no job of its own.
    void increaseAffectedCount();

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override { return _contentJobs.committedDiskSpace(); }
    void abort(TWC::PropagatorJob::AbortType abortType) override;

protected:
    // Stops what still runs below and reports `status`, unless already finished.
    void abortAndFinish(SyncFileItem::Status status, const QLoggingCategory &category, const char *origin);

private Q_SLOTS:
    void slotFirstJobFinished(TWC::SyncFileItem::Status status);
    virtual void slotSubJobsFinished(TWC::SyncFileItem::Status status);

private:
    void applyFolderPermissions();
    void recordMergedEncryptedFolder();
    void relistOriginsOfServerMoves(const PropagatorCompositeJob &content);
};

// The top of the tree: all other work first, folder deletions and type changes last.
class VELDORASYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(TarnwickPropagator *propagator);

    PropagatorCompositeJob _folderDeletionJobs;
    SyncFileItem::Status _firstErrorStatus = SyncFileItem::NoStatus;
    // Folders whose own job failed, so that their content never started.
    QStringList _failedFolders;
    // Where the moves that failed were to take their item from.
    QStringList _failedMoveOrigins;

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    void abort(TWC::PropagatorJob::AbortType abortType) override;

public Q_SLOTS:
    void appendDirDeletionJob(TWC::PropagatorJob *job);

private Q_SLOTS:
    void slotSubJobsFinished(TWC::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(TWC::SyncFileItem::Status status);

private:
    void dropDeletionsInFailedFolders();
};

// An item that discovery only reports: ignored or failed there.
class VELDORASYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;
    void start() override;
};

// Marks a placeholder as in sync without any transfer.
class VELDORASYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT
public:
    using PropagateItemJob::PropagateItemJob;
    void start() override;
};

// Carries out the item list of one sync run as a tree of jobs. The engine
// creates one per run, after discovery, hands it the options, connects its
// signals and starts it; start and abort are virtual so that a test can
// script the outcome.
class VELDORASYNC_EXPORT TarnwickPropagator : public QObject, public TransferLimits
{
    Q_OBJECT
public:
    TarnwickPropagator(AccountPtr account, const QString &localPath, const QString &remotePath, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList);
    ~TarnwickPropagator() override;

    // Takes the run's items, sorted by destination; ends with finished().
    virtual void start(SyncFileItemVector &&items);
    // Asks all running work to stop; finished() follows, at the latest after the watchdog interval.
    virtual void abort();

    void setSyncOptions(const SyncOptions &options);
    [[nodiscard]] const SyncOptions &syncOptions() const { return _options; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString remotePath() const { return _remotePath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] QSet<QString> &bulkUploadBlackList() const { return *_bulkUploadBlackList; }
    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    [[nodiscard]] bool isInBulkUploadBlackList(const QString &file) const;

    // The local folder followed by a path relative to it.
    [[nodiscard]] QString fullLocalPath(const QString &tmpFileName) const { return _localPath + tmpFileName; }
    [[nodiscard]] QString fullRemotePath(const QString &tmpFileName) const { return _remotePath + tmpFileName; }
    // The journal key of a full server path.
    [[nodiscard]] QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;
    [[nodiscard]] QString adjustRenamedPath(const QString &original) const;
    // Where the journal holds the record discovery read for an item: a folder moved earlier in
    // this run took the records below it along.
    [[nodiscard]] QString journalPath(const SyncFileItem &item) const;
    // In suffix mode, drops the record of the placeholder whose place the item's file or folder took.
    void dropPlaceholderRecordTakenBy(const SyncFileItem &item);
    // A move that did not run: the removal or type change of a folder above its origin waits.
    void holdFoldersLeftBy(const QString &moveOrigin);
    // In suffix mode, has the next run list the server folder of an item that failed to take a
    // placeholder's place, so that the server's file is met again.
    void relistPlaceholderNotTakenBy(const SyncFileItem &item);

    // The job of one item, or null when the item needs none; virtual so that a test can script jobs.
    virtual PropagateItemJob *createJob(const SyncFileItemPtr &item);
    // Chunks into an upload folder for a file above the initial chunk size where the server offers it, else one PUT or the older chunks.
    std::unique_ptr<PropagateUploadFileCommon> createUploadJob(SyncFileItemPtr item, bool deleteExisting);
    // One scheduling pass soon; requests in the same event-loop turn share it.
    void scheduleNextJob();
    void reportProgress(const SyncFileItem &item, qint64 bytes) { Q_EMIT progress(item, bytes); }

    [[nodiscard]] int maximumActiveTransferJob() const;
    [[nodiscard]] int hardMaximumActiveJob() const;
    [[nodiscard]] static qint64 smallFileSize() { return 100 * 1024; }

    // How long an abort may take before the run is ended anyway.
    void setAbortWatchdogInterval(std::chrono::milliseconds interval) { _abortWatchdogInterval = interval; }

    // Moves a locally changed file away under a conflict name, records it and,
    // when the server wants conflict copies, queues its upload in `composite`.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    // Stores a downloaded file whose name clashes in case under a case-clash name; empty on success.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &downloadedTempFile);
    [[nodiscard]] bool localFileNameClash(const QString &relativePath) const;
    [[nodiscard]] bool hasCaseClashAccessibilityProblem(const QString &relativePath) const;
    [[nodiscard]] DiskSpaceResult diskSpaceCheck() const;

    // Writes a finished item back: the journal record first, then the placeholder.
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType);
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata);

    // Tree building, in the order start() uses them.
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);
    void startDirectoryPropagation(const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories,
        QList<PropagatorJob *> &deletionJobs, QString &removedPathPrefix, SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories,
        QList<PropagatorJob *> &deletionJobs, QString &removedPathPrefix, QString &conflictPathPrefix);
    // Adds the job that brings an encrypted folder's metadata to the format the server supports.
    void processE2eeMetadataMigration(
        const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories);
    [[nodiscard]] bool isBulkDownloadItem(const SyncFileItem &item) const;
    void addBulkPropagateDownloadItem(
        const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories);

    [[nodiscard]] int uploadLimit() const override { return _uploadLimit; }
    [[nodiscard]] int downloadLimit() const override { return _downloadLimit; }

    // Bandwidth limits: 0 none, positive bytes per second, negative a percentage.
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    BandwidthManager _bandwidthManager;
    bool _abortRequested = false;
    // Network transfers in progress; each adds itself while its request runs.
    QList<PropagateItemJob *> _activeJobList;
    // Set when this run's work needs a follow-up run; read by the engine after finished().
    bool _anotherSyncNeeded = false;
    // Wall time (ms since the epoch) at which this run's discovery began listing; 0 unknown.
    qint64 _discoveryStartMsecs = 0;
    // Placeholders whose removal the run before held back, and those this run holds back:
    // each waits one run at most.
    QSet<QString> _heldPlaceholderRemovalsBefore;
    QSet<QString> _heldPlaceholderRemovals;
    // Names that discovery left a placeholder moved onto for the next run, without their suffix:
    // the record of such a name keeps its own inode when its folder moves, whatever file is there.
    QSet<QString> _movedPlaceholdersLeft;
    // The folder's exclude rules, when the engine has them: what they let go with its folder
    // does not keep a removed folder.
    ExcludedFiles *_excludedFiles = nullptr;
    // Server folder path to the bytes still available there.
    QHash<QString, qint64> _remainingQuota;
    qint64 _chunkSize = 10 * 1000 * 1000;
    // Old directory path to new one, for the jobs of items below a renamed folder.
    QMap<QString, QString> _renamedDirectories;

Q_SIGNALS:
    void newItem(const TWC::SyncFileItemPtr &item);
    void itemCompleted(const TWC::SyncFileItemPtr &item, TWC::ErrorCategory category);
    void progress(const TWC::SyncFileItem &item, qint64 bytes);
    void finished(TWC::SyncFileItem::Status status);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(TWC::SyncFileItem::Status status);
    void scheduleNextJobImpl();

private:
    SyncJournalDb *_journal;
    bool _finishedEmitted = false;
    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootDirectoryJob;
    SyncOptions _options;
    bool _schedulingPending = false;
    QString _localPath;
    QString _remotePath;
    QSet<QString> *_bulkUploadBlackList;
    std::chrono::milliseconds _abortWatchdogInterval = std::chrono::milliseconds(5000);
};

inline TarnwickPropagator *PropagatorJob::propagator() const
{
    return _propagator.data();
}

} // namespace TWC

Q_DECLARE_METATYPE(TWC::PropagatorJob::AbortType)
