// A rename or move found on the server, carried out on the local disk with the
// journal records of the item and everything below it.

#include "propagatorjobs.h"
#include "propagateremotemove.h"

#include "asserts.h"
#include "filesystem.h"
#include "platform/confinedpath.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "quillmere.sync.propagator.localrename", QtInfoMsg)

namespace {
    QString parentOf(const QString &path)
    {
        return QFileInfo(QDir::cleanPath(path)).path();
    }

    // Makes a read-only folder writable for the rename; true when it has to be made read-only again.
    bool makeWritable(TarnwickPropagator *propagator, const QString &folder)
    {
        bool changed = false;
        try {
            if (FileSystem::isFolderReadOnly(std::filesystem::path(folder.toStdWString()))) {
                changed = true;
                FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite);
                Q_EMIT propagator->touchedFile(folder);
            }
        } catch (const std::exception &e) {
            qCWarning(lcPropagateLocalRename) << "exception when checking parent folder access rights" << e.what();
        }
        return changed;
    }

    // The file at the path is another synced one, moved there locally, not the one of the record.
    // (A file whose inode merely changed, as some editors save, has no other record.)
    bool anotherFileMovedThere(SyncJournalDb *journal, const QString &filePath, const SyncJournalFileRecord &record)
    {
        quint64 inode = 0;
        SyncJournalFileRecord other;
        return record._inode != 0 && FileSystem::getInode(filePath, &inode) && inode != record._inode
            && journal->getFileRecordByInode(inode, &other) && other.isValid() && other._path != record._path;
    }

    void makeReadOnlyAgain(TarnwickPropagator *propagator, const QString &folder)
    {
        try {
            FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadOnly);
            Q_EMIT propagator->touchedFile(folder);
        } catch (const std::exception &e) {
            qCWarning(lcPropagateLocalRename) << "exception when checking parent folder access rights" << e.what();
        }
    }
}

PropagateLocalRename::PropagateLocalRename(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalPath;
}

