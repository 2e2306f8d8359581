/*
 * Keeps the journal's records of transfers, errors, files and conflicts in line with the current
 * run and the disk. Some passes work from the run's items: they collect the paths that still
 * matter and have the journal drop the other entries. Others walk the stored paths and check them
 * against the local folder. checkErrorBlacklisting flags items, and
 * deleteStaleErrorBlacklistEntries relies on those flags later. restoreOldFiles does not touch the
 * journal and only rewrites what the run will do with its items.
 */
#include "syncengine.h"
#include "syncengine_p.h"

#include "account.h"
#include "capabilities.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "orphaneddownloads.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"

#include <QDateTime>
#include <QFileInfo>

namespace TWC {

namespace {
    // Only file items whose content would move in the given direction count. A folder, a removal
    // or an ignored item does not keep a stored transfer alive.
    bool isResumableTransfer(const SyncFileItem &item, SyncFileItem::Direction direction)
    {
        return item._type == ItemTypeFile && item._direction == direction
            && (item._instruction == TRELM_INSTRUCTION_NEW || item._instruction == TRELM_INSTRUCTION_CONFLICT
                || item._instruction == TRELM_INSTRUCTION_SYNC || item._instruction == TRELM_INSTRUCTION_TYPE_CHANGE);
    }

    QSet<QString> resumablePaths(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> paths;
        for (const SyncFileItemPtr &item : items) {
            if (isResumableTransfer(*item, direction))
                paths.insert(item->_file);
        }
        return paths;
    }
}

// Returns true when the item is to be skipped, after turning it into an ignored one. On false its
// instruction and status are unchanged. An item whose direction is neither Up nor Down is judged
// by time alone.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }
    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._isInErrorBlacklist = false;
    if (!entry.isValid())
        return false;
    // Set before the tests for expiry and change, so an item that gets another try still counts as
    // listed and its entry survives deleteStaleErrorBlacklistEntries.
    item._isInErrorBlacklist = true;

