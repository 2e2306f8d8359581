// The decision for one entry of a directory: server side, local side, the
// completion step and the child jobs.
#include "discovery.h"

#include "account.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace TWC {

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._after;
    item->_originalPath = path._before;
    item->_inode = localEntry.inode;
    item->_device = localEntry.device;
    item->_removedBySelectiveSync = true;
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbEntry.isDirectory()))) {
        // The local copy is what the journal knows: it goes with the exclusion.
        item->_instruction = TRELM_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = TRELM_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction"
                            << item->_direction;
        _subtreeIgnored = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                        << item->isDirectory();

    if (item->isDirectory() && item->_instruction != TRELM_INSTRUCTION_IGNORE) {
        auto job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastRunTimestamp, this);
        connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
        _waitingJobs.push_back(job);
    } else {
        Q_EMIT _discovery->itemDiscovered(item);
    }
}

namespace {
    // The end-to-end tag that an encrypted file carries on the server beyond its content.
    constexpr qint64 e2eTagSize = 16;

    bool isPlaceholderType(ItemType type) { return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload; }

    bool isInvalidModtime(qint64 modtime) { return modtime <= 0 || modtime >= 0xFFFFFFFFLL; }

    // A file's removal that may wait for its move in the next run: no folder above it goes away or
    // aside in this run, taking it along before that move.
    bool fileRemovalMayWait(const DiscoveryPhase &discovery, const QString &path)
    {
        const SyncFileItemPtr removal = discovery._deletionsByPath.value(path);
        if (!removal || removal->_instruction != TRELM_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up
            || removal->isDirectory() || discovery.liesInFolderInConflict(path))
            return false;
        for (QString above = path.section(QLatin1Char('/'), 0, -2); !above.isEmpty();
             above = above.section(QLatin1Char('/'), 0, -2)) {
            if (discovery._deletionsByPath.contains(above) || discovery._deletedDirectoryQueue.contains(above)
                || discovery._foldersReplacedByFile.contains(above))
                return false;
        }
        return true;
    }
}

void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_downloadUrl = serverEntry.downloadUrl;
    item->_downloadCookies = serverEntry.downloadCookies;
    item->_locked = serverEntry.locked;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerType = static_cast<SyncFileItem::LockOwnerType>(serverEntry.lockOwnerType);
    item->_lockOwnerEditor = serverEntry.lockOwnerEditor;
    item->_lockTime = qint64(serverEntry.lockTime);
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;
    item->_e2eEncryptionStatus = serverEntry.isEncrypted ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
                                                         : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (item->isEncrypted()) {
        item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
            _discovery->_account->capabilities().clientSideEncryptionVersion());
    }
    item->_e2eMangledName = serverEntry.e2eMangledName.isEmpty()
        ? QString()
        : serverEntry.e2eMangledName.mid(_discovery->_remoteFolder.size() - 1);

    // Without these the entry cannot be compared with anything: leave both sides alone.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty() || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm.toString()
                               << "- serverEntry.etag:" << serverEntry.etag << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        _subtreeIgnored = true;
        Q_EMIT _discovery->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItem::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        const qint64 expiry = qint64(serverEntry.lockTime) + serverEntry.lockTimeout;
        const qint64 wait = std::max<qint64>(expiry - QDateTime::currentSecsSinceEpoch() + 1, 5);
        _discovery->_delayedSyncPaths.insert(path._before, wait);
        _discovery->_anotherSyncNeeded = true;
    } else if (serverEntry.locked == SyncFileItem::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        _discovery->_delayedSyncCancelPaths.append(path._before);
    }

    if (!dbEntry.isValid()) {
        processFileAnalyzeNewServerEntry(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // A placeholder shows the plain size. The one on disk counts too: moved onto the name of a
    // hydrated file, it comes to stand for the server's file there.
    const bool encryptedPlaceholder = (isPlaceholderType(dbEntry._type) && !dbEntry.e2eMangledName().isEmpty())
        || (localEntry.isVirtualFile && !item->_e2eMangledName.isEmpty());
    qint64 sizeOnServer = serverEntry.size;
    bool placeholderSizeNeedsUpdate = false;
    if (encryptedPlaceholder && serverEntry.size >= e2eTagSize) {
        sizeOnServer = serverEntry.size - e2eTagSize;
        placeholderSizeNeedsUpdate = isPlaceholderType(dbEntry._type) && dbEntry._fileSize == serverEntry.size;
    }
    if (serverEntry.isDirectory)
        _discovery->checkSelectiveSyncExistingFolder(path._onServer);
    // Another server file took this name: the journal's may have moved, found later in this run.
    if (!serverEntry.isDirectory && !dbEntry.isDirectory() && dbEntry._fileId != serverEntry.fileId)
        _discovery->_otherServerItemInPlace.insert(dbEntry.path(), item);

    const auto takeServerState = [&](SyncInstructions instruction) {
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = sizeOnServer;
    };

    QueryMode serverQueryMode = _serverQueryMode;
    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        takeServerState(TRELM_INSTRUCTION_TYPE_CHANGE);
    } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && !serverEntry.isDirectory && (localEntry.isValid() || _localQueryMode == ParentNotChanged)) {
        // The download of a placeholder was asked for. One standing where a folder was asks for
        // nothing of that folder.
        item->_direction = SyncFileItem::Down;
        item->_instruction = TRELM_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
        // What comes down is the server's current file: should the item end as a metadata update
        // instead, the record and placeholder take that file's size and time, not the old ones.
        if (dbEntry._etag != serverEntry.etag) {
            item->_modtime = serverEntry.modtime;
            item->_size = sizeOnServer;
        }
    } else if (serverEntry.isDirectory && !serverEntry.remotePerm.isNull()
        && !serverEntry.remotePerm.hasPermission(RemotePermissions::CanRead)) {
        // A folder that may no longer be read goes away locally, whatever changed in it.
        item->_instruction = TRELM_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else if (dbEntry._etag != serverEntry.etag) {
        if (serverEntry.isDirectory) {
            takeServerState(TRELM_INSTRUCTION_UPDATE_METADATA);
        } else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged) {
            // Deleted locally, changed on the server.
            takeServerState(TRELM_INSTRUCTION_NEW);
        } else {
            takeServerState(TRELM_INSTRUCTION_SYNC);
            qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: File" << item->_file << "if (dbEntry._etag != serverEntry.etag)"
                                 << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                                 << "serverEntry.isDirectory:" << serverEntry.isDirectory
                                 << "dbEntry.isDirectory:" << dbEntry.isDirectory();
        }
    } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == dbEntry._fileSize
        && dbEntry._fileSize == serverEntry.size) {
        takeServerState(TRELM_INSTRUCTION_UPDATE_METADATA);
    } else if (dbEntry._remotePerm != serverEntry.remotePerm || dbEntry._fileId != serverEntry.fileId
        || placeholderSizeNeedsUpdate) {
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        if (placeholderSizeNeedsUpdate) {
            qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                                 << " from older version. The old size is " << dbEntry._fileSize << ". The new size is "
                                 << sizeOnServer;
            item->_size = sizeOnServer;
        }
    } else {
        serverQueryMode = serverQueryModeForUnchangedEntry(path, serverEntry, dbEntry);
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
}

ProcessDirectoryJob::QueryMode ProcessDirectoryJob::serverQueryModeForUnchangedEntry(const PathTuple &path,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry) const
{
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    if (!vfs || vfs->mode() == Vfs::Off || !dbEntry.isDirectory() || !dbEntry.isE2eEncrypted())
        return ParentNotChanged;
    qint64 sum = 0;
    const bool ok = _discovery->_journal->listFilesInPath(dbEntry._path, [&sum](const SyncJournalFileRecord &child) {
        if (child._type == ItemTypeFile || child._type == ItemTypeVirtualFileDehydration)
            sum += child._fileSize + e2eTagSize;
        else if (isPlaceholderType(child._type))
            sum += child._fileSize;
    });
    if (!ok || sum == 0 || sum != serverEntry.folderSize)
        return ParentNotChanged;
    qCInfo(lcDiscovery) << "Migration of E2EE folder " << path._before << " from older version to the one, supporting the implicit VFS hydration.";
    return NormalQuery;
}

