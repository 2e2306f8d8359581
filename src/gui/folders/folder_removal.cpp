/*
 * Takes local data out of a folder: the journal database when the folder is removed, encrypted
 * directories that must leave the disk, and single case clash conflict files. The wipe works from
 * the outside in, from watcher and downloads to the database and finally the virtual file system,
 * and leaves a VfsOff in place. Encrypted directories are not deleted here; they go on the block
 * list, and a scheduled sync run acts on it.
 */
#include "folders/folder.h"

#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "localdiscoverytracker.h"
#include "socketapi/socketapi.h"
#include "syncfilestatustracker.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFile>

#include <set>

namespace TWC {

// The watcher is disconnected first, so the deletions below do not come back as reported changes.
// Stale downloads are discarded while the journal is still open, because their list comes from it,
// and the database is closed before its file is removed.
void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();

    if (auto *folderMan = FolderMan::instance()) {
        folderMan->socketApi()->slotUnregisterPath(alias());
    }

    _journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolder) << "db files are not going to be deleted, sync folder could not be found at" << path();
        return;
    }

    const QString dbPath = _journal.databaseFilePath();
    if (!QFile::exists(dbPath)) {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    } else if (QFile::remove(dbPath)) {
        qCInfo(lcFolder) << "wipe: Removed trelm StateDB " << dbPath;
    } else {
        qCWarning(lcFolder) << "Failed to remove existing trelm StateDB " << dbPath;
    }
    // SQLite keeps its write-ahead log, shared memory and rollback journal next to the database
    // under these suffixes. They are tried whether or not the main file could be removed; for a
    // missing one, remove just returns false.
    for (const auto *suffix : { ".ctmp", "-shm", "-wal", "-journal" }) {
        QFile::remove(dbPath + QLatin1String(suffix));
    }

    _vfs->stop();
    _vfs->unregisterFolder();
    // Signals are cut in both directions before the swap, since sync options hold their own
    // reference and the old object may outlive it. VfsOff keeps _vfs non-null for later calls.
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
    _vfs.reset(new VfsOff);
}

// Collects the topmost encrypted directories and blocks them. With "a" and "a/b" both encrypted,
// "a/" is collected and "a/b" is skipped, because blocking the parent covers it.
void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";

    QStringList collected;
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted() || !record.isDirectory()) {
            return;
        }
        QString parent = record.path();
        // Climbs one level per pass: "a/b/c" gives "a/b", then "a", where no slash is left and the
        // loop ends. A parent whose record can't be read is passed over; the loop still ends, as
        // the path was already shortened.
        while (true) {
            const int slash = parent.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0) {
                break;
            }
            parent = parent.left(slash);
            SyncJournalFileRecord parentRecord;
            if (!_journal.getFileRecord(parent, &parentRecord)) {
                qCWarning(lcFolder) << "Failed to get file record for" << parent;
                continue;
            }
            if (parentRecord.isValid() && parentRecord.isE2eEncrypted()) {
                return;
            }
        }
        collected.append(record.path() + QLatin1Char('/'));
    });

    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (collected.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << collected;

    bool ok = false;
    const QStringList oldBlockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    const QSet<QString> oldSet(oldBlockList.cbegin(), oldBlockList.cend());
    const QSet<QString> collectedSet(collected.cbegin(), collected.cend());
    const QSet<QString> newSet = oldSet | collectedSet;
    // Holds just the directories that were not blocked before: with "a/" on the old list and "a/"
    // and "b/" collected, it is "b/" alone.
    const QSet<QString> changed = collectedSet - oldSet;
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, QStringList(newSet.cbegin(), newSet.cend()));
    _journal.setSelectiveSyncList(
        SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, QStringList(changed.cbegin(), changed.cend()));

    if (changed.isEmpty()) {
        return;
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    // A sync already running began with the old lists, so it is stopped. Each new entry is then
    // marked for remote and local discovery, so the next run looks at it even if it otherwise
    // relies on the journal.
    if (isBusy()) {
        slotTerminateSync();
    }
    for (const QString &entry : changed) {
        _journal.schedulePathForRemoteDiscovery(entry);
        _discoveryTracker->addTouchedPath(entry);
    }
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->scheduleFolderForImmediateSync(this);
    }
}

// The path comes from the tray's activity row: nothing outside the folder may be removed.
void Folder::acceptCaseClashConflictFileName(const QString &conflictFilePath)
{
    const QString target = path() + conflictFilePath;
    // Checked before the journal is touched, so a refused path keeps both its conflict record and
    // its file.
    if (!isInsideFolder(conflictFilePath)) {
        qCWarning(lcFolder) << "Refusing to delete a case clash conflict outside the folder:" << conflictFilePath;
        return;
    }
    qCInfo(lcFolder) << "going to delete case clash conflict record" << conflictFilePath;
    _journal.deleteCaseClashConflictByPathRecord(conflictFilePath);
    qCInfo(lcFolder) << "going to delete" << target;
    FileSystem::removeBelowRoot(path(), target);
}

} // namespace TWC
