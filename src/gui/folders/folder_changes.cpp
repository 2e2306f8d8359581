/*
 * Turns outside events into sync work for one folder: paths reported by the watcher, the server's
 * root etag, and the lock files of office documents. No handler here runs a sync itself; a change
 * is noted for the next local scan and a run is requested through the reschedule timer or
 * slotScheduleThisFolder(). The journal tells known items from new ones and holds the lock state
 * that decides whether a lock or unlock request goes to the server. The last seen root etag is
 * shared by the poll and the engine, so that one server change is not taken for two.
 */
#include "folders/folder.h"

#include "filesystem.h"
#include "folders/folder_p.h"
#include "folders/folderman.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "networkjobs.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "trelm_exclude.h"
#include "utility.h"

namespace TWC {

// Filters run from cheap to costly: paths outside the folder, excluded paths, the engine's own
// writes, then events that changed nothing. Only what passes them all is announced and starts the
// timer. The order matters, because pin states are corrected and the path is handed to the tracker
// before the later filters can return.
void Folder::slotWatchedPathChanged(QStringView path, ChangeReason reason)
{
    // path() ends with '/', so for "/data/Sync/" a sibling such as "/data/Sync2/a" does not match.
    // The cut below relies on this prefix too.
    if (!path.startsWith(this->path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << path;
        return;
    }
    const QString fullPath = path.toString();
    const QString relativePath = fullPath.mid(this->path().size());

    // A conflict copy counts as not excluded even when an exclude rule matches it, so its changes
    // go on through the remaining steps.
    const bool excluded = _engine->excludedFiles().isExcluded(fullPath, this->path(), ignoreHiddenFiles())
        && !Utility::isConflictFile(fullPath);
    if (excluded) {
        qCDebug(lcFolder) << "* Ignoring file" << fullPath;
    }
    // The folder itself (a watcher reports it after an overflow) is no item: its pin state is
    // the root's, which an exclusion must never touch.
    if (relativePath.isEmpty()) {
        return;
    }
    if (excluded) {
        const auto pinState = _vfs->pinState(relativePath);
        if (!pinState || *pinState != PinState::Excluded) {
            if (!_vfs->setPinState(relativePath, PinState::Excluded)) {
                qCWarning(lcFolder) << "Could not set pin state of" << relativePath << "to excluded";
            }
        }
        return;
    }
    // The item is not excluded any more, but its pin state still says so, for example after a
    // rename or a changed exclude rule. Without this reset the old mark would stay on it.
    if (const auto pinState = _vfs->pinState(relativePath); pinState && *pinState == PinState::Excluded) {
        if (!_vfs->setPinState(relativePath, PinState::Inherited)) {
            qCWarning(lcFolder) << "Could not switch pin state of" << relativePath << "from" << *pinState
                                << "to inherited";
        }
    }

    // This must come before the returns below: even a path the engine wrote itself, or one that
    // looks unchanged, is then looked at by the next scan that relies on reported paths.
    _discoveryTracker->addTouchedPath(relativePath);

    // The engine's writes come back as watcher events. Without this check a run that downloads
    // files would itself ask for another run.
    if (_engine->wasFileTouched(fullPath)) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << fullPath;
        return;
    }

    SyncJournalFileRecord record;
    // A failed read is treated like an unknown item: the empty record is invalid, so the check for
    // spurious events is skipped and the change still leads to a run.
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        record = SyncJournalFileRecord();
    }

