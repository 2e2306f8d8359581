// The driver: builds a run's job tree, schedules it under the transfer limits
// and ends the run once, from the tree or from an abort.

#include "tarnwickpropagator.h"

#include "account.h"
#include "bulkpropagatordownloadjob.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "propagatedownload.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagatorjobs.h"
#include "propagateupload.h"
#include "updatee2eefoldermetadatajob.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagator, "quillmere.sync.propagator", QtInfoMsg)

namespace {
    // Deletions and type changes run after the content of every folder, when the folders above
    // one have written their records: none of them may record its new etag, or a failure or a
    // crash in the deletion hides the change from the next run.
    void holdBackFolderEtags(const QStack<std::pair<QString, PropagateDirectory *>> &directories)
    {
        for (const auto &entry : directories) {
            if (entry.second->_item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA)
                entry.second->_item->_instruction = TRELM_INSTRUCTION_NONE;
            else
                entry.second->_deletionFollows = true;
        }
    }
}

TarnwickPropagator::TarnwickPropagator(AccountPtr account, const QString &localPath, const QString &remotePath,
    SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _bandwidthManager(this)
    , _journal(journal)
    , _account(account)
    , _localPath(Utility::trailingSlashPath(localPath))
    , _remotePath(Utility::trailingSlashPath(remotePath))
    , _bulkUploadBlackList(&bulkUploadBlackList)
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
}

TarnwickPropagator::~TarnwickPropagator()
{
    _rootDirectoryJob.reset();
    // Jobs that never started are still children; they go while the lists they leave still exist.
    QList<QPointer<PropagatorJob>> jobs;
    for (PropagatorJob *job : findChildren<PropagatorJob *>(Qt::FindDirectChildrenOnly))
        jobs.append(job);
    for (const auto &job : std::as_const(jobs))
        delete job.data();
}

void TarnwickPropagator::setSyncOptions(const SyncOptions &options)
{
    _options = options;
    _chunkSize = options._initialChunkSize;
}

void TarnwickPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList->insert(file);
}

void TarnwickPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadBlackList->remove(file);
}

bool TarnwickPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadBlackList->contains(file);
}

QString TarnwickPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    QString path = _remotePath == QLatin1String("/") ? fullRemotePath : fullRemotePath.mid(_remotePath.size());
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString TarnwickPropagator::adjustRenamedPath(const QString &original) const
{
    return TWC::adjustRenamedPath(_renamedDirectories, original);
}

QString TarnwickPropagator::journalPath(const SyncFileItem &item) const
{
    const QString original = item._originalPath.isEmpty() ? item._file : item._originalPath;
    const QString moved = adjustRenamedPath(original);
    SyncJournalFileRecord record;
    return moved != original && _journal->getFileRecord(moved, &record) && record.isValid() ? moved : original;
}

void TarnwickPropagator::holdFoldersLeftBy(const QString &moveOrigin)
{
    if (_rootDirectoryJob)
        _rootDirectoryJob->_failedMoveOrigins.append(moveOrigin);
}

void TarnwickPropagator::dropPlaceholderRecordTakenBy(const SyncFileItem &item)
{
    // A file or folder that took a suffix placeholder's place has its own row now; the
    // placeholder's, under the suffixed name, would pass for it from the next run on.
    // Under a folder renamed in this run, the row moved along with it.
    const Vfs *vfs = _options._vfs.data();
    if (!_journal || !vfs || vfs->mode() != Vfs::WithSuffix)
        return;
    const QString suffix = vfs->fileSuffix();
    const QString placeholderPath = journalPath(item);
    if (placeholderPath.endsWith(suffix) && !item.destination().endsWith(suffix)
        && !_journal->deleteFileRecord(placeholderPath))
        qCWarning(lcPropagator) << "Could not delete the placeholder's record" << placeholderPath;
}

