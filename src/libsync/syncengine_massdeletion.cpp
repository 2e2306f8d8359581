/*
 * Asks the user before a run that would delete many files goes on, and holds helpers for virtual
 * files, office lock files and read-only folders. When handleMassDeletion decides to ask, it
 * returns true and the answer comes back through a callback, which leads by way of
 * cancelSyncOrContinue to either finalize or finishSync. The two virtual file helpers get the
 * journal and the Vfs as arguments and work from the journal's records, not from a directory
 * listing.
 */
#include "syncengine.h"
#include "syncengine_p.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator.h"

#include <QFileInfo>

namespace TWC {

namespace {
    // Applied to records below a deleted folder. Placeholders and pending downloads do not count,
    // so the records of a folder holding nothing else add nothing.
    bool countsAsDeletedFile(const SyncJournalFileRecord &record)
    {
        return record._type == ItemTypeFile || record._type == ItemTypeVirtualFileDehydration;
    }
}

bool SyncEngine::handleMassDeletion()
{
    const bool allowed = ConfigFile().promptDeleteFiles() && !_syncOptions.isCmd();
    // slotItemDiscovered sets both flags. A single entry seen as unchanged makes this false, and
    // removals caused by selective sync do not set _sawRemovals.
    const bool allFilesDeleted = _sawRemovals && !_sawUnchangedEntries;

    // A deleted folder counts every file recorded below it, at any depth, so a
    // deep tree cannot slip under the threshold. Discovery may also report the
    // files inside as items of their own: each path counts once.
    QSet<QByteArray> deletedFiles;
    for (const SyncFileItemPtr &item : std::as_const(_runItems)) {
        if (item->_instruction != TRELM_INSTRUCTION_REMOVE)
            continue;
        if (!item->isDirectory()) {
            // UTF-8 like record._path, so that a file met as an item and again through its
            // folder's records gives the same key.
            deletedFiles.insert(item->_file.toUtf8());
            continue;
        }
        const bool ok = _journal->getFilesBelowPath(item->_file.toUtf8(), [&deletedFiles](const SyncJournalFileRecord &record) {
            if (countsAsDeletedFile(record))
                deletedFiles.insert(record._path);
        });
        // A failed query does not stop the check; the folder then counts with whatever was
        // collected, which may be less than it holds.
        if (!ok)
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_file;
    }
    const qint64 deletions = deletedFiles.size();

    // Reaching the threshold is not enough: with a threshold of 100, 100 deletions pass and 101
    // ask. A run that leaves nothing unchanged asks at any count.
    if (!allowed || !(allFilesDeleted || deletions > ConfigFile().deleteFilesThreshold()))
        return false;

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    // A vote over the removal items, in which a folder has one vote whatever it holds. Three Down
    // and two Up give 1, so Down; a tie gives 0 and is reported as Down too.
    int side = 0;
    for (const SyncFileItemPtr &item : std::as_const(_runItems)) {
        if (item->_instruction == TRELM_INSTRUCTION_REMOVE)
            side += item->_direction == SyncFileItem::Down ? 1 : -1;
    }
    const auto direction = side >= 0 ? SyncFileItem::Down : SyncFileItem::Up;

    auto *guard = new QObject;
    _massDeletionGuard = guard;
    QPointer<SyncEngine> self = this;
    QPointer<QObject> guardRef = guard;
    const auto f = [self, guardRef](bool cancel) {
        // The guard dies with the run that asked: an answer after abort or in a later run does nothing.
        if (!self || !guardRef)
            return;
        // Deleted before going on, so that a second call of the same callback finds guardRef null
        // and returns.
        delete guardRef.data();
        self->cancelSyncOrContinue(cancel);
    };
    // The guard has to be in place by now, since a directly connected receiver can answer before
    // this emit returns.
    Q_EMIT aboutToRemoveAllFiles(direction, f);
    return true;
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    // These entries can hold local content that never reached the server: they
    // stay on disk as the ignored items discovery made of them.
    QStringList paths;
    for (const SyncFileItemPtr &item : std::as_const(_remnantReadOnlyFolders))
        paths << item->_file;
    qCInfo(lcEngine) << "keeping read-only folders that cannot be synced:" << paths.join(QStringLiteral(", "));
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_instruction != TRELM_INSTRUCTION_NEW || item->_direction != SyncFileItem::Up
        || item->_status != SyncFileItem::Success || item->_locked == SyncFileItem::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable() || !FileSystem::isMatchingOfficeFileExtension(item->_file))
        return;

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_file;
        return;
    }
    const QString fullPath = _localPath + item->_file;
    const QStringList lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(fullPath).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const auto info = FileSystem::lockFileTargetFilePath(lockFile, FileSystem::filePathLockFilePatternMatch(lockFile));
        // The folder can also hold lock files of other documents, so the target has to be exactly
        // this file.
        if (info.type == 0 && info.path == fullPath) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..." << item->_file;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

// A file that cannot be converted is logged and the walk goes on. Paths are joined without adding
// a separator, so localPath has to bring its own.
void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        if (FileSystem::isExcludeFile(QFileInfo(path).fileName()))
            return;
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    });
    if (!ok)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // Paths are gathered first and their records deleted afterwards, so the journal is not changed
    // while it is still being read.
    QStringList virtualPaths;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&virtualPaths](const SyncJournalFileRecord &record) {
        if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload)
            virtualPaths << record.path();
    });
    for (const QString &path : std::as_const(virtualPaths)) {
        qCDebug(lcEngine) << "Removing db record for" << path;
        if (!journal.deleteFileRecord(path))
            qCWarning(lcEngine) << "Could not update delete file record" << path;
        const QString localFile = localPath + path;
        // Asks about the file on disk, not the record: one that is no longer a dehydrated
        // placeholder has content of its own and stays, although its record is gone.
        if (QFileInfo::exists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            FileSystem::removeBelowRoot(localPath, localFile);
        }
    }
    if (!ok)
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    // Without their records, these files are only found again if the next run lists the server
    // afresh instead of relying on stored folder state.
    journal.forceRemoteDiscoveryNextSync();
}

} // namespace TWC
