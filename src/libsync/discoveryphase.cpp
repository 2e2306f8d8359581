#include "discoveryphase.h"

#include "account.h"
#include "configfile.h"
#include "davnamespaces.h"
#include "discovery.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "trelm_exclude.h"
#include "trelm_vio_local.h"

#include <QDirIterator>
#include <QTimer>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcDiscovery, "quillmere.sync.discovery", QtInfoMsg)

namespace {
// A local file or folder in a placeholder's place that would go up over the server's file there:
// an upload, a new item or a type change.
bool goesUpInPlaceholderPlace(const SyncFileItemPtr &item)
{
    return item && item->_direction == SyncFileItem::Up
        && (item->_instruction == TRELM_INSTRUCTION_SYNC || item->_instruction == TRELM_INSTRUCTION_NEW
            || item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE);
}
} // namespace

DiscoveryPhase::DiscoveryPhase() = default;

DiscoveryPhase::~DiscoveryPhase()
{
    qDeleteAll(_deletedDirectoryQueue);
}

void DiscoveryPhase::startRootJob(ProcessDirectoryJob *job)
{
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, &DiscoveryPhase::rootJobFinished);
    _rootJob = job;
    job->start();
}

void DiscoveryPhase::rootJobFinished()
{
    auto job = qobject_cast<ProcessDirectoryJob *>(sender());
    TWC_ASSERT_RETURN(job, );
    _rootJob = nullptr;
    if (job->_dirItem) {
        // A removed folder reported as kept is left out of the run; should a folder below
        // re-create it, it is reported again then.
        if (job->_dirItem->_instruction == TRELM_INSTRUCTION_NONE)
            _keptFoldersReported.insert(job->_dirItem->_file);
        Q_EMIT itemDiscovered(job->_dirItem);
    }
    if (job->_dirItem && job->_subtreeModified) {
        // A removed folder that is re-created for changes below it: the folders above it,
        // listed before it, have modified children after all and must not go with them.
        for (QString above = job->_dirItem->_file; above.contains(QLatin1Char('/'));) {
            above.truncate(above.lastIndexOf(QLatin1Char('/')));
            if (const SyncFileItemPtr replaced = _foldersReplacedByFile.take(above);
                replaced && replaced->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !replaced->isDirectory())
                turnIntoConflict(*replaced);
            // A removed folder is listed here only while it is removed or kept for ignored children.
            if (const SyncFileItemPtr removed = _deletionsByPath.value(above); removed && removed->isDirectory()
                && (removed->_instruction == TRELM_INSTRUCTION_REMOVE
                    || removed->_instruction == TRELM_INSTRUCTION_NONE)) {
                const bool reportedAsKept = _keptFoldersReported.remove(above);
                removed->_instruction = TRELM_INSTRUCTION_NEW;
                removed->_direction = removed->_direction == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
                _keptRemovedFolders.insert(removed->_originalPath);
                if (reportedAsKept)
                    Q_EMIT itemDiscovered(removed);
            }
        }
    } else if (job->_dirItem && job->_subtreeIgnored
        && (job->_dirItem->_instruction == TRELM_INSTRUCTION_NONE
            || job->_dirItem->_instruction == TRELM_INSTRUCTION_IGNORE)) {
        // A removed folder kept for ignored files, or one whose listing failed: the removed
        // folders above it, listed before it, are kept too, or their removal would take those
        // files along; a local file that replaced a folder above it is a conflict.
        for (QString above = job->_dirItem->_file; above.contains(QLatin1Char('/'));) {
            above.truncate(above.lastIndexOf(QLatin1Char('/')));
            if (const SyncFileItemPtr replaced = _foldersReplacedByFile.take(above); replaced
                && replaced->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !replaced->isDirectory()
                && replaced->_direction == SyncFileItem::Up)
                turnIntoConflict(*replaced);
            if (const SyncFileItemPtr removed = _deletionsByPath.value(above);
                removed && removed->isDirectory() && removed->_instruction == TRELM_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << above << "direction"
                                    << removed->_direction;
                keepFolderRemovedOnServer(*removed);
            }
        }
    }
    job->deleteLater();

    // The folders removed on one side come after the main tree, in path order.
    if (!_deletedDirectoryQueue.isEmpty()) {
        const auto first = _deletedDirectoryQueue.begin();
        ProcessDirectoryJob *next = first.value();
        _deletedDirectoryQueue.erase(first);
        startRootJob(next);
        return;
    }
    // What was found below a folder that goes aside goes up with the folder's conflict copy.
    for (const QString &folder : std::as_const(_foldersAsideForKeptPlaceholderSources))
        holdBackItemsBelowFolderInPlaceholderPlace(folder);
    holdBackUploadsOverMovedPlaceholders();
    settleChainedPlaceholderMoves();
    keepSourcesOfPlaceholdersOntoKeptNames();
    holdBackUploadsAtPlaceholderRenameTargets();
    // A local move into a folder that goes aside as a conflict copy cannot be carried out: the
    // user's copy stays in the conflict copy, and the source, still on the server with whatever
    // came there meanwhile, comes back instead of being taken for removed in the next run. It
    // stays inside its folder there, which a local file in that folder's place must not replace.
    for (auto it = _localRenames.cbegin(); it != _localRenames.cend(); ++it) {
        if (!liesInFolderInConflict(it.value()) || _recordsDroppedAfterDiscovery.contains(it.key()))
            continue;
        qCInfo(lcDiscovery) << "Move of" << it.key() << "into" << it.value()
                            << "inside a folder set aside as a conflict copy: the source stays on the server";
        _recordsDroppedAfterDiscovery.append(it.key());
        _sourcesKeptInTheirFolders.insert(it.key());
        _anotherSyncNeeded = true;
    }
    for (const QString &path : std::as_const(_recordsDroppedAfterDiscovery)) {
        // A folder's records go with those below it, or its files would be taken for removed here.
        if (!_journal->deleteFileRecord(path, true))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
        relistHereAndWhereMoved(path);
    }
    // Placeholders found out of sight are kept with their removed folders; the others wait a run.
    keepPlaceholdersMovedOutOfSight();
    holdBackPlaceholderRemovalsWhileFolderUnseen();
    keepFoldersAboveKeptSources();
    bringBackKeptSourcesNotMet();
    bringBackPlaceholdersSwitchedAway();
    markPermanentDeletionRequests();
    Q_EMIT finished();
}

bool DiscoveryPhase::liesInFolderInConflict(const QString &path) const
{
    for (QString above = path; above.contains(QLatin1Char('/'));) {
        above.truncate(above.lastIndexOf(QLatin1Char('/')));
        if (_foldersInConflict.contains(above))
            return true;
    }
    return false;
}

