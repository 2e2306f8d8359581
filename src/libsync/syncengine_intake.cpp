#include "syncengine.h"
#include "syncengine_p.h"

#include "account.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"

namespace TWC {

namespace {
    bool isReadOnly(const RemotePermissions &perms)
    {
        return !perms.isNull() && !perms.hasPermission(RemotePermissions::CanWrite);
    }
}

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);

    if (Utility::isConflictFile(item->_file))
        _conflictFilesSeen.insert(item->_file);

    switch (item->_instruction) {
    case TRELM_INSTRUCTION_NONE:
        _sawUnchangedEntries = true;
        _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case TRELM_INSTRUCTION_REMOVE:
        if (!item->_removedBySelectiveSync)
            _sawRemovals = true;
        break;
    case TRELM_INSTRUCTION_RENAME:
        _sawUnchangedEntries = true;
        break;
    case TRELM_INSTRUCTION_SYNC:
    case TRELM_INSTRUCTION_TYPE_CHANGE:
        if (item->_direction == SyncFileItem::Up)
            _sawUnchangedEntries = true;
        break;
    case TRELM_INSTRUCTION_UPDATE_METADATA:
        if (!item->isDirectory()) {
            updateLocalMetadataOnly(item);
            return;
        }
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    const auto pos = std::lower_bound(_runItems.begin(), _runItems.end(), item);
    _runItems.insert(pos, item);
    _progressInfo->adjustTotalsForFile(*item);
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

void SyncEngine::updateLocalMetadataOnly(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Down) {
        SyncJournalFileLockInfo lock;
        lock._locked = item->_locked == SyncFileItem::LockStatus::LockedItem;
        lock._lockOwnerDisplayName = item->_lockOwnerDisplayName;
        lock._lockOwnerId = item->_lockOwnerId;
        lock._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
        lock._lockOwnerEditor = item->_lockOwnerEditor;
        lock._lockTime = item->_lockTime;
        lock._lockTimeout = item->_lockTimeout;
        lock._lockToken = item->_lockToken;
        if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode, lock))
            qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
        _sawUnchangedEntries = true;
        return;
    }

    const QString filePath = _localPath + item->_file;
    bool changed = false;
    SyncJournalFileRecord prev;
    const bool hasPrev = _journal->getFileRecord(item->_file, &prev) && prev.isValid();
    if (hasPrev && prev._remotePerm.hasPermission(RemotePermissions::CanWrite) != item->_remotePerm.hasPermission(RemotePermissions::CanWrite))
        changed = FileSystem::setFileReadOnlyWeak(filePath, isReadOnly(item->_remotePerm));
    if (item->_size != prev._fileSize)
        changed = true;
    // Another placeholder moved onto this name shows its own file's size and time, not those
    // of the record's file.
    if (hasPrev && item->_inode != 0 && item->_inode != prev._inode && item->_type == ItemTypeVirtualFile)
        changed = true;
    // A suffix placeholder shows its file's time, and another one swapped into its place shows
    // that one's: the record alone does not say the placeholder is up to date.
    Vfs *suffixVfs = _syncOptions._vfs.data();
    if (item->_type == ItemTypeVirtualFile && suffixVfs && suffixVfs->mode() == Vfs::WithSuffix
        && FileSystem::getModTime(filePath) != item->_modtime)
        changed = true;

    SyncJournalFileRecord rec = item->toSyncJournalFileRecordWithInode(filePath);
    if (rec._checksumHeader.isEmpty())
        rec._checksumHeader = prev._checksumHeader;
    rec._ignoredChildrenRemote = rec._ignoredChildrenRemote || prev._ignoredChildrenRemote;

    // The server's new state was not taken in, and the item has no job whose failure would keep
    // the folders above from storing their new etags: without this, later runs would not list the
    // server's change again (say the folder was swapped for a link while the placeholder was updated).
    const auto listAgainNextRun = [this, &item] { _journal->schedulePathForRemoteDiscovery(item->_file); };
    const auto fail = [this, &item, &listAgainNextRun](const QString &text) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = text;
        listAgainNextRun();
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
    };

    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WindowsCfApi
        && !vfs->isDehydratedPlaceholder(filePath)) {
        // Saved over since it was listed: what is here now was written over the file of the
        // journal's record, not the server's newer one, and recording that one would let the next
        // run send the edit over it unseen. That run meets both changes instead.
        qCInfo(lcEngine) << "Placeholder" << item->_file << "replaced since it was listed; left for the next run";
        listAgainNextRun();
        if (_discoveryPhase)
            _discoveryPhase->_anotherSyncNeeded = true;
        _sawUnchangedEntries = true;
        return;
    }
    if (item->_type == ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!result) {
            fail(tr("Could not update file: %1").arg(result.error()));
            return;
        }
        changed = true;
    }

    if (item->_type == ItemTypeVirtualFile) {
        const auto expectedType = _account->capabilities().filesLockTypeAvailable() ? SyncFileItem::LockOwnerType::TokenLock
                                                                                    : SyncFileItem::LockOwnerType::UserLock;
        const bool lockedByOther = item->_locked == SyncFileItem::LockStatus::LockedItem
            && (item->_lockOwnerType != expectedType || item->_lockOwnerId != _account->davUser());
        if (lockedByOther) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            const bool readOnly = isReadOnly(item->_remotePerm);
            qCDebug(lcEngine) << filePath << "file is not locked: making it" << (readOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, readOnly);
        }
    }

    if (changed && item->_type == ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, QString());
        if (!result) {
            fail(tr("Could not update virtual file metadata: %1").arg(result.error()));
            return;
        }
    } else if (item->_modtime != prev._modtime && !FileSystem::setModTime(_localPath, filePath, item->_modtime)) {
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
        listAgainNextRun();
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
        return;
    }

    if (!_journal->setFileRecord(rec)) {
        qCWarning(lcEngine) << "Could not set file record to local DB" << rec.path();
        // A record that could not be written is a failure like the others of this
        // update; the entry itself is still unchanged on both sides.
        fail(tr("Could not set file record to local DB: %1").arg(rec.path()));
        _sawUnchangedEntries = true;
        return;
    }
    // The placeholder now stands for another server file. A program may still save over it or
    // remove it in this run, meaning the file it stood for when the run began.
    if (hasPrev && prev._fileId != rec._fileId && item->_type == ItemTypeVirtualFile && vfs
        && vfs->mode() == Vfs::WindowsCfApi)
        _placeholdersSwitchedInRun.insert(item->_file, rec);
    Q_EMIT itemCompleted(item, ErrorCategory::NoError);
    _sawUnchangedEntries = true;
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    if (_lastFolderProgressUpdate.isValid() && _lastFolderProgressUpdate.elapsed() < 200)
        return;
    _lastFolderProgressUpdate.start();
    if (local) {
        _progressInfo->_folderBeingListedLocally = folder;
        _progressInfo->_folderBeingListedOnServer.clear();
    } else {
        _progressInfo->_folderBeingListedOnServer = folder;
        _progressInfo->_folderBeingListedLocally.clear();
    }
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::forgetSwitchesOfPlaceholdersChangedInRun()
{
    Vfs *vfs = _syncOptions._vfs.data();
    bool dropped = false;
    for (auto it = _placeholdersSwitchedInRun.cbegin(); vfs && it != _placeholdersSwitchedInRun.cend(); ++it) {
        SyncJournalFileRecord now;
        if (!_journal->getFileRecord(it.key(), &now) || !now.isValid() || now._fileId != it->_fileId
            || now._etag != it->_etag || now._inode != it->_inode || now._type != it->_type)
            continue; // the run itself wrote something else here since
        const QString filePath = _localPath + it.key();
        quint64 inode = 0;
        if (FileSystem::getInode(filePath, &inode) && inode == it->_inode && vfs->isDehydratedPlaceholder(filePath))
            continue;
        // Kept, the record would let the next run send the change over the other file, or remove
        // it. Without it, that run meets what is here and the server's file as new on both sides.
        qCInfo(lcEngine) << "Placeholder" << it.key()
                         << "switched to another server file and changed in the run; both are met in the next";
        if (!_journal->deleteFileRecord(it.key()))
            qCWarning(lcEngine) << "Failed to delete a file record from the local DB" << it.key();
        _journal->schedulePathForRemoteDiscovery(it.key());
        dropped = true;
    }
    _placeholdersSwitchedInRun.clear();
    if (dropped) {
        _journal->commit(QStringLiteral("Switched placeholders changed"), false);
        if (_anotherSyncNeeded == NoFollowUp)
            _anotherSyncNeeded = FollowUpNow;
    }
}

} // namespace TWC
