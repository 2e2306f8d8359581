// Directory jobs: a folder's own job before its content, the folder's record
// and read-only state after it; the root runs the folder deletions last.

#include "tarnwickpropagator.h"

#include "filesystem.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace TWC {

Q_LOGGING_CATEGORY(lcDirectory, "quillmere.sync.propagator.directory", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRootDirectory, "quillmere.sync.propagator.root.directory", QtInfoMsg)

PropagateDirectory::PropagateDirectory(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _ownItemJob(propagator->createJob(item))
    , _contentJobs(propagator)
{
    // Owned here, not by the propagator.
    _contentJobs.setParent(nullptr);
    if (_ownItemJob) {
        _ownItemJob->setParent(nullptr);
        connect(_ownItemJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _ownItemJob->setAssociatedComposite(&_contentJobs);
    }
    connect(&_contentJobs, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

void PropagateDirectory::increaseAffectedCount()
{
    if (_ownItemJob)
        _ownItemJob->_item->_affectedItemCount++;
}

PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if (_ownItemJob && _ownItemJob->parallelism() == WaitForFinished)
        return WaitForFinished;
    return _contentJobs.parallelism();
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        recordMergedEncryptedFolder();
    }

    if (_ownItemJob && _ownItemJob->_state == NotYetStarted) {
        const bool started = _ownItemJob->scheduleSelfOrChild();
        qCDebug(lcDirectory) << (started ? "folder first job has more work to do" : "folder first job is done") << _item->_file;
        return started;
    }
    // The content waits for the folder's own job.
    if (_ownItemJob && _ownItemJob->_state == Running) {
        qCDebug(lcDirectory) << "first job is running" << _item->_file;
        return false;
    }
    const bool more = _contentJobs.scheduleSelfOrChild();
    qCDebug(lcDirectory) << (more ? "folder child jobs have more work to do" : "folder child jobs are done") << _item->_file;
    return more;
}

// A folder made on both sides has no record until its content is done. Inside an encrypted folder
// that content needs one before: the uploads and downloads below go by the server name and the
// encryption state it holds. The real etag follows with the content. A folder the server does not
// have yet (no file id) gets none: its own creation records it. Nor does one that stands here no
// more, as the source of a move kept on the server: what took its name is no such folder.
void PropagateDirectory::recordMergedEncryptedFolder()
{
    if (_ownItemJob || !_item->isDirectory() || _item->_fileId.isEmpty()
        || (!_item->isEncrypted() && _item->_e2eMangledName.isEmpty())
        || (_item->_instruction != TRELM_INSTRUCTION_UPDATE_METADATA && _item->_instruction != TRELM_INSTRUCTION_NONE)
        || !FileSystem::isDir(propagator()->fullLocalPath(_item->_file)))
        return;
    SyncJournalFileRecord existing;
    if (!propagator()->journal()->getFileRecord(_item->_file, &existing) || existing.isValid())
        return;
    SyncFileItem record(*_item);
    record._etag = "_invalid_";
    const auto result = TarnwickPropagator::staticUpdateMetadata(record, propagator()->localPath(),
        propagator()->syncOptions()._vfs.data(), propagator()->journal(), Vfs::DatabaseMetadata);
    if (!result)
        qCWarning(lcDirectory) << "Could not record the encrypted folder" << _item->_file << result.error();
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    _ownItemJob.release()->deleteLater();

    if (status == SyncFileItem::Conflict || status == SyncFileItem::Restoration || status == SyncFileItem::Success) {
        propagator()->scheduleNextJob();
        return;
    }
    // The content never starts.
    relistOriginsOfServerMoves(_contentJobs);
    abortAndFinish(status, lcPropagator(), "PropagateDirectory::slotFirstJobFinished");
}

// A server move into this folder stays undone with the rest of its content, while the folder the
// item left may already have recorded its new etag: the next run would list it from the journal and
// take the item's old record there for one the server still has. As after a failed local rename,
// the folders it left are listed again.
void PropagateDirectory::relistOriginsOfServerMoves(const PropagatorCompositeJob &content)
{
    SyncJournalDb *journal = propagator()->journal();
    const auto relist = [this, journal](const SyncFileItemPtr &item) {
        if (!item || item->_instruction != TRELM_INSTRUCTION_RENAME)
            return;
        // A move that never starts reports no failure, yet the folder it leaves must wait as well.
        if (!item->_originalPath.isEmpty())
            propagator()->holdFoldersLeftBy(item->_originalPath);
        if (item->_direction != SyncFileItem::Down)
            return;
        const QString originalFile = item->_originalPath.isEmpty() ? item->_file : item->_originalPath;
        qCInfo(lcDirectory) << "not moving" << originalFile << "into a folder that failed; its folder is listed again";
        journal->schedulePathForRemoteDiscovery(originalFile);
        journal->schedulePathForRemoteDiscovery(propagator()->adjustRenamedPath(item->_file));
    };
    for (const SyncFileItemPtr &item : content._waitingTasks)
        relist(item);
    for (PropagatorJob *job : content._waitingJobs) {
        if (auto *directory = qobject_cast<PropagateDirectory *>(job)) {
            relist(directory->_item);
            relistOriginsOfServerMoves(directory->_contentJobs);
        } else if (auto *itemJob = qobject_cast<PropagateItemJob *>(job)) {
            relist(itemJob->_item);
        }
    }
}

void PropagateDirectory::abortAndFinish(SyncFileItem::Status status, const QLoggingCategory &category, const char *origin)
{
    if (_state == Finished)
        return;
    abort(AbortType::Synchronous);
    _state = Finished;
    qCInfo(category) << origin << "emit finished" << status;
    Q_EMIT finished(status);
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_ownItemJob)
        _ownItemJob->abort(AbortType::Synchronous);
    if (abortType == AbortType::Asynchronous)
        connect(&_contentJobs, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished, Qt::UniqueConnection);
    _contentJobs.abort(abortType);
}

void PropagateDirectory::applyFolderPermissions()
{
    const QString localPath = propagator()->localPath();
    QStringList paths { localPath + _item->_file };
    if (!_item->_renameTarget.isEmpty())
        paths << localPath + _item->_renameTarget;

    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanAddFile)
        && !_item->_remotePerm.hasPermission(RemotePermissions::CanAddFolder);
    for (const QString &path : std::as_const(paths)) {
        if (!FileSystem::fileExists(path))
            continue;
        const std::filesystem::path fsPath = path.toStdString();
        if (readOnly) {
            if (!FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly)) {
                qCWarning(lcDirectory) << "exception when checking parent folder access rights" << path;
                _item->_errorString = tr("The folder %1 cannot be made read-only: %2").arg(_item->_file, qt_error_string(errno));
                return;
            }
            Q_EMIT propagator()->touchedFile(path);
            continue;
        }
        std::error_code ec;
        const auto oldPermissions = std::filesystem::status(fsPath, ec).permissions();
        qCDebug(lcDirectory) << path << "permissions changed: old permissions" << static_cast<int>(oldPermissions);
        if (!FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite)) {
            qCWarning(lcDirectory) << "exception when checking parent folder access rights" << path;
            // A text of its own: this is the opposite change of the read-only one.
            _item->_errorString = tr("The folder %1 cannot be made writable: %2").arg(path, qt_error_string(errno));
            return;
        }
        Q_EMIT propagator()->touchedFile(path);
        qCDebug(lcDirectory) << path << "applied new permissions"
                             << static_cast<int>(std::filesystem::status(fsPath, ec).permissions());
    }
}