bool DiscoveryPhase::isProtectedRemovalSource(const QString &path) const
{
    const QString pathSlash = path + QLatin1Char('/');
    auto it = _protectedRemovalSources.upperBound(pathSlash);
    return it != _protectedRemovalSources.begin() && pathSlash.startsWith((--it).key());
}

bool DiscoveryPhase::localFolderMovedAway(quint64 inode)
{
    if (!_localFoldersByInode) {
        QHash<quint64, QString> folders;
        QDirIterator it(_localRoot, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Below an excluded name, as in a folder set aside as a conflict copy, a folder never
            // goes to the server: its old name stays taken there.
            if (_excludedFiles && _excludedFiles->isExcluded(path, _localRoot, _ignoreHiddenFiles))
                continue;
            quint64 found = 0;
            if (FileSystem::getInode(path, &found) && found != 0)
                folders.insert(found, path.mid(_localRoot.size()));
        }
        _localFoldersByInode = std::move(folders);
    }
    const auto folder = _localFoldersByInode->constFind(inode);
    if (inode == 0 || folder == _localFoldersByInode->cend())
        return false;
    // One that took a known folder's name is seen as that folder, not as this one moved.
    SyncJournalFileRecord there;
    return _journal->getFileRecord(*folder, &there) && !there.isValid();
}

void DiscoveryPhase::turnIntoConflict(SyncFileItem &item)
{
    _foldersInConflict.insert(item._file);
    // A directory with modified children replaced by a file.
    item._instruction = TRELM_INSTRUCTION_CONFLICT;
    if (item._direction == SyncFileItem::Up) {
        item._type = ItemTypeDirectory;
        item._direction = SyncFileItem::Down;
    }
}

void DiscoveryPhase::startQueuedJobs()
{
    const int limit = std::max(1, _syncOptions._maxParallelJobs);
    if (_rootJob && _runningJobCount < limit)
        _rootJob->processSubJobs(limit - _runningJobCount);
}

QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool found = false;
    QByteArray oldEtag;
    const auto it = _deletionsByPath.find(originalPath);
    if (it != _deletionsByPath.end()) {
        const SyncFileItemPtr &item = it.value();
        const SyncInstructions instruction = item->_instruction;
        if (instruction == TRELM_INSTRUCTION_IGNORE && item->_type == ItemTypeVirtualFile) {
            oldEtag = item->_etag;
        } else {
            const bool isRemove = instruction == TRELM_INSTRUCTION_REMOVE;
            const bool isNewVirtual = instruction == TRELM_INSTRUCTION_NEW && item->_type == ItemTypeVirtualFile;
            const bool isNewRestoration = instruction == TRELM_INSTRUCTION_NEW && item->_isRestoration;
            if (!(isRemove || isNewVirtual || isNewRestoration)) {
                qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
                qCWarning(lcDiscovery) << "instruction == TRELM_INSTRUCTION_REMOVE" << isRemove;
                qCWarning(lcDiscovery) << "(instruction == TRELM_INSTRUCTION_NEW && item->_type == ItemTypeVirtualFile)" << isNewVirtual;
                qCWarning(lcDiscovery) << "(instruction == TRELM_INSTRUCTION_NEW && item->_isRestoration)" << isNewRestoration;
                qCWarning(lcDiscovery) << "instruction" << instruction << "type" << item->_type << "isRestoration"
                                       << item->_isRestoration;
                Q_EMIT addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"),
                    originalPath, ErrorCategory::GenericError);
                Q_EMIT fatalError(tr("Error while canceling deletion of %1").arg(originalPath), ErrorCategory::GenericError);
            }
            item->_instruction = TRELM_INSTRUCTION_NONE;
            oldEtag = item->_etag;
        }
        _deletionsByPath.erase(it);
        found = true;
    }

    if (ProcessDirectoryJob *job = _deletedDirectoryQueue.take(originalPath)) {
        oldEtag = job->_dirItem ? job->_dirItem->_etag : QByteArray();
        delete job;
        found = true;
    }
    if (found) {
        // A removed folder's listing may have run already: what it removed below the folder
        // moves with it, and the job of the rename target looks at it again.
        const QString below = originalPath + QLatin1Char('/');
        // A folder below that moved elsewhere in this run left the removed one: what its own listing
        // found is keyed by its old path and belongs to its new place.
        const auto movedAway = [this, &below](const QString &path) {
            for (qsizetype slash = path.indexOf(QLatin1Char('/'), below.size()); slash > 0;
                 slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                if (wasRenamedInRun(path.left(slash)))
                    return true;
            }
            return false;
        };
        for (auto it = _deletionsByPath.lowerBound(below); it != _deletionsByPath.end() && it.key().startsWith(below);) {
            if (movedAway(it.key())) {
                ++it;
                continue;
            }
            if (it.value()->_instruction == TRELM_INSTRUCTION_NEW) {
                // A new server file dropped here must still come down: the folders it lies in
                // are listed again, whatever etags this run writes for them.
                _journal->schedulePathForRemoteDiscovery(it.key());
                _anotherSyncNeeded = true;
            }
            if (it.value()->_instruction == TRELM_INSTRUCTION_REMOVE || it.value()->_instruction == TRELM_INSTRUCTION_NEW)
                it.value()->_instruction = TRELM_INSTRUCTION_NONE;
            it = _deletionsByPath.erase(it);
        }
        for (auto it = _deletedDirectoryQueue.lowerBound(below);
             it != _deletedDirectoryQueue.end() && it.key().startsWith(below);) {
            if (movedAway(it.key())) {
                ++it;
                continue;
            }
            delete it.value();
            it = _deletedDirectoryQueue.erase(it);
        }
    }
    return { found, oldEtag };
}

void DiscoveryPhase::cancelDownloadOverMovedFile(const QString &originalPath)
{
    const SyncFileItemPtr item = _otherServerItemInPlace.take(originalPath);
    if (!item || item->_direction != SyncFileItem::Down
        || !(item->_instruction == TRELM_INSTRUCTION_SYNC || item->_instruction == TRELM_INSTRUCTION_NEW
            || item->_instruction == TRELM_INSTRUCTION_CONFLICT))
        return;
    // Written now, the newcomer would replace the moved file before its rename takes it away.
    qCInfo(lcDiscovery) << "A new server item took the place of moved" << originalPath << "; left for the next run";
    item->_instruction = TRELM_INSTRUCTION_NONE;
    _journal->schedulePathForRemoteDiscovery(item->_file);
    _anotherSyncNeeded = true;
}

void DiscoveryPhase::holdBackUploadOverMovedPlaceholder(
    const QString &originalPath, bool sourceKept, const QString &target)
{
    _movedPlaceholderSources.insert(originalPath);
    if (!target.isEmpty())
        _movedPlaceholderTargets.insert(originalPath, target);
    if (sourceKept)
        _keptPlaceholderSources.insert(originalPath);
}