void TarnwickPropagator::relistPlaceholderNotTakenBy(const SyncFileItem &item)
{
    // A real file beside a placeholder sends the placeholder's removal along in the same run, and
    // that drops the placeholder's record too. Without the record, and with the server folder
    // unchanged, the next run would not see the server's file at all.
    const Vfs *vfs = _options._vfs.data();
    if (!_journal || !vfs || vfs->mode() != Vfs::WithSuffix)
        return;
    const QString suffix = vfs->fileSuffix();
    if (journalPath(item).endsWith(suffix) && !item.destination().endsWith(suffix))
        _journal->schedulePathForRemoteDiscovery(item.destination());
}

void TarnwickPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;

    // A run limited to some files keeps only them and their parent folders.
    const QRegularExpression fileRegex = _options.fileRegex();
    if (fileRegex.isValid()) {
        QSet<QString> names;
        for (const auto &item : items) {
            if (!fileRegex.match(item->_file).hasMatch())
                continue;
            names.insert(item->_file);
            for (qsizetype slash = item->_file.lastIndexOf(QLatin1Char('/')); slash > 0;
                 slash = item->_file.lastIndexOf(QLatin1Char('/'), slash - 1))
                names.insert(item->_file.left(slash));
        }
        items.erase(std::remove_if(items.begin(), items.end(),
                        [&names](const SyncFileItemPtr &item) { return !names.contains(item->_file); }),
            items.end());
    }

    adjustDeletedFoldersWithNewChildren(items);

    _rootDirectoryJob = std::make_unique<PropagateRootDirectory>(this);
    _rootDirectoryJob->setParent(nullptr);

    QStack<std::pair<QString, PropagateDirectory *>> directories;
    directories.push({ QString(), _rootDirectoryJob.get() });
    QList<PropagatorJob *> deletionJobs;
    QString removedPathPrefix;
    QString conflictPathPrefix;

    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (!removedPathPrefix.isEmpty() && item->_file.startsWith(removedPathPrefix)) {
            // Inside a folder that goes away as a whole.
            auto *deletionJob = deletionJobs.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(deletionJobs.first());
            if (item->_instruction == TRELM_INSTRUCTION_REMOVE
                || (item->isDirectory()
                    && (item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE))) {
                if (deletionJob)
                    deletionJob->increaseAffectedCount();
                continue;
            }
            if (item->_instruction == TRELM_INSTRUCTION_IGNORE)
                continue;
            if (item->_instruction != TRELM_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!" << item->_file
                                        << item->_instruction;
            }
        }

        if (!conflictPathPrefix.isEmpty()) {
            if (item->destination().startsWith(conflictPathPrefix)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = TRELM_INSTRUCTION_NONE;
                continue;
            }
            conflictPathPrefix.clear();
        }

        while (!item->destination().startsWith(directories.top().first))
            directories.pop();

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, deletionJobs, removedPathPrefix, items);
        } else if (!directories.top().second->_item->_isFileDropDetected) {
            startFilePropagation(item, directories, deletionJobs, removedPathPrefix, conflictPathPrefix);
        }
    }

    for (PropagatorJob *job : std::as_const(deletionJobs))
        _rootDirectoryJob->appendDirDeletionJob(job);

    connect(_rootDirectoryJob.get(), &PropagatorJob::finished, this, &TarnwickPropagator::emitFinished);
    _schedulingPending = true;
    QTimer::singleShot(3, this, &TarnwickPropagator::scheduleNextJobImpl);
}

