// The end of a download: the temporary file moved into place with its time
// and permissions, conflict copies, the journal record, and the recall file.

#include "propagatedownload.h"

#include "account.h"
#include "filesystem.h"
#include "platform/confinedpath.h"
#include "propagatedownloadencrypted.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TWC {

namespace {
    const QString recallFileName = QStringLiteral(".sys.admin#recall#");

    // A lock counts as the user's own only if both its kind and its owner fit. A user lock is
    // always of a fitting kind, a token lock only when tokenLockIsOwn is set. With no account
    // davUser is empty, so a lock with a named owner is somebody else's.
    bool isLockedByOtherUser(const SyncFileItem &item, const QString &davUser, bool tokenLockIsOwn)
    {
        if (item._locked != SyncFileItem::LockStatus::LockedItem)
            return false;
        const bool ownKind = item._lockOwnerType == SyncFileItem::LockOwnerType::UserLock
            || (tokenLockIsOwn && item._lockOwnerType == SyncFileItem::LockOwnerType::TokenLock);
        return !ownKind || item._lockOwnerId != davUser;
    }

    // Somebody else's lock wins over the permissions: the file becomes read only even if the
    // server lets the user write it. Without such a lock the server's permissions decide.
    void applyReadOnlyState(const QString &path, const SyncFileItem &item, bool lockedByOther)
    {
        if (lockedByOther) {
            qCDebug(lcPropagateDownload) << "file is locked: making it read only";
            FileSystem::setFileReadOnly(path, true);
            return;
        }
        // Null permissions mean that the server told nothing, which is not the same as a missing
        // write permission, so the file stays writable then.
        const bool readOnly = !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::CanWrite);
        qCDebug(lcPropagateDownload) << "file is not locked: making it" << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(path, readOnly);
    }

    // The slash is added before comparing, so that "/sync/ab" is not taken as lying under
    // "/sync/a". The folder itself does not count as being under itself.
    bool isUnder(const QString &path, const QString &folder)
    {
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        return path.startsWith(prefix) && path.size() > prefix.size();
    }
}

// Puts the recall mark and a UTC time stamp before the extension, so that the copy still opens as
// the same kind of file: "/s/a.txt" becomes "/s/a", the stamp, then ".txt".
QString makeRecallFileName(const QString &fn)
{
    QString recallFileName(fn);
    const qsizetype dot = fn.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fn.lastIndexOf(QLatin1Char('/'));
    const QString stamp = QStringLiteral("_.sys.admin#recall#-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // A dot counts as the start of an extension only inside the last name and not as its first
    // character. In "/s/.conf" the slash is at 2 and the dot at 3, in "/a.b/c" the dot is at 2 and
    // the slash at 4: both get the stamp at the end.
    if (dot == -1 || dot <= slash + 1)
        return recallFileName + stamp;
    return recallFileName.insert(dot, stamp);
}

// A new file `target` below `root` with the content and mode of `source`,
// created without passing a link.
static bool copyBelowRoot(const QString &root, const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(target);
    QString error;
    // NewOnly makes the open fail if the name was taken after the caller looked, so an existing
    // file is not overwritten.
    if (!Platform::ConfinedPath::openForWriting(root, &out, QIODevice::WriteOnly | QIODevice::NewOnly, &error)) {
        qCWarning(lcPropagateDownload).noquote() << error;
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        // An empty read before the end of the file is an error, and stopping there also keeps the
        // loop from running forever. The half-written copy is removed, as it would otherwise look
        // like a complete recall.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.close();
            Platform::ConfinedPath::removeFile(root, target, nullptr, nullptr);
            return false;
        }
    }
    return out.setPermissions(in.permissions()) && out.flush();
}