void DiscoveryPhase::holdBackUploadsOverMovedPlaceholders()
{
    for (const QString &originalPath : std::as_const(_movedPlaceholderSources)) {
        const SyncFileItemPtr item = _otherLocalFileInPlaceholderPlace.value(originalPath);
        // A folder made there replaces the server's file as well, whose move has to come first.
        if (!goesUpInPlaceholderPlace(item))
            continue;
        // Once the move has taken the server's file away, the newcomer goes up as a new item; a
        // folder's type change now would delete the file the move takes along.
        qCInfo(lcDiscovery) << "A new local file took the place of moved placeholder" << originalPath
                            << "; left for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        if (item->isDirectory())
            holdBackItemsBelowFolderInPlaceholderPlace(item->_file + QLatin1Char('/'));
        _anotherSyncNeeded = true;
        const bool sourceHeld = holdBackRemovalOfMovedFileSource(
            *item, _placeholdersOntoRemovals.value(originalPath, _placeholdersOntoWaitingMoves.value(originalPath)));
        if (sourceHeld && _keptPlaceholderSources.contains(originalPath))
            returnMovedFileToItsPlace(*item, true); // an edit goes up from there next run
        // A move into a folder that goes aside is not carried out: the server's file stays
        // where the newcomer stands, and must not be replaced by it.
        if (!_keptPlaceholderSources.contains(originalPath)
            && !liesInFolderInConflict(_movedPlaceholderTargets.value(originalPath)))
            continue;
        if (!_journal->deleteFileRecord(originalPath))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
        // The server's file moves along with a folder above that goes up renamed in this run.
        relistHereAndWhereMoved(originalPath);
    }
}

void DiscoveryPhase::holdBackUploadsAtPlaceholderRenameTargets()
{
    for (const SyncFileItemPtr &rename : std::as_const(_placeholderRenamesUp)) {
        if (rename->_instruction != TRELM_INSTRUCTION_RENAME || rename->_direction != SyncFileItem::Up)
            continue;
        QString target = rename->_renameTarget;
        if (_syncOptions._vfs && target.endsWith(_syncOptions._vfs->fileSuffix()))
            target.chop(_syncOptions._vfs->fileSuffix().size());
        const SyncFileItemPtr item = _newLocalFiles.value(target);
        if (!item || item->_instruction != TRELM_INSTRUCTION_NEW || item->_direction != SyncFileItem::Up)
            continue;
        qCInfo(lcDiscovery) << "A new local file at" << target << "waits for placeholder" << rename->_originalPath
                            << "to be renamed there; left for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        _anotherSyncNeeded = true;
    }
}

bool DiscoveryPhase::holdBackRemovalOfMovedFileSource(const SyncFileItem &item, const QString &ontoRemoval)
{
    // Another synced file moved here: its content is only here until it goes up, so its
    // source stays on the server as well, and the next run takes both as they stand then.
    SyncJournalFileRecord source;
    if (item._inode == 0 || !_journal->getFileRecordByInode(item._inode, &source) || !source.isValid()
        || source.path() == item._file)
        return false;
    // A folder's freed inode, which the file may have got, says nothing of where the file came from.
    if (source.isDirectory() != item.isDirectory())
        return false;
    const SyncFileItemPtr removal = _deletionsByPath.value(source.path());
    if (!removal || removal->_instruction != TRELM_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up)
        return false;
    // Placeholders moved each onto the name the next one left, the last onto the source's name,
    // wait each for the next name to be freed on the server: those whose removal was undone here,
    // and those met first, whose removal was prevented before the chain was seen.
    const auto movedOnFrom = [this](const QString &name) {
        if (_chainedPlaceholderMoves.contains(name))
            return _chainedPlaceholderMoves.value(name).first;
        const auto kept = _protectedRemovalSources.constFind(name + QLatin1Char('/'));
        return kept != _protectedRemovalSources.cend() && !*kept ? _placeholdersOntoRemovals.value(name) : QString();
    };
    QString freedLast = ontoRemoval;
    for (QSet<QString> seen; !seen.contains(freedLast);) {
        seen.insert(freedLast);
        const QString next = movedOnFrom(freedLast);
        if (next.isEmpty())
            break;
        freedLast = next;
    }
    if (source.path() == freedLast) {
        // The names swapped or rotated: the placeholders' moves wait for this removal and the upload
        // for those moves. The file's content is here (a placeholder holds none: then the file is a
        // newcomer that got its freed inode), so the removal goes up and ends the wait.
        qCInfo(lcDiscovery) << "Removal of" << source.path() << "goes up: a placeholder took its place";
        // With the source's row gone, only the server's checksum tells the file here from the
        // placeholder it replaced hydrated, should the two share time and size: its folder is
        // listed again next run. By the folder's path, not the file's: the file's own row, written
        // again in this run (moved with a folder renamed above), would lose its etag, and the
        // placeholder's move from there would look like a change on the server.
        if (const QString folder = item._file.section(QLatin1Char('/'), 0, -2); !folder.isEmpty())
            _journal->schedulePathForRemoteDiscovery(folder);
        return false;
    }
    qCInfo(lcDiscovery) << "Removal of" << source.path() << "left for the next run with its file's upload";
    removal->_instruction = TRELM_INSTRUCTION_NONE;
    return true;
}

void DiscoveryPhase::returnMovedFileToItsPlace(SyncFileItem &item, bool evenIfEdited)
{
    // The server's file keeps the name, and its placeholder stood for another file: the moved
    // file could only go up over it or aside as a conflict copy, though neither side changed.
    SyncJournalFileRecord source;
    if (item.isDirectory() || item._inode == 0 || !_journal->getFileRecordByInode(item._inode, &source)
        || !source.isValid() || source._type != ItemTypeFile || source.path() == item._file
        || (FileSystem::fileExists(_localRoot + source.path()) && !_namesLeftByFilesMovedBack.contains(source.path())))
        return;
    const QString here = _localRoot + item._file;
    // The record's time goes onto the file: an edit stays visible to the next run by its size only.
    const bool sameSize = FileSystem::getSize(here) == source._fileSize;
    if (evenIfEdited ? sameSize && FileSystem::getModTime(here) != source._modtime
                     : !sameSize || FileSystem::getModTime(here) != source._modtime)
        return;
    qCInfo(lcDiscovery) << "Synced file" << source.path() << "moved onto" << item._file
                        << "whose server file stays: moved back";
    _filesMovedBack.insert(source.path());
    _namesLeftByFilesMovedBack.insert(item._file);
    const QString file = item._file;
    const quint64 inode = item._inode;
    item = *SyncFileItem::fromSyncJournalFileRecord(source);
    item._file = file;
    item._originalPath = file;
    item._renameTarget = source.path();
    item._inode = inode;
    item._instruction = TRELM_INSTRUCTION_RENAME;
    item._direction = SyncFileItem::Down;
}