    // An unlock leaves size and modification time as they were, so it would look spurious here;
    // that reason therefore bypasses the check.
    if (reason != ChangeReason::UnLock && record.isValid()
        && !FileSystem::fileChanged(fullPath, record._fileSize, record._modtime)) {
        if (const auto pinState = _vfs->pinState(relativePath)) {
            qCDebug(lcFolder) << "PinState for" << relativePath << "is" << *pinState;
            // Size and time are equal, yet the pin state can still ask for work. A file of type
            // ItemTypeFile pinned OnlineOnly has to lose its data, so the event goes on; the same
            // file pinned AlwaysLocal needs nothing and is dropped if its placeholder is in sync.
            const bool mustDehydrate = *pinState == PinState::OnlineOnly
                && (record._type == ItemTypeFile || record._type == ItemTypeVirtualFileDehydration);
            const bool mustHydrate = *pinState == PinState::AlwaysLocal
                && (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload);
            if (!mustDehydrate && *pinState != PinState::Unspecified && !mustHydrate
                && _vfs->isPlaceHolderInSync(fullPath)) {
                qCDebug(lcFolder) << "Ignoring spurious notification for file" << relativePath;
                return;
            }
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    emit watchedFileChangedExternally(fullPath);
    // A running timer is not restarted, so a burst of changes shares one timeout and a steady
    // stream of them cannot keep pushing it back.
    if (!_rescheduleTimer.isActive()) {
        _rescheduleTimer.start();
    }
}

// Takes a path relative to the folder and only notes it for the next scan: no exclusion check, and
// no run is requested.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _discoveryTracker->addTouchedPath(relativePath);
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    if (record.isValid()) {
        return;
    }
    const QString fullPath = path() + relativePath.toString();
    // Watcher events also arrive for deletions, and a path that is gone needs no message.
    if (!FileSystem::fileExists(fullPath)) {
        return;
    }
    bool ok = false;
    const QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // Blacklist entries end with '/', so the item "Photos" is looked up as "Photos/". The match is
    // exact: a new "Photos/a.jpg" becomes "Photos/a.jpg/" and gives no message of its own.
    if (!ok || !blockList.contains(relativePath.toString() + QLatin1Char('/'))) {
        return;
    }
    const QString message = FileSystem::isDir(fullPath)
        ? tr("The folder %1 was created but was excluded from synchronization previously. "
             "Data inside it will not be synchronized.")
              .arg(fullPath)
        : tr("The file %1 was created but was excluded from synchronization previously. "
             "It will not be synchronized.")
              .arg(fullPath);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

// Only informs the user through the log and the GUI; no folder state changes here.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    const QString text = tr("Changes in synchronized folders could not be tracked reliably.\n\n"
                            "This means that the synchronization client might not upload local changes "
                            "immediately and will instead only scan for local changes and upload them "
                            "occasionally (every two hours by default).\n\n%1")
                             .arg(message);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), text);
}

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString()
                     << "for changes via ETag check. (time since last sync:" << (_sinceRunEnd.elapsed() / 1000) << "s)";
    // _etagJob is a QPointer and turns null once the job is deleted, which is what permits the
    // next poll. Until then at most one check per folder is pending.
    if (_etagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << syncPaused()
                         << AccountState::stateString(_accountState->state());
        return;
    }
    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    job->setTimeout(60000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    _etagJob = job;
    if (auto *folderMan = FolderMan::instance()) {
        folderMan->slotScheduleETagJob(alias(), job);
    }
}

// The answer only tells whether this folder changed; it leaves the global sync switch alone,
// so that a poll cannot undo syncing turned off elsewhere (the set-up wizard, the user).
void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    if (_knownRootEtag != etag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _knownRootEtag << ", received:" << etag
                         << "-> CHANGED";
        // Stored before the run is requested, so an equal answer to the next poll does not request
        // another.
        _knownRootEtag = etag;
        slotScheduleThisFolder();
    }
    _accountState->tagLastSuccessfulETagRequest(time);
}

// Stores the etag without scheduling: the run that is reading it already covers this state, and
// otherwise the next poll would see it as a change.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfulETagRequest(time);
    _knownRootEtag = etag;
}

namespace {
// The prefix is cut by length and not compared, so callers must pass absolute paths below the
// folder. cleanPath has no trailing '/', hence the extra 1: with "/data/Sync" (10 characters),
// "/data/Sync/a/b.odt" is cut at 11 and gives "a/b.odt".
QString relativeToFolder(const QString &file, const QString &cleanPath)
{
    return file.mid(cleanPath.size() + 1);
}
} // namespace

// Sends nothing to the server; it only refreshes the placeholder's in-sync mark for files the
// journal knows.
void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        if (_journal.getFileRecord(relativeToFolder(file, cleanPath()), &record) && record.isValid()) {
            (void)_vfs->updatePlaceholderMarkInSync(path() + record.path(), record._fileId);
        }
    }
}