// Reads the recall file line by line, each line being a path relative to the folder that file lies
// in, and puts a stamped copy beside each named file that passes the checks. A rejected entry is
// logged and skipped, so one bad line does not stop the rest.
void handleRecallFile(const QString &filePath, const QString &folderPath, SyncJournalDb &journal)
{
    qCDebug(lcPropagateDownload) << "handleRecallFile: " << filePath;
    FileSystem::setFileHidden(filePath, true);

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateDownload) << "Could not open recall file" << file.errorString();
        return;
    }
    // cleanPath drops a trailing slash, so the relative path of an entry begins exactly at
    // root.size() + 1.
    const QString root = QDir::cleanPath(folderPath);
    const QString recallFolder = QFileInfo(filePath).path();
    // The list comes from the server: every entry must name a plain file inside the sync folder, reached without links.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();

    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // The line feed goes first and the carriage return after it, so lists with either kind of
        // line ending give the same names.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // The path is cleaned before it is checked, so that ".." is resolved first: from "/s/d"
        // the line "../x" gives "/s/x", which is under the root but not under the recall folder,
        // and is ignored.
        const QString fpath = QDir::cleanPath(recallFolder + QLatin1Char('/') + QString::fromUtf8(line));
        if (!isUnder(fpath, root) || !isUnder(fpath, recallFolder)) {
            qCWarning(lcPropagateDownload) << "Ignoring recall of " << fpath;
            continue;
        }
        const QString relative = fpath.mid(root.size() + 1);
        const QFileInfo info(fpath);
        // The canonical path has links resolved. If a folder on the way is a link, it differs from
        // the root plus the relative path, and the entry is dropped. An empty canonical root means
        // that the sync folder could not be resolved, so nothing can be compared.
        if (canonicalRoot.isEmpty() || info.isSymLink() || !info.isFile()
            || info.canonicalFilePath() != canonicalRoot + QLatin1Char('/') + relative) {
            qCWarning(lcPropagateDownload) << "Ignoring recall of " << fpath;
            continue;
        }

        SyncJournalFileRecord record;
        // Only files the journal knows are recalled; a local file that was not synced yet is left
        // alone.
        if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
            qCWarning(lcPropagateDownload) << "No db entry for recall of" << relative;
            continue;
        }

        qCInfo(lcPropagateDownload) << "Recalling" << relative << "Checksum:" << record._checksumHeader;
        const QString target = makeRecallFileName(fpath);
        qCDebug(lcPropagateDownload) << "Copy recall file: " << fpath << " -> " << target;
        // exists() follows links and is false for a link with no target, hence the second test.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            // Somebody's file already has that name; it stays.
            qCWarning(lcPropagateDownload) << "Recall copy exists already, not replacing it" << target;
            continue;
        }
        if (!copyBelowRoot(root, fpath, target))
            qCWarning(lcPropagateDownload) << "Could not copy recall file" << fpath << "to" << target;
    }
}

// The last step before the file is moved into place, reached when no local copy with the same
// content was found. An encrypted body is decrypted here, after its checksum was taken, because
// the sum belongs to the bytes as transferred.
void PropagateDownloadFile::finalizeDownload()
{
    // The ciphertext becomes plaintext in a second temporary file, which is moved into place only
    // after its tag verified. A body that fails is of no use for a resume either.
    if (_isEncrypted && !_downloadEncryptedHelper->decryptFile(_tmpFile)) {
        // Without clearing the entry, the next run would find a complete temporary file with the
        // right ETag and try the same body again.
        propagator()->journal()->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        propagator()->journal()->commit(QStringLiteral("download file decryption failed"));
        done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(), ErrorCategory::GenericError);
        return;
    }
    downloadFinished();
}