void DiscoveryPhase::keepSourceInItsFolder(const QString &sourcePath, const QString &place, const QString &removalFile)
{
    if (!_journal->deleteFileRecord(sourcePath, true))
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << sourcePath;
    _journal->schedulePathForRemoteDiscovery(sourcePath);
    // A folder above moved in this run takes the source along: the next run must list
    // the new place, or the folder's stored etag hides the source there for good.
    if (!removalFile.isEmpty() && removalFile != sourcePath)
        _journal->schedulePathForRemoteDiscovery(removalFile);
    // So does a local rename of a folder above, found later in this run.
    _recordsDroppedAfterDiscovery.append(sourcePath);
    _anotherSyncNeeded = true;
    _sourcesKeptInTheirFolders.insert(place);
}

bool DiscoveryPhase::waitForChainedPlaceholderMove(const QString &source, const QString &target)
{
    const SyncFileItemPtr removal = _deletionsByPath.value(source);
    if (!removal || removal->_instruction != TRELM_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up
        || _placeholdersOntoRemovals.key(source).isEmpty() || !findAndCancelDeletedJob(source).first)
        return false;
    // The server's file at the source is this placeholder's: it moves there once the target's
    // name is free, and the placeholder that took the source's name follows it a run later.
    qCInfo(lcDiscovery) << "Removal of" << source << "waits for its placeholder's move onto" << target;
    _chainedPlaceholderMoves.insert(source, { target, removal->_file });
    _anotherSyncNeeded = true;
    return true;
}

bool DiscoveryPhase::waitForPlaceholderMove(const QString &source, const QString &target)
{
    if (waitForChainedPlaceholderMove(source, target))
        return true;
    const SyncFileItemPtr removal = _deletionsByPath.value(source);
    if (!removal || removal->_instruction != TRELM_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up
        || !findAndCancelDeletedJob(source).first)
        return false;
    qCInfo(lcDiscovery) << "Removal of" << source << "waits for its move in the next run";
    return true;
}

void DiscoveryPhase::settleChainedPlaceholderMoves()
{
    // A target is freed by its removal or its move going up, or by the move of a placeholder there
    // whose own target is freed.
    const auto freed = [this](QString target) {
        for (QSet<QString> seen; !seen.contains(target); target = _chainedPlaceholderMoves.value(target).first) {
            // A name the server freed as well has its row dropped already.
            if (_localRenames.contains(target) || _movedPlaceholdersLeft.contains(target))
                return true;
            const SyncFileItemPtr removal = _deletionsByPath.value(target);
            if (removal && removal->_instruction == TRELM_INSTRUCTION_REMOVE && removal->_direction == SyncFileItem::Up)
                return true;
            if (!_chainedPlaceholderMoves.contains(target))
                return false;
            seen.insert(target);
        }
        return false;
    };
    for (auto it = _chainedPlaceholderMoves.cbegin(); it != _chainedPlaceholderMoves.cend(); ++it) {
        if (freed(it->first))
            continue; // the move follows from the record once the name is free on the server
        // The target stays taken on the server: the move cannot follow, and the source stays.
        qCInfo(lcDiscovery) << "Placeholder" << it.key() << "cannot move onto" << it->first
                            << "; it stays on the server";
        keepSourceInItsFolder(it.key(), it.key(), it->second);
    }
}

void DiscoveryPhase::keepSourceOfPlaceholderNotMoved(const QString &originalPath)
{
    // The journal's row would let the next run take a newcomer here for an edit of the
    // placeholder's file and send it up over that file, its only copy.
    const SyncFileItemPtr newcomer = _otherLocalFileInPlaceholderPlace.value(originalPath);
    SyncJournalFileRecord moved;
    if (newcomer && newcomer->_instruction == TRELM_INSTRUCTION_NONE && newcomer->_direction == SyncFileItem::Up
        && newcomer->_inode != 0 && _journal->getFileRecordByInode(newcomer->_inode, &moved) && moved.isValid()) {
        const SyncFileItemPtr removal = _deletionsByPath.value(moved.path());
        if ((removal && removal->_instruction == TRELM_INSTRUCTION_NONE && removal->_direction == SyncFileItem::Up)
            || returnSyncedFileMovedOnto(moved.path()))
            returnMovedFileToItsPlace(*newcomer, true); // an edit goes up from there next run
    }
    qCInfo(lcDiscovery) << "Placeholder" << originalPath << "stays at its place on the server";
    if (!_journal->deleteFileRecord(originalPath))
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
    _journal->schedulePathForRemoteDiscovery(originalPath);
    _anotherSyncNeeded = true;
}

bool DiscoveryPhase::returnSyncedFileMovedOnto(const QString &path)
{
    const SyncFileItemPtr item = _otherFilesMovedHere.value(path);
    SyncJournalFileRecord own;
    if (!item || item->_instruction != TRELM_INSTRUCTION_SYNC || item->_direction != SyncFileItem::Up
        || !_journal->getFileRecordByInode(item->_inode, &own) || !own.isValid())
        return false;
    SyncFileItemPtr removal = _deletionsByPath.value(own.path());
    const SyncFileItemPtr comingBack = _filesBackFromServer.value(own.path());
    if (!removal || removal->_instruction != TRELM_INSTRUCTION_REMOVE || removal->_direction != SyncFileItem::Up)
        removal.reset();
    if (!removal
        && !(comingBack && comingBack->_direction == SyncFileItem::Down
            && (comingBack->_instruction == TRELM_INSTRUCTION_NEW || comingBack->_instruction == TRELM_INSTRUCTION_SYNC)))
        return false;
    // Local renames run in the order of their targets: the one onto this name must come after.
    SyncFileItem ontoThisName;
    ontoThisName._file = path;
    SyncFileItem back;
    back._file = own.path();
    if (!(back < ontoThisName))
        return false;
    returnMovedFileToItsPlace(*item, true);
    if (item->_instruction != TRELM_INSTRUCTION_RENAME)
        return false;
    if (removal) {
        removal->_instruction = TRELM_INSTRUCTION_NONE;
        return true;
    }
    // Back under its record, the file takes the server's change in the next run.
    comingBack->_instruction = TRELM_INSTRUCTION_NONE;
    _journal->schedulePathForRemoteDiscovery(own.path());
    _anotherSyncNeeded = true;
    return true;
}