void TarnwickPropagator::startDirectoryPropagation(const SyncFileItemPtr &item,
    QStack<std::pair<QString, PropagateDirectory *>> &directories, QList<PropagatorJob *> &deletionJobs,
    QString &removedPathPrefix, SyncFileItemVector &items)
{
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // A local folder replaced a server file: its content follows in the next run. A move into it
        // waits as well, and so must the removal of the folder it leaves: on the server the moved
        // item is still there, with whatever the server added to it. The folders above its old place
        // may not record their new etags either, or the next run would take the journal's view of
        // the old place for the server's and carry the move out over what the server added there.
        const QString prefix = item->destination() + QLatin1Char('/');
        for (const auto &other : items) {
            if (!other->destination().startsWith(prefix))
                continue;
            if (other->_instruction == TRELM_INSTRUCTION_RENAME && !other->_originalPath.isEmpty()) {
                holdFoldersLeftBy(other->_originalPath);
                _journal->schedulePathForRemoteDiscovery(other->_originalPath);
            }
            other->_instruction = TRELM_INSTRUCTION_NONE;
        }
        _anotherSyncNeeded = true;
    }

    if (item->_instruction == TRELM_INSTRUCTION_REMOVE) {
        deletionJobs.prepend(directoryJob);
        removedPathPrefix = item->_file + QLatin1Char('/');
        holdBackFolderEtags(directories);
    } else {
        directories.top().second->appendJob(directoryJob);
    }
    directories.push({ item->destination() + QLatin1Char('/'), directoryJob });

    if (item->_isFileDropDetected) {
        // Files dropped into the folder by others join its metadata first; its content follows next run.
        directoryJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        _anotherSyncNeeded = true;
    } else if (item->_encryptedMetadataNeedsUpdate) {
        processE2eeMetadataMigration(item, directories);
    }
}

void TarnwickPropagator::processE2eeMetadataMigration(
    const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories)
{
    if (item->_e2eServerCapabilityStatus < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        const QString path = item->_e2eMangledName.isEmpty() ? item->_file : item->_e2eMangledName;
        directories.top().second->appendJob(new UpdateE2eeFolderMetadataJob(this, item, path));
    } else {
        const QString topFolderPath = item->_file.section(QLatin1Char('/'), 0, 0);
        PropagateDirectory *topFolderJob = nullptr;
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            if (it->first == topFolderPath + QLatin1Char('/')) {
                topFolderJob = it->second;
                break;
            }
        }
        const SyncFileItemPtr topFolderItem = topFolderJob ? topFolderJob->_item : item;
        UpdateMigratedE2eeMetadataJob *pending = nullptr;
        if (topFolderJob) {
            for (PropagatorJob *job : std::as_const(topFolderJob->_contentJobs._waitingJobs)) {
                pending = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job);
                if (pending)
                    break;
            }
        }
        if (pending) {
            if (item != topFolderItem)
                pending->addSubJobItem(item->_e2eMangledName, item);
        } else {
            auto *job
                = new UpdateMigratedE2eeMetadataJob(this, topFolderItem, remotePath() + topFolderPath, remotePath());
            if (item != topFolderItem)
                job->addSubJobItem(item->_e2eMangledName, item);
            directories.top().second->appendJob(job);
        }
    }
    item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
}

void TarnwickPropagator::startFilePropagation(const SyncFileItemPtr &item,
    QStack<std::pair<QString, PropagateDirectory *>> &directories, QList<PropagatorJob *> &deletionJobs,
    QString &removedPathPrefix, QString &conflictPathPrefix)
{
    if (item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE) {
        // The folder on one side goes first, so this runs with the folder deletions.
        if (PropagateItemJob *job = createJob(item))
            deletionJobs.prepend(job);
        removedPathPrefix = item->_file + QLatin1Char('/');
        holdBackFolderEtags(directories);
    } else if (isBulkDownloadItem(*item)) {
        addBulkPropagateDownloadItem(item, directories);
    } else {
        directories.top().second->appendTask(item);
    }

    // A file that conflicts with a server folder keeps the folder's content out of this run.
    if (item->_instruction == TRELM_INSTRUCTION_CONFLICT)
        conflictPathPrefix = item->_file + QLatin1Char('/');
}

bool TarnwickPropagator::isBulkDownloadItem(const SyncFileItem &item) const
{
    // Cloud Files placeholders need no transfer: a folder's new ones are made in one pass.
    return _options._vfs && _options._vfs->mode() == Vfs::WindowsCfApi && item._direction == SyncFileItem::Down
        && (item._instruction == TRELM_INSTRUCTION_NEW || item._instruction == TRELM_INSTRUCTION_SYNC)
        && item._type == ItemTypeVirtualFile;
}

