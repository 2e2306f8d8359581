// The decision for one entry of a directory: server side, local side, the
// completion step and the child jobs.
#include "discovery.h"

#include "account.h"
#include "syncjournaldb.h"
#include "trelm_exclude.h"
#include "vfs.h"

#include <QDateTime>

namespace TWC {

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> & /*allEntries*/, bool isHidden, bool isBlacklisted)
{
    const bool isDirectory = entries.serverEntry.isDirectory || entries.localEntry.isDirectory;
    TRELM_EXCLUDE_TYPE excluded = TRELM_EXCLUDE_NONE;
    if (_discovery->_excludedFiles)
        excluded = _discovery->_excludedFiles->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile);
    if (excluded == TRELM_EXCLUDE_NONE && !entries.dbEntry.isValid() && _discovery->_ignoreHiddenFiles && isHidden)
        excluded = TRELM_EXCLUDE_HIDDEN;

    if (excluded == TRELM_EXCLUDE_NONE && !entries.localEntry.isSymLink)
        return false;
    if (excluded == TRELM_EXCLUDE_SILENT || excluded == TRELM_EXCLUDE_AND_REMOVE) {
        Q_EMIT _discovery->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalPath = path;
    item->_instruction = TRELM_INSTRUCTION_IGNORE;
    if (entries.localEntry.isSymLink)
        item->_errorString = tr("Symbolic links are not supported in syncing.");

    _subtreeIgnored = true;
    if (isBlacklisted)
        Q_EMIT _discovery->silentlyExcluded(path);
    else
        Q_EMIT _discovery->itemDiscovered(item);
    return true;
}

void ProcessDirectoryJob::processBlacklisted(const PathTuple &path, const LocalInfo &localEntry,
    const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._after;
    item->_originalPath = path._before;
    item->_inode = localEntry.inode;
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
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _waitingJobs.push_back(job);
    } else {
        Q_EMIT _discovery->itemDiscovered(item);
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

    if (!dbEntry.isValid()) {
        // New on the server.
        item->_instruction = TRELM_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    if (serverEntry.isDirectory)
        _discovery->checkSelectiveSyncExistingFolder(path._onServer);

    QueryMode serverQueryMode = _serverQueryMode;
    if (serverEntry.isDirectory != dbEntry.isDirectory()) {
        item->_instruction = TRELM_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
    } else if (dbEntry._etag != serverEntry.etag) {
        item->_direction = SyncFileItem::Down;
        item->_modtime = serverEntry.modtime;
        item->_size = serverEntry.size;
        if (serverEntry.isDirectory)
            item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        else if (!localEntry.isValid() && _localQueryMode != ParentNotChanged)
            item->_instruction = TRELM_INSTRUCTION_NEW;
        else
            item->_instruction = TRELM_INSTRUCTION_SYNC;
    } else {
        // Nothing changed on the server: its children need no listing.
        serverQueryMode = ParentNotChanged;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
}

void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!item->isDirectory()) {
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
        return;
    }

    ++_pendingSteps;
    _discovery->checkSelectiveSyncNewFolder(path._onServer, serverEntry.remotePerm,
        [this, item, path, localEntry, serverEntry, dbEntry](bool result) {
            --_pendingSteps;
            // A folder waiting for the user's confirmation gets no item.
            if (!result)
                processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, _serverQueryMode);
            queueSchedulerCall();
        });
}

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    const bool noServerEntry = (recurseQueryServer != ParentNotChanged && !serverEntry.isValid())
        || (recurseQueryServer == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry)
        recurseQueryServer = ParentDontExist;
    const bool serverModified = item->_instruction == TRELM_INSTRUCTION_NEW || item->_instruction == TRELM_INSTRUCTION_SYNC
        || item->_instruction == TRELM_INSTRUCTION_RENAME || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE;
    qCDebug(lcDiscovery) << "File" << item->_file << "- servermodified:" << serverModified << "noServerEntry:" << noServerEntry;

    item->_folderQuota = serverEntry.isValid() ? serverEntry.folderQuota : FolderQuota();
    if (serverModified)
        _subtreeModified = true;

    if (!localEntry.isValid()) {
        if (_localQueryMode == ParentNotChanged && dbEntry.isValid()) {
            if (noServerEntry) {
                qCInfo(lcDiscovery) << "File" << item->_file << "is not anymore on server. Going to delete it locally.";
                item->_instruction = TRELM_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            }
        } else if (noServerEntry) {
            // Gone on both sides: the journal record is stale and no item is made.
            qCInfo(lcDiscovery) << "Stale DB entry";
            return;
        } else if (!serverModified && dbEntry.isValid() && !dbEntry._ignoredChildrenRemote) {
            item->_instruction = TRELM_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Up;
        }
        completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
        return;
    }

    item->_inode = localEntry.inode;
    const ItemType localType = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;

    if (dbEntry.isValid()) {
        const bool kindChanged = localEntry.isDirectory != dbEntry.isDirectory();
        const bool unchanged = localEntry.isDirectory
            || (dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size);
        if (!kindChanged && unchanged) {
            if (noServerEntry) {
                item->_instruction = TRELM_INSTRUCTION_REMOVE;
                item->_direction = SyncFileItem::Down;
            }
        } else if (serverModified) {
            processFileConflict(item, path, localEntry, serverEntry, dbEntry);
        } else {
            item->_instruction = kindChanged ? TRELM_INSTRUCTION_TYPE_CHANGE
                : noServerEntry              ? TRELM_INSTRUCTION_NEW
                                             : TRELM_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = localEntry.size;
            item->_modtime = localEntry.modtime;
            item->_type = localType;
            _subtreeModified = true;
        }
    } else if (serverModified) {
        processFileConflict(item, path, localEntry, serverEntry, dbEntry);
    } else {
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
    }
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple /*path*/, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord & /*dbEntry*/)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;
    if (serverEntry.isDirectory && localEntry.isDirectory) {
        // The same folder made on both sides is merged.
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    // Changed on both sides: the propagation keeps both versions.
    item->_instruction = TRELM_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
}