void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!_item->isEmpty() && status == SyncFileItem::Success) {
        _item->_hasCaseClashChild = _item->_hasCaseClashChild || _contentJobs._nameClashInSubtree;
        _item->_hasInvalidNameChild = _item->_hasInvalidNameChild || _contentJobs._invalidNameInSubtree;

        if (_item->_instruction == TRELM_INSTRUCTION_RENAME && _item->_originalPath != _item->_renameTarget) {
            // The records below the old path would otherwise outlive the move.
            if (!propagator()->journal()->deleteFileRecord(_item->_originalPath, true)) {
                qCWarning(lcDirectory) << "could not delete file from local DB" << _item->_originalPath;
                _state = Finished;
                _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalPath);
                qCInfo(lcDirectory) << "PropagateDirectory::slotSubJobsFinished" << "emit finished" << SyncFileItem::FatalError;
                Q_EMIT finished(SyncFileItem::FatalError);
                return;
            }
        }

        // A folder moved away while its content synced may have left its name to a file of the user's:
        // that file's time, mode and record are not the folder's to set. The next run sees both as they are.
        const bool touchesFolder = _item->_instruction == TRELM_INSTRUCTION_RENAME
            || _item->_instruction == TRELM_INSTRUCTION_NEW || _item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA;
        if (touchesFolder && _item->_direction == SyncFileItem::Down) {
            const QFileInfo standing(propagator()->fullLocalPath(_item->destination()));
            if (standing.exists() && !standing.isDir()) {
                qCInfo(lcDirectory) << "a file took the place of folder" << _item->destination() << "during the sync";
                propagator()->_anotherSyncNeeded = true;
                _state = Finished;
                status = _item->_status = SyncFileItem::SoftError;
                _item->_errorString = tr("The folder %1 was replaced by a file during the sync").arg(_item->destination());
                Q_EMIT finished(status);
                return;
            }
        }

        if (_item->_instruction == TRELM_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            const QString fullPath = propagator()->fullLocalPath(_item->destination());
            if (_item->_modtime <= 0) {
                // An invalid time is never written to the disk.
                status = _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file;
            } else {
                qCDebug(lcPropagator) << "setModTime" << fullPath << _item->_modtime;
                FileSystem::setModTime(propagator()->localPath(), fullPath, _item->_modtime);
            }
        }

        if (_item->_instruction == TRELM_INSTRUCTION_RENAME || _item->_instruction == TRELM_INSTRUCTION_NEW
            || _item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA) {
            applyFolderPermissions();

            // A folder with an unresolved name problem below keeps its old record, so the next run looks again.
            if (!_item->_hasCaseClashChild && !_item->_hasInvalidNameChild) {
                SyncFileItem record(*_item);
                if (_deletionFollows)
                    record._etag = "_invalid_";
                const auto result = TarnwickPropagator::staticUpdateMetadata(record, propagator()->localPath(),
                    propagator()->syncOptions()._vfs.data(), propagator()->journal(), Vfs::AllMetadata);
                if (!result) {
                    status = _item->_status = SyncFileItem::FatalError;
                    _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                    qCWarning(lcDirectory) << "Error writing to the database for file" << _item->_file << "with" << result.error();
                    // The record went in before the folder failed: with its new etag, the next run
                    // would not list the folder again and miss what the server has there.
                    propagator()->journal()->schedulePathForRemoteDiscovery(_item->destination());
                } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                    _item->_status = SyncFileItem::SoftError;
                    _item->_errorString = tr("File is currently in use");
                } else {
                    propagator()->dropPlaceholderRecordTakenBy(*_item);
                }
            }
        }
    }
    _state = Finished;
    qCDebug(lcDirectory) << "PropagateDirectory::slotSubJobsFinished" << "emit finished" << status;
    Q_EMIT finished(status);
}

