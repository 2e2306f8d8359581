// Conflict and case-clash copies, and the checks of the local disk that the
// transfer jobs ask the propagator for.

#include "tarnwickpropagator.h"
#include "tarnwickpropagator_p.h"

#include "account.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace TWC {

namespace {
    // What the conflict copy was made from: the item's journal record, at recordPath.
    ConflictRecord conflictRecordFor(SyncJournalDb *journal, const SyncFileItem &item, const QString &recordPath,
        const QString &conflictName, const QString &basePath)
    {
        ConflictRecord record;
        // Both paths in the record are relative to the sync root: the copy's own name here, the
        // original's below.
        record.path = conflictName.toUtf8();
        record.baseModtime = item._previousModtime;
        record.basePath = basePath.toUtf8();
        SyncJournalFileRecord baseRecord;
        // Without a valid journal record the etag and file id stay unset, but the caller still
        // stores the rest.
        if (journal->getFileRecord(recordPath, &baseRecord) && baseRecord.isValid()) {
            record.baseEtag = baseRecord._etag;
            record.baseFileId = baseRecord._fileId;
        }
        return record;
    }
}

// Moves the local file aside under a conflict name, which frees its own name. On false nothing has
// been renamed or recorded. Both error and composite may be null; without a composite no upload is
// queued.
bool TarnwickPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString localFile = fullLocalPath(item->_file);
    // Read before the rename, while the file still stands under this name. The same time goes into
    // the copy's name and into the upload item.
    const time_t conflictModTime = FileSystem::getModTime(localFile);
    if (conflictModTime <= 0) {
        if (error)
            *error = tr("Impossible to get modification time for file in conflict %1").arg(localFile);
        return false;
    }

    // Without an account, or without the server capability, the name carries no user and the copy
    // stays local.
    const bool uploadConflicts = _account && _account->capabilities().uploadConflictFiles();
    const QString conflictUser = uploadConflicts ? _account->davDisplayName() : QString();
    const QString conflictFileName =
        Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime), conflictUser);
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    Q_EMIT touchedFile(localFile);
    Q_EMIT touchedFile(conflictFilePath);

    QString renameError;
    if (!FileSystem::renameBelowRoot(localPath(), localFile, conflictFilePath, &renameError)) {
        // The lock is looked up only once the rename has failed; the caller gets false either way.
        if (FileSystem::isFileLocked(localFile))
            Q_EMIT seenLockedFile(localFile);
        if (error)
            *error = renameError;
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << localFile << "->" << conflictFileName;

    _journal->setConflictRecord(conflictRecordFor(_journal, *item, journalPath(*item), conflictFileName, item->_file));

    // The folder test uses the new path, since the rename has already emptied the old one. A
    // conflicting folder is not queued here.
    if (uploadConflicts && composite && !QFileInfo(conflictFilePath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = TRELM_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        Q_EMIT newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    // Set even if no upload was queued, as for a folder.
    _anotherSyncNeeded = true;
    return true;
}

// Here the existing file stays in place and the finished download gets the conflict name. The
// result is the reverse of createConflict: an empty optional means success, a string is the error.
Optional<QString> TarnwickPropagator::createCaseClashConflict(const SyncFileItemPtr &item, const QString &downloadedTempFile)
{
    // Stays empty for other item types, which also skips the lookup by entry name below.
    QString clashingFile;
    if (item->_type == ItemTypeFile)
        clashingFile = _localPath + item->_file;
    else if (item->_type == ItemTypeVirtualFileDownload && _options._vfs)
        clashingFile = _localPath + item->_file + _options._vfs->fileSuffix();
    // A file system that keeps both names (case-insensitive matching emulated) reaches the clashing entry only by
    // its own name.
    if (!clashingFile.isEmpty() && !FileSystem::fileExists(clashingFile)) {
        // Cuts the root off again: with root "/s/", "/s/Docs/a.txt" becomes "Docs/a.txt". A
        // virtual file keeps its suffix.
        const QString relative = clashingFile.mid(_localPath.size());
        if (const QString entry = caseClashingEntry(_localPath, relative); !entry.isEmpty())
            clashingFile = entry;
    }

    // The time in the conflict name is that of the file already standing there, not of the
    // download.
    const time_t conflictModTime = FileSystem::getModTime(clashingFile);
    if (conflictModTime <= 0)
        return tr("Impossible to get modification time for file in conflict %1").arg(clashingFile);

    const QString conflictFileName =
        Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const QString conflictFilePath = _localPath + conflictFileName;

    Q_EMIT touchedFile(clashingFile);
    Q_EMIT touchedFile(conflictFilePath);
    qCInfo(lcPropagator) << "rename from" << downloadedTempFile << "to" << conflictFilePath;

    QString renameError;
    if (!FileSystem::renameBelowRoot(localPath(), downloadedTempFile, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(clashingFile))
            Q_EMIT seenLockedFile(clashingFile);
        return renameError;
    }
    // A hidden attribute on the temporary file would travel with the rename.
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << clashingFile << "->" << conflictFilePath;

    // For an item being moved, the base path is its new name: with _file "a.txt" and _renameTarget
    // "b.txt", "b.txt" is stored.
    _journal->setCaseConflictRecord(
        conflictRecordFor(_journal, *item, journalPath(*item), conflictFileName,
            item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget));

    if (_account)
        _account->reportClientStatus(ClientStatusReportingStatus::DownloadCaseClash);
    _anotherSyncNeeded = true;
    return {};
}

bool TarnwickPropagator::localFileNameClash(const QString &relativePath) const
{
    // The namespace is needed: unqualified, the name would find this one-argument member instead
    // of the free function.
    return TWC::localFileNameClash(_localPath, relativePath);
}

bool TarnwickPropagator::hasCaseClashAccessibilityProblem(const QString &relativePath) const
{
    return TWC::hasCaseClashAccessibilityProblem(_localPath, relativePath);
}

DiskSpaceResult TarnwickPropagator::diskSpaceCheck() const
{
    // Space promised to content and deletion jobs counts as taken; before a root job exists that
    // is 0.
    return TWC::diskSpaceCheck(_localPath, _rootDirectoryJob ? _rootDirectoryJob->committedDiskSpace() : 0);
}

} // namespace TWC