// Turns the temporary file into the local file. Time, permissions and placeholder state are set on
// the temporary file first, then conflicts are sorted out, and the rename comes last, so that the
// target shows up in its final state. Several early ends leave the temporary file and its journal
// entry in place, which lets a later run take it up again through startDownload.
void PropagateDownloadFile::downloadFinished()
{
    const QString target = propagator()->fullLocalPath(_item->_file);
    const QString tmpName = _tmpFile.fileName();
    Vfs *vfs = propagator()->syncOptions()._vfs.data();

    // Asked again although slotGetFinished did so already: checksums and decryption ran in
    // between, and the folder may have been swapped for a link meanwhile.
    if (!targetFolderReachable())
        return;
    // Checked both before the time is set and after it is read back. The first check catches a bad
    // value from the server, the second one a file whose time cannot be read or was not stored
    // usably.
    if (_item->_modtime <= 0) {
        FileSystem::removeBelowRoot(propagator()->localPath(), tmpName);
        endWithInvalidModtime();
        return;
    }
    qCDebug(lcPropagateDownload) << "setModTime" << tmpName << _item->_modtime;
    FileSystem::setModTime(propagator()->localPath(), tmpName, _item->_modtime);
    _item->_modtime = FileSystem::getModTime(tmpName);
    if (_item->_modtime <= 0) {
        FileSystem::removeBelowRoot(propagator()->localPath(), tmpName);
        endWithInvalidModtime();
        return;
    }

    // The clash is looked for again here because the local folder may have changed while the body
    // was arriving.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TRELM_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    // With a case clash, the file found under the target name may be another one that differs only
    // in case. It must not be treated as the previous version, or its permissions would be copied
    // and its content replaced.
    bool previousFileExists = FileSystem::fileExists(target) && _item->_instruction != TRELM_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (_item->_localAbsentAtDiscovery && (previousFileExists || QFileInfo(target).isSymLink())) {
        // Somebody put a file there during the run (moved or created it): it is
        // not the one discovery decided about, and the next run weighs it.
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    if (previousFileExists) {
        // The new file replaces the old one, so permissions set on the old one would be lost
        // unless they are carried over first. A failure is only logged: the content matters more
        // than its access list.
        try {
            const auto existing = FileSystem::filePermissionsWin(target);
            if (existing != FileSystem::filePermissionsWin(tmpName))
                FileSystem::setFilePermissionsWin(tmpName, existing);
        } catch (const std::exception &e) {
            qCWarning(lcPropagateDownload) << _item->_instruction << _item->_file << e.what();
        }
        if (vfs) {
            // The old file is passed along as the one being replaced. This has to happen while it
            // still exists, so before the rename.
            const auto converted = vfs->convertToPlaceholder(tmpName, *_item, target, Vfs::AllMetadata);
            if (!converted) {
                done(SyncFileItem::NormalError, converted.error(), ErrorCategory::GenericError);
                return;
            }
        }
    }

    // A token lock does not count as the user's own here, so the file arrives read only.
    // updateMetadata decides again with token locks included and may make it writable after the
    // move.
    const bool lockedByOther = isLockedByOtherUser(*_item, propagator()->account() ? propagator()->account()->davUser() : QString(), false);
    applyReadOnlyState(tmpName, *_item, lockedByOther);

    const bool isCaseClash = _item->_instruction == TRELM_INSTRUCTION_CASE_CLASH_CONFLICT;
    // A conflict marked by discovery is dropped if both files turn out to have the same content. A
    // folder in the file's place cannot be compared and is always a conflict, which is why isDir
    // is asked before fileEquals.
    const bool isConflict = isCaseClash
        || (_item->_instruction == TRELM_INSTRUCTION_CONFLICT
            && (QFileInfo(target).isDir() || !FileSystem::fileEquals(target, tmpName)));
    if (isCaseClash) {
        qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
        // The temporary file goes into a clash copy and the target is not touched. Even on success
        // the job ends with FileNameClash, so that the user gets to know of it, and updateMetadata
        // is not run.
        const auto error = propagator()->createCaseClashConflict(_item, tmpName);
        if (error) {
            done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FileNameClash,
                tr("File %1 downloaded but it resulted in a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::GenericError);
        }
        return;
    }
    if (isConflict) {
        // Placeholders below the folder hold no data of their own and need not end up in the
        // conflict copy; real files in it stay.
        if (QFileInfo(target).isDir())
            clearPlaceholdersBelow(target);
        QString error;
        if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return;
        }
        // The old entry has been set aside, so there is nothing left whose size and time could be
        // compared below.
        previousFileExists = false;
    }

    // What the download may replace: the entry discovery saw (a placeholder's
    // own size and time are not compared).
    Platform::ConfinedPath::Seen seen { _item->_device, _item->_device ? _item->_inode : 0, -1, 0 };
    if (previousFileExists && ((vfs && vfs->mode() == Vfs::WindowsCfApi) || _item->_type != ItemTypeVirtualFileDownload)) {
        seen.size = _item->_previousSize;
        seen.modtime = _item->_previousModtime > 0 ? _item->_previousModtime : 0;
        // This check alone leaves a gap before the rename, so the same expectations also go into
        // the replacing rename, which reports a late change through its last argument.
        if (!FileSystem::verifyFileUnchanged(target, _item->_previousSize, _item->_previousModtime)) {
            // The user's edit wins; the download is tried again next run.
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
    }

    // Announced before the rename, so that a listener knows of the path by the time the file
    // system changes.
    Q_EMIT propagator()->touchedFile(target);
    QString renameError;
    bool changed = false;
    // Where discovery found nothing, the move must not replace what may have come meanwhile.
    const bool renamed = _item->_localAbsentAtDiscovery
        ? FileSystem::renameBelowRoot(propagator()->localPath(), tmpName, target, &renameError)
        : FileSystem::uncheckedRenameReplace(
              propagator()->localPath(), tmpName, target, &renameError, previousFileExists ? &seen : nullptr, &changed);
    // The entry was changed between the check above and the rename. The newer local content stays
    // and the next run decides afresh.
    if (changed) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }
    if (!renamed) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(tmpName, target);
        // The rename that does not replace fails when somebody created the target in the last
        // moment. That is reported as a change since discovery rather than as a rename error.
        if (_item->_localAbsentAtDiscovery && (FileSystem::fileExists(target) || QFileInfo(target).isSymLink())) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        // A target held open by another program is handed to the locked-file handling instead of
        // asking for another run, which would most likely meet the same lock.
        if (FileSystem::isFileLocked(target))
            Q_EMIT propagator()->seenLockedFile(target);
        else
            propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, renameError, ErrorCategory::GenericError);
        return;
    }

    // The rename was the last step that needed the folder writable. done() calls this too, and the
    // flag makes the second call do nothing.
    restoreParentFolderPermissions();

    // startDownload hid the temporary file, and the attribute would otherwise stay on the file
    // after its move.
    FileSystem::setFileHidden(target, false);
    // Taken from the disk, as the listed size may differ from that of the finished file, for
    // instance after decryption.
    _item->_size = FileSystem::getSize(target);

    // Filled only when the server's answer marked the file as a conflict copy; otherwise there is
    // nothing to record.
    if (_conflictRecord.isValid())
        propagator()->journal()->setConflictRecord(_conflictRecord);

    if (vfs && vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            const QString placeholder = _item->_file + vfs->fileSuffix();
            const QString placeholderPath = propagator()->fullLocalPath(placeholder);
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << placeholderPath;
            // Another placeholder moved onto that name is not this file's: it stays, and its move goes on.
            SyncJournalFileRecord placeholderRecord;
            // The file on disk is foreign only if both inodes are known and differ. An inode of 0
            // in the record or a placeholder that is already gone counts as this file's own.
            quint64 placeholderInode = 0;
            const bool otherPlaceholder = propagator()->journal()->getFileRecord(placeholder, &placeholderRecord)
                && placeholderRecord.isValid() && placeholderRecord._inode != 0
                && FileSystem::getInode(placeholderPath, &placeholderInode)
                && placeholderInode != placeholderRecord._inode;
            if (otherPlaceholder)
                qCInfo(lcPropagateDownload) << "Keeping another placeholder moved onto" << placeholderPath;
            else
                FileSystem::removeBelowRoot(propagator()->localPath(), placeholderPath);
            // The real file gets its own record in updateMetadata. Leaving the one of the suffixed
            // name would have the next discovery look for a placeholder that no longer exists.
            if (!propagator()->journal()->deleteFileRecord(placeholder)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << placeholder;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(placeholder),
                    ErrorCategory::GenericError);
                return;
            }
            // A pin set on the placeholder belongs to the file, so it moves to the name without
            // the suffix, and the old name goes back to Inherited. A pin that is only inherited
            // has nothing to carry over.
            auto pins = propagator()->journal()->internalPinStates();
            const auto pin = pins.rawForPath(placeholder.toUtf8());
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin))
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                if (!vfs->setPinState(placeholder, PinState::Inherited))
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << placeholder << " to inherited";
            }
        }
        // Read after the move of the pin above, so that an OnlineOnly taken from the placeholder
        // is seen as well. A file just downloaded cannot stay pinned as online only, hence the
        // change to Unspecified.
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    updateMetadata(isConflict);
}

