/*
 * Creates or dehydrates placeholders for a list of virtual file items and signals their results
 * through the propagator. scheduleSelfOrChild moves the waiting items to _filesDownloading, and
 * each then passes through start, a wait for encryption metadata if its folder needs one, and
 * startAfterIsEncryptedIsChecked. Success and failure both lead to finalizeOneFile, which takes
 * the item off the list and lets checkPropagationIsDone see whether the job can end. Apart from
 * the metadata wait, these steps are plain calls inside scheduleSelfOrChild, so one item may be
 * finished before the next has started.
 */
#include "bulkpropagatordownloadjob.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "propagatedownloadencrypted.h"
#include "syncjournaldb.h"

#include <QDir>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "quillmere.sync.propagator.bulkdownload", QtInfoMsg)

namespace {
const QString recallFileName = QStringLiteral(".sys.admin#recall#");

// Which of two outcomes the job as a whole reports.
int severity(SyncFileItem::Status status)
{
    // Ranks errors for abortWithError, which replaces _finalStatus only by a higher rank: after a
    // NormalError (2) a SoftError (1) changes nothing. Any other status ranks 0 and cannot
    // displace the initial Success.
    switch (status) {
    case SyncFileItem::FatalError:
        return 3;
    case SyncFileItem::NormalError:
        return 2;
    case SyncFileItem::SoftError:
        return 1;
    default:
        return 0;
    }
}

// Used by updateMetadata to decide on read-only. A lock counts as the user's own only if it is a
// user or token lock and its owner id equals davUser; a lock of another kind counts as foreign
// even when the ids match.
bool isLockedByOtherUser(const SyncFileItem &item, const QString &davUser)
{
    if (item._locked != SyncFileItem::LockStatus::LockedItem)
        return false;
    const bool ownKind = item._lockOwnerType == SyncFileItem::LockOwnerType::UserLock
        || item._lockOwnerType == SyncFileItem::LockOwnerType::TokenLock;
    return !ownKind || item._lockOwnerId != davUser;
}

bool lacksWritePermission(const SyncFileItem &item)
{
    // Null permissions are not taken as a missing right to write, so they alone do not make a file
    // read-only.
    return !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::CanWrite);
}
} // namespace

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(TarnwickPropagator *propagator, PropagateDirectory *parentDirJob,
    const std::vector<SyncFileItemPtr> &filesToDownload)
    : PropagatorJob(propagator)
    , _filesToDownload(filesToDownload)
    , _parentDirJob(parentDirJob)
{
}

BulkPropagatorDownloadJob::~BulkPropagatorDownloadJob() = default;

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    // A refused item is completed on the spot and never enters the list, so it leaves _finalStatus
    // untouched.
    if (item->_type != ItemTypeVirtualFile && item->_type != ItemTypeVirtualFileDehydration) {
        // Nothing else routes such an item; it is failed here rather than left unreported.
        qCWarning(lcBulkPropagatorDownloadJob)
            << "Failed to process bulk download for a non-virtual file" << item->_file;
        item->_status = SyncFileItem::NormalError;
        item->_errorString
            = tr("File %1 cannot be downloaded because it is non virtual!").arg(QDir::toNativeSeparators(item->_file));
        Q_EMIT propagator()->itemCompleted(item, ErrorCategory::GenericError);
        return;
    }
    _filesToDownload.push_back(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_filesToDownload.empty())
        return false;
    _state = Running;

    const auto items = std::move(_filesToDownload);
    // checkPropagationIsDone takes any entry in this list as work still to do, so it has to be
    // empty from here on.
    _filesToDownload.clear();
    // All are in flight before the first starts: one that ends at once (a failure, say) must not
    // end the job while the others still wait for their folder's metadata.
    _filesDownloading.insert(_filesDownloading.end(), items.begin(), items.end());
    // Loops over the local list, because start can get as far as finalizeOneFile, which erases
    // from _filesDownloading.
    for (const SyncFileItemPtr &item : items) {
        qCDebug(lcBulkPropagatorDownloadJob)
            << "Scheduling bulk propagator job:" << this << "and starting download of item"
            << "with file:" << item->_file << "with size:" << item->_size;
        start(item);
    }
    // If the last item has already ended the job, _state is Finished and this call does nothing.
    checkPropagationIsDone();
    return true;
}