void ProcessDirectoryJob::processFileAnalyzeNewServerEntry(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_instruction = TRELM_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    if (!_discovery->_noCaseClashRecordsInJournal) {
        const ConflictRecord conflict = _discovery->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflict.isValid() && QString::fromUtf8(conflict.path).contains(QLatin1String("(case clash from"))) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflict.path;
            item->_instruction = TRELM_INSTRUCTION_IGNORE;
            return;
        }
    }

    if (serverEntry.isDirectory && !serverEntry.remotePerm.isNull()
        && !serverEntry.remotePerm.hasPermission(RemotePermissions::CanRead)) {
        item->_instruction = TRELM_INSTRUCTION_IGNORE;
        Q_EMIT _discovery->itemDiscovered(item);
        return;
    }

    if (!localEntry.isValid() || serverMoveDoneOnDisk(localEntry, serverEntry, dbEntry)) {
        bool async = false;
        if (!checkServerRenameCandidate(item, path, localEntry, serverEntry, dbEntry, &async)) {
            reportDatabaseError();
            return;
        }
        if (async)
            return;
        if (item->_instruction != TRELM_INSTRUCTION_NEW) {
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
            return;
        }
    }
    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
}

bool ProcessDirectoryJob::serverMoveDoneOnDisk(
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    // A run killed between a server move carried out on the disk and its journal rows leaves the
    // entry at the new place, unknown there, under the inode of the row at its old place; that
    // place is empty now, and the server holds the same file id where the entry is.
    if (!localEntry.isValid() || dbEntry.isValid() || localEntry.inode == 0 || serverEntry.fileId.isEmpty())
        return false;
    SyncJournalFileRecord base;
    if (!_discovery->_journal->getFileRecordByInode(localEntry.inode, &base))
        return false;
    // A folder's old place found gone from both sides earlier in this run dropped its rows: they
    // come back for the move to take them along.
    const auto stale = _discovery->_staleFolderRows.constFind(serverEntry.fileId);
    const bool fromStaleFolder = !base.isValid() && localEntry.isDirectory && stale != _discovery->_staleFolderRows.cend()
        && stale->first()._inode == localEntry.inode;
    if (fromStaleFolder)
        base = stale->first();
    if (!base.isValid() || base._fileId != serverEntry.fileId || base.isDirectory() != localEntry.isDirectory
        || base.isDirectory() != serverEntry.isDirectory)
        return false;
    if (!localEntry.isDirectory && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size))
        return false;
    if (QFileInfo::exists(_discovery->_localRoot + _discovery->adjustRenamedPath(base.path(), SyncFileItem::Up)))
        return false;
    if (fromStaleFolder) {
        for (const SyncJournalFileRecord &row : *stale) {
            if (const auto written = _discovery->_journal->setFileRecord(row); !written) {
                qCWarning(lcDiscovery) << "Could not restore the record of" << row.path() << written.error();
                return false;
            }
        }
        _discovery->_staleFolderRows.remove(serverEntry.fileId);
    }
    qCInfo(lcDiscovery) << "Server move of" << base.path() << "already carried out on the disk";
    _discovery->_serverMoveSourcesDoneOnDisk.insert(base.path());
    return true;
}

bool ProcessDirectoryJob::checkServerRenameCandidate(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, bool *async)
{
    QVector<SyncJournalFileRecord> candidates;
    if (!_discovery->_journal->getFileRecordsByFileId(serverEntry.fileId,
            [&candidates](const SyncJournalFileRecord &record) { candidates.append(record); })) {
        return false;
    }

    for (const SyncJournalFileRecord &base : std::as_const(candidates)) {
        if (!base.isValid())
            continue;
        // Moved on the disk already: what is left is its journal rows, once the server's old place is
        // known to be gone.
        const bool doneOnDisk = localEntry.isValid();
        if (doneOnDisk && localEntry.inode != base._inode)
            continue;
        if (base._type == ItemTypeVirtualFileDownload) {
            // Treated as new, but downloaded.
            item->_type = ItemTypeVirtualFileDownload;
            return true;
        }
        if (base._type == ItemTypeVirtualFileDehydration)
            return true; // a deletion plus a new placeholder
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "file types different, not a rename";
            return true;
        }
        if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
            qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
            return true;
        }
        const QString basePath = base.path();
        if (_discovery->wasRenamedInRun(basePath)) {
            qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
            continue;
        }
        if (_discovery->_keptRemovedFolders.contains(basePath)) {
            qCInfo(lcDiscovery) << "folder kept at its old place for changes below it, not a rename";
            continue;
        }
        if (!base._e2eMangledName.isEmpty()) {
            qCWarning(lcDiscovery) << "Encrypted file can not rename";
            return true;
        }

        const QString originalPathAdjusted = _discovery->adjustRenamedPath(basePath, SyncFileItem::Up);
        const QFileInfo local(_discovery->_localRoot + originalPathAdjusted);
        if (doneOnDisk) {
            qCInfo(lcDiscovery) << "Server move already carried out on the disk:" << basePath << path._after;
        } else if (!base.isDirectory()) {
            if (!local.exists()) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << originalPathAdjusted;
                continue;
            }
            quint64 localInode = 0;
            if (local.isDir() || local.lastModified().toSecsSinceEpoch() != base._modtime || local.size() != base._fileSize
                || (FileSystem::getInode(local.filePath(), &localInode) && isOtherFileMovedHere(localInode, base))) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << basePath;
                continue;
            }
        } else if (!local.isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << originalPathAdjusted;
            continue;
        } else if (path._after.startsWith(originalPathAdjusted + QLatin1Char('/'))) {
            // A local move took a folder that holds the target into this one: the two moves form
            // a cycle, and the folder cannot go inside itself. The local move stands; what the
            // server moved comes down as a new folder.
            qCInfo(lcDiscovery) << "Not a rename, the target" << path._after << "lies inside the folder locally";
            continue;
        }

        if (base.isVirtualFile())
            item->_type = ItemTypeVirtualFile;

        if (!doneOnDisk && _discovery->findAndCancelDeletedJob(basePath).first) {
            applyRemoteRename(item, path, base);
            return true;
        }

        // The old path must be gone on the server, or this is a copy.
        ++_pendingSteps;
        auto job = new RequestEtagJob(_discovery->_account, _discovery->_remoteFolder + basePath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, item, path, localEntry, serverEntry, dbEntry, base, basePath, doneOnDisk](
                const HttpResult<QByteArray> &etag) mutable {
                --_pendingSteps;
                queueSchedulerCall();
                if (etag || etag.error().code != 404 || _discovery->wasRenamedInRun(basePath)) {
                    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                _discovery->findAndCancelDeletedJob(basePath);
                applyRemoteRename(item, path, base);
                if (doneOnDisk)
                    path._onDisk = path._after;
                // A change in this folder, as on the path through the local analysis: a folder
                // replaced by a file locally must not go with what just moved into it.
                _subtreeModified = true;
                const QueryMode serverMode = item->isDirectory() && serverEntry.isValid() && dbEntry.isValid()
                        && dbEntry.isDirectory() && serverEntry.etag == dbEntry._etag
                        && serverEntry.remotePerm != dbEntry._remotePerm
                    ? ParentNotChanged
                    : _serverQueryMode;
                processFileFinalize(item, path, item->isDirectory(),
                    item->_instruction == TRELM_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist, serverMode);
            });
        keepTrace(item); // the entries are gone when the answer comes
        job->start();
        *async = true;
        return true;
    }
    return true;
}

void ProcessDirectoryJob::applyRemoteRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base)
{
    const QString basePath = base.path();
    const QString adjusted = _discovery->adjustRenamedPath(basePath, SyncFileItem::Up);
    _discovery->_remoteRenames.insert(basePath, path._after);
    _discovery->cancelDownloadOverMovedFile(basePath);
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_instruction = TRELM_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_renameTarget = path._after;
    item->_file = adjusted;
    item->_originalPath = basePath;
    path._before = basePath;
    path._onDisk = adjusted;
    qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (item->isDirectory()) {
        ++_pendingSteps;
        _discovery->checkSelectiveSyncNewFolder(path._onServer, serverEntry.remotePerm,
            [this, item, path, localEntry, serverEntry, dbEntry](bool result) {
                --_pendingSteps;
                // A folder waiting for the user's confirmation gets no item.
                if (!result)
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
                queueSchedulerCall();
            });
        return;
    }

    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    const bool vfsOn = vfs && vfs->mode() != Vfs::Off;
    if (!localEntry.isValid() && item->_type == ItemTypeFile && vfsOn && _folderPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        item->_type = ItemTypeVirtualFile;
        if (isVfsWithSuffix())
            path._before += vfs->fileSuffix();
    }
    if (vfsOn && !item->_e2eMangledName.isEmpty())
        item->_size = serverEntry.size - e2eTagSize;
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
}