void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Found new lock files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        _journal.getFileRecord(relativeToFolder(file, cleanPath()), &record);
        // A file without a journal record, such as one not yet synced, is not locked, nor is one
        // already recorded as locked, whoever holds that lock.
        if (record.isValid() && !record._lockstate._locked) {
            lockOfficeFile(record);
        } else {
            qCDebug(lcFolder) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                              << "and davUser:" << _accountState->account()->davUser();
        }
    }
}

// The account's lock signals carry no path: at most one pair per kind stays connected, so that
// an earlier request's handlers do not answer every later lock result of the account.
void Folder::lockOfficeFile(const SyncJournalFileRecord &record)
{
    const AccountPtr account = _accountState->account();
    const QString remoteFile = remotePathTrailingSlash() + record.path();
    qCDebug(lcFolder) << "Automatically locking file on server" << remoteFile;
    // On the first call the handles are default-constructed and disconnecting them does nothing.
    disconnect(_lockDoneConnection);
    disconnect(_lockFailedConnection);
    _lockDoneConnection = connect(account.data(), &Account::lockFileSuccess, this, [this, remoteFile] {
        disconnect(_lockDoneConnection);
        disconnect(_lockFailedConnection);
        qCDebug(lcFolder) << "Locking file succeeded" << remoteFile;
        // Through the queue: another folder may be running.
        slotScheduleThisFolder();
    });
    _lockFailedConnection
        = connect(account.data(), &Account::lockFileError, this, [this, remoteFile](const QString &error) {
              disconnect(_lockDoneConnection);
              disconnect(_lockFailedConnection);
              qCWarning(lcFolder) << "Failed to lock a file:" << remoteFile << error;
          });
    account->setLockFileState(remoteFile, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal,
        SyncFileItem::LockStatus::LockedItem, SyncFileItem::LockOwnerType::TokenLock);
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        if (!_journal.getFileRecord(relativeToFolder(file, cleanPath()), &record) || !record.isValid()) {
            continue;
        }
        (void)_vfs->updatePlaceholderMarkInSync(path() + record.path(), record._fileId);
        // Without lock types on the server the recorded type is ignored. With them, only token
        // locks, the kind lockOfficeFile() requests, are released here; a lock of another type
        // outlives the closing of the document.
        const bool tokenLockOrUntyped = !account->capabilities().filesLockTypeAvailable()
            || record._lockstate._lockOwnerType == static_cast<qint64>(SyncFileItem::LockOwnerType::TokenLock);
        // The owner must be this account's user: if the record names "u2" and davUser() is "u1",
        // the lock is left in place.
        if (record._lockstate._locked && tokenLockOrUntyped && record._lockstate._lockOwnerId == account->davUser()) {
            unlockOfficeFile(record);
        } else {
            qCInfo(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                             << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                             << "and lock type:" << record._lockstate._lockOwnerType
                             << "and davUser:" << account->davUser();
        }
    }
}

void Folder::unlockOfficeFile(const SyncJournalFileRecord &record)
{
    const AccountPtr account = _accountState->account();
    const QString remoteFile = remotePathTrailingSlash() + record.path();
    qCDebug(lcFolder) << "Unlocking an office file" << remoteFile;
    disconnect(_unlockDoneConnection);
    disconnect(_unlockFailedConnection);
    _unlockDoneConnection = connect(account.data(), &Account::lockFileSuccess, this, [this, remoteFile] {
        disconnect(_unlockDoneConnection);
        disconnect(_unlockFailedConnection);
        qCDebug(lcFolder) << "Unlocking an office file succeeded" << remoteFile;
        slotScheduleThisFolder();
    });
    _unlockFailedConnection
        = connect(account.data(), &Account::lockFileError, this, [this, remoteFile](const QString &error) {
              disconnect(_unlockDoneConnection);
              disconnect(_unlockFailedConnection);
              qCWarning(lcFolder) << "Failed to unlock a file:" << remoteFile << error;
          });
    // Passes on the lock type from the record instead of a fixed TokenLock, because servers
    // without lock types get here with whatever type was recorded.
    account->setLockFileState(remoteFile, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal,
        SyncFileItem::LockStatus::UnlockedItem,
        static_cast<SyncFileItem::LockOwnerType>(record._lockstate._lockOwnerType));
}

} // namespace TWC