void BulkPropagatorDownloadJob::start(const SyncFileItemPtr &item)
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcBulkPropagatorDownloadJob) << item->_file << propagator()->_activeJobList.count();

    // For "a/b/c.txt" the parent is "a/b"; a name without a slash gives an empty path.
    const qsizetype slash = item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    // Only a failed query fails the item. A query that works but finds no valid record lets the
    // item go on as one in an unencrypted folder.
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
        qCWarning(lcBulkPropagatorDownloadJob) << "could not get file from local DB" << parentPath;
        abortWithError(item, SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath));
        return;
    }
    const AccountPtr account = propagator()->account();
    if (account && account->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        // A placeholder only for a file its folder's metadata knows, so that hydrating it can decrypt it.
        auto *encrypted = new PropagateDownloadEncrypted(propagator(), parentPath, item, this);
        // The request object is the context of both lambdas, so they vanish with it. It is still
        // emitting when they run, hence deleteLater instead of delete. Until one of them runs, the
        // item stays in _filesDownloading and keeps the job open.
        connect(encrypted, &PropagateDownloadEncrypted::fileMetadataFound, encrypted, [this, encrypted, item] {
            encrypted->deleteLater();
            startAfterIsEncryptedIsChecked(item);
        });
        connect(encrypted, &PropagateDownloadEncrypted::failed, encrypted, [this, encrypted, item] {
            encrypted->deleteLater();
            abortWithError(item, SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.")
                    .arg(QDir::toNativeSeparators(item->_file)));
        });
        encrypted->start();
        return;
    }
    startAfterIsEncryptedIsChecked(item);
}

void BulkPropagatorDownloadJob::startAfterIsEncryptedIsChecked(const SyncFileItemPtr &item)
{
    if (propagator()->localFileNameClash(item->_file)) {
        // The ordinary download sorts the clash out and reports the item.
        _parentDirJob->appendTask(item);
        // Passing false takes the item off the list without a signal, so that it is not reported
        // twice.
        finalizeOneFile(item, false);
        return;
    }

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const QString nativePath = QDir::toNativeSeparators(item->_file);
    if (item->_type == ItemTypeVirtualFileDehydration) {
        // Only the file discovery found there is freed (see PropagateDownloadFile).
        if (!FileSystem::verifyFileUnchanged(
                propagator()->fullLocalPath(item->_file), item->_previousSize, item->_previousModtime, item->_inode)) {
            propagator()->_anotherSyncNeeded = true;
            item->_errorString = tr("File has changed since discovery");
            abortWithError(item, SyncFileItem::SoftError, tr("File has changed since discovery"));
            return;
        }
        qCDebug(lcBulkPropagatorDownloadJob) << "dehydrating file" << item->_file;
        const auto dehydrated = vfs->dehydratePlaceholder(*item);
        if (!dehydrated) {
            qCCritical(lcBulkPropagatorDownloadJob)
                << "Could not dehydrate a file" << nativePath << ":" << dehydrated.error();
            abortWithError(item, SyncFileItem::NormalError, dehydrated.error());
            return;
        }
        // If _originalPath is set, the journal still knows the file by that path, so that record
        // is the one to remove. updateMetadata further down records the file as it is now.
        const QString original = item->_originalPath.isEmpty() ? item->_file : item->_originalPath;
        if (!propagator()->journal()->deleteFileRecord(original)) {
            qCWarning(lcBulkPropagatorDownloadJob) << "could not delete file from local DB" << original;
            abortWithError(
                item, SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(original));
            return;
        }
    } else if (item->_type == ItemTypeVirtualFile) {
        qCDebug(lcBulkPropagatorDownloadJob) << "creating virtual file" << item->_file;
        // As for a single placeholder: a folder or file moved onto the name during the run is
        // not taken over; the next run meets it.
        if (PropagateDownloadFile::placeholderPlaceChangedSinceDiscovery(
                propagator()->localPath(), *item, propagator()->fullLocalPath(item->_file))) {
            propagator()->_anotherSyncNeeded = true;
            item->_errorString = tr("File has changed since discovery");
            abortWithError(item, SyncFileItem::SoftError, tr("File has changed since discovery"));
            return;
        }
        // An error from the plug-in fails this item alone; the loop in scheduleSelfOrChild goes on
        // with the next.
        const auto created = vfs->createPlaceholder(*item);
        if (!created) {
            qCCritical(lcBulkPropagatorDownloadJob)
                << "Could not create a placholder for a file" << nativePath << ":" << created.error();
            abortWithError(item, SyncFileItem::NormalError, created.error());
            return;
        }
    } else {
        qCCritical(lcBulkPropagatorDownloadJob)
            << "File" << nativePath << "can not be downloaded because it is non virtual!";
        abortWithError(item, SyncFileItem::NormalError,
            tr("File %1 cannot be downloaded because it is non virtual!").arg(nativePath));
        return;
    }

    // On false the item has been completed by updateMetadata already, so nothing more may be done
    // with it here.
    if (!updateMetadata(item))
        return;
    if (lacksWritePermission(*item))
        FileSystem::setFileReadOnly(propagator()->fullLocalPath(item->_file), true);
    // Set only after every step that can fail, as finalizeOneFile reports the item with the status
    // it holds at that moment.
    item->_status = SyncFileItem::Success;
    finalizeOneFile(item);
}