// The common end of the successful ways: a finished download, a local file kept because its
// content matched, a new placeholder and a dehydrated file. It writes the metadata, drops the
// resume entry, reports the result and then looks after recall lists and the read-only state.
void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    const QString target = propagator()->fullLocalPath(_item->_file);
    // When this fails, nothing below may run: the resume entry stays and no success is reported.
    if (!updateMetadataOrFinish(*_item, Vfs::AllMetadata))
        return;

    SyncJournalDb *journal = propagator()->journal();
    // Storing an empty DownloadInfo clears the entry. Left behind, it would name a temporary file
    // that was moved or removed.
    journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    journal->commit(QStringLiteral("download file start2"));

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);

    // The job has ended; what follows only tidies the local file.
    if (!_item->_remotePerm.hasPermission(RemotePermissions::IsShared)
        && (_item->_file == recallFileName || _item->_file.endsWith(QLatin1Char('/') + recallFileName))) {
        handleRecallFile(target, propagator()->localPath(), *journal);
    }

    const QString davUser = propagator()->account() ? propagator()->account()->davUser() : QString();
    // Applied to the file in its final place, also for the ways that did not pass through
    // downloadFinished. Here the user's own token lock leaves the file writable.
    applyReadOnlyState(target, *_item, isLockedByOtherUser(*_item, davUser, true));

    // The watch starts with the download decisions, not with the GET, so the time includes
    // checksums and the move. It is only used for the warning.
    const qint64 elapsed = _stopwatch.isValid() ? _stopwatch.elapsed() : 0;
    if (isLikelyFinishedQuickly() && elapsed > 5000) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << elapsed << "msec for"
                                       << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

} // namespace TWC
