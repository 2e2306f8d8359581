// A new local entry may be a known item moved on the disk: it is recognised by
// its inode and becomes a rename on the server where the permissions allow.
#include "discovery.h"

#include "accessmanager.h"
#include "account.h"
#include "davnamespaces.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "syncjournaldb.h"
#include "trelm_vio_local.h"
#include "utility.h"
#include "vfs.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

namespace TWC {

void ProcessDirectoryJob::processLocalMove(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    SyncJournalFileRecord base;
    if (!_discovery->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportDatabaseError();
        return;
    }
    const QString sourcePath = base.path();
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    // A dehydrated placeholder holds no content of its own: it is the move or the loss of the
    // server's file. Another entry standing at its old place is a newcomer there, not the base.
    const bool dehydratedCloudPlaceholder = isDehydratedCloudPlaceholder(path._onDisk, localEntry);
    // A suffix placeholder of a placeholder's record likewise: a file at its old name is another
    // placeholder, moved there in turn.
    const bool dehydratedPlaceholder = dehydratedCloudPlaceholder
        || (isVfsWithSuffix() && localEntry.isVirtualFile && !localEntry.isDirectory && base.isVirtualFile());
    // What discovery found at the source's path is then the newcomer's.
    bool sourceTaken = false;
    // The placeholder this run already moves from the source, moved on again since discovery met it.
    bool movedOnDuringRun = false;

    const auto isMoveCandidate = [&]() {
        if (!base.isValid()) {
            qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
            return false;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
            return false;
        }
        // A placeholder's record holds the server file's time and size, not the placeholder's.
        // A suffix placeholder moved without its suffix is still its one byte of that time;
        // any other real file that took its inode is new, and its content must go up.
        const bool sameTimeAndSize = base._modtime == localEntry.modtime
            && (base.isVirtualFile() && isVfsWithSuffix() ? localEntry.size == 1 : base._fileSize == localEntry.size);
        if (!localEntry.isDirectory && !(base.isVirtualFile() && localEntry.isVirtualFile) && !sameTimeAndSize) {
            qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                                << "modtime:" << base._modtime << localEntry.modtime << ", "
                                << "size:" << base._fileSize << localEntry.size;
            return false;
        }
        const auto stillThere = [&](const QString &place) {
            const bool caseOnlyRename = Utility::fsCasePreserving()
                && place.compare(path._onDisk, Qt::CaseInsensitive) == 0 && place != path._onDisk;
            if (caseOnlyRename || !QFile::exists(_discovery->_localRoot + place))
                return false;
            // Nor is a file where the base folder was: a folder has no second name, so another
            // file moved there, and what discovery found at the folder's path is still the
            // folder's own. That file waits a run, until the name is free on the server.
            const QString there = _discovery->_localRoot + place;
            const bool placeholderThere = base.isDirectory() && !QFileInfo(there).isDir();
            quint64 inodeThere = 0;
            if (!(dehydratedPlaceholder || placeholderThere) || !FileSystem::getInode(there, &inodeThere)
                || inodeThere == base._inode)
                return true;
            sourceTaken = !placeholderThere;
            return false;
        };
        // A local move of a folder above takes the base's place along: a file there now is the
        // base as discovery sees it (an edit), so this cannot be the base moved as well.
        // Its path on the disk differs from that while a server move of a folder above waits.
        const QString placeNow = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Up);
        const QString placeOnDisk = _discovery->localPlaceOnDisk(sourcePath);
        for (const QString &place : { sourcePath, placeNow, placeOnDisk }) {
            if (stillThere(place)) {
                qCInfo(lcDiscovery) << "Not a move, base file still exists at" << place;
                return false;
            }
        }
        // Its folder swapped since it was listed (for a link, say): what stands there now is
        // another file, and what moved into the folder is out of reach in this run.
        quint64 inodeNow = 0;
        if (!FileSystem::getInode(_discovery->_localRoot + path._onDisk, &inodeNow) || inodeNow != localEntry.inode) {
            qCInfo(lcDiscovery) << "Not a move, another entry stands there since its folder was listed:" << inodeNow
                                << localEntry.inode;
            _discovery->_localFolderUnlisted = true;
            return false;
        }
        // The system hands a removed item's inode to the next new one at once.
        if (_discovery->_lastSyncEndMsecs > 0) {
            const qint64 born = trelm_vio_local_birthtime(_discovery->_localRoot + path._onDisk);
            if (born > _discovery->_lastSyncEndMsecs) {
                qCInfo(lcDiscovery) << "Not a move, made after the last sync:" << born << _discovery->_lastSyncEndMsecs;
                return false;
            }
        }
        if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile
            && checksumLocalFile(base._checksumHeader, _discovery->_localRoot + path._before, item)) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << path._before << item->_checksumHeader
                                << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                return false;
            }
        }
        if (_discovery->wasRenamedInRun(sourcePath)) {
            qCInfo(lcDiscovery) << "Not a move, base path already renamed";
            const QString metAt = _discovery->localPlaceOnDisk(sourcePath);
            movedOnDuringRun = localEntry.isVirtualFile && _discovery->_localRenames.contains(sourcePath)
                && metAt != sourcePath && metAt != path._onDisk && !FileSystem::fileExists(_discovery->_localRoot + metAt);
            return false;
        }
        if (_discovery->_keptRemovedFolders.contains(sourcePath)) {
            qCInfo(lcDiscovery) << "Not a move, base folder kept at its old place for changes below it";
            return false;
        }
        return true;
    };
    const bool candidate = isMoveCandidate();
    // Only a removal found at a taken source's path is the source's own (another placeholder moved onto it).
    const auto sourceRemovalFound = [this, sourcePath, sourceTaken] {
        const SyncFileItemPtr found = _discovery->_deletionsByPath.value(sourcePath);
        return !sourceTaken || (found && found->_instruction == TRELM_INSTRUCTION_REMOVE);
    };

    const bool onlineOnly = vfs && vfs->mode() == Vfs::WindowsCfApi
        && (localEntry.isDirectory || vfs->isDehydratedPlaceholder(_discovery->_localRoot + path._onDisk));
    const QString &parentBefore = _folderPath._before;
    const bool sameFolder = sourcePath.startsWith(parentBefore) && sourcePath.lastIndexOf(QLatin1Char('/')) == parentBefore.size();
    // A folder inside an encrypted folder keeps its server name: renamed where it stands, only
    // the name its parent's metadata gives it changes. Its placeholders stay as they are.
    const bool encryptedRename = candidate && onlineOnly && localEntry.isDirectory && _withinEncryptedFolder
        && !base._e2eMangledName.isEmpty() && sameFolder && _folderPath._before == _folderPath._after
        && _folderPath._before == _folderPath._onServer;
    const bool encryptedMove = candidate && !encryptedRename && (base.isE2eEncrypted() || _withinEncryptedFolder);
    const auto complete = [&] { completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer); };
    // A new upload of an encrypted item keeps the encryption it had, in the form the server supports.
    const auto takeBaseEncryption = [&] {
        if (!base.isE2eEncrypted())
            return;
        item->_e2eEncryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(base._e2eEncryptionStatus);
        item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
            _discovery->_account->capabilities().clientSideEncryptionVersion());
        if (item->_e2eEncryptionStatus != item->_e2eServerCapabilityStatus)
            item->_e2eEncryptionStatus = item->_e2eServerCapabilityStatus;
    };

    // A folder has nothing on the server at its new place to restore from, and files below it
    // may be placeholders whose content is only at the source: it goes up as a new folder, what
    // it holds locally goes up with it, and the source stays on the server.
    if (encryptedMove && onlineOnly && localEntry.isDirectory) {
        // A local file in place of the source, or of a folder above it, leaves it no place to come
        // back to but a conflict with that file. Without placeholders below, what the folder holds
        // goes up here in full and the source is not needed; with them, it keeps their only copies.
        const auto holdsPlaceholders = [&] {
            QDirIterator it(_discovery->_localRoot + path._onDisk, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                if (vfs->isDehydratedPlaceholder(it.next()))
                    return true;
            }
            return false;
        };
        const auto fileInPlace = [&] {
            for (QString above = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Up); !above.isEmpty();
                 above = above.section(QLatin1Char('/'), 0, -2)) {
                const QFileInfo there(_discovery->_localRoot + above);
                if (there.exists() && !there.isDir())
                    return above;
            }
            return QString();
        }();
        takeBaseEncryption();
        complete();
        if (!fileInPlace.isEmpty() && !holdsPlaceholders()) {
            qCInfo(lcDiscovery) << "Encrypted folder move uploaded as new, its source going with" << fileInPlace
                                << "a local file replaced:" << sourcePath;
        } else {
            qCInfo(lcDiscovery) << "Encrypted folder move uploaded as new, keeping the source" << sourcePath;
            if (!sourceTaken)
                keepMoveSourceOnServer(sourcePath, true);
        }
        return;
    }

    if (encryptedMove) {
        qCInfo(lcDiscovery) << "requesting permanent deletion for" << sourcePath;
        _discovery->_permanentDeletionRequests.insert(sourcePath);
        if (onlineOnly) {
            item->_instruction = TRELM_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Moved to invalid target, restoring");
        }
    }

    // Its record follows the move this run makes; the next run finds it here as that record's move.
    // Wiped as a stray placeholder, it would leave the record without a file: a removal of the file.
    if (movedOnDuringRun) {
        qCInfo(lcDiscovery) << "Placeholder" << path._onDisk << "moved on during the run, left for the next run";
        item->_instruction = TRELM_INSTRUCTION_NONE;
        QString leftName = item->_file;
        chopVirtualFileSuffix(leftName);
        _discovery->_movedPlaceholdersLeft.insert(leftName); // nor is it renamed with its folder
        _discovery->_anotherSyncNeeded = true;
        complete();
        return;
    }

    if (!candidate || (encryptedMove && !onlineOnly)) {
        takeBaseEncryption();
        handleLocalVirtualFileWithoutJournal(item, path, localEntry);
        complete();
        if (isVfsWithSuffix() && !localEntry.isVirtualFile && !localEntry.isDirectory)
            _discovery->_newLocalFiles.insert(item->_file, item);
        return;
    }

    const bool isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::IsMounted) && base.isDirectory();
    const RemotePermissions destPerms = !_folderPermissions.isNull() ? _folderPermissions
        : _dirItem                                                    ? _dirItem->_remotePerm
                                                                      : RemotePermissions();
    const bool targetNewAllowed = destPerms.isNull()
        || destPerms.hasPermission(item->isDirectory() ? RemotePermissions::CanAddFolder : RemotePermissions::CanAddFile);
    const bool targetAllowed = sameFolder || targetNewAllowed;
    const bool sourceAllowed = base._remotePerm.isNull()
        || base._remotePerm.hasPermission(sameFolder ? RemotePermissions::CanRename : RemotePermissions::CanMove);
    const bool mountRoot = _discovery->_account->serverHasMountRootProperty();
    // The server moved a folder that holds the target into this one: the two moves form a
    // cycle, and the folder cannot go inside itself. It stays where it is on the server.
    const bool intoItself = item->isDirectory()
        && path._after.startsWith(_discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down) + QLatin1Char('/'));
    if (intoItself)
        qCInfo(lcDiscovery) << "Not a move, the target" << path._after << "lies inside the moved folder on the server";
    // A placeholder moved beside a local file of its new name that another server item holds:
    // that file takes the name, and the MOVE could only fail there. The placeholder holds nothing;
    // its file stays at its old place on the server and comes back.
    const auto besideServerItem = _placeholdersBesideServerItems.constFind(localEntry.name);
    const bool targetTakenOnServer = localEntry.isVirtualFile && besideServerItem != _placeholdersBesideServerItems.cend()
        && *besideServerItem != base._fileId;
    if (targetTakenOnServer)
        qCInfo(lcDiscovery) << "Not a move, the server holds another item at the placeholder's target" << path._after;

    if (!sourceAllowed || !targetAllowed || (mountRoot && isExternalStorage) || (encryptedMove && onlineOnly)
        || intoItself || targetTakenOnServer) {
        qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                            << "source:" << sourceAllowed << ", target:" << targetAllowed << ", targetNew:" << targetNewAllowed
                            << ", isExternalStorage:" << isExternalStorage << ", serverHasMountRootProperty:" << mountRoot
                            << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << sourcePath;
        handleLocalVirtualFileWithoutJournal(item, path, localEntry);
        complete();
        // A placeholder has no content to upload in the new place.
        if (targetNewAllowed && !isExternalStorage && !(encryptedMove && onlineOnly) && !intoItself
            && !localEntry.isVirtualFile)
            return; // the new upload works and the source may go
        if (!sourceTaken) {
            keepMoveSourceOnServer(sourcePath, encryptedMove);
            // The placeholder here goes, and its source comes back only with its folder's metadata,
            // which may not come: without its record the source is then new on the server in the
            // next run, not removed here.
            if (encryptedMove && onlineOnly)
                _discovery->_recordsDroppedAfterDiscovery.append(sourcePath);
        } else if (encryptedMove && onlineOnly) {
            // The move is undone, and the file that took the source's place must not go up over
            // the only copy of the moved one: the next run finds both there, as new on both sides.
            // The record goes once discovery ends: that file, found later, is known by it.
            _discovery->holdBackUploadOverMovedPlaceholder(sourcePath);
            _discovery->_recordsDroppedAfterDiscovery.append(sourcePath);
            _discovery->_anotherSyncNeeded = true;
        }
        return;
    }

    const auto applyLocalRename = [this, item, base, sourcePath](PathTuple &target) {
        const QString adjusted = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down);
        _discovery->_localRenames.insert(sourcePath, target._after);
        _discovery->_localRenamesOnDisk.insert(sourcePath, target._onDisk);
        item->_renameTarget = target._after;
        // An encrypted folder renamed where it stands is listed under its server name.
        target._onServer = base._e2eMangledName.isEmpty() ? adjusted : base.e2eMangledName();
        item->_file = adjusted;
        target._before = sourcePath;
        item->_originalPath = sourcePath;
        item->_modtime = base._modtime;
        // A placeholder's own size is not the file's.
        if (base.isVirtualFile())
            item->_size = base._fileSize;
        item->_inode = base._inode;
        item->_fileId = base._fileId;
        item->_remotePerm = base._remotePerm;
        item->_isShared = base._isShared;
        item->_sharedByMe = base._sharedByMe;
        item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
        item->_etag = base._etag;
        item->_type = base._type;
        if (!base._e2eMangledName.isEmpty()) {
            item->_e2eMangledName = base.e2eMangledName();
            item->_e2eEncryptionStatus = EncryptionStatusEnums::itemStatusFromJournalStatus(base._e2eEncryptionStatus);
            item->_e2eServerCapabilityStatus = item->_e2eEncryptionStatus;
        }
        item->_instruction = TRELM_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Up;
        if (item->_type == ItemTypeVirtualFileDownload)
            item->_type = ItemTypeVirtualFile;
        if (item->_type == ItemTypeVirtualFileDehydration) {
            item->_type = ItemTypeFile;
            qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
        }
        qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
        _discovery->holdBackUploadOverMovedPlaceholder(sourcePath, false, target._after);
        if (base.isVirtualFile() && isVfsWithSuffix())
            _discovery->_placeholderRenamesUp.push_back(item);
    };

    // A folder's removal found at the source describes what the server holds there now: a folder
    // the server made in its place has another file id, and no MOVE may carry it off.
    if (const SyncFileItemPtr removal = _discovery->_deletionsByPath.value(sourcePath); removal && item->isDirectory()
        && removal->isDirectory() && !base._fileId.isEmpty() && !removal->_fileId.isEmpty()
        && removal->_fileId != base._fileId) {
        qCInfo(lcDiscovery) << "Not a move, the server holds another folder at the source:" << removal->_fileId
                            << base._fileId;
        complete();
        return;
    }

    // A removal of the source that comes from the server says its file is gone there: the move
    // cannot go up as it stands, and the server is asked how the source is.
    const SyncFileItemPtr sourceRemoval = _discovery->_deletionsByPath.value(sourcePath);
    const bool sourceGoneOnServer = sourceRemoval && sourceRemoval->_instruction == TRELM_INSTRUCTION_REMOVE
        && sourceRemoval->_direction == SyncFileItem::Down;
    const auto [cancelled, cancelledEtag] = sourceRemovalFound() && !sourceGoneOnServer
        ? _discovery->findAndCancelDeletedJob(sourcePath)
        : QPair<bool, QByteArray>();
    if (cancelled) {
        recurseQueryServer = base._etag == cancelledEtag ? ParentNotChanged : NormalQuery;
        applyLocalRename(path);
        complete();
        return;
    }

    // The source must still be on the server as the journal knows it.
    ++_pendingSteps;
    QString serverSourcePath
        = encryptedRename ? base.e2eMangledName() : _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down);
    if (base.isVirtualFile() && isVfsWithSuffix())
        chopVirtualFileSuffix(serverSourcePath);
    // Shared by the two answers that may come; it changes its own copies of the path and mode.
    const auto sourceChecked = std::make_shared<std::function<void(const HttpResult<QByteArray> &, bool)>>(
        [=](const HttpResult<QByteArray> &etag, bool sameItem) mutable {
            // A local move of a folder above, found while the answer was on its way, takes the
            // source's place along: what stands there now is the base as discovery saw it (an
            // edit, which goes up there), so this cannot be the base moved as well.
            const auto takenThere = [&](const QString &placeNow) {
                return placeNow != sourcePath
                    && !(Utility::fsCasePreserving() && placeNow.compare(path._onDisk, Qt::CaseInsensitive) == 0)
                    && QFile::exists(_discovery->_localRoot + placeNow);
            };
            const QString placeNow = _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Up);
            const QString placeOnDisk = _discovery->localPlaceOnDisk(sourcePath);
            const bool placeTakenMeanwhile
                = !dehydratedCloudPlaceholder && (takenThere(placeNow) || takenThere(placeOnDisk));
            if (placeTakenMeanwhile)
                qCInfo(lcDiscovery) << "Not a move, the base's place moved with its folder is taken:" << placeNow
                                    << placeOnDisk;
            const bool takenElsewhere = _discovery->wasRenamedInRun(sourcePath)
                || (isAnyParentBeingRestored(sourcePath) && !sameFolder) || placeTakenMeanwhile;
            const bool gone = !etag || !sameItem || (*etag != base._etag && !item->isDirectory()) || takenElsewhere;
            // A server that failed to answer said nothing of the source. Dropped now, the moved
            // placeholder would leave its file looking removed here in the next run.
            const bool unanswered = !etag && etag.error().code != 404 && etag.error().code != 207 && !takenElsewhere;
            if (gone) {
                qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we are "
                                       "restoring one of the file's parents."
                                    << sourcePath;
                if (unanswered && localEntry.isVirtualFile) {
                    // Its source stays as well, with its record for that run, even where another
                    // placeholder moved onto its name took it for removed.
                    qCInfo(lcDiscovery) << "Moved placeholder" << item->_file
                                        << "left for the next run, its source unchecked";
                    item->_instruction = TRELM_INSTRUCTION_NONE;
                    _discovery->_anotherSyncNeeded = true;
                    if (sourceRemovalFound())
                        _discovery->findAndCancelDeletedJob(sourcePath);
                    keepMoveSourceOnServer(sourcePath, false, false);
                    // A file that took the source's place must not go up over the file this one stands for.
                    _discovery->holdBackUploadOverMovedPlaceholder(sourcePath);
                } else if (localEntry.isVirtualFile && isAnyParentBeingRestored(sourcePath) && !sameFolder
                           && leaveMovedPlaceholderUntilSourceIsBack(item, sourcePath)) {
                    // Not wiped where a folder above the source goes back: that folder's place may
                    // be taken, and then this placeholder is all that stands for its file here.
                } else {
                    handleLocalVirtualFileWithoutJournal(item, path, localEntry);
                    // The moved placeholder is dropped here, and its content exists only at the source.
                    if (localEntry.isVirtualFile && !sourceTaken)
                        keepMoveSourceOnServer(sourcePath);
                }
            } else {
                if (sourceRemovalFound())
                    _discovery->findAndCancelDeletedJob(sourcePath);
                applyLocalRename(path);
                recurseQueryServer = *etag == base._etag ? ParentNotChanged : NormalQuery;
            }
            if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && dbEntry.isDirectory()
                && serverEntry.etag == dbEntry._etag && serverEntry.remotePerm != dbEntry._remotePerm) {
                recurseQueryServer = ParentNotChanged;
            }
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, recurseQueryServer);
            --_pendingSteps;
            queueSchedulerCall();
        });
    keepTrace(item); // the entries are gone when the answer comes
    const QString sourceUrlPath = _discovery->_remoteFolder + serverSourcePath;
    if (!item->isDirectory() || base._fileId.isEmpty()) {
        auto *job = new RequestEtagJob(_discovery->_account, sourceUrlPath, this);
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [sourceChecked](const HttpResult<QByteArray> &etag) { (*sourceChecked)(etag, true); });
        job->start();
        return;
    }
    // A folder's etag changes with its content, so its identity is its file id: what the server
    // put in its place (a file it made of the folder) is another item, and no MOVE may carry it.
    auto *job = new PropfindJob(_discovery->_account, sourceUrlPath, this);
    job->setProperties({ QByteArrayLiteral("getetag"), QByteArrayLiteral(TW_DAV_NAMESPACE ":id") });
    connect(job, &PropfindJob::result, this, [sourceChecked, fileId = base._fileId](const QVariantMap &values) {
        const QByteArray etagText = values.value(QStringLiteral("getetag")).toString().toUtf8();
        const QByteArray parsed = parseEtag(etagText.constData());
        const QByteArray etag = parsed.isEmpty() ? etagText : parsed;
        const QByteArray idThere = values.value(QStringLiteral("id")).toString().toUtf8();
        if (!idThere.isEmpty() && idThere != fileId)
            qCInfo(lcDiscovery) << "Not a move, the server holds another item at the source:" << idThere << fileId;
        (*sourceChecked)(
            etag.isEmpty() ? HttpResult<QByteArray>(HttpError { 207, QString() }) : HttpResult<QByteArray>(etag),
            idThere.isEmpty() || idThere == fileId);
    });
    connect(job, &PropfindJob::finishedWithError, this, [sourceChecked](QNetworkReply *reply) {
        (*sourceChecked)(HttpError { reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0,
                             reply ? reply->errorString() : QString() },
            true);
    });
    job->start();
}