    const qint64 now = QDateTime::currentDateTimeUtc().toSecsSinceEpoch();
    // With a last try at 1000 and an ignore duration of 60, the item is still held at 1059, with 1
    // second remaining, and is tried again from 1060 on.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // A zero on either side leaves nothing to compare, so the item is tried again rather than
        // held back.
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    // At least 1 here, since the expiry test has returned for anything less. The cast to unsigned
    // below therefore cannot wrap, and the factor 1000 turns seconds into milliseconds.
    const qint64 remaining = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another" << remaining << "s";
    item._instruction = TRELM_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(quint64(remaining) * 1000));
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    const QSet<QString> resumable = resumablePaths(syncItems, SyncFileItem::Down);
    const auto stale = _journal->getAndDeleteStaleDownloadInfos(resumable);
    for (const SyncJournalDb::DownloadInfo &info : stale)
        FileSystem::removeBelowRoot(_localPath, _propagator->fullLocalPath(info._tmpfile));
    // What a killed run left before its record was written has no record to go with.
    removeOrphanedDownloads(*_journal, Utility::trailingSlashPath(_localPath), resumable);
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    const QList<uint> ids = _journal->deleteStaleUploadInfos(resumablePaths(syncItems, SyncFileItem::Up));
    // The journal has been dealt with by now; this capability only decides whether upload folders
    // on the server are deleted as well.
    if (!_account->capabilities().chunkingNg())
        return;
    // Each delete job is started and not waited for, and its outcome is not read here.
    for (const uint transferId : ids) {
        if (transferId == 0)
            continue;
        (new DeleteJob(_account, _account->uploadFolderUrl(transferId), {}, this))->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> keep;
    for (const SyncFileItemPtr &item : syncItems) {
        if (item->_isInErrorBlacklist)
            keep.insert(item->_file);
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

void SyncEngine::deleteStaleFileRecords()
{
    // Discovery only meets rows through their parent folder's row. Rows below a folder that a
    // file replaced, or below the old path of a moved folder whose content did not finish (a
    // failed job, a crash), are met by no run and would stay for good. A folder that is still
    // on disk keeps the rows below it: its own row may simply not be written yet.
    QStringList paths;
    if (!_journal->listRecordsOutsideFolders(&paths)) {
        qCWarning(lcEngine) << "Could not list the file records outside any folder";
        return;
    }
    for (const QString &path : std::as_const(paths)) {
        // "a/b/c.txt" gives "a/b", the folder whose presence on disk decides whether the row
        // stays.
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (QFileInfo(_localPath + parent).isDir())
            continue;
        qCInfo(lcEngine) << "Stale DB entry below a path that is no folder" << path;
        if (!_journal->deleteFileRecord(path, true))
            qCWarning(lcEngine) << "Failed to delete a file record from the local DB" << path;
    }
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList recordPaths = _journal->conflictRecordPaths();
    // The paths were fetched as a full list beforehand, so deleting records does not disturb the
    // loop.
    for (const QByteArray &path : recordPaths) {
        if (!QFileInfo::exists(_localPath + QString::fromUtf8(path)))
            _journal->deleteConflictRecord(path);
    }

    for (const QString &path : std::as_const(_conflictFilesSeen)) {
        const QByteArray bapath = path.toUtf8();
        // An existing record is left alone, so the details it holds are not overwritten by ones
        // derived from the file name.
        if (_journal->conflictRecord(bapath).isValid())
            continue;
        ConflictRecord record;
        record.path = bapath;
        record.basePath = Utility::conflictFileBaseNameFromPattern(bapath);
        SyncJournalFileRecord baseRecord;
        // If the base file has no valid row, the record is still stored, with baseFileId left at
        // its default.
        if (_journal->getFileRecord(record.basePath, &baseRecord) && baseRecord.isValid())
            record.baseFileId = baseRecord._fileId;
        _journal->setConflictRecord(record);
    }
}

// Only removes records whose file is gone; unlike conflictRecordMaintenance, it creates none.
void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const QString fsPath = QString::fromUtf8(path);
        if (!QFileInfo::exists(_localPath + fsPath))
            _journal->deleteCaseClashConflictByPathRecord(fsPath);
    }
}

void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    // A set, so a folder with several conflicts is scheduled once.
    QSet<QString> parents;
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        QStringList parts = QString::fromUtf8(path).split(QLatin1Char('/'));
        // "x.txt" splits into one part and has no parent path to schedule, while "a/b/x.txt"
        // splits into three and schedules "a/b".
        if (parts.size() <= 1)
            continue;
        parts.removeLast();
        parents.insert(parts.join(QLatin1Char('/')));
    }
    for (const QString &parent : std::as_const(parents))
        _journal->schedulePathForRemoteDiscovery(parent);
}

// Keeps local files that the run would overwrite or remove: a download over an existing file
// becomes a conflict, and a removal becomes an upload.
void SyncEngine::restoreOldFiles(SyncFileItemVector &syncItems)
{
    for (const SyncFileItemPtr &item : std::as_const(syncItems)) {
        // Removals that come from selective sync are left as they are, or deselected folders would
        // be uploaded again.
        if (item->_direction != SyncFileItem::Down || item->_removedBySelectiveSync)
            continue;
        if (item->_instruction == TRELM_INSTRUCTION_SYNC) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TRELM_INSTRUCTION_CONFLICT;
        } else if (item->_instruction == TRELM_INSTRUCTION_REMOVE && item->_type != ItemTypeVirtualFile
            && item->_type != ItemTypeVirtualFileDownload) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = TRELM_INSTRUCTION_NEW;
            // Has to change together with the instruction: a new item still pointing Down would
            // ask for a download instead of sending the local file.
            item->_direction = SyncFileItem::Up;
        }
    }
}

} // namespace TWC