PropagateRootDirectory::PropagateRootDirectory(TarnwickPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _folderDeletionJobs(propagator)
{
    _folderDeletionJobs.setParent(nullptr);
    connect(&_folderDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
    // The same outcomes as in slotFirstJobFinished keep a folder's content from starting.
    connect(propagator, &TarnwickPropagator::itemCompleted, this, [this](const SyncFileItemPtr &item) {
        if (item->isDirectory() && item->_instruction != TRELM_INSTRUCTION_REMOVE && !item->destination().isEmpty()
            && item->_status != SyncFileItem::Success && item->_status != SyncFileItem::Conflict
            && item->_status != SyncFileItem::Restoration)
            _failedFolders.append(item->destination() + QLatin1Char('/'));
        if (item->_instruction == TRELM_INSTRUCTION_RENAME && item->_status != SyncFileItem::Success
            && !item->_originalPath.isEmpty())
            _failedMoveOrigins.append(item->_originalPath);
    });
}

// A deletion below a folder whose move or creation failed goes by a path the server does not
// have: its "not found" would pass for done and drop the record of what the server still keeps.
// It waits for the next run, as the rest of that folder's content does. So does the removal or
// type change of a folder a failed move was to carry something out of: on the server the item is
// still inside, with whatever the server added to it that the client has not fetched yet.
void PropagateRootDirectory::dropDeletionsInFailedFolders()
{
    if (_failedFolders.isEmpty() && _failedMoveOrigins.isEmpty())
        return;
    auto &waiting = _folderDeletionJobs._waitingJobs;
    for (auto it = waiting.begin(); it != waiting.end();) {
        SyncFileItemPtr item;
        if (auto *directory = qobject_cast<PropagateDirectory *>(*it))
            item = directory->_item;
        else if (auto *itemJob = qobject_cast<PropagateItemJob *>(*it))
            item = itemJob->_item;
        const bool below
            = item && std::any_of(_failedFolders.cbegin(), _failedFolders.cend(), [&item](const QString &folder) {
                  return item->_file.startsWith(folder) || item->destination().startsWith(folder);
              });
        const QString prefix = item ? item->_file + QLatin1Char('/') : QString();
        const bool holdsFailedMove = item
            && std::any_of(_failedMoveOrigins.cbegin(), _failedMoveOrigins.cend(),
                [&prefix](const QString &origin) { return origin.startsWith(prefix); });
        if (!below && !holdsFailedMove) {
            ++it;
            continue;
        }
        qCInfo(lcRootDirectory) << "not deleting" << item->_file
                                << (below ? "in a folder that failed" : "while a move out of it failed");
        (*it)->deleteLater();
        it = waiting.erase(it);
    }
    _failedFolders.clear();
    _failedMoveOrigins.clear();
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _folderDeletionJobs.committedDiskSpace() + _contentJobs.committedDiskSpace();
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }
    if (PropagateDirectory::scheduleSelfOrChild()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    if (_contentJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    dropDeletionsInFailedFolders();
    return _folderDeletionJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_ownItemJob)
        _ownItemJob->abort(AbortType::Synchronous);

    if (abortType == AbortType::Asynchronous) {
        // Whichever composite reports second ends the root's abort.
        struct Reports
        {
            bool content = false;
            bool deletions = false;
        };
        auto reports = QSharedPointer<Reports>::create();
        connect(&_contentJobs, &PropagatorJob::abortFinished, this, [this, reports] {
            reports->content = true;
            if (reports->deletions)
                Q_EMIT abortFinished();
        });
        connect(&_folderDeletionJobs, &PropagatorJob::abortFinished, this, [this, reports] {
            reports->deletions = true;
            if (reports->content)
                Q_EMIT abortFinished();
        });
    }
    _contentJobs.abort(abortType);
    _folderDeletionJobs.abort(abortType);
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    qCInfo(lcRootDirectory) << status << "slotSubJobsFinished" << _state;
    if (status != SyncFileItem::FatalError) {
        if (_firstErrorStatus == SyncFileItem::NoStatus && status > SyncFileItem::FatalError
            && status <= SyncFileItem::BlacklistedError && status != SyncFileItem::FileIgnored
            && status != SyncFileItem::Restoration)
            _firstErrorStatus = status;
        propagator()->scheduleNextJob();
        return;
    }
    abortAndFinish(status, lcRootDirectory(), "PropagateRootDirectory::slotSubJobsFinished");
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    _state = Finished;
    Q_EMIT finished(status == SyncFileItem::Success && _firstErrorStatus != SyncFileItem::NoStatus ? _firstErrorStatus : status);
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    if (auto *directory = qobject_cast<PropagateDirectory *>(job))
        qCDebug(lcRootDirectory) << "new folder deletion job" << directory->_item->_file;
    job->setAssociatedComposite(&_folderDeletionJobs);
    _folderDeletionJobs._waitingJobs.append(job);
}

} // namespace TWC