void TarnwickPropagator::addBulkPropagateDownloadItem(
    const SyncFileItemPtr &item, QStack<std::pair<QString, PropagateDirectory *>> &directories)
{
    PropagateDirectory *directory = directories.top().second;
    BulkPropagatorDownloadJob *bulkJob = nullptr;
    for (PropagatorJob *job : std::as_const(directory->_contentJobs._waitingJobs)) {
        if ((bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job)))
            break;
    }
    if (!bulkJob) {
        bulkJob = new BulkPropagatorDownloadJob(this, directory);
        directory->appendJob(bulkJob);
    }
    bulkJob->addDownloadItem(item);
}

void TarnwickPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const SyncFileItemPtr &newDir = *it;
        if (!newDir->isDirectory() || newDir->_instruction != TRELM_INSTRUCTION_NEW || newDir->_direction != SyncFileItem::Up
            || newDir->_file == QLatin1String("/"))
            continue;
        const QStringList parts = newDir->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        const QString topFolder = parts.first();

        auto top = std::find_if(it, items.rend(), [&topFolder](const SyncFileItemPtr &item) { return item->_file == topFolder; });
        if (top == items.rend())
            continue;
        // Forward from the top folder up to the new folder itself.
        for (auto fwd = std::prev(top.base()); fwd != items.end() && (*fwd)->_file != newDir->_file; ++fwd) {
            const SyncFileItemPtr &candidate = *fwd;
            if (candidate->isDirectory() && candidate->_instruction == TRELM_INSTRUCTION_REMOVE
                && candidate->_direction == SyncFileItem::Down
                && newDir->_file.startsWith(candidate->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << newDir->_file
                                        << "is in the removed directories tree " << candidate->_file
                                        << " This should not happen! But, we are going to reupload the entire folder structure.";
                candidate->_instruction = TRELM_INSTRUCTION_NEW;
                candidate->_direction = SyncFileItem::Up;
            }
        }
    }
}

PropagateItemJob *TarnwickPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool deleteExisting = item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case TRELM_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(this, item);
        return new PropagateRemoteDelete(this, item);
    case TRELM_INSTRUCTION_RENAME:
        if (item->_direction != SyncFileItem::Up)
            return new PropagateLocalRename(this, item);
        return new PropagateRemoteMove(this, item);
    case TRELM_INSTRUCTION_NEW:
    case TRELM_INSTRUCTION_CONFLICT:
    case TRELM_INSTRUCTION_TYPE_CHANGE:
    case TRELM_INSTRUCTION_SYNC:
        if (item->isDirectory() && item->_instruction != TRELM_INSTRUCTION_SYNC && item->_direction != SyncFileItem::Up) {
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        if (item->isDirectory() && item->_instruction != TRELM_INSTRUCTION_SYNC) {
            auto *job = new PropagateRemoteMkdir(this, item);
            job->setDeleteExisting(deleteExisting);
            return job;
        }
        if (!item->isDirectory() && item->_direction != SyncFileItem::Up) {
            auto *job = new PropagateDownloadFile(this, item);
            job->setDeleteExistingFolder(deleteExisting);
            return job;
        }
        if (!item->isDirectory())
            return createUploadJob(item, deleteExisting).release();
        // A folder's own item that only syncs has nothing to carry out.
        return nullptr;
    case TRELM_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return new UpdateMigratedE2eeMetadataJob(
            this, item, remotePath() + item->_file.section(QLatin1Char('/'), 0, 0), remotePath());
    case TRELM_INSTRUCTION_IGNORE:
    case TRELM_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    case TRELM_INSTRUCTION_UPDATE_VFS_METADATA:
        return new PropagateVfsUpdateMetadataJob(this, item);
    default:
        return nullptr;
    }
}