void DiscoveryPhase::keepSourcesOfPlaceholdersOntoKeptNames()
{
    // The removal a placeholder moved onto was undone later in the run (the file there moved on
    // into a folder the server removed, say, and stays at its name): the name is not freed, so
    // the move cannot follow in the next run either.
    // So is the name of a synced file moved back to it: and a file moved onto such a placeholder's
    // name goes back in turn, which gives up the move of a placeholder moved onto its name. So is
    // the name of a folder whose move was refused.
    QSet<QString> givenUp;
    for (bool more = true; more;) {
        more = false;
        for (const QHash<QString, QString> *onto : { &_placeholdersOntoRemovals, &_placeholdersOntoMovedFolders }) {
            for (auto it = onto->cbegin(); it != onto->cend(); ++it) {
                if (givenUp.contains(it.key())
                    || !(_sourcesKeptInTheirFolders.contains(it.value()) || _filesMovedBack.contains(it.value())))
                    continue;
                givenUp.insert(it.key());
                keepSourceOfPlaceholderNotMoved(it.key());
                more = true;
            }
        }
    }
}

void DiscoveryPhase::holdBackPlaceholderRemovalsWhileFolderUnseen()
{
    if (!_folderUnseen && !_localFolderUnlisted)
        return;
    // Names another Cloud Files placeholder moved onto. Such a placeholder carries the identity of
    // its own file; a suffix placeholder stands for whatever the journal row of its name says.
    QSet<QString> movedOnto;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WindowsCfApi) {
        for (const QString &removed : std::as_const(_placeholdersOntoRemovals))
            movedOnto.insert(removed);
    }
    for (const SyncFileItemPtr &item : std::as_const(_deletionsByPath)) {
        if (item->_instruction != TRELM_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up
            || !(item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload))
            continue;
        qCInfo(lcDiscovery) << "Placeholder" << item->_file
                            << "removed while a folder's content was not seen; left for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        if (movedOnto.contains(item->_file)) {
            // What stands here is another placeholder, whose own file stays at its old place on the
            // server: left as it is, the journal would take it for this file's, which the server
            // keeps now. It holds nothing, and takes this file's metadata, as found at discovery.
            qCInfo(lcDiscovery) << "Placeholder moved onto" << item->_file << "now stands for the server's file there";
            item->_instruction = TRELM_INSTRUCTION_SYNC;
            item->_direction = SyncFileItem::Down;
            item->_type = ItemTypeVirtualFileDehydration;
            for (auto it = _placeholdersOntoRemovals.cbegin(); it != _placeholdersOntoRemovals.cend(); ++it) {
                if (it.value() == item->_file)
                    keepSourceOfPlaceholderNotMoved(it.key());
            }
        }
        // A folder above that is removed, or replaced by a local file, would take the server's
        // file along: it waits with it.
        holdFoldersAboveWaitingMove(item->_file);
        // A server listing that failed is tried again at once; a link stays until the user changes
        // it, which the watcher reports.
        if (_folderUnseen)
            _anotherSyncNeeded = true;
    }
    // A placeholder whose place another local file took may have moved there as well: that file
    // going up would replace the only copy of its content. It waits, the placeholder's row kept,
    // by which the next run finds the move.
    for (auto it = _otherLocalFileInPlaceholderPlace.cbegin(); it != _otherLocalFileInPlaceholderPlace.cend(); ++it) {
        const SyncFileItemPtr &item = it.value();
        if (_movedPlaceholderSources.contains(it.key()) || !goesUpInPlaceholderPlace(item))
            continue;
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(it.key(), &record) || !record.isValid() || !record.isVirtualFile())
            continue;
        qCInfo(lcDiscovery) << "Placeholder" << it.key() << "replaced by" << item->_file
                            << "while a folder's content was not seen; left for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        if (item->isDirectory())
            holdBackItemsBelowFolderInPlaceholderPlace(item->_file + QLatin1Char('/'));
        if (_folderUnseen)
            _anotherSyncNeeded = true;
    }
}

// A move source kept on the server stays inside its folder there: a local file that took that
// folder's place would replace it, and the folder's removal would take it along. The file goes
// aside as a conflict instead, and the removed folder comes back with the source.
void DiscoveryPhase::keepFoldersAboveKeptSources()
{
    for (const QString &source : std::as_const(_sourcesKeptInTheirFolders)) {
        for (QString above = source.section(QLatin1Char('/'), 0, -2); !above.isEmpty();
             above = above.section(QLatin1Char('/'), 0, -2)) {
            if (const SyncFileItemPtr replaced = _foldersReplacedByFile.take(above); replaced
                && replaced->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !replaced->isDirectory()
                && replaced->_direction == SyncFileItem::Up) {
                qCInfo(lcDiscovery) << "File in place of folder" << above << "holding kept source" << source
                                    << "is a conflict";
                turnIntoConflict(*replaced);
            }
            const SyncFileItemPtr removal = _deletionsByPath.value(above);
            if (!removal || !removal->isDirectory() || removal->_instruction != TRELM_INSTRUCTION_REMOVE
                || removal->_direction != SyncFileItem::Up || !findAndCancelDeletedJob(above).first)
                continue;
            qCInfo(lcDiscovery) << "Undid remove instruction on the folder" << above << "above kept source" << source;
            if (!_journal->deleteFileRecord(above, true))
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << above;
            _journal->schedulePathForRemoteDiscovery(above);
        }
    }
}

bool DiscoveryPhase::holdFoldersAboveWaitingMove(const QString &source)
{
    QList<SyncFileItemPtr> going;
    for (QString above = source.section(QLatin1Char('/'), 0, -2); !above.isEmpty();
         above = above.section(QLatin1Char('/'), 0, -2)) {
        if (const SyncFileItemPtr replaced = _foldersReplacedByFile.value(above); replaced
            && replaced->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !replaced->isDirectory()
            && replaced->_direction == SyncFileItem::Up) {
            going.append(replaced);
        } else if (const SyncFileItemPtr removal = _deletionsByPath.value(above); removal && removal->isDirectory()
                   && removal->_instruction == TRELM_INSTRUCTION_REMOVE && removal->_direction == SyncFileItem::Up) {
            going.append(removal);
        } else if (_deletedDirectoryQueue.contains(above)) {
            return false; // not listed yet: it cannot be held from here
        }
    }
    if (going.isEmpty())
        return false;
    for (const SyncFileItemPtr &folder : std::as_const(going)) {
        // Its removal on the server would take the file along before the move out of it.
        qCInfo(lcDiscovery) << "Folder" << folder->_file << "waits for the move of" << source << "out of it";
        _foldersReplacedByFile.remove(folder->_file);
        folder->_instruction = TRELM_INSTRUCTION_NONE;
    }
    return true;
}