// Records the new state of the file and sets its access rights. Each return of false follows an
// abortWithError, so the caller must not report the item again. An error from the propagator
// counts as fatal, while a file in use or a placeholder that cannot be updated is a soft error.
bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    const QString fullFileName = propagator()->fullLocalPath(item->_file);
    const auto result = propagator()->updateMetadata(*item, Vfs::AllMetadata);
    if (!result) {
        abortWithError(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        abortWithError(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Error) {
        abortWithError(item, SyncFileItem::SoftError, tr("Could not update the placeholder %1").arg(item->_file));
        return false;
    }
    propagator()->journal()->commit(QStringLiteral("download file start2"));

    // The name must be the whole last part of the path: "docs/.sys.admin#recall#" matches,
    // "docs/x.sys.admin#recall#" does not. A file that carries the IsShared permission is left
    // alone.
    if (!item->_remotePerm.hasPermission(RemotePermissions::IsShared)
        && (item->_file == recallFileName || item->_file.endsWith(QLatin1Char('/') + recallFileName))) {
        handleRecallFile(fullFileName, propagator()->localPath(), *propagator()->journal());
    }

    const QString davUser = propagator()->account() ? propagator()->account()->davUser() : QString();
    // A foreign lock outranks the permissions: the file becomes read-only even where the user may
    // write. In the other branch the permissions alone decide.
    if (isLockedByOtherUser(*item, davUser)) {
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fullFileName, true);
    } else {
        const bool readOnly = lacksWritePermission(*item);
        qCDebug(lcBulkPropagatorDownloadJob)
            << fullFileName << "file is not locked: making it" << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(fullFileName, readOnly);
    }
    return true;
}

// An item that is no longer in the list is not reported again. The entry is erased after the
// signal, so a listener that leads back to checkPropagationIsDone still finds it there and cannot
// end the job too early.
void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &item, bool report)
{
    const auto it = std::find(_filesDownloading.begin(), _filesDownloading.end(), item);
    if (it != _filesDownloading.end()) {
        if (report)
            Q_EMIT propagator()->itemCompleted(item, ErrorCategory::GenericError);
        _filesDownloading.erase(it);
    }
    checkPropagationIsDone();
}

void BulkPropagatorDownloadJob::checkPropagationIsDone()
{
    if (!_filesToDownload.empty() || !_filesDownloading.empty() || _state == Finished)
        return;
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << _finalStatus;
    // Set before the signal, so that a call coming back in during it returns at the test above and
    // finished is emitted once.
    _state = Finished;
    Q_EMIT finished(_finalStatus);
    propagator()->scheduleNextJob();
}

// Fails one item and leaves the others running. Error text and status must be on the item before
// finalizeOneFile, which passes it to the listeners as it stands.
void BulkPropagatorDownloadJob::abortWithError(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    if (severity(status) > severity(_finalStatus))
        _finalStatus = status;
    if (item) {
        item->_errorString = error;
        item->_status = status;
    }
    // Reported once; the job ends with the others.
    finalizeOneFile(item);
}

} // namespace TWC