void ProcessDirectoryJob::keepMoveSourceOnServer(const QString &sourcePath, bool foldersAbove, bool forGood)
{
    // The source's removal may be known by its journal path or by where a server move of a
    // folder above takes it, and a placeholder's with or without the suffix.
    QStringList places;
    for (const QString &place : { sourcePath, _discovery->adjustRenamedPath(sourcePath, SyncFileItem::Down) }) {
        QString plain = place;
        chopVirtualFileSuffix(plain);
        for (const QString &name : { place, plain }) {
            if (!places.contains(name))
                places.append(name);
        }
    }
    for (const QString &place : std::as_const(places)) {
        const SyncFileItemPtr removal = _discovery->_deletionsByPath.value(place);
        if (!forGood && removal && removal->_type == ItemTypeVirtualFile
            && _discovery->holdFoldersAboveWaitingMove(place) && _discovery->findAndCancelDeletedJob(place).first) {
            // The move follows in the next run, from the record kept here.
            qCInfo(lcDiscovery) << "Removal of" << place << "waits for its move in the next run";
            _discovery->_anotherSyncNeeded = true;
            return;
        }
        if (_discovery->findAndCancelDeletedJob(place).first) {
            qCInfo(lcDiscovery) << "Undid remove instruction on source" << place;
            _discovery->keepSourceInItsFolder(sourcePath, place, removal ? removal->_file : QString());
            return;
        }
    }
    // A folder above removed in this run would take the source along on the server: it stays as
    // well, and comes back here in the next run.
    for (const QString &place : foldersAbove ? places : QStringList()) {
        for (QString above = place.section(QLatin1Char('/'), 0, -2); !above.isEmpty();
             above = above.section(QLatin1Char('/'), 0, -2)) {
            const SyncFileItemPtr removal = _discovery->_deletionsByPath.value(above);
            const bool removed = removal ? removal->_instruction == TRELM_INSTRUCTION_REMOVE
                                         : _discovery->_deletedDirectoryQueue.contains(above);
            if (!removed || !_discovery->findAndCancelDeletedJob(above).first)
                continue;
            qCInfo(lcDiscovery) << "Undid remove instruction on the folder" << above << "above source" << place;
            if (!_discovery->_journal->deleteFileRecord(above, true))
                qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << above;
            _discovery->_journal->schedulePathForRemoteDiscovery(above);
            // That folder may be found renamed here later in this run: the source lies below its
            // new name then, which must be listed again once discovery ends.
            _discovery->_recordsDroppedAfterDiscovery.append(sourcePath);
            _discovery->_anotherSyncNeeded = true;
            return;
        }
    }
    qCInfo(lcDiscovery) << "Preventing future remove on source" << places;
    for (const QString &place : std::as_const(places)) {
        bool &kept = _discovery->_protectedRemovalSources[place + QLatin1Char('/')];
        kept = kept || forGood;
    }
    // A suffix placeholder's file kept there is no newcomer's to go up over.
    if (isVfsWithSuffix() && forGood)
        _discovery->holdBackUploadOverMovedPlaceholder(sourcePath, true);
}