void DiscoveryPhase::bringBackKeptSourcesNotMet()
{
    for (auto it = _protectedRemovalSources.cbegin(); it != _protectedRemovalSources.cend(); ++it) {
        if (!it.value())
            continue; // the move follows in the next run, from the record
        const QString path = it.key().chopped(1);
        if (_deletionsByPath.contains(path))
            continue; // met, and kept there
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(path, &record) || !record.isValid() || record.isDirectory()
            || !record.isVirtualFile() || FileSystem::fileExists(_localRoot + path))
            continue;
        qCInfo(lcDiscovery) << "Source" << path << "of a placeholder's move kept, not met in this run: it comes back";
        if (!_journal->deleteFileRecord(path))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
        _journal->schedulePathForRemoteDiscovery(path);
        _anotherSyncNeeded = true;
    }
}

void DiscoveryPhase::noteUnlistedLocalEntry(
    const QString &path, quint64 inode, bool isDirectory, qint64 size, qint64 modtime)
{
    if (isDirectory)
        _unlistedLocalFolders.append(path);
    else if (inode != 0)
        _unlistedLocalInodes.insert(inode, { size, modtime });
}

void DiscoveryPhase::keepPlaceholdersMovedOutOfSight()
{
    if (_unlistedLocalFolders.isEmpty() && _unlistedLocalInodes.isEmpty() && !_localFolderUnread)
        return;
    // The journal paths of the placeholders whose removal would go up, by their inodes, with
    // the size and time of their records.
    struct Placeholder
    {
        QString path;
        qint64 size = 0;
        qint64 modtime = 0;
    };
    QHash<quint64, Placeholder> removed;
    for (const SyncFileItemPtr &item : std::as_const(_deletionsByPath)) {
        if (item->_instruction != TRELM_INSTRUCTION_REMOVE || item->_direction != SyncFileItem::Up
            || !(item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload))
            continue;
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(item->_originalPath, &record) && record.isValid() && record._inode != 0)
            removed.insert(record._inode, { item->_originalPath, record._fileSize, record._modtime });
    }
    // So would a suffix placeholder's server file that another local file going up replaces.
    QHash<QString, SyncFileItemPtr> replacing;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix) {
        for (auto it = _otherLocalFileInPlaceholderPlace.cbegin(); it != _otherLocalFileInPlaceholderPlace.cend(); ++it) {
            const SyncFileItemPtr &item = it.value();
            if (item->_direction != SyncFileItem::Up || item->isDirectory()
                || !(item->_instruction == TRELM_INSTRUCTION_SYNC || item->_instruction == TRELM_INSTRUCTION_NEW))
                continue;
            SyncJournalFileRecord record;
            if (_journal->getFileRecord(it.key(), &record) && record.isValid() && record._inode != 0
                && !removed.contains(record._inode)) {
                removed.insert(record._inode, { it.key(), record._fileSize, record._modtime });
                replacing.insert(it.key(), item);
            }
        }
    }
    // Those at whose place another local file would go up over the server's file, likewise (the
    // suffix files above excepted).
    QHash<quint64, Placeholder> replaced;
    for (auto it = _otherLocalFileInPlaceholderPlace.cbegin(); it != _otherLocalFileInPlaceholderPlace.cend(); ++it) {
        const SyncFileItemPtr &item = it.value();
        if (replacing.contains(it.key()) || !goesUpInPlaceholderPlace(item))
            continue;
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(it.key(), &record) && record.isValid() && record.isVirtualFile()
            && record._inode != 0)
            replaced.insert(record._inode, { it.key(), record._fileSize, record._modtime });
    }
    if (removed.isEmpty() && replaced.isEmpty())
        return;
    QStringList found;
    QStringList foundReplaced;
    // A file made since may have got the inode the placeholder freed: only an entry with the
    // placeholder's own size (one byte with suffixes, the file's size with Cloud Files) or its
    // record's time is taken for it. One that kept either still holds the server's file back.
    const auto looksLike = [](const Placeholder &placeholder, qint64 size, qint64 modtime) {
        return size == 1 || size == placeholder.size || modtime == placeholder.modtime;
    };
    const auto account = [&](quint64 inode, qint64 size, qint64 modtime) {
        if (const auto it = removed.constFind(inode); it != removed.cend()) {
            if (looksLike(*it, size, modtime)) {
                found.append(it->path);
                removed.erase(it);
            }
        } else if (const auto r = replaced.constFind(inode); r != replaced.cend()) {
            if (looksLike(*r, size, modtime)) {
                foundReplaced.append(r->path);
                replaced.erase(r);
            }
        }
    };
    for (auto it = _unlistedLocalInodes.cbegin(); it != _unlistedLocalInodes.cend(); ++it)
        account(it.key(), it->first, it->second);
    // Only the entries' own status is read, links are not followed; the walk ends once every
    // placeholder is accounted for.
    QStringList folders = _unlistedLocalFolders;
    while (!folders.isEmpty() && !(removed.isEmpty() && replaced.isEmpty())) {
        const QString folder = folders.takeLast();
        trelm_vio_handle_t *handle = trelm_vio_local_opendir(_localRoot + folder);
        if (!handle)
            continue;
        while (auto entry = trelm_vio_local_readdir(handle, nullptr)) {
            if (entry->type == ItemTypeDirectory)
                folders.append(folder + QLatin1Char('/') + QString::fromUtf8(entry->path));
            else if (entry->type != ItemTypeSoftLink)
                account(entry->inode, entry->size, entry->modtime);
        }
        trelm_vio_local_closedir(handle);
    }
    if (_localFolderUnread) {
        // A folder that could not be read may hold any placeholder not met elsewhere: the file at
        // its place waits as well, whether it moved there or not.
        for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
            foundReplaced.append(it->path);
        for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
            if (replacing.contains(it->path))
                found.append(it->path);
        }
    }
    for (const QString &path : std::as_const(foundReplaced)) {
        // The newcomer at its place would overwrite the only copy of the placeholder's content:
        // it waits, and the next run meets it beside the server's file that comes back.
        const SyncFileItemPtr item = _otherLocalFileInPlaceholderPlace.value(path);
        qCInfo(lcDiscovery) << "Placeholder" << path
                            << "moved where the sync does not look; the file at its place waits for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        if (item->isDirectory())
            holdBackItemsBelowFolderInPlaceholderPlace(item->_file + QLatin1Char('/'));
        if (!_journal->deleteFileRecord(path))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
        relistHereAndWhereMoved(path);
        _anotherSyncNeeded = true;
    }
    std::sort(found.begin(), found.end());
    for (const QString &path : std::as_const(found)) {
        if (const SyncFileItemPtr newcomer = replacing.value(path)) {
            // The file that took its place waits: it meets the server's file once the placeholder's
            // row is gone, instead of replacing the only copy of its content.
            qCInfo(lcDiscovery) << "Placeholder" << path << "moved where the sync does not look; keeping its file"
                                << "on the server, the upload of" << newcomer->_file << "waits";
            newcomer->_instruction = TRELM_INSTRUCTION_NONE;
            // A synced file moved there would meet it as a conflict though neither side changed:
            // its removal waits, and it goes back to its own name.
            if (holdBackRemovalOfMovedFileSource(*newcomer, QString()))
                returnMovedFileToItsPlace(*newcomer, true);
            if (!_journal->deleteFileRecord(path))
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << path;
            _journal->schedulePathForRemoteDiscovery(newcomer->_file);
            _anotherSyncNeeded = true;
            continue;
        }
        // Its removed folders above go with the server's copy, and come back with it too.
        QString kept = path;
        for (QString above = path.section(QLatin1Char('/'), 0, -2); !above.isEmpty();
             above = above.section(QLatin1Char('/'), 0, -2)) {
            // A local file in a folder's place would replace that folder on the server, and the
            // placeholder's file with it: it waits, and meets the file once that comes back.
            if (const SyncFileItemPtr replaced = _foldersReplacedByFile.value(above); replaced
                && replaced->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && !replaced->isDirectory()
                && replaced->_direction == SyncFileItem::Up) {
                qCInfo(lcDiscovery) << "File in place of folder" << above << "waits for placeholder" << path
                                    << "kept on the server";
                _foldersReplacedByFile.remove(above);
                replaced->_instruction = TRELM_INSTRUCTION_NONE;
            }
            const SyncFileItemPtr removal = _deletionsByPath.value(above);
            if ((removal && removal->_instruction == TRELM_INSTRUCTION_REMOVE
                    && removal->_direction == SyncFileItem::Up)
                || (!removal && _deletedDirectoryQueue.contains(above)))
                kept = above;
        }
        if (!findAndCancelDeletedJob(kept).first)
            continue;
        qCInfo(lcDiscovery) << "Placeholder" << path << "moved where the sync does not look; keeping" << kept
                            << "on the server";
        if (!_journal->deleteFileRecord(kept, true))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << kept;
        relistHereAndWhereMoved(kept);
        _anotherSyncNeeded = true;
    }
}