bool ProcessDirectoryJob::checksumLocalFile(const QByteArray &header, const QString &filePath, const SyncFileItemPtr &item) const
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return false;
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(filePath, type);
    if (checksum.isEmpty())
        return false;
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

bool ProcessDirectoryJob::localContentMayBeSynced(
    const QString &filePath, const RemoteInfo &serverEntry, const SyncJournalFileRecord &record) const
{
    QByteArray header = record._checksumHeader;
    if (header.isEmpty() && serverEntry.isValid() && serverEntry.etag == record._etag)
        header = serverEntry.checksumHeader;
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty())
        return true;
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(filePath, type);
    return checksum.isEmpty() || makeChecksumHeader(type, checksum) == header;
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    const bool dehydratedOnFolder = !isVfsWithSuffix() && dbEntry.isDirectory()
        && isDehydratedCloudPlaceholder(path._onDisk, localEntry);
    // A folder moved within this folder, or into another one, takes the server's changes along:
    // its name is freed.
    const auto folderMoved = [&] {
        return dbEntry._inode != 0
            && (_localFolderInodes.contains(dbEntry._inode) || _discovery->localFolderMovedAway(dbEntry._inode));
    };
    const bool serverFolderChanged = dehydratedOnFolder && serverEntry.isValid() && serverEntry.isDirectory
        && serverEntry.etag != dbEntry._etag && !folderMoved();
    if (serverFolderChanged && !_removedFoldersHoldingNewOnServer.contains(dbEntry.path()) && !_withinEncryptedFolder
        && !dbEntry.isE2eEncrypted()) {
        checkServerFolderRemovedHere(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (dehydratedOnFolder && serverEntry.isValid()
        && (!serverEntry.isDirectory
            || (serverFolderChanged && _removedFoldersHoldingNewOnServer.value(dbEntry.path(), true)))) {
        // The server changed the folder or made it a file, which comes down at its name: the
        // placeholder there holds nothing and gives way, as it does where the server makes a new folder.
        qCInfo(lcDiscovery) << "Placeholder" << path._onDisk << "gives way to the server's changed item";
        placeholderGivesWay(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    // Any other file where a folder moved away from waits as well: meeting the server's folder
    // now, it would take the rows of what moved along with the folder. A folder synced at its
    // new place already is no such move, and the file there meets the server's folder.
    const bool fileOnMovedFolder = !localEntry.isVirtualFile && localEntry.isValid() && !localEntry.isDirectory
        && dbEntry.isDirectory() && dbEntry._inode != 0 && _discovery->localFolderMovedAway(dbEntry._inode);
    if (fileOnMovedFolder) {
        qCInfo(lcDiscovery) << "File" << path._onDisk << "stands where folder" << dbEntry.path()
                            << "moved away from; left for the next run";
        _discovery->_anotherSyncNeeded = true;
        processFileAnalyzeLocalInfo(item, path, LocalInfo(), serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (dehydratedOnFolder && serverEntry.isValid() && serverEntry.isDirectory
        && placeholderOfNoRecord(localEntry.inode, dbEntry)) {
        // One that stands for no file (its move given up, the file back at its old place) holds
        // nothing: waiting, it would keep the folder from ever coming back here.
        qCInfo(lcDiscovery) << "Placeholder" << path._onDisk << "of no file gives way to folder" << dbEntry.path();
        placeholderGivesWay(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (localEntry.isVirtualFile && !localEntry.isDirectory && dbEntry.isDirectory()
        && (isVfsWithSuffix() || dehydratedOnFolder)) {
        // A placeholder stands for a file, never for the folder whose name it took: the folder is
        // gone from here, and the placeholder waits for a run that finds the name free. One moved
        // here from another place keeps its file there on the server meanwhile; a dehydrated one
        // has no content to upload in the folder's place.
        qCInfo(lcDiscovery) << "Placeholder" << path._onDisk << "stands where folder" << dbEntry.path()
                            << "was; left for the next run";
        if (const SyncJournalFileRecord moved = placeholderMovedHere(localEntry.inode, dbEntry); moved.isValid())
            waitWithPlaceholderOntoMovedFolder(moved, dbEntry.path());
        _discovery->_anotherSyncNeeded = true;
        path._onDisk = PathTuple::joinPath(_folderPath._onDisk, dbEntry.path().section(QLatin1Char('/'), -1));
        processFileAnalyzeLocalInfo(item, path, LocalInfo(), serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    const bool noServerEntry = (recurseQueryServer != ParentNotChanged && !serverEntry.isValid())
        || (recurseQueryServer == ParentNotChanged
            && (!dbEntry.isValid() || dbEntry._etag == DiscoveryPhase::removedOnServerEtag));
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;
    bool serverModified = item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_SYNC
        || item->_instruction == TRELM_INSTRUCTION_RENAME || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE;
    qCDebug(lcDiscovery) << "File" << item->_file << "- servermodified:" << serverModified << "noServerEntry:" << noServerEntry;

    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota();

    const ItemType serverSideType = item->_type;
    const SyncInstructions serverSideInstruction = item->_instruction;
    bool movedPlaceholderWaits = false;
    const bool placeholderLocally = localEntry.isVirtualFile
        || (_localQueryMode == ParentNotChanged && isPlaceholderType(dbEntry._type));
    if (serverModified && serverEntry.isDirectory && !dbEntry.isValid()
        && isDehydratedCloudPlaceholder(path._onDisk, localEntry)) {
        // A placeholder stands where the server made a folder: it holds nothing and gives way. One
        // moved here from another place cannot go along; its file stays there on the server.
        placeholderGivesWay(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }
    if (serverModified && serverSideInstruction != TRELM_INSTRUCTION_TYPE_CHANGE
        && serverSideType != ItemTypeVirtualFileDownload && placeholderLocally) {
        // A placeholder stays one: the server change only updates it. One moved here from
        // another place now stands for this file, and the file it stood for stays on the server.
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        serverModified = false;
        if (const SyncJournalFileRecord moved = localEntry.isVirtualFile && placeholdersMayMove()
                ? placeholderMovedHere(localEntry.inode, dbEntry)
                : SyncJournalFileRecord();
            moved.isValid()) {
            keepMoveSourceOnServer(moved.path());
            _discovery->conflictNewcomerWithKeptPlaceholderSource(moved.path());
            movedPlaceholderWaits = !dbEntry.isValid() && leaveMovedPlaceholderUntilSourceIsBack(item, moved.path());
        }
    }
    if (isPlaceholderType(dbEntry._type) && (!localEntry.isValid() || localEntry.isVirtualFile)
        && serverSideType != ItemTypeVirtualFileDownload && serverSideInstruction != TRELM_INSTRUCTION_TYPE_CHANGE) {
        item->_type = ItemTypeVirtualFile;
    }
    if (serverModified)
        _subtreeModified = true;

    const auto complete = [&] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };

    if (!localEntry.isValid()) {
        item->_localAbsentAtDiscovery = _localQueryMode != ParentNotChanged;
        if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
                item->_instruction = TRELM_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            } else if (dbEntry._type == ItemTypeVirtualFileDehydration) {
                item->_instruction = TRELM_INSTRUCTION_SYNC;
                item->_direction = SyncFileItem::Down;
                item->_type = ItemTypeVirtualFileDehydration;
            }
        } else if (noServerEntry) {
            qCInfo(lcDiscovery) << "Stale DB entry";
            // Taken over by a server move found already, or one being checked: its rows go with it.
            if (_discovery->wasRenamedInRun(path._before) || _discovery->_serverMoveSourcesDoneOnDisk.contains(path._before))
                return;
            if (dbEntry._inode != 0 && !dbEntry.isDirectory())
                _discovery->_staleRecordInodes.insert(dbEntry._inode);
            if (dbEntry.isDirectory() && dbEntry._inode != 0 && !dbEntry._fileId.isEmpty()) {
                QVector<SyncJournalFileRecord> rows{dbEntry};
                if (_discovery->_journal->getFilesBelowPath(
                        dbEntry._path, [&rows](const SyncJournalFileRecord &row) { rows.append(row); }))
                    _discovery->_staleFolderRows.insert(dbEntry._fileId, rows);
            }
            if (!_discovery->_journal->deleteFileRecord(path._before, true)) {
                Q_EMIT _discovery->fatalError(tr("Error while deleting file record %1 from the database").arg(path._before),
                    ErrorCategory::GenericError);
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path._before;
            }
            return;
        } else if (dbEntry._isLivePhoto
            && QMimeDatabase().mimeTypeForFile(item->_file, QMimeDatabase::MatchExtension).inherits(QStringLiteral("video/quicktime"))) {
            qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << item->_file;
            item->_instruction = TRELM_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
        } else if (!serverModified && !dbEntry._ignoredChildrenRemote) {
            // Deleted locally; a server change wins over it, and so do ignored server children.
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        } else if (serverModified && dbEntry._type == ItemTypeFile) {
            _discovery->_filesBackFromServer.insert(path._before, item);
        }
        complete();
        return;
    }

    item->_inode = localEntry.inode;
    item->_device = localEntry.device;

    if (dbEntry.isValid()) {
        if (placeholdersMayMove() && dbEntry.isVirtualFile() && localEntry.inode != 0
            && localEntry.inode != dbEntry._inode) {
            _discovery->_otherLocalFileInPlaceholderPlace.insert(dbEntry.path(), item);
            if (localEntry.isDirectory)
                _discovery->_itemsBelowFolderInPlaceholderPlace.insert(item->_file + QLatin1Char('/'), {});
        }
        processLocalEntryKnownToJournal(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry,
            serverModified);
        return;
    }

    if (localEntry.isVirtualFile && !noServerEntry) {
        if (!movedPlaceholderWaits
            && (item->_instruction != TRELM_INSTRUCTION_UPDATE_METADATA || item->_type != ItemTypeVirtualFile)) {
            qCCritical(lcDiscovery) << "ENFORCE(FAILING)"
                                    << "item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA && item->_type == ItemTypeVirtualFile"
                                    << item->_file;
        }
        complete();
        return;
    }
    if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        complete();
        return;
    }

    // New locally.
    item->_instruction = TRELM_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    item->_type = localEntry.isDirectory ? ItemTypeDirectory
        : localEntry.isVirtualFile       ? ItemTypeVirtualFile
                                         : ItemTypeFile;
    _subtreeModified = true;

    const ConflictRecord conflict = _discovery->_journal->caseConflictRecordByBasePath(item->_file);
    if (conflict.isValid() && QString::fromUtf8(conflict.path).contains(QLatin1String("(case clash from"))) {
        qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflict.path;
        item->_instruction = TRELM_INSTRUCTION_IGNORE;
        return;
    }
    processLocalMove(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

SyncJournalFileRecord ProcessDirectoryJob::placeholderMovedHere(quint64 localInode, const SyncJournalFileRecord &record) const
{
    SyncJournalFileRecord other;
    if (localInode == 0 || localInode == record._inode
        || !_discovery->_journal->getFileRecordByInode(localInode, &other) || !other.isValid() || !other.isVirtualFile()
        || other.path() == record.path())
        return {};
    // Another file may have taken the place it left.
    quint64 inodeThere = 0;
    if (FileSystem::getInode(_discovery->_localRoot + other.path(), &inodeThere) && inodeThere == localInode)
        return {};
    return other;
}

bool ProcessDirectoryJob::placeholderOfNoRecord(quint64 localInode, const SyncJournalFileRecord &record) const
{
    SyncJournalFileRecord other;
    return localInode != 0 && localInode != record._inode && !_discovery->_staleRecordInodes.contains(localInode)
        && _discovery->_journal->getFileRecordByInode(localInode, &other) && !other.isValid();
}

bool ProcessDirectoryJob::placeholderSwappedDuringDiscovery(
    const QString &source, const SyncJournalFileRecord &record) const
{
    // A swap within one folder is seen whole: the folder is read at once.
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    if (_discovery->_startMsecs <= 0 || (slash < 0 ? QString() : source.left(slash)) == _folderPath._before)
        return false;
    quint64 inodeThere = 0;
    if (!FileSystem::fileExists(_discovery->_localRoot + source)
        || !FileSystem::getInode(_discovery->_localRoot + source, &inodeThere) || inodeThere != record._inode)
        return false;
    // File times come from the kernel's coarse clock, which may lag the wall clock by a tick.
    constexpr qint64 clockTickMsecs = 20;
    const QFileInfo folder(_discovery->_localRoot + _folderPath._onDisk);
    if (folder.metadataChangeTime().toMSecsSinceEpoch() < _discovery->_startMsecs - clockTickMsecs)
        return false;
    qCInfo(lcDiscovery) << "Placeholder from" << source << "moved into" << _folderPath._onDisk
                        << "while discovery ran: placeholder removals wait for the next run";
    _discovery->_anotherSyncNeeded = true;
    return true;
}

bool ProcessDirectoryJob::liesInFolderTheServerMadeAFile() const
{
    for (const QObject *job = this; job; job = job->parent()) {
        const auto *folder = qobject_cast<const ProcessDirectoryJob *>(job);
        if (!folder)
            break;
        const SyncFileItemPtr &dir = folder->_dirItem;
        if (dir && dir->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !dir->isDirectory()
            && dir->_direction == SyncFileItem::Down)
            return true;
    }
    // A folder removed on one side is listed after the main tree, once the folders above it are
    // done: those replaced by a file are noted by then.
    for (QString above = _dirItem ? _dirItem->_file : QString(); !above.isEmpty();
         above = above.section(QLatin1Char('/'), 0, -2)) {
        if (_discovery->_foldersReplacedByFile.contains(above))
            return true;
    }
    return false;
}

bool ProcessDirectoryJob::isOtherFileMovedHere(quint64 localInode, const SyncJournalFileRecord &record) const
{
    // The inode is that of another journal entry gone from its place, or of one dropped as gone
    // from both sides in this run. A new file made at the other's old place since is not it.
    if (localInode == 0 || localInode == record._inode)
        return false;
    if (_discovery->_staleRecordInodes.contains(localInode))
        return true;
    SyncJournalFileRecord other;
    if (!_discovery->_journal->getFileRecordByInode(localInode, &other) || !other.isValid()
        || other.path() == record.path() || other.isDirectory())
        return false;
    quint64 inodeAtOtherPath = 0;
    return !FileSystem::getInode(_discovery->_localRoot + other.path(), &inodeAtOtherPath)
        || inodeAtOtherPath != localInode;
}

void ProcessDirectoryJob::processLocalEntryKnownToJournal(const SyncFileItemPtr &item, PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer, bool noServerEntry, bool serverModified)
{
    const auto complete = [&] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    const bool kindChanged = localEntry.isDirectory != dbEntry.isDirectory();
    const bool suffixMode = isVfsWithSuffix();

    if (!kindChanged && localEntry.isVirtualFile) {
        const SyncJournalFileRecord moved
            = placeholdersMayMove() ? placeholderMovedHere(localEntry.inode, dbEntry) : SyncJournalFileRecord();
        // A placeholder moved onto a kept name whose file the server removed since (say the
        // two were swapped) stands for nothing there: it is treated as moved onto a removal below.
        const QString keptKey = dbEntry.path() + QLatin1Char('/');
        const bool keptUntilItsMove = _discovery->_protectedRemovalSources.contains(keptKey)
            && !_discovery->_protectedRemovalSources.value(keptKey);
        if (moved.isValid() && keptUntilItsMove && !noServerEntry) {
            // The one that moved on from here goes in the next run, and frees the name for this
            // one then: until that, this placeholder waits, and so does its file at its old place.
            qCInfo(lcDiscovery) << "Placeholder" << moved.path() << "moved onto" << item->_file
                                << "which moves on in the next run; left for the run after it";
            item->_instruction = TRELM_INSTRUCTION_NONE;
            // A download its pin state asks for waits as well: the placeholder keeps its suffixed
            // name, which a download request would take for a rename onto the plain one.
            item->_type = ItemTypeVirtualFile;
            // Taken along by a rename of its folder, the record keeps the inode of the one that
            // moved on: by it the next run finds that move, and the newcomer's from its old name.
            item->_inode = dbEntry._inode;
            keepMoveSourceOnServer(moved.path(), false, false);
            _discovery->holdBackUploadOverMovedPlaceholder(moved.path());
            _discovery->_placeholdersOntoWaitingMoves.insert(moved.path(), dbEntry.path());
            _discovery->_anotherSyncNeeded = true;
        } else if (moved.isValid() && _discovery->isProtectedRemovalSource(dbEntry.path()) && !noServerEntry) {
            // Another placeholder moved onto the name of one that moved on itself and now stands
            // for another file, so that the file here stays on the server: the newcomer stands
            // for it in turn, and the file it stood for stays at its old place on the server.
            qCInfo(lcDiscovery) << "Placeholder" << moved.path() << "moved onto kept" << item->_file;
            item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_type = ItemTypeVirtualFile;
            keepMoveSourceOnServer(moved.path());
            _discovery->conflictNewcomerWithKeptPlaceholderSource(moved.path());
        } else if (moved.isValid()) {
            // Another placeholder moved onto the name of one removed here. Its content is only
            // on the server and cannot go along in this run: it stays at its old place on the
            // server, while the removal here goes up unless the server changed the file.
            qCInfo(lcDiscovery) << "Placeholder" << moved.path() << "moved onto removed" << item->_file;
            if (noServerEntry) {
                // The server removed or moved away that file as well: only its row stands here. The
                // row goes now, the name is free on the server, and the next run carries the
                // placeholder's move out, as after a removal gone up; until then its source stays on
                // the server and a file that took its place waits. Given way here, its source would
                // come back onto what took its old place.
                item->_instruction = TRELM_INSTRUCTION_NONE;
                if (!_discovery->_journal->deleteFileRecord(dbEntry.path()))
                    qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << dbEntry.path();
                // Nor does a server move of its folder take it along as the removed file.
                QString leftName = item->_file;
                chopVirtualFileSuffix(leftName);
                _discovery->_movedPlaceholdersLeft.insert(leftName);
                // The source's record stays for that move, or a chain of placeholders moved onto
                // the names the ones before left would all go back to their old names.
                if (!fileRemovalMayWait(*_discovery, moved.path()) || _discovery->liesInFolderInConflict(item->_file)
                    || !_discovery->waitForPlaceholderMove(moved.path(), dbEntry.path()))
                    keepMoveSourceOnServer(moved.path(), false, false);
                // In a folder the server made a file the move has no target left, and with another
                // file at its old place the placeholder cannot go back there: the folder goes aside
                // as one with changes below, and that file meets the server's one at its name.
                if (liesInFolderTheServerMadeAFile() && FileSystem::fileExists(_discovery->_localRoot + moved.path())) {
                    qCInfo(lcDiscovery) << "Placeholder" << moved.path() << "moved to" << item->_file
                                        << "in a folder the server made a file, its old place taken: the folder goes aside";
                    _subtreeModified = true;
                    _discovery->holdBackUploadOverMovedPlaceholder(moved.path(), false, item->_file);
                } else {
                    _discovery->holdBackUploadOverMovedPlaceholder(moved.path(), false);
                }
                _discovery->_anotherSyncNeeded = true;
                complete();
                return;
            }
            const bool serverChanged = serverEntry.isValid() && serverEntry.etag != dbEntry._etag;
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_direction = noServerEntry || serverChanged ? SyncFileItem::Down : SyncFileItem::Up;
            if (serverChanged) {
                // The server's changed file stays at this name and comes down in the next run: its
                // folder is listed again then, whatever etag this run stores for it.
                _discovery->_journal->schedulePathForRemoteDiscovery(item->_file);
                _discovery->_anotherSyncNeeded = true;
            }
            // With the removal gone up, the next run finds the name free and carries the move
            // out; a server change kept here brings the placeholder back to its old place.
            if (item->_direction == SyncFileItem::Down
                || !_discovery->waitForChainedPlaceholderMove(moved.path(), dbEntry.path()))
                keepMoveSourceOnServer(moved.path(), false, item->_direction == SyncFileItem::Down);
            if (item->_direction == SyncFileItem::Down)
                leaveMovedPlaceholderUntilSourceIsBack(item, moved.path());
            // A file that took the place it left must not replace the server's file there; with the
            // placeholder dropped here, that file stays there for good.
            _discovery->holdBackUploadOverMovedPlaceholder(moved.path(), item->_direction == SyncFileItem::Down);
            // By its row's path: a suffix placeholder's row has the suffix that item->_file lacks here.
            if (item->_direction == SyncFileItem::Up) {
                _discovery->notePlaceholderMovedOntoRemoval(moved.path(), dbEntry.path());
                // Should the removal wait, the server's file replaces what stands here: the check
                // before that compares with this placeholder, not the journal.
                item->_previousSize = localEntry.size;
                item->_previousModtime = localEntry.modtime;
            }
            if (item->_direction == SyncFileItem::Up && suffixMode
                && !_discovery->_placeholderRemovalsHeldBefore.contains(item->_file)
                && placeholderSwappedDuringDiscovery(moved.path(), dbEntry)) {
                _discovery->_placeholderRemovalsHeld.insert(item->_file);
                _discovery->_localFolderUnlisted = true;
            }
        } else if (localEntry.inode != dbEntry._inode && _discovery->_staleRecordInodes.contains(localEntry.inode)
            && isDehydratedCloudPlaceholder(path._onDisk, localEntry)) {
            // The same, for a placeholder whose file the server removed, its record dropped above:
            // it stands for nothing and goes with the removal here.
            qCInfo(lcDiscovery) << "Placeholder of a file gone from the server moved onto removed" << item->_file;
            if (serverEntry.isValid() && serverEntry.etag != dbEntry._etag) {
                // Unless the server changed the file of this name: the placeholder stands for that
                // file now, as the server's side decided above. Removed here, its row would go with
                // it and the change never come down. A download compares with the placeholder.
                item->_previousSize = localEntry.size;
                item->_previousModtime = localEntry.modtime;
            } else {
                item->_instruction = TRELM_INSTRUCTION_REMOVE;
                item->_direction = noServerEntry ? SyncFileItem::Down : SyncFileItem::Up;
            }
        } else if (item->_instruction == TRELM_INSTRUCTION_NONE && !noServerEntry
            && ((dbEntry._type == ItemTypeFile && localEntry.inode != 0 && localEntry.inode != dbEntry._inode
                    && isDehydratedCloudPlaceholder(path._onDisk, localEntry))
                || (suffixMode && dbEntry.isVirtualFile() && placeholderOfNoRecord(localEntry.inode, dbEntry)))) {
            // The placeholder of another file, whose record went in this run with a folder kept on
            // the server (that file comes back there), stands on the name of a hydrated file: it
            // holds nothing and now stands for the server's unchanged file here, at its size. So
            // does a suffix placeholder put where another one's row is, its own file's row gone
            // since (say the server made its old name a folder): it shows this file's time.
            qCInfo(lcDiscovery) << "Placeholder of another file stands for" << item->_file;
            item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_type = ItemTypeVirtualFile;
            item->_size = dbEntry._fileSize;
            item->_modtime = dbEntry._modtime;
        } else if (item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && item->isDirectory()
            && isDehydratedCloudPlaceholder(path._onDisk, localEntry)) {
            // The server made it a folder, and the placeholder found here gives way, whichever
            // file it stood for: the check before its removal compares with it, not the journal.
            item->_previousSize = localEntry.size;
            item->_previousModtime = localEntry.modtime;
        } else if (localEntry.inode != 0 && localEntry.inode != dbEntry._inode && item->_direction == SyncFileItem::Down
            && (item->_instruction == TRELM_INSTRUCTION_SYNC || item->_instruction == TRELM_INSTRUCTION_NEW)
            && isDehydratedCloudPlaceholder(path._onDisk, localEntry)) {
            // A placeholder of another file, left here by an undone move, holds nothing: the
            // server's file replaces it, and the check before that compares with it, not the journal.
            item->_previousSize = localEntry.size;
            item->_previousModtime = localEntry.modtime;
        } else if (noServerEntry) {
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (!dbEntry.isVirtualFile() && suffixMode) {
            if (localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize) {
                // The real file was turned into a placeholder by hand.
                qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << item->_file;
                item->_instruction = TRELM_INSTRUCTION_SYNC;
                item->_direction = SyncFileItem::Down;
                item->_type = ItemTypeVirtualFileDehydration;
                item->_file += _discovery->_syncOptions._vfs->fileSuffix();
                item->_renameTarget = item->_file;
            } else if (item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA && item->_type == ItemTypeVirtualFile) {
                // The server changed the file and the placeholder here, moved onto its name, now
                // stands for it (see above): ignoring it would keep the change from ever coming
                // down. The real file's record goes; the update writes the placeholder's own.
                qCInfo(lcDiscovery) << "Placeholder replaces the removed file:" << item->_file;
                if (!_discovery->_journal->deleteFileRecord(dbEntry.path()))
                    qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << dbEntry.path();
            } else if (serverEntry.isValid() && serverEntry.isDirectory
                && item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Down) {
                // A placeholder of no journal row of its own holds nothing: the server's folder
                // comes down, and the placeholder goes once the folder is there.
                qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, the server's folder replaces it:"
                                    << item->_file;
            } else {
                qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << item->_file;
                item->_instruction = TRELM_INSTRUCTION_IGNORE;
            }
        }
        complete();
        return;
    }

    // A file of the journal's time and size under a new inode counts as the same file saved anew,
    // unless it is another synced file moved onto the path this one left, or a checksum of the
    // synced content says otherwise (the record that told the two apart may be gone by now).
    // Where the server changed the file and no checksum of the synced content is at hand, nothing
    // vouches for it: the server's file would replace what may be another file's only copy (its
    // move source removed from the server and its record dropped before a crash), so it meets it.
    // A file put in the place of a dehydrated Cloud Files placeholder may have taken the inode the
    // placeholder freed: the checksum alone tells it from the placeholder hydrated. (A suffix
    // placeholder has a name of its own: a file of the plain name on the record's inode is one the
    // record already took for the placeholder's place.)
    const bool sameTimeAndSize = localEntry.modtime == dbEntry._modtime && localEntry.size == dbEntry._fileSize;
    const bool newInode = localEntry.inode != 0 && localEntry.inode != dbEntry._inode;
    const bool placeholderNowAFile
        = !isVfsWithSuffix() && dbEntry._type == ItemTypeVirtualFile && !localEntry.isVirtualFile;
    const auto contentDiffers
        = [&] { return !localContentMayBeSynced(_discovery->_localRoot + path._onDisk, serverEntry, dbEntry); };
    item->_otherFileMovedHere = !localEntry.isDirectory && sameTimeAndSize
        && (newInode ? isOtherFileMovedHere(localEntry.inode, dbEntry)
                    || (serverModified && parseChecksumHeaderType(dbEntry._checksumHeader).isEmpty())
                    || contentDiffers()
                     : placeholderNowAFile && contentDiffers());
    if (!localEntry.isDirectory && newInode && isOtherFileMovedHere(localEntry.inode, dbEntry))
        _discovery->_otherFilesMovedHere.insert(item->_file, item);
    // Only a placeholder in sync gives its data away. One wished online only that is not, though
    // of the journal's time and size (its write-back failed after the journal row, or an edit
    // kept both), holds the synced content only when the checksum says so; else it is a change.
    const Vfs *syncVfs = _discovery->_syncOptions._vfs.data();
    const bool outOfSyncForDehydration = !localEntry.isDirectory && !kindChanged && sameTimeAndSize && syncVfs
        && (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration)
        && !syncVfs->isPlaceHolderInSync(_discovery->_localRoot + path._onDisk);
    const bool unsyncedContent = outOfSyncForDehydration
        && !(!dbEntry._checksumHeader.isEmpty()
            && checksumLocalFile(dbEntry._checksumHeader, _discovery->_localRoot + path._onDisk, item)
            && item->_checksumHeader == dbEntry._checksumHeader);
    const bool unchanged = localEntry.isDirectory || (sameTimeAndSize && !item->_otherFileMovedHere && !unsyncedContent);
    if (!kindChanged && unchanged) {
        if (noServerEntry) {
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (item->_instruction != TRELM_INSTRUCTION_TYPE_CHANGE
            && outOfSyncForDehydration) {
            // The synced content whose in-sync mark was lost: marked as any unchanged file is, and
            // freed in the next run, which lists the server's copy again.
            qCInfo(lcDiscovery) << "Placeholder" << item->_file << "wished online only is not in sync; marked first";
            item->_instruction = TRELM_INSTRUCTION_UPDATE_VFS_METADATA;
            item->_type = ItemTypeFile;
            _discovery->_journal->schedulePathForRemoteDiscovery(item->_file);
            _discovery->_anotherSyncNeeded = true;
        } else if (item->_instruction != TRELM_INSTRUCTION_TYPE_CHANGE
            && (dbEntry._type == ItemTypeVirtualFileDehydration || localEntry.type == ItemTypeVirtualFileDehydration)) {
            // An unchanged file wished online only becomes a placeholder, unless the server made
            // it a folder: that change comes down as it is.
            item->_instruction = TRELM_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
            item->_type = ItemTypeVirtualFileDehydration;
            // The placeholder of an encrypted file has the plaintext's size, not the server's with the tag.
            if (serverModified && !item->_e2eMangledName.isEmpty() && serverEntry.size >= e2eTagSize)
                item->_size = serverEntry.size - e2eTagSize;
        } else if (!serverModified) {
            Vfs *vfs = _discovery->_syncOptions._vfs.data();
            const bool lacksMetadata = localEntry.lacksMetadata && item->_type == ItemTypeFile && !FileSystem::isLnkFile(item->_file);
            if (dbEntry._inode != localEntry.inode || lacksMetadata || (vfs && vfs->needsMetadataUpdate(*item))) {
                item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
                item->_direction = SyncFileItem::Down;
            }
        }
        complete();
        return;
    }

    if (!kindChanged && suffixMode && dbEntry.isVirtualFile() && !localEntry.isVirtualFile && localEntry.inode == dbEntry._inode
        && localEntry.modtime == dbEntry._modtime && localEntry.size == 1) {
        // The placeholder lost its suffix: its download is asked for.
        item->_direction = SyncFileItem::Down;
        if (noServerEntry) {
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_type = ItemTypeFile;
        } else {
            item->_instruction = TRELM_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
            item->_previousSize = 1;
        }
        complete();
        return;
    }

    // A real file in the place of a suffix placeholder whose file the server no longer has is
    // new: it goes up under its own name, not the placeholder's.
    if (noServerEntry && suffixMode && dbEntry.isVirtualFile())
        item->_type = ItemTypeFile;

    // A local file in a placeholder's place meets the server's file, if the server still has one.
    // A local folder there is a type change once the placeholder is gone: a conflict check would
    // not look into it, and the sources of moves into it would go as removed. While the
    // placeholder is still beside it, the folder is a newcomer that meets the server's file.
    // A file put in the place of a placeholder removed or moved away here replaces the server's
    // file, as it would a real one; a move of the placeholder holds its upload back until the
    // server's file has gone along. Where that file stays on the server for good instead, the
    // file here meets it; a move that follows in the next run holds the upload back as well.
    const bool otherFileReplacesPlaceholder = suffixMode && dbEntry.isVirtualFile()
        && !FileSystem::fileExists(_discovery->_localRoot + path._onDisk + _discovery->_syncOptions._vfs->fileSuffix())
        && !_discovery->_protectedRemovalSources.value(dbEntry.path() + QLatin1Char('/'));
    // A placeholder marked for download asks for the server's file whether or not it changed: a
    // file put in its place while the server's is unchanged is a change here alone.
    const bool serverUnchanged
        = serverEntry.isValid() ? serverEntry.etag == dbEntry._etag : recurseQueryServer == ParentNotChanged;
    const bool onlyDownloadAsked
        = item->_type == ItemTypeVirtualFileDownload && item->_instruction == TRELM_INSTRUCTION_SYNC && serverUnchanged;
    // A placeholder moved from here onto a server item's name keeps its file here on the server:
    // a newcomer in its place meets that file.
    const Vfs *vfs = _discovery->_syncOptions._vfs.data();
    const bool placeholderSourceKept = vfs && dbEntry.isVirtualFile() && !noServerEntry && !kindChanged && newInode
        && _discovery->_sourcesOfPlaceholdersOnServerNames.contains(dbEntry.path());
    const bool cloudPlaceholderSourceKept = placeholderSourceKept && vfs->mode() == Vfs::WindowsCfApi;
    const bool conflictWithServer = serverModified && !(onlyDownloadAsked && otherFileReplacesPlaceholder);
    // A synced file moved there instead goes back to its own place.
    const bool movedFileHeldBack = placeholderSourceKept && !conflictWithServer
        && _discovery->holdBackSyncedFileMovedOntoKeptSource(item, dbEntry.path());
    if (conflictWithServer || (cloudPlaceholderSourceKept && !movedFileHeldBack)
        || (suffixMode && dbEntry.isVirtualFile() && !noServerEntry && !otherFileReplacesPlaceholder
            && !movedFileHeldBack)) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        // Should the conflict not be carried out, the next run finds a file new on both sides
        // here, not one that replaces the placeholder.
        if (cloudPlaceholderSourceKept && !_discovery->_journal->deleteFileRecord(dbEntry.path()))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << dbEntry.path();
        complete();
        return;
    }

    if (kindChanged) {
        item->_instruction = TRELM_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Up;
        item->_checksumHeader.clear();
        item->_size = localEntry.size;
        item->_modtime = localEntry.modtime;
        item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        // The folder this run makes is not the file it replaces: what the file's permissions
        // leave out (adding files and folders) says nothing about what the folder may hold.
        // Nor is there a folder to list on the server: a listing of that path shows the file,
        // whose permissions would refuse what comes into the folder, moves into it as well.
        if (localEntry.isDirectory) {
            item->_remotePerm = RemotePermissions();
            recurseQueryServer = ParentDontExist;
        }
        _subtreeModified = true;
        complete();
        // The placeholder moved onto a server item's name met before this folder: its file stays
        // here on the server, and the folder goes aside instead of replacing that only copy.
        if (vfs && vfs->mode() == Vfs::WindowsCfApi && dbEntry.isVirtualFile() && !noServerEntry
            && localEntry.isDirectory && _discovery->_sourcesOfPlaceholdersOnServerNames.contains(dbEntry.path()))
            _discovery->conflictNewcomerWithKeptPlaceholderSource(dbEntry.path());
        return;
    }

    if (dbEntry._modtime > 0 && isInvalidModtime(localEntry.modtime) && localEntry.size == dbEntry._fileSize) {
        // The local file lost its time stamp. Only a matching checksum proves that the
        // content is the journal's; otherwise it is uploaded as a change.
        const bool sameContent = !dbEntry._checksumHeader.isEmpty()
            && checksumLocalFile(dbEntry._checksumHeader, _discovery->_localRoot + path._onDisk, item)
            && item->_checksumHeader == dbEntry._checksumHeader;
        item->_checksumHeader = dbEntry._checksumHeader;
        item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
        item->_modtime = dbEntry._modtime;
        item->_previousModtime = dbEntry._modtime;
        item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        _subtreeModified = true;
        qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: File" << item->_file
                             << "if (dbEntry._modtime > 0 && localEntry.modtime <= 0)"
                             << "dbEntry._modtime:" << dbEntry._modtime << "localEntry.modtime:" << localEntry.modtime
                             << "same content:" << sameContent;
        if (sameContent) {
            item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            item->_instruction = noServerEntry ? TRELM_INSTRUCTION_NEW : TRELM_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
        }
        complete();
        return;
    }

    // Changed locally.
    item->_instruction = noServerEntry ? TRELM_INSTRUCTION_NEW : TRELM_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    // A real file in a suffix placeholder's place goes up as what it is, under its own name.
    if (suffixMode && isPlaceholderType(item->_type) && !localEntry.isVirtualFile)
        item->_type = ItemTypeFile;
    _subtreeModified = true;
    qCDebug(lcDiscovery) << "Local file was changed: File" << item->_file << "item->_instruction:" << item->_instruction
                         << "noServerEntry:" << noServerEntry << "item->_direction:" << item->_direction
                         << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;
    if (path._before.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) && localEntry.size == dbEntry._fileSize
        && !dbEntry._checksumHeader.isEmpty()
        && checksumLocalFile(dbEntry._checksumHeader, _discovery->_localRoot + path._onDisk, item)
        && item->_checksumHeader == dbEntry._checksumHeader) {
        qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << path._onDisk;
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
    }
    complete();
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;
    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // The same folder made on both sides is merged.
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    // A folder on the server is no file to hydrate.
    if (!serverEntry.isDirectory && (isPlaceholderType(dbEntry._type) || localEntry.isVirtualFile))
        item->_type = ItemTypeVirtualFileDownload;

    if (serverEntry.checksumHeader.isEmpty()) {
        // Equal size and time prove nothing without a journal record to compare with:
        // the conflict propagation compares the contents.
        const bool differ = localEntry.size != serverEntry.size || localEntry.modtime != serverEntry.modtime;
        const bool conflict = differ || !dbEntry.isValid() || dbEntry._modtime != localEntry.modtime;
        qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_CONFLICT: File" << item->_file << "if (serverEntry.checksumHeader.isEmpty())";
        qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                             << "localEntry.size:" << localEntry.size << "serverEntry.modtime:" << serverEntry.modtime
                             << "localEntry.modtime:" << localEntry.modtime;
        if (conflict) {
            item->_instruction = TRELM_INSTRUCTION_CONFLICT;
            item->_direction = SyncFileItem::None;
        } else {
            item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        }
        return;
    }

    qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_CONFLICT: File" << item->_file << "if (!serverEntry.checksumHeader.isEmpty())";
    qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_CONFLICT: serverEntry.size:" << serverEntry.size
                         << "localEntry.size:" << localEntry.size << "serverEntry.modtime:" << serverEntry.modtime
                         << "localEntry.modtime:" << localEntry.modtime;
    const SyncJournalDb::UploadInfo up = _discovery->_journal->getUploadInfo(path._before);
    if (up._valid && up._contentChecksum == serverEntry.checksumHeader) {
        // An earlier upload of this file reached the server.
        item->_instruction = up._modtime == localEntry.modtime && up._size == localEntry.size ? TRELM_INSTRUCTION_NONE
                                                                                               : TRELM_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: File" << item->_file
                             << "if (up._valid && up._contentChecksum == serverEntry.checksumHeader)";
        qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: up._valid:" << up._valid << "up._contentChecksum:"
                             << up._contentChecksum << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
        SyncJournalFileRecord rec;
        if (_discovery->_journal->getFileRecord(path._before, &rec)) {
            rec._path = path._before.toUtf8();
            rec._etag = serverEntry.etag;
            rec._fileId = serverEntry.fileId;
            rec._modtime = serverEntry.modtime;
            rec._type = item->_type;
            rec._fileSize = serverEntry.size;
            rec._remotePerm = serverEntry.remotePerm;
            rec._checksumHeader = serverEntry.checksumHeader;
            rec._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::IsShared) || serverEntry.sharedByMe;
            rec._sharedByMe = serverEntry.sharedByMe;
            rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            if (!_discovery->_journal->setFileRecord(rec))
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << rec._path;
        }
        return;
    }
    qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: File" << item->_file
                         << "if (!up._valid && up._contentChecksum != serverEntry.checksumHeader)";
    qCDebug(lcDiscovery) << "TRELM_INSTRUCTION_SYNC: up._valid:" << up._valid << "up._contentChecksum:"
                         << up._contentChecksum << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
    item->_instruction = TRELM_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    // A suffix placeholder's download writes the name without the suffix, where the listing found
    // nothing: a file that appears there meanwhile is somebody's new one, not the download's to replace.
    if (isVfsWithSuffix() && localEntry.isVirtualFile && item->_type == ItemTypeVirtualFileDownload
        && item->_direction == SyncFileItem::Down)
        item->_localAbsentAtDiscovery = true;

    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == TRELM_INSTRUCTION_CONFLICT) {
        recurse = item->isDirectory();
        // The local folder goes aside as a conflict copy, its content unlisted.
        if (!recurse && localEntry.isDirectory) {
            _discovery->noteUnlistedLocalEntry(path._onDisk, localEntry.inode, true);
            _discovery->_folderUnseen = true;
        }
    }
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery)
        recurse = false;

    const bool timedTransfer = item->_direction == SyncFileItem::Down
        || ((item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_CONFLICT
                || item->_instruction == TRELM_INSTRUCTION_SYNC)
            && item->_direction != SyncFileItem::Up);
    if (timedTransfer && isInvalidModtime(item->_modtime)) {
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(item, serverEntry.isValid() ? FolderQuota::ServerEntry::Valid
                                                                              : FolderQuota::ServerEntry::Invalid);
    if (available >= 0 && available < item->_size) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << available;
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = _folderPath._onServer.isEmpty()
            ? tr("Upload of %1 exceeds %2 of space left in personal files.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
            : tr("Upload of %1 exceeds %2 of space left in folder %3.")
                  .arg(Utility::octetsToString(item->_size), Utility::octetsToString(available), _folderPath._onServer);
        item->_status = SyncFileItem::NormalError;
        _discovery->_anotherSyncNeeded = true;
        _discovery->_delayedSyncPaths.insert(path._before, 60);
    }

    if (item->_type != ItemTypeVirtualFile) {
        const QStringList editors = editorsHoldingFile(item, path);
        if (!editors.isEmpty()) {
            const QString names = editors.join(QStringLiteral(", "));
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << item->_file << "direction"
                                << item->_direction << names;
            item->_instruction = TRELM_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(names);
            item->_status = SyncFileItem::SoftError;
            _discovery->_anotherSyncNeeded = true;
            _discovery->_delayedSyncPaths.insert(path._before, 60);
        }
    }

    if (serverEntry.isValid() && serverEntry.encryptionSetUpMissing && localEntry.isDirectory
        && (item->_instruction == TRELM_INSTRUCTION_NONE || item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA)
        && _discovery->_account->e2e() && _discovery->_account->e2e()->canEncrypt()) {
        // A folder made in an encrypted folder whose set-up was cut: nothing can be put into it until
        // it is encrypted too. Made again, it meets itself on the server (405) and gets its flag and metadata.
        qCInfo(lcDiscovery) << "Encrypted folder" << item->_file << "was made without its encryption; finishing it";
        item->_instruction = TRELM_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_type = ItemTypeDirectory;
        item->_fileId = serverEntry.fileId;
        _subtreeModified = true;
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(dbEntry._e2eEncryptionStatus);
        if (item->isEncrypted()) {
            item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
                _discovery->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    QueryMode recurseQueryLocal = ParentDontExist;
    if (_localQueryMode == ParentNotChanged)
        recurseQueryLocal = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == TRELM_INSTRUCTION_RENAME)
        recurseQueryLocal = NormalQuery;

    // Only the permissions changed: the children need no listing. A journal record of a file
    // says nothing about the children of the folder that replaced it, whatever its etag.
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && dbEntry.isDirectory()
        && serverEntry.etag == dbEntry._etag && serverEntry.remotePerm != dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }

    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

QStringList ProcessDirectoryJob::editorsHoldingFile(const SyncFileItemPtr &item, const PathTuple &path) const
{
    QStringList names;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up
        || !path._onDisk.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) || _discovery->_editorProcessPrefixes.isEmpty()) {
        return names;
    }
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(_discovery->_localRoot + path._onDisk);
    for (const auto &process : processes) {
        for (const QString &prefix : std::as_const(_discovery->_editorProcessPrefixes)) {
            if (process.processName.startsWith(prefix, Qt::CaseInsensitive)) {
                names.append(process.processName);
                break;
            }
        }
    }
    if (!names.isEmpty())
        names.append(QStringLiteral("PowerPDF.exe"));
    return names;
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->isEncrypted() && !_discovery->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = TRELM_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT _discovery->itemDiscovered(item);
        return;
    }

    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    if (isVfsWithSuffix()) {
        const QString suffix = vfs->fileSuffix();
        if (item->_type == ItemTypeVirtualFile) {
            path._after += suffix;
            if (item->_instruction == TRELM_INSTRUCTION_RENAME)
                item->_renameTarget += suffix;
            else
                item->_file += suffix;
        }
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == TRELM_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file + suffix;
        }
    }
    if (vfs && vfs->mode() != Vfs::Off && (item->_type == ItemTypeFile || item->_type == ItemTypeDirectory)
        && item->_instruction == TRELM_INSTRUCTION_NONE && !vfs->isPlaceHolderInSync(_discovery->_localRoot + path._onDisk)) {
        item->_instruction = TRELM_INSTRUCTION_UPDATE_VFS_METADATA;
    }
    if (vfs && vfs->mode() == Vfs::Off && item->_instruction == TRELM_INSTRUCTION_NONE && !item->isDirectory()
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        // Placeholders left from a former mode become plain entries.
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    // A placeholder left for the next run has no record to take along: made a rename with its
    // folder, it would record the server's file of its name for it.
    QString leftName = item->_file;
    chopVirtualFileSuffix(leftName);
    if (path._before != path._after
        && (item->_instruction == TRELM_INSTRUCTION_NONE || item->_instruction == TRELM_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == TRELM_INSTRUCTION_UPDATE_VFS_METADATA)
        && !_discovery->_movedPlaceholdersLeft.contains(leftName)) {
        if (!_dirItem || _dirItem->_instruction != TRELM_INSTRUCTION_RENAME) {
            qCCritical(lcDiscovery) << "ENFORCE(FAILING)" << "_dirItem && _dirItem->_instruction == TRELM_INSTRUCTION_RENAME"
                                    << item->_file;
        }
        // Without a renamed parent (a placeholder of the root replaced by a plain file) the rename is a local one.
        const bool down = _dirItem && _dirItem->_direction == SyncFileItem::Down;
        (down ? _discovery->_remoteRenames : _discovery->_localRenames).insert(path._before, path._after);
        item->_instruction = TRELM_INSTRUCTION_RENAME;
        item->_renameTarget = path._after;
        item->_direction = _dirItem ? _dirItem->_direction : SyncFileItem::Up;
    }

    if (item->_instruction != TRELM_INSTRUCTION_NONE || lcDiscovery().isDebugEnabled())
        keepTrace(item);
    if (item->_instruction != TRELM_INSTRUCTION_NONE) {
        qCInfo(lcDiscovery).noquote() << item->_discoveryTrace;
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery).noquote() << item->_discoveryTrace;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    // A change inside an encrypted folder is encrypted for the folder's users: impossible without a usable certificate.
    // A new local item has no encryption status of its own yet; the folder it lies in decides.
    const bool encryptedChange = item->isEncrypted() || _withinEncryptedFolder;
    if (item->_direction == SyncFileItem::Up && encryptedChange && !_discovery->_account->e2e()->canEncrypt()) {
        item->_instruction = TRELM_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    if (item->isDirectory() && item->_instruction == TRELM_INSTRUCTION_SYNC)
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
    const bool removed = item->_instruction == TRELM_INSTRUCTION_REMOVE;

    if (!checkPermissions(item)) {
        // A refused local folder stays unlisted.
        if (recurse && item->isDirectory() && item->_instruction == TRELM_INSTRUCTION_IGNORE)
            _discovery->noteUnlistedLocalEntry(path._onDisk, item->_inode, true);
        recurse = false;
    } else if (item->_isRestoration && item->isDirectory()) {
        recurse = true;
    }

    if (recurse) {
        auto job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastRunTimestamp, this);
        job->setWithinEncryptedFolder(_withinEncryptedFolder || item->isEncrypted());
        if (removed) {
            // Removed directories are looked into after the main tree; the item is reported from there.
            job->setParent(_discovery);
            _discovery->_deletionsByPath.insert(path._before, item);
            _discovery->queueDirectoryDeletion(path._before, job);
        } else {
            // The child comes with the connection: sender() would walk the connections of
            // every child of this folder, for each child that finishes.
            connect(job, &ProcessDirectoryJob::finished, this, [this, job] { subJobFinished(job); });
            _waitingJobs.push_back(job);
        }
        return;
    }
    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == TRELM_INSTRUCTION_NEW))
        _discovery->_deletionsByPath.insert(path._before, item);
    Q_EMIT _discovery->itemDiscovered(item);
}

} // namespace TWC