std::unique_ptr<PropagateUploadFileCommon> TarnwickPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    std::unique_ptr<PropagateUploadFileCommon> job;
    if (item->_size > _options._initialChunkSize && account()->capabilities().chunkingNg())
        job = std::make_unique<PropagateUploadFileNG>(this, item);
    else
        job = std::make_unique<PropagateUploadFileV1>(this, item);
    job->setDeleteExisting(deleteExisting);
    return job;
}

int TarnwickPropagator::maximumActiveTransferJob() const
{
    // One at a time under a bandwidth limit, so the limit applies to one stream.
    if (_downloadLimit != 0 || _uploadLimit != 0)
        return 1;
    const int parallel = _options._maxParallelJobs;
    if (parallel == 0)
        return 1;
    return qMin(int(std::ceil(parallel * 0.5)), 3);
}

int TarnwickPropagator::hardMaximumActiveJob() const
{
    return _options._maxParallelJobs == 0 ? 1 : _options._maxParallelJobs;
}

void TarnwickPropagator::scheduleNextJob()
{
    if (_schedulingPending)
        return;
    _schedulingPending = true;
    QTimer::singleShot(3, this, &TarnwickPropagator::scheduleNextJobImpl);
}

void TarnwickPropagator::scheduleNextJobImpl()
{
    _schedulingPending = false;
    // Jobs that are done when they return from their start (placeholders, local folders and
    // removals, journal updates) are started one after the other within a short slice, not one
    // per scheduling tick: a run of many such items would otherwise wait a tick for each.
    constexpr qint64 sliceMs = 20;
    QElapsedTimer slice;
    slice.start();
    const QPointer<TarnwickPropagator> self(this);
    do {
        if (!_rootDirectoryJob)
            return;

        const int active = int(_activeJobList.size());
        if (active >= maximumActiveTransferJob()) {
            if (active >= hardMaximumActiveJob())
                return;
            // Quick jobs may run beyond the transfer limit, up to the hard limit.
            int likelyFinishedQuickly = 0;
            const int considered = qMin(maximumActiveTransferJob(), active);
            for (int i = 0; i < considered; ++i) {
                if (_activeJobList.at(i)->isLikelyFinishedQuickly())
                    ++likelyFinishedQuickly;
            }
            if (active >= maximumActiveTransferJob() + likelyFinishedQuickly)
                return;
            qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << active;
        }

        if (!_rootDirectoryJob->scheduleSelfOrChild())
            return;
        if (!self)
            return;
        // A job that went to the network waits for the next tick, as every job did.
        if (_activeJobList.size() > active || _abortRequested)
            break;
    } while (slice.elapsed() < sliceMs);
    scheduleNextJob();
}

void TarnwickPropagator::abort()
{
    if (_abortRequested)
        return;
    _abortRequested = true;

    if (_rootDirectoryJob) {
        connect(_rootDirectoryJob.get(), &PropagatorJob::abortFinished, this, &TarnwickPropagator::emitFinished,
            Qt::UniqueConnection);
        // Never inside the caller, which may be a job's done().
        QMetaObject::invokeMethod(_rootDirectoryJob.get(), "abort", Qt::QueuedConnection,
            Q_ARG(TWC::PropagatorJob::AbortType, PropagatorJob::Asynchronous));
        // The watchdog: the engine hears finished() even when a job never reports its abort.
        QTimer::singleShot(_abortWatchdogInterval, this, &TarnwickPropagator::abortTimeout);
    } else {
        emitFinished(SyncFileItem::NormalError);
    }
}

void TarnwickPropagator::abortTimeout()
{
    if (_rootDirectoryJob)
        _rootDirectoryJob->abort(PropagatorJob::Synchronous);
    if (!_finishedEmitted)
        Q_EMIT finished(SyncFileItem::NormalError);
    _finishedEmitted = true;
    _abortRequested = false;
}

void TarnwickPropagator::emitFinished(SyncFileItem::Status status)
{
    if (!_finishedEmitted)
        Q_EMIT finished(status);
    _abortRequested = false;
    _finishedEmitted = true;
}

} // namespace TWC