bool DiscoveryPhase::holdBackSyncedFileMovedOntoKeptSource(const SyncFileItemPtr &item, const QString &originalPath)
{
    // Another synced file moved here is no new content beside the server's file: it is held back
    // with the newcomers where moved placeholders left, and goes back to its own place.
    SyncJournalFileRecord movedFile;
    if (item->_inode == 0 || !_journal->getFileRecordByInode(item->_inode, &movedFile) || !movedFile.isValid()
        || movedFile._type != ItemTypeFile || movedFile.path() == item->_file
        || FileSystem::fileExists(_localRoot + movedFile.path()))
        return false;
    qCInfo(lcDiscovery) << "Synced file" << movedFile.path() << "moved onto placeholder" << originalPath
                        << "whose file stays on the server: left for the next run";
    holdBackUploadOverMovedPlaceholder(originalPath, true);
    _otherLocalFileInPlaceholderPlace.insert(originalPath, item);
    return true;
}

void DiscoveryPhase::conflictNewcomerWithKeptPlaceholderSource(const QString &originalPath)
{
    _sourcesOfPlaceholdersOnServerNames.insert(originalPath);
    const SyncFileItemPtr item = _otherLocalFileInPlaceholderPlace.take(originalPath);
    SyncJournalFileRecord record;
    const bool folderMadeThere = item && item->_instruction == TRELM_INSTRUCTION_TYPE_CHANGE && item->isDirectory();
    if (!item || item->_direction != SyncFileItem::Up
        || (item->_instruction != TRELM_INSTRUCTION_SYNC && !folderMadeThere)
        || !_journal->getFileRecord(originalPath, &record) || !record.isValid())
        return;
    if (folderMadeThere) {
        // Going up, the folder would replace the server's file, the only copy of the placeholder's
        // content. The file comes down in its place instead, and the folder with what is in it
        // goes aside as a conflict copy, which the next run takes up.
        qCInfo(lcDiscovery) << "A new local folder took the place of placeholder" << originalPath
                            << "whose file stays on the server: the folder goes aside";
        _foldersInConflict.insert(item->_file);
        _foldersAsideForKeptPlaceholderSources.append(item->_file + QLatin1Char('/'));
        item->_instruction = TRELM_INSTRUCTION_TYPE_CHANGE;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeVirtualFileDownload;
        item->_size = record._fileSize;
        item->_modtime = record._modtime;
        item->_checksumHeader = record._checksumHeader;
        _anotherSyncNeeded = true;
        if (!_journal->deleteFileRecord(originalPath))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
        return;
    }
    if (holdBackSyncedFileMovedOntoKeptSource(item, originalPath))
        return;
    qCInfo(lcDiscovery) << "A new local file took the place of placeholder" << originalPath
                        << "whose file stays on the server: conflict";
    // The item describes the server's file again, the newcomer is the local side.
    item->_instruction = TRELM_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
    item->_type = ItemTypeVirtualFileDownload;
    item->_previousSize = item->_size;
    item->_previousModtime = item->_modtime;
    item->_size = record._fileSize;
    item->_modtime = record._modtime;
    item->_checksumHeader = record._checksumHeader;
    // Should the conflict not be carried out, the next run finds a file new on both sides here,
    // not one that replaces the placeholder.
    if (!_journal->deleteFileRecord(originalPath))
        qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
}