void PropagateLocalRename::start()
{
    if (propagator()->_abortRequested)
        return;

    const QString originalFile = _item->_originalPath.isEmpty() ? _item->_file : _item->_originalPath;
    const QString existingFile = propagator()->adjustRenamedPath(_item->_file);
    const QString existingFilePath = propagator()->fullLocalPath(existingFile);
    const QString targetFilePath = propagator()->fullLocalPath(_item->_renameTarget);
    const QString originalFilePath = propagator()->fullLocalPath(originalFile);
    const bool fileAlreadyMoved = (!FileSystem::fileExists(originalFilePath) || !FileSystem::fileExists(existingFilePath))
        && FileSystem::fileExists(targetFilePath);

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    PinState pinState = PinState::Unspecified;
    if (!fileAlreadyMoved && vfs) {
        if (const auto pin = vfs->pinState(existingFile))
            pinState = *pin;
    }
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << originalFile << existingFile
                                    << (fileAlreadyMoved ? "original file has already moved" : "original file is still there");

    // Another synced file moved onto the old name during the run is not the one the server moved: it
    // stays where it is, for the next run to see it.
    SyncJournalFileRecord itemRecord;
    itemRecord._path = originalFile.toUtf8();
    itemRecord._inode = _item->_inode;
    if (!fileAlreadyMoved && !_item->isDirectory()
        && anotherFileMovedThere(propagator()->journal(), existingFilePath, itemRecord)) {
        propagator()->_anotherSyncNeeded = true;
        propagator()->journal()->schedulePathForRemoteDiscovery(originalFile);
        propagator()->journal()->schedulePathForRemoteDiscovery(existingFile);
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // A run killed after the rename on the disk left only the records to move.
    quint64 targetInode = 0;
    const bool renamedOnDisk = fileAlreadyMoved && !FileSystem::fileExists(existingFilePath) && _item->_inode != 0
        && FileSystem::getInode(targetFilePath, &targetInode) && targetInode == _item->_inode;

    if (_item->_file != _item->_renameTarget && !renamedOnDisk) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFilePath << " => " << targetFilePath;

        if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
            && propagator()->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                    tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file),
                    ErrorCategory::GenericError);
                return;
            }
            if (const auto error = propagator()->createCaseClashConflict(_item, existingFilePath)) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!")
                        .arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::GenericError);
            }
            return;
        }

        const QString targetParent = parentOf(targetFilePath);
        const QString originParent = parentOf(existingFilePath);
        const bool targetParentRollback = makeWritable(propagator(), targetParent);
        const bool originParentRollback = makeWritable(propagator(), originParent);

        QString renameError;
        bool renamed = false;
        {
            FileSystem::FilePermissionsRestore itemWritable(existingFilePath, FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT propagator()->touchedFile(existingFilePath);
            Q_EMIT propagator()->touchedFile(targetFilePath);
            renamed = FileSystem::renameBelowRoot(
                propagator()->localPath(), existingFilePath, targetFilePath, &renameError);
            if (targetParentRollback)
                makeReadOnlyAgain(propagator(), targetParent);
            if (originParentRollback)
                makeReadOnlyAgain(propagator(), originParent);
        }
        if (!renamed) {
            // The old folder may store its new etag in this run; the next one must list it again to
            // see that the item left it on the server.
            propagator()->journal()->schedulePathForRemoteDiscovery(originalFile);
            propagator()->journal()->schedulePathForRemoteDiscovery(existingFile);
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
    }

    // A file its moved folder carried along, removed here since: the record the folder's move left it
    // keeps the old etag, so the next run meets the removal against the server's version and brings
    // an edit back instead of taking it as seen and sending the removal up.
    if (!_item->isDirectory() && !FileSystem::fileExists(targetFilePath)) {
        propagator()->_anotherSyncNeeded = true;
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_renameTarget);
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    // A file's record and a placeholder's time go through its folder: one swapped for a link since
    // takes neither, and the journal keeps the old state for the next run.
    QString unreachable;
    if (!_item->isDirectory()
        && !Platform::ConfinedPath::parentReachable(propagator()->localPath(), targetFilePath, &unreachable)) {
        done(SyncFileItem::SoftError, unreachable, ErrorCategory::GenericError);
        return;
    }

    SyncJournalDb *journal = propagator()->journal();
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(fileAlreadyMoved ? existingFile : originalFile, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(originalFile), ErrorCategory::GenericError);
        return;
    }

    if (!deleteOldDbRecord(existingFile))
        return;

    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (!_item->isDirectory()) {
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid())
            newItem._checksumHeader = oldRecord._checksumHeader;
        // Ends the item with the record alone, the file at the target left as it is.
        const auto finishWithRecord = [&](const SyncJournalFileRecord &record) {
            if (const auto written = journal->setFileRecord(record); !written) {
                done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(written.error()),
                    ErrorCategory::GenericError);
                return;
            }
            journal->commit(QStringLiteral("localRename"));
            done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        };
        // Moved along with its folder onto a name another synced file was moved to locally: the
        // record keeps its own inode, as in moveChildRecords(), and that file is left alone.
        if (oldRecord.isValid() && anotherFileMovedThere(journal, targetFilePath, oldRecord)) {
            qCInfo(lcPropagateLocalRename) << "another file was moved onto" << _item->_renameTarget
                                           << "; its record keeps its inode";
            SyncJournalFileRecord record = newItem.toSyncJournalFileRecordWithInode(targetFilePath);
            record._inode = oldRecord._inode;
            finishWithRecord(record);
            return;
        }
        // A placeholder a program saved over since discovery holds that program's content, not the
        // server's: the record keeps the version last synced and the folder is listed again, so the
        // next run meets the edit against the server's.
        if (oldRecord.isValid() && _item->_type == ItemTypeVirtualFile && vfs && vfs->mode() != Vfs::Off
            && !vfs->isDehydratedPlaceholder(targetFilePath)) {
            qCInfo(lcPropagateLocalRename) << "the placeholder" << _item->_renameTarget
                                           << "was written since discovery; its record keeps the synced version";
            SyncFileItemPtr kept = SyncFileItem::fromSyncJournalFileRecord(oldRecord);
            kept->_file = _item->_renameTarget;
            propagator()->_anotherSyncNeeded = true;
            journal->schedulePathForRemoteDiscovery(_item->_renameTarget);
            finishWithRecord(kept->toSyncJournalFileRecordWithInode(targetFilePath));
            return;
        }
        // A file saved again since discovery keeps its own time: the placeholder's would hide the
        // edit from the next run.
        const bool savedSince = oldRecord.isValid() && newItem._type == ItemTypeFile
            && (FileSystem::getModTime(targetFilePath) != oldRecord._modtime
                || FileSystem::getSize(targetFilePath) != oldRecord._fileSize);
        if (!updateMetadataOrFinish(newItem, savedSince ? Vfs::DatabaseMetadata : Vfs::AllMetadata))
            return;
    } else {
        // Also when the folder stands at its target already (a run killed before its rows moved):
        // rows left below the old place go with it.
        qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << existingFilePath << "to" << targetFilePath;
        if (!moveChildRecords(existingFile)) {
            done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"), ErrorCategory::GenericError);
            return;
        }
        propagator()->_renamedDirectories.insert(_item->_file, _item->_renameTarget);
        // A folder marked to be listed again is listed at its new place, where its records go.
        if (oldRecord._etag == "_invalid_")
            journal->schedulePathForRemoteDiscovery(_item->_renameTarget);
        if (!PropagateRemoteMove::adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
            return;
        }
    }

    if (vfs && pinState != PinState::Inherited && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    journal->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRename::moveChildRecords(const QString &existingFile)
{
    SyncJournalDb *journal = propagator()->journal();
    // Read everything first: the table must not change under its own listing.
    QList<SyncJournalFileRecord> children;
    if (!journal->getFilesBelowPath(existingFile.toUtf8(),
            [&children](const SyncJournalFileRecord &record) { children.append(record); })) {
        return false;
    }

    for (const SyncJournalFileRecord &child : std::as_const(children)) {
        const QString oldName = propagator()->adjustRenamedPath(child.path());
        const QString newName = _item->_renameTarget + oldName.mid(existingFile.size());
        qCDebug(lcPropagateLocalRename) << "child rename from" << oldName << "to" << newName;
        if (oldName == newName)
            continue;
        SyncJournalFileRecord oldRecord;
        if (!journal->getFileRecord(oldName, &oldRecord) || !oldRecord.isValid()) {
            // The listing saw the row under its stored path; that is the one to move.
            oldRecord = child;
        }
        if (!journal->deleteFileRecord(QString::fromUtf8(oldRecord._path))) {
            qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldName;
            return false;
        }
        const QString newPath = propagator()->fullLocalPath(newName);
        // Another synced file moved onto the child's name locally: the record keeps its own inode,
        // by which the next run finds that move and the child's own, and the file there is left
        // alone. Its inode would tie the record to that file, and the child's own move be lost.
        // So does one under a placeholder discovery left there for the next run: the placeholder's
        // own record may be gone already, and by its inode the record would take it for the child's
        // file, of another size.
        QString plainName = newName;
        if (const Vfs *vfs = propagator()->syncOptions()._vfs.data(); vfs && vfs->mode() == Vfs::WithSuffix
            && plainName.endsWith(vfs->fileSuffix()))
            plainName.chop(vfs->fileSuffix().size());
        if (anotherFileMovedThere(journal, newPath, oldRecord) || propagator()->_movedPlaceholdersLeft.contains(plainName)) {
            qCInfo(lcPropagateLocalRename) << "another file was moved onto" << newName << "; its record keeps its inode";
            SyncJournalFileRecord moved = oldRecord;
            moved._path = newName.toUtf8();
            if (!journal->setFileRecord(moved)) {
                qCWarning(lcPropagateLocalRename) << "could not write the record of" << newName;
                return false;
            }
            continue;
        }
        SyncFileItemPtr newItem = SyncFileItem::fromSyncJournalFileRecord(oldRecord);
        newItem->_file = newName;
        // A file saved again since discovery keeps its own time, as in start().
        const bool savedSince = oldRecord._type == ItemTypeFile
            && (FileSystem::getModTime(newPath) != oldRecord._modtime || FileSystem::getSize(newPath) != oldRecord._fileSize);
        const auto result =
            propagator()->updateMetadata(*newItem, savedSince ? Vfs::DatabaseMetadata : Vfs::AllMetadata);
        // An item removed here since keeps its record, which takes its removal to the server; it
        // has no placeholder state left to write.
        if (!result && FileSystem::fileExists(propagator()->fullLocalPath(newName))) {
            qCWarning(lcPropagateLocalRename) << "could not write the record of" << newName << result.error();
            return false;
        }
    }
    return true;
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    SyncJournalDb *journal = propagator()->journal();
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(fileName, &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(fileName), ErrorCategory::GenericError);
        return false;
    }
    if (record.isValid() && !journal->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace TWC