void ProcessDirectoryJob::completeLocalAnalysis(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == TRELM_INSTRUCTION_CONFLICT)
        recurse = item->isDirectory();
    if (_localQueryMode != NormalQuery && _serverQueryMode != NormalQuery)
        recurse = false;

    QueryMode recurseQueryLocal = ParentDontExist;
    if (_localQueryMode == ParentNotChanged)
        recurseQueryLocal = ParentNotChanged;
    else if (localEntry.isDirectory || item->_instruction == TRELM_INSTRUCTION_RENAME)
        recurseQueryLocal = NormalQuery;

    // Only the permissions changed: the children need no listing.
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm != dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }

    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer);
}

void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer)
{
    if (item->_instruction != TRELM_INSTRUCTION_NONE)
        qCInfo(lcDiscovery).noquote() << item->_discoveryTrace;
    else
        qCDebug(lcDiscovery).noquote() << item->_discoveryTrace;
    if (item->_instruction != TRELM_INSTRUCTION_NONE)
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    else
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;

    if (item->isDirectory() && item->_instruction == TRELM_INSTRUCTION_SYNC)
        item->_instruction = TRELM_INSTRUCTION_UPDATE_METADATA;
    const bool removed = item->_instruction == TRELM_INSTRUCTION_REMOVE;

    if (recurse) {
        auto job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, _lastRunTimestamp, this);
        job->setWithinEncryptedFolder(_withinEncryptedFolder || item->isEncrypted());
        if (removed) {
            // Removed directories are looked into after the main tree; the item is reported from there.
            job->setParent(_discovery);
            _discovery->_deletionsByPath.insert(path._before, item);
            _discovery->queueDirectoryDeletion(path._before, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
            _waitingJobs.push_back(job);
        }
        return;
    }
    if (removed || (item->_type == ItemTypeVirtualFile && item->_instruction == TRELM_INSTRUCTION_NEW))
        _discovery->_deletionsByPath.insert(path._before, item);
    Q_EMIT _discovery->itemDiscovered(item);
}

} // namespace TWC