void DiscoveryPhase::queueDirectoryDeletion(const QString &path, ProcessDirectoryJob *job)
{
    if (ProcessDirectoryJob *previous = _deletedDirectoryQueue.value(path); previous && previous != job)
        previous->deleteLater();
    _deletedDirectoryQueue.insert(path, job);
    const SyncFileItemPtr &item = job->_dirItem;
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down && item->_instruction == TRELM_INSTRUCTION_NEW)
        _directoriesToRestore.append(path);
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    for (const QString &path : std::as_const(_permanentDeletionRequests)) {
        const SyncFileItemPtr item = _deletionsByPath.value(path);
        if (!item) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        if (item->_instruction == TRELM_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            item->_requestPermanentDeletion = true;
            qCInfo(lcDiscovery) << "requested permanent server-side deletion for" << path;
        } else {
            qCWarning(lcDiscovery) << "will not request permanent deletion for" << path
                                   << "as the instruction is not TRELM_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
    const std::function<void(bool)> &callback)
{
    if (_syncOptions._confirmExternalStorage && _syncOptions._vfs->mode() == Vfs::Off
        && remotePerm.hasPermission(RemotePermissions::IsMounted)) {
        // Only the folder itself confirmed by the user counts, not a confirmed parent.
        if (_selectiveSyncIncludedList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, true);
        callback(true);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncIncludedList, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool tooBig) {
        if (tooBig) {
            Q_EMIT newBigFolder(path, false);
            callback(true);
            return;
        }
        const QString entry = path + QLatin1Char('/');
        _selectiveSyncIncludedList.insert(std::lower_bound(_selectiveSyncIncludedList.begin(),
                                              _selectiveSyncIncludedList.end(), entry),
            entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    if (_syncOptions._newBigFolderSizeLimit <= 0 || _syncOptions._vfs->mode() != Vfs::Off
        || !ConfigFile().notifyExistingFoldersOverLimit()
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncIncludedList, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncExcludedList, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool tooBig) {
        if (tooBig)
            Q_EMIT existingFolderNowBig(path);
    });
}

void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &completionCallback)
{
    const qint64 limit = _syncOptions._newBigFolderSizeLimit;
    if (limit <= 0 || _syncOptions._vfs->mode() != Vfs::Off) {
        completionCallback(false);
        return;
    }

    auto job = new PropfindJob(_account, _remoteFolder + path, this);
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":size") });
    connect(job, &PropfindJob::finishedWithError, this, [completionCallback] { completionCallback(false); });
    connect(job, &PropfindJob::result, this, [path, limit, completionCallback](const QVariantMap &values) {
        const qint64 result = values.value(QStringLiteral("size")).toLongLong();
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << result << "limit:" << limit;
        completionCallback(result >= limit);
    });
    job->start();
}

bool DiscoveryPhase::isExcludedBySelectiveSync(const QString &path) const
{
    return !_selectiveSyncExcludedList.isEmpty()
        && SyncJournalDb::findPathInSelectiveSyncList(_selectiveSyncExcludedList, path);
}

QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &original)
{
    qsizetype slashPos = original.size();
    while ((slashPos = original.lastIndexOf(QLatin1Char('/'), slashPos - 1)) > 0) {
        const auto it = renamedItems.constFind(original.left(slashPos));
        if (it != renamedItems.constEnd())
            return *it + original.mid(slashPos);
    }
    return original;
}

QString DiscoveryPhase::adjustRenamedPath(const QString &original, SyncFileItem::Direction direction) const
{
    return TWC::adjustRenamedPath(direction == SyncFileItem::Down ? _remoteRenames : _localRenames, original);
}

void DiscoveryPhase::bringBackPlaceholdersSwitchedAway()
{
    for (auto it = _otherServerItemInPlace.cbegin(); it != _otherServerItemInPlace.cend(); ++it) {
        const SyncFileItemPtr &item = it.value();
        if (!item || item->_instruction != TRELM_INSTRUCTION_UPDATE_METADATA || item->_direction != SyncFileItem::Down
            || item->_type != ItemTypeVirtualFile || it.key() != item->_file || wasRenamedInRun(item->_file)
            || FileSystem::fileExists(_localRoot + item->_file))
            continue;
        qCInfo(lcDiscovery) << "Placeholder" << item->_file
                            << "switched to another server file and gone during the run: that file comes back";
        if (!_journal->deleteFileRecord(item->_file))
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << item->_file;
        _journal->schedulePathForRemoteDiscovery(item->_file);
        _anotherSyncNeeded = true;
    }
}

void DiscoveryPhase::relistHereAndWhereMoved(const QString &path)
{
    _journal->schedulePathForRemoteDiscovery(path);
    // A folder above moved here in this run takes the path along: without a listing of its new
    // place, its stored etag would hide what the next run must bring back.
    if (const QString moved = adjustRenamedPath(path, SyncFileItem::Up); moved != path)
        _journal->schedulePathForRemoteDiscovery(moved);
}

QString DiscoveryPhase::localPlaceOnDisk(const QString &original) const
{
    return TWC::adjustRenamedPath(_localRenamesOnDisk, original);
}

bool DiscoveryPhase::wasRenamedInRun(const QString &path) const
{
    return _localRenames.contains(path) || _remoteRenames.contains(path);
}

void DiscoveryPhase::keepFolderRemovedOnServer(SyncFileItem &folder)
{
    folder._instruction = TRELM_INSTRUCTION_NONE;
    // It stays where it is: a server move of it found later is no rename.
    _keptRemovedFolders.insert(folder._originalPath);
    if (folder._direction != SyncFileItem::Down)
        return;
    // Its parent's new etag is stored: without the mark the next runs would take the row for the
    // server's folder and never remove it here once the ignored files are gone.
    folder._etag = removedOnServerEtag;
    SyncJournalFileRecord record;
    if (_journal->getFileRecord(folder._originalPath, &record) && record.isValid() && record.isDirectory()
        && record._etag != removedOnServerEtag) {
        record._etag = removedOnServerEtag;
        if (!_journal->setFileRecord(record))
            qCWarning(lcDiscovery) << "Failed to mark a folder removed on the server" << folder._originalPath;
    }
}

void DiscoveryPhase::setSelectiveSyncExcludedList(const QStringList &list)
{
    _selectiveSyncExcludedList = list;
    std::sort(_selectiveSyncExcludedList.begin(), _selectiveSyncExcludedList.end());
}

void DiscoveryPhase::setSelectiveSyncIncludedList(const QStringList &list)
{
    _selectiveSyncIncludedList = list;
    std::sort(_selectiveSyncIncludedList.begin(), _selectiveSyncIncludedList.end());
}

void DiscoveryPhase::holdBackItemsBelowFolderInPlaceholderPlace(const QString &folder)
{
    for (const SyncFileItemPtr &below : _itemsBelowFolderInPlaceholderPlace.value(folder)) {
        // A move into the folder keeps its source on the server until the folder goes up; the
        // next run lists the source's place again and finds the move anew.
        if (below->_instruction == TRELM_INSTRUCTION_RENAME && !below->_originalPath.isEmpty())
            relistHereAndWhereMoved(below->_originalPath);
        below->_instruction = TRELM_INSTRUCTION_NONE;
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!_itemsBelowFolderInPlaceholderPlace.isEmpty()) {
        // By where it ends up: a local move into the folder is listed by its source's path.
        const QString destination = item->destination();
        auto it = _itemsBelowFolderInPlaceholderPlace.upperBound(destination);
        if (it != _itemsBelowFolderInPlaceholderPlace.begin() && destination.startsWith((--it).key()))
            it->append(item);
    }
    if (item->_instruction == TRELM_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up)
        _sawUploadErrors = true;
    if (item->_instruction == TRELM_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down)
        _sawServerRemovals = true;
}

} // namespace TWC