void ProcessDirectoryJob::waitWithPlaceholderOntoMovedFolder(const SyncJournalFileRecord &moved, const QString &folder)
{
    // Another placeholder took its old name: once the folder's move frees this name on the
    // server, the chain follows from the records, one move a run. Else its removal found
    // already is undone with the record kept: by that record the next run finds the move.
    if (!_discovery->waitForPlaceholderMove(moved.path(), folder))
        keepMoveSourceOnServer(moved.path(), false, false);
    // The server's file there is the placeholder's content: a newcomer at its old place
    // must not go up over it before the placeholder's move, nor ever where a folder above
    // goes aside and the move is not carried out.
    _discovery->holdBackUploadOverMovedPlaceholder(moved.path(), false, folder);
    _discovery->_placeholdersOntoMovedFolders.insert(moved.path(), folder);
}

void ProcessDirectoryJob::placeholderGivesWay(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer)
{
    item->_instruction = TRELM_INSTRUCTION_TYPE_CHANGE;
    item->_direction = SyncFileItem::Down;
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;
    if (const SyncJournalFileRecord moved = placeholderMovedHere(localEntry.inode, dbEntry); moved.isValid()) {
        keepMoveSourceOnServer(moved.path());
        _discovery->conflictNewcomerWithKeptPlaceholderSource(moved.path());
        leaveMovedPlaceholderUntilSourceIsBack(item, moved.path());
    }
    _subtreeModified = true;
    completeLocalAnalysis(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
}

void ProcessDirectoryJob::checkServerFolderRemovedHere(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    // A changed etag alone may be a folder made and moved out again below it: nothing the local
    // removal would take, and the placeholder need not give way.
    ++_pendingSteps;
    keepTrace(item); // the entries are gone when the answer comes
    auto *job = new DiscoverySingleDirectoryJob(_discovery->_account, path._onServer, _discovery->_remoteFolder,
        _discovery->_encryptedTopFolderPaths, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    connect(job, &DiscoverySingleDirectoryJob::finished, this,
        [this, item, path, localEntry, serverEntry, dbEntry, recurseQueryServer](
            const HttpResult<QVector<RemoteInfo>> &listing) {
            if (_pendingSteps < 0)
                return; // the directory was already given up
            bool holdsNew = !listing;
            for (const RemoteInfo &child : listing ? *listing : QVector<RemoteInfo>()) {
                SyncJournalFileRecord known;
                const QString childPath = PathTuple::joinPath(dbEntry.path(), child.name);
                if (!_discovery->_journal->getFileRecord(childPath, &known) || !known.isValid()
                    || known._etag != child.etag) {
                    holdsNew = true;
                    break;
                }
            }
            qCInfo(lcDiscovery) << "Folder" << dbEntry.path() << "removed here holds on the server"
                                << (holdsNew ? "something new" : "nothing new");
            _removedFoldersHoldingNewOnServer.insert(dbEntry.path(), holdsNew);
            --_pendingSteps;
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, recurseQueryServer);
            queueSchedulerCall();
        });
    job->start();
}

bool ProcessDirectoryJob::leaveMovedPlaceholderUntilSourceIsBack(const SyncFileItemPtr &item, const QString &sourcePath)
{
    if (FileSystem::fileExists(_discovery->_localRoot + sourcePath))
        return false;
    qCInfo(lcDiscovery) << "Moved placeholder" << item->_file << "left for the next run, once its source is back";
    item->_instruction = TRELM_INSTRUCTION_NONE;
    QString leftName = item->_file;
    chopVirtualFileSuffix(leftName);
    _discovery->_movedPlaceholdersLeft.insert(leftName);
    // Its folder's listing is then still needed, whatever etag the folder stores by then.
    _discovery->_journal->schedulePathForRemoteDiscovery(item->_file);
    _discovery->_anotherSyncNeeded = true;
    return true;
}

void ProcessDirectoryJob::handleLocalVirtualFileWithoutJournal(const SyncFileItemPtr &item, const PathTuple &path,
    const LocalInfo &localEntry)
{
    if (!localEntry.isVirtualFile)
        return;
    Vfs *vfs = _discovery->_syncOptions._vfs.data();
    if (vfs && vfs->isDehydratedPlaceholder(_discovery->_localRoot + path._onDisk)) {
        qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << path._onDisk;
        item->_instruction = TRELM_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        // Moved here from a place it is gone from: the file it stood for stays on the server, and
        // a file that took that place meets it there.
        if (const SyncJournalFileRecord moved = placeholderMovedHere(localEntry.inode, SyncJournalFileRecord());
            moved.isValid() && placeholdersMayMove()) {
            keepMoveSourceOnServer(moved.path());
            _discovery->conflictNewcomerWithKeptPlaceholderSource(moved.path());
        }
    } else {
        qCWarning(lcDiscovery) << "Virtual file without db entry for" << path._onDisk << "but looks odd, keeping";
        item->_instruction = TRELM_INSTRUCTION_IGNORE;
    }
}

} // namespace TWC
