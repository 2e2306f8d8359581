// The file download job: its start-up decisions, the temporary file and the
// resume rules, the GET and the evaluation of its answer.

#include "propagatedownload.h"

#include "accessmanager.h"
#include "account.h"
#include "capabilities.h"
#include "checksumcalculator.h"
#include "filesystem.h"
#include "platform/confinedpath.h"
#include "propagatedownloadencrypted.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator_p.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>

namespace TWC {

// Info is the lowest level written by default, so the qCDebug lines show up only when this
// category is turned up.
Q_LOGGING_CATEGORY(lcPropagateDownload, "quillmere.sync.propagator.download", QtInfoMsg)

QString createDownloadTmpFileName(const QString &previous)
{
    // The folder is split off first, so that only the name is shortened and the temporary file
    // lies beside its target. "docs/a.txt" gives "docs/.a.txt.~" plus hex digits, and the final
    // rename stays within one folder.
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : previous.left(slash);
    QString name = slash < 0 ? previous : previous.mid(slash + 1);
    // The file system limits a name in bytes of its encoding: keep room for a slash, a dot,
    // ".~" and eight hex digits within 254 bytes, and drop whole characters only.
    constexpr qsizetype maxNameBytes = 254 - 12;
    // Counted in encoded bytes, not in characters. A name of 300 ASCII letters is cut to 242; with
    // the dot, the two characters of the mark and eight hex digits it comes to 253.
    qsizetype bytes = QFile::encodeName(name).size();
    while (bytes > maxNameBytes) {
        // A character outside the basic plane takes two UTF-16 units. Both are dropped together,
        // since half of a pair cannot be encoded.
        const qsizetype last = name.size() - (name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
        bytes -= QFile::encodeName(name.mid(last)).size();
        name.truncate(last);
    }
    // The value fits 32 bits, so it takes at most the eight hex digits reserved above.
    const quint32 random = quint32(Utility::rand()) % 4294967295U;
    const QString tmp = QLatin1Char('.') + name + QLatin1String(".~") + QString::number(random, 16);
    return folder.isEmpty() ? tmp : folder + QLatin1Char('/') + tmp;
}

PropagateDownloadFile::PropagateDownloadFile(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// Tells how much disk space this job will still need. With a size of 100, a start at 30 and 20
// bytes received it is 50. A job that is not running claims nothing, and the bounds keep a body
// longer than listed from giving a negative need.
qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state != Running)
        return 0;
    return qBound<qint64>(0, _item->_size - _resumeStart - _downloadProgress, _item->_size);
}

// Finds out whether the file lies in an encrypted folder before anything else is decided. If so,
// the encryption data is fetched first and the job goes on from a signal; otherwise it goes on
// directly.
void PropagateDownloadFile::start()
{
    if (propagator()->_abortRequested)
        return;
    // Reset because this method may run a second time for the same job, after a direct download
    // failed.
    _isEncrypted = false;
    qCDebug(lcPropagateDownload) << _item->_file << propagator()->_activeJobList.count();

    // For a file at the top, the parent path is empty. A record that is not found only comes back
    // as invalid; a false return is a database error and ends the job.
    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRecord;
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRecord)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath), ErrorCategory::GenericError);
        return;
    }
    const AccountPtr account = propagator()->account();
    if (account && account->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        // A helper from an earlier start of the same job is replaced, so that its signals cannot
        // arrive as well.
        delete _downloadEncryptedHelper;
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item, this);
        connect(
            _downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this,
            [this] {
                // Set only once the metadata was found. From here on the mangled remote name is
                // requested and finalizeDownload decrypts the body.
                _isEncrypted = true;
                startAfterIsEncryptedIsChecked();
            },
            Qt::QueuedConnection);
        connect(
            _downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this,
            [this] {
                done(SyncFileItem::NormalError,
                    tr("File %1 cannot be downloaded because encryption information is missing.")
                        .arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::GenericError);
            },
            Qt::QueuedConnection);
        _downloadEncryptedHelper->start();
        return;
    }
    startAfterIsEncryptedIsChecked();
}

// Picks the way for the item. Dehydrating a file and creating a placeholder are done here without
// a transfer; a folder in the way is cleared; a conflict whose content may be equal is checked by
// its sum; what is left goes to startDownload.
void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    _stopwatch.start();
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    // Used after updateMetadata by the two ways that move no data. It only takes the write
    // permission away and does not give it back, and null permissions leave the file as it is.
    const auto applyReadOnlyRule = [this, &fullPath] {
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanWrite))
            FileSystem::setFileReadOnly(fullPath, true);
    };

    if (_item->_type == ItemTypeVirtualFileDehydration) {
        // The parent folder may be read only because of the server's permissions, which would keep
        // the file from being changed. done() puts that back.
        makeParentFolderModifiable(fullPath);
        // Only the file discovery found there is freed: one moved onto its name since has data
        // of its own, which may be nowhere else.
        if (!FileSystem::verifyFileUnchanged(fullPath, _item->_previousSize, _item->_previousModtime, _item->_inode)) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        if (vfs && FileSystem::isLnkFile(fullPath)) {
            const auto converted = vfs->convertToPlaceholder(fullPath, *_item, QString(), Vfs::AllMetadata);
            // Only logged, as the dehydration that follows reports its own error if the file is
            // not fit for it.
            if (!converted)
                qCCritical(lcPropagateDownload) << "error when converting a shortcut file to placeholder" << converted.error();
        }
        if (vfs) {
            const auto dehydrated = vfs->dehydratePlaceholder(*_item);
            if (!dehydrated) {
                done(SyncFileItem::NormalError, dehydrated.error(), ErrorCategory::GenericError);
                return;
            }
        }
        // After a rename, the old record is still under the original path. It is deleted first,
        // and updateMetadata then writes the one for the present name.
        const QString original = _item->_originalPath.isEmpty() ? _item->_file : _item->_originalPath;
        if (!propagator()->journal()->deleteFileRecord(original)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << original;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(original),
                ErrorCategory::GenericError);
            return;
        }
        updateMetadata(false);
        applyReadOnlyRule();
        return;
    }

    // Without virtual file support a placeholder cannot be made, so the item becomes an ordinary
    // file and its content is downloaded. This also means that vfs is not null in the branch
    // below.
    if ((!vfs || vfs->mode() == Vfs::Off) && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }

    // An item with a name clash skips this branch. It goes on to startDownload, which fetches the
    // content for a clash copy, since a placeholder cannot stand beside the other file.
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        makeParentFolderModifiable(fullPath);
        if (propagator()->localFileNameClash(_item->_file)) {
            done(SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!")
                    .arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::GenericError);
            return;
        }
        if (placeholderPlaceChangedSinceDiscovery(propagator()->localPath(), *_item, fullPath)) {
            qCInfo(lcPropagateDownload) << "not writing the placeholder" << _item->_file
                                        << "- its place changed since discovery";
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
        const auto created = vfs->createPlaceholder(*_item);
        if (!created) {
            done(SyncFileItem::NormalError, created.error(), ErrorCategory::GenericError);
            return;
        }
        updateMetadata(false);
        applyReadOnlyRule();
        return;
    }

    // Here a local folder is in the place where the file has to go. deleteExistingFolder may end
    // the job by itself, and its state tells whether to go on.
    if (_deleteExisting) {
        deleteExistingFolder();
        if (_state == Finished)
            return;
    }

    // Not an end yet: the GET may still bring a valid time. downloadFinished refuses the file if
    // it does not.
    if (_item->_modtime <= 0)
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;

    const QByteArray &header = _item->_checksumHeader;
    // The shortcut needs equal sizes and a known checksum. An SHA or MD5 sum is enough by itself;
    // a weaker type such as Adler32 is trusted only if the times agree as well, as two different
    // files may share such a sum.
    if (_item->_instruction == TRELM_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize && !header.isEmpty()
        && (header.startsWith("SHA") || header.startsWith("MD5:") || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(header));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        // Counts as an active job while the checksum runs. conflictChecksumComputed takes the
        // entry off again.
        propagator()->_activeJobList.append(this);
        computeChecksum->start(fullPath);
        return;
    }

    startDownload();
}

// Tells whether a placeholder would hit something other than what discovery saw. A device of 0 in
// the item means that discovery found nothing there.
bool PropagateDownloadFile::placeholderPlaceChangedSinceDiscovery(
    const QString &root, const SyncFileItem &item, const QString &fullPath)
{
    // A placeholder takes only a place discovery saw empty, or replaces only the entry it saw
    // there (its device tells that it saw one). Anything else is the user's doing since: a
    // placeholder moved there stands for another file, one moved away is a move the next run
    // carries out; writing here would lose the one or the other.
    Platform::ConfinedPath::Seen now;
    switch (Platform::ConfinedPath::look(root, fullPath, &now, nullptr, nullptr)) {
    case Platform::ConfinedPath::Outcome::Missing:
        // Nothing is there now. That is a change only if discovery had seen an entry, which was
        // then moved away or removed.
        return item._device != 0;
    case Platform::ConfinedPath::Outcome::Done:
        // Something is there now. It is the expected entry only if discovery saw one and both
        // device and inode agree; a new file under the same name has another inode.
        return item._device == 0 || now.device != item._device || now.inode != item._inode;
    case Platform::ConfinedPath::Outcome::Changed:
        return true;
    // A place that could not be looked at is not reported as changed, and the caller goes on to
    // create the placeholder, which has an error result of its own.
    case Platform::ConfinedPath::Outcome::Failed:
        break;
    }
    return false;
}

// Empties a folder of its dehydrated placeholders, going down into subfolders but not through
// links. Files with content stay, and so do the folders that hold them. Placeholders that belong
// elsewhere are moved back, the others are removed.
void PropagateDownloadFile::clearPlaceholdersBelow(const QString &folder)
{
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (!vfs || vfs->mode() == Vfs::Off)
        return;
    const QString root = propagator()->localPath();
    // Hidden and system entries are listed too, as one of them left unseen would keep the folder
    // from becoming empty. The list is complete before the loop, so removing entries does not
    // disturb it.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        if (entry.isDir() && !entry.isSymLink()) {
            // The contents go first, because only an empty subfolder can be removed. One that
            // still holds a user's file stays.
            clearPlaceholdersBelow(path);
            Platform::ConfinedPath::removeEmptyFolder(root, path, nullptr);
            continue;
        }
        if (!entry.isFile() || !vfs->isDehydratedPlaceholder(path))
            continue;
        // Moved in from another place since discovery: it stands for the server's file there,
        // which stays. It goes back there, so that the next run finds its file unchanged. Its
        // folder may have come along into this one: that folder is made again at its place,
        // else the next run would take the placeholder's absence there for a removal.
        // Its own row may share the inode with a stale one of a file removed before it was made:
        // the system hands a freed inode to the next new file.
        quint64 inode = 0;
        SyncJournalFileRecord moved;
        SyncJournalFileRecord own;
        // The order of the tests matters: the lookups come first, and madeFolderOf, which may
        // create a folder, runs only when the rest already speaks for the move. A place inside the
        // folder being cleared is no way back, and an existing file there is not replaced.
        if (FileSystem::getInode(path, &inode)
            && !(propagator()->journal()->getFileRecord(path.mid(root.size()), &own) && own.isValid() && own._inode == inode)
            && propagator()->journal()->getFileRecordByInode(inode, &moved)
            && moved.isValid() && moved.isVirtualFile() && moved.path() != path.mid(root.size())
            && !moved.path().startsWith(_item->_file + QLatin1Char('/')) && !FileSystem::fileExists(root + moved.path())
            && madeFolderOf(root + moved.path())
            && FileSystem::renameBelowRoot(root, path, root + moved.path(), nullptr)) {
            qCInfo(lcPropagateDownload) << "Placeholder moved back to its place" << path << "->" << moved.path();
            Q_EMIT propagator()->touchedFile(root + moved.path());
            // The run took its server changes for the move's: the next one lists its place again.
            propagator()->journal()->schedulePathForRemoteDiscovery(moved.path());
            propagator()->_anotherSyncNeeded = true;
            continue;
        }
        // A dehydrated placeholder has no content of its own, so removing it loses no data.
        FileSystem::removeBelowRoot(root, path);
    }
}

// Makes sure that the folder for a path exists, creating missing ones below the sync folder. It is
// true for a folder that was there already, and false keeps the placeholder from being moved.
bool PropagateDownloadFile::madeFolderOf(const QString &path)
{
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (FileSystem::fileExists(folder))
        return true;
    QString error;
    if (!Platform::ConfinedPath::makePath(propagator()->localPath(), folder, &error)) {
        qCWarning(lcPropagateDownload) << "could not make the folder of a placeholder" << folder << error;
        return false;
    }
    Q_EMIT propagator()->touchedFile(folder);
    return true;
}

// Clears the way when a folder lies where the file has to go. Without its placeholders the folder
// may be empty and is then removed; if a user's files remain, the whole folder is set aside as a
// conflict copy. A link to a folder is not followed and stays for later steps.
void PropagateDownloadFile::deleteExistingFolder()
{
    const QString existing = propagator()->fullLocalPath(_item->_file);
    const QFileInfo info(existing);
    if (!info.isDir() || info.isSymLink())
        return;
    clearPlaceholdersBelow(existing);
    // The removal succeeds only for an empty folder, so it also serves as the test for remaining
    // files.
    if (Platform::ConfinedPath::removeEmptyFolder(propagator()->localPath(), existing, nullptr)
        == Platform::ConfinedPath::Outcome::Done)
        return;
    QString error;
    if (!propagator()->createConflict(_item, _associatedComposite, &error))
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
}

// Makes the folder of the given path writable for the time of the job and remembers that it did.
// The paths passed in lie in the folder of the item, as the temporary file is made beside its
// target, so one remembered folder is enough.
void PropagateDownloadFile::makeParentFolderModifiable(const QString &path)
{
    try {
        // A failure here only means that the permissions are left alone. The write that follows
        // then reports its own error.
        _parentPath = std::filesystem::path(path.toStdWString()).parent_path();
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcPropagateDownload) << "exception when checking parent folder access rights" << e.what()
                                       << QString::fromStdString(e.path1().string())
                                       << QString::fromStdString(e.path2().string());
        return;
    } catch (const std::exception &e) {
        qCWarning(lcPropagateDownload) << "exception when checking parent folder access rights" << e.what();
        return;
    }
    // Only a folder that was read only is changed and remembered. One that was writable from the
    // start must not become read only at the end.
    if (_needParentFolderRestorePermissions || !FileSystem::isFolderReadOnly(_parentPath))
        return;
    const QString parent = QString::fromStdWString(_parentPath.wstring());
    FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
    Q_EMIT propagator()->touchedFile(parent);
    _needParentFolderRestorePermissions = true;
}

// The counterpart of makeParentFolderModifiable. It may be called any number of times: the flag is
// cleared at the end, so only the first call after a change has an effect.
void PropagateDownloadFile::restoreParentFolderPermissions()
{
    if (!_needParentFolderRestorePermissions)
        return;
    const QString parent = QString::fromStdWString(_parentPath.wstring());
    FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT propagator()->touchedFile(parent);
    _needParentFolderRestorePermissions = false;
}

// Gets everything ready for the GET: the final name, the temporary file with its resume position,
// the space check and the journal entry. It is also where a job starts over after a leftover
// failed its check or a conflict turned out to be real.
void PropagateDownloadFile::startDownload()
{
    if (propagator()->_abortRequested)
        return;

    // The instruction is changed already here, so that downloadFinished puts the content into a
    // clash copy instead of over the other file.
    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = TRELM_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        if (_item->_type == ItemTypeVirtualFile) {
            // The content is needed for the clash copy, so a placeholder item becomes a download.
            // With suffix placeholders, the item's name carries a suffix the server does not know:
            // with a suffix ".v", "a.txt.v" becomes "a.txt" for the request.
            _item->_type = ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type << _item->_file;
            Vfs *vfs = propagator()->syncOptions()._vfs.data();
            if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_file.endsWith(vfs->fileSuffix()))
                _item->_file.chop(vfs->fileSuffix().size());
        }
    }

    // Checked before the temporary file is opened, as that file goes into the same folder.
    if (!targetFolderReachable())
        return;

    propagator()->reportProgress(*_item, 0);

    SyncJournalDb *journal = propagator()->journal();
    // Left by an earlier run that did not finish. It is of use only while the ETag is the same,
    // since parts of two versions put together would give a broken file.
    SyncJournalDb::DownloadInfo resume = journal->getDownloadInfo(_item->_file);
    if (resume._valid && resume._etag != _item->_etag) {
        // A part of another version is no start for this one.
        FileSystem::removeBelowRoot(propagator()->localPath(), propagator()->fullLocalPath(resume._tmpfile));
        journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        resume = SyncJournalDb::DownloadInfo();
    }

    if (!prepareTemporaryFile(resume))
        return;

    // A start of 0 is left out, so that an empty file still goes through the GET. With a size of
    // 500 and 500 bytes on disk, there is nothing left to ask the server for.
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // Complete already, but only what the checksum proves is taken as this version.
        qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
        // Closed before the check, which opens the file by its name.
        _tmpFile.close();
        if (!_item->_checksumHeader.isEmpty()) {
            // Tells slotChecksumFail that a mismatch speaks against the leftover and not against
            // the server, so that the answer is a fresh download.
            _validatingLeftover = true;
            validateTemporaryFile(_item->_checksumHeader);
            return;
        }
        // With no checksum to prove it, the leftover is dropped. Clearing resume as well makes
        // prepareTemporaryFile choose a new name and the GET start at 0 without an expected ETag.
        FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        resume = SyncJournalDb::DownloadInfo();
        if (!prepareTemporaryFile(resume))
            return;
    }

    FileSystem::setFileHidden(_tmpFile.fileName(), true);

    const DiskSpaceResult space = propagator()->diskSpaceCheck();
    if (space != DiskSpaceOk) {
        // A part from an earlier run is kept for when there is space again. A new file is empty
        // and not in the journal yet, so nobody would find it later and it is removed at once.
        if (_resumeStart == 0) {
            _tmpFile.close();
            FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        }
        // Falling below the limit concerns this download, while smaller ones may still fit. The
        // other result means that space is critically low, which is fatal for the run.
        if (space == DiskSpaceFailure) {
            Q_EMIT propagator()->insufficientLocalStorage();
            done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
                ErrorCategory::GenericError);
        } else {
            done(SyncFileItem::FatalError,
                tr("Free space on disk is less than %1").arg(Utility::octetsToString(criticalFreeSpaceLimit())),
                ErrorCategory::GenericError);
        }
        return;
    }

    SyncJournalDb::DownloadInfo info;
    // Stored relative to the sync folder, which fullLocalPath adds again when the entry is read.
    info._tmpfile = _tmpFile.fileName().mid(propagator()->localPath().size());
    info._etag = _item->_etag;
    info._errorCount = 0;
    info._valid = true;
    journal->setDownloadInfo(_item->_file, info);
    // Committed before the GET starts, so that after a crash the next run still knows the
    // temporary file and can go on with it.
    journal->commit(QStringLiteral("download file start"));

    // The expected ETag is passed only with a valid resume entry, whose ETag was found equal to
    // the item's above.
    startGet(resume._valid ? resume._etag : QByteArray());
}

// Tells whether the target's folder can be reached inside the sync folder without passing a link.
// When it returns false the job has already ended, so the caller must simply return.
bool PropagateDownloadFile::targetFolderReachable()
{
    QString error;
    if (Platform::ConfinedPath::parentReachable(
            propagator()->localPath(), propagator()->fullLocalPath(_item->_file), &error))
        return true;
    // Nothing is written through the link. The user may undo the swap, so this is no
    // lasting error; another run now would find the same link.
    qCWarning(lcPropagateDownload) << "not writing" << _item->_file << error;
    done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
    return false;
}

// Opens _tmpFile for writing and sets _resumeStart to the number of bytes it already holds. With a
// valid entry the old file is continued, otherwise a new name is tried. On false, done() has been
// called.
bool PropagateDownloadFile::prepareTemporaryFile(const SyncJournalDb::DownloadInfo &resume)
{
    _resumeStart = 0;
    if (resume._valid && !resume._tmpfile.isEmpty()) {
        _tmpFile.setFileName(propagator()->fullLocalPath(resume._tmpfile));
        makeParentFolderModifiable(_tmpFile.fileName());
        // For a file of 1000 bytes, a part of 400 goes on at 400. One of 1200 is removed and the
        // start goes back to 0. The lower bound covers a size that could not be read.
        _resumeStart = qMax<qint64>(0, FileSystem::getSize(_tmpFile.fileName()));
        if (_resumeStart > _item->_size) {
            // Longer than the file itself: not a part of it.
            FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
            _resumeStart = 0;
        }
        // A partial file that is gone (removed as unusable, or by the user) starts again empty.
        QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
        // An earlier run may have made the temporary file read only in downloadFinished and then
        // stopped before the rename. It has to be writable again to be continued.
        if (FileSystem::fileExists(_tmpFile.fileName()))
            FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
        else
            mode |= QIODevice::NewOnly;
        QString error;
        if (!Platform::ConfinedPath::openForWriting(propagator()->localPath(), &_tmpFile, mode, &error)) {
            qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName() << error;
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
            return false;
        }
        return true;
    }

    // A fresh download gets a name nobody uses, so that it never continues a stranger's file.
    for (int attempt = 0;; ++attempt) {
        _tmpFile.setFileName(propagator()->fullLocalPath(createDownloadTmpFileName(_item->_file)));
        if (attempt == 0)
            makeParentFolderModifiable(_tmpFile.fileName());
        QString error;
        if (Platform::ConfinedPath::openForWriting(propagator()->localPath(), &_tmpFile,
                QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, &error))
            return true;
        // Only a name already taken is worth another try with a new random part. Other errors end
        // at once, and after 17 attempts the job gives up.
        if (!_tmpFile.exists() || attempt >= 16) {
            qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName() << error;
            done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
            return false;
        }
    }
}

// Builds the GET, from the server or from a direct link, and starts it with _tmpFile as its
// output. The answer arrives in slotGetFinished.
void PropagateDownloadFile::startGet(const QByteArray &expectedEtag)
{
    QMap<QByteArray, QByteArray> headers;
    const AccountPtr account = propagator()->account();
    if (_item->_downloadUrl.isEmpty()) {
        // The server knows an encrypted file only by its mangled name; the readable one exists
        // locally.
        const QString remote = propagator()->fullRemotePath(_isEncrypted ? _item->_e2eMangledName : _item->_file);
        _job = new GETFileJob(account, remote, &_tmpFile, headers, expectedEtag, _resumeStart, this);
    } else {
        const QUrl url = QUrl::fromUserInput(_item->_downloadUrl);
        // The link may carry a token in its query; its cookies are never logged.
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file
                                    << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        if (!_item->_downloadCookies.isEmpty())
            headers["Cookie"] = _item->_downloadCookies.toUtf8();
        _job = new GETFileJob(account, url, &_tmpFile, headers, expectedEtag, _resumeStart, this);
    }
    _job->setBandwidthManager(&propagator()->_bandwidthManager);
    // A body that fills the file from its start is summed as it arrives, in the type the listing
    // names, which is the server's too: the check afterwards needs no pass over the file.
    delete _bodyChecksum;
    const QByteArray listedType = parseChecksumHeaderType(findBestChecksum(_item->_checksumHeader));
    // A resumed transfer would sum only the tail of the file, so then the check reads the whole
    // file afterwards. The same goes for a type that cannot be calculated here.
    if (_resumeStart == 0
        && ChecksumCalculator::algorithmTypeFromName(listedType) != ChecksumCalculator::AlgorithmType::Undefined) {
        _bodyChecksum = new StreamingChecksum(listedType, this);
        _job->setBodyChecksum(_bodyChecksum);
    }
    // Connected before start(), so that no signal of the job is missed. The entry in the active
    // list is taken off first thing in slotGetFinished.
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    propagator()->_activeJobList.append(this);
    _job->start();
}

// The job counts only what this transfer brought. The part already on disk is added for the
// report, but not to _downloadProgress, as committedDiskSpace subtracts _resumeStart itself.
void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64)
{
    if (!_job)
        return;
    _downloadProgress = received;
    propagator()->reportProgress(*_item, _resumeStart + received);
}

// Judges the answer. Errors are sorted by whether the partial file is still useful and whether
// another run may help. A good answer updates the item, then the size of the body is checked in
// several ways, and the best known checksum goes to validateTemporaryFile.
void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    GETFileJob *job = _job;
    if (!job) {
        done(SyncFileItem::NormalError, tr("The download ended without an answer."), ErrorCategory::GenericError);
        return;
    }
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpStatusCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_requestId = job->requestId();
    SyncJournalDb *journal = propagator()->journal();

    if (err != QNetworkReply::NoError) {
        // 416 is about the range only if one was asked for. The part on disk does not fit the
        // server's file then, so it is removed below and the next run starts at 0.
        const bool badRange = job->resumeStart() > 0 && _item->_httpStatusCode == 416;
        const bool notFound = _item->_httpStatusCode == 404;
        if (badRange) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_anotherSyncNeeded = true;
        }
        if (notFound)
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        else if (_item->_httpStatusCode == 423)
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";

        const bool tmpEmpty = _tmpFile.exists() && _tmpFile.size() == 0;
        // An empty file, one that does not fit the range or one that is gone from the server is no
        // base for resuming. After other errors, such as a broken connection, the bytes received
        // so far stay for the next run.
        if (tmpEmpty || badRange || notFound) {
            _tmpFile.close();
            FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
            journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        if (!_item->_downloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCWarning(lcPropagateDownload) << "Direct download of"
                                           << QUrl(_item->_downloadUrl).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                           << "failed. Retrying through tarnwick.";
            // With the link cleared, the second start takes the server's own path, so this branch
            // cannot be entered again. A cancelled request is excluded, since starting over would
            // undo the abort.
            _item->_downloadUrl.clear();
            _tmpFile.close();
            start();
            return;
        }

        const QVariant customSoftError = reply->property("tarnwick-custom-soft-error-string");
        // A cancelled request may carry a message of its own, which is more useful to the user
        // than the bare network error.
        if (err == QNetworkReply::OperationCanceledError && customSoftError.isValid()) {
            job->setErrorString(customSoftError.toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRange) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (notFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            // Has the next run list this path on the server again, so that a removal is seen as
            // such instead of leading to the same 404.
            journal->schedulePathForRemoteDiscovery(_item->_file);
        }

        QByteArray errorBody;
        // The body is read for a message only when the server answered with an error and no status
        // was set above. A status set above comes with the job's own text.
        const QString errorString =
            _item->_httpStatusCode >= 400 && job->errorStatus() == SyncFileItem::NoStatus ? job->errorStringParsingBody(&errorBody)
                                                                                            : job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        if (status == SyncFileItem::NoStatus)
            status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded, errorBody);
        _tmpFile.close();
        done(status, errorString, errorCategoryFromNetworkError(err));
        return;
    }

    // What discovery listed holds for the body only under the same ETag: a new version may differ in
    // anything. A direct download has no ETag to tell, and an encrypted body is not the listed one.
    const bool listedVersion = !_isEncrypted && !job->etag().isEmpty()
        && parseEtag(job->etag().constData()) == parseEtag(_item->_etag.constData());
    // The comparison above has to stand before these lines, because the ETag of the item is
    // overwritten with that of the answer just below.
    _item->_responseTimestamp = job->responseTimestamp();
    if (!job->etag().isEmpty())
        _item->_etag = parseEtag(job->etag().constData());
    // The time sent with the body belongs to the version really received, so it goes before the
    // listed one. A value of 0 means that none was given.
    if (job->lastModified() != 0) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime <= 0)
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // The file has to be closed before it is measured and summed, so that the checks see its final
    // content.
    _tmpFile.close();
    // The checks below read the temporary file by name.
    if (!targetFolderReachable())
        return;

    const QByteArray encoding = reply->rawHeader("content-encoding").toLower();
    // Content-Length gives the size of the compressed body, while the temporary file holds it
    // unpacked. The two cannot be compared, so the checks below are skipped.
    const bool compressed = (encoding == "gzip" || encoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    const qint64 tmpSize = _tmpFile.size();
    if (!compressed) {
        const qint64 bodySize = reply->rawHeader("Content-Length").toLongLong();
        // The value alone would not do, as a missing header also converts to 0. Only a header that
        // is there and says 0 contradicts the bytes on disk.
        if (reply->hasRawHeader("Content-Length") && tmpSize > 0 && bodySize == 0) {
            FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
            done(SyncFileItem::SoftError,
                QStringLiteral("Broken webserver returning empty content length for non-empty file on resume"),
                ErrorCategory::GenericError);
            return;
        }
        // The length covers only what this request sent. With a start at 400 and 1000 bytes on
        // disk, it has to be 600. If fewer arrived, the file stays and the next run goes on from
        // its end.
        if (bodySize > 0 && bodySize != tmpSize - job->resumeStart()) {
            qCDebug(lcPropagateDownload) << bodySize << tmpSize << job->resumeStart();
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::GenericError);
            return;
        }
    }

    // This also catches an empty body that came without a length, which the checks above let pass.
    if (tmpSize == 0 && _item->_size > 0) {
        FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.")
                .arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::GenericError);
        return;
    }

    // A placeholder's size comes from its journal record, which may predate the listed version.
    if (listedVersion && _item->_type == ItemTypeFile && tmpSize != _item->_size) {
        qCWarning(lcPropagateDownload) << "Body of" << tmpSize << "bytes for" << _item->_file << "listed with"
                                       << _item->_size << "under the same ETag";
        FileSystem::removeBelowRoot(propagator()->localPath(), _tmpFile.fileName());
        // The entry is cleared along with the file. The ETag was the same, so it would otherwise
        // count as valid in the next run.
        journal->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError,
            tr("The downloaded file has %1 bytes, but the server listed it with %2 bytes.")
                .arg(tmpSize)
                .arg(_item->_size),
            ErrorCategory::GenericError);
        return;
    }

    // Kept in the job until downloadFinished has moved the file, so that the journal gets no
    // conflict record for a file that did not arrive.
    if (reply->rawHeader("TW-Conflict") == "1") {
        _conflictRecord.path = _item->_file.toUtf8();
        _conflictRecord.basePath = reply->rawHeader("TW-ConflictInitialBasePath");
        _conflictRecord.baseFileId = reply->rawHeader("TW-ConflictBaseFileId");
        _conflictRecord.baseEtag = reply->rawHeader("TW-ConflictBaseEtag");
        const QByteArray mtime = reply->rawHeader("TW-ConflictBaseMtime");
        if (!mtime.isEmpty())
            _conflictRecord.baseModtime = mtime.toLongLong();
    }

    // The checksum sent with the body comes first, then Content-MD5, and last the one from the
    // listing. The listed one counts only for the same version, as a newer body would fail against
    // it although it is intact.
    QByteArray checksumHeader = findBestChecksum(reply->rawHeader("TW-Checksum"));
    if (checksumHeader.isEmpty() && reply->hasRawHeader("Content-MD5"))
        checksumHeader = "MD5:" + reply->rawHeader("Content-MD5");
    if (checksumHeader.isEmpty() && listedVersion)
        checksumHeader = findBestChecksum(_item->_checksumHeader);
    validateTemporaryFile(checksumHeader);
}

// Checks the temporary file against a header, for a fresh body as well as for a leftover. The
// result goes to transmissionChecksumValidated or slotChecksumFail. The sum made during the
// transfer is used if it fits, otherwise the file is read.
void PropagateDownloadFile::validateTemporaryFile(const QByteArray &checksumHeader)
{
    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    StreamingChecksum *arrived = _bodyChecksum;
    // Taken off the member at once, so that one sum serves one check and cannot be used for a
    // later file.
    _bodyChecksum = nullptr;
    // The sum on arrival must be of the type asked for and cover the whole file. If 600 bytes were
    // added but the file has 1000, it says nothing about the first 400, and the file is read
    // instead.
    if (arrived && !checksumHeader.isEmpty()
        && parseChecksumHeaderType(checksumHeader).compare(arrived->checksumType(), Qt::CaseInsensitive) == 0
        && arrived->bytesAdded() == FileSystem::getSize(_tmpFile.fileName())) {
        connect(arrived, &StreamingChecksum::done, validator,
            [validator, arrived, checksumHeader](const QByteArray &type, const QByteArray &checksum) {
                // Deleted later rather than at once, because its own signal is still being
                // delivered here.
                arrived->deleteLater();
                validator->check(checksumHeader, type, checksum);
            });
        // Called only after the connection is made, as the result comes through that signal.
        arrived->finish();
        return;
    }
    // Deleting a null pointer does nothing, so this also covers a transfer that was not summed.
    delete arrived;
    validator->start(_tmpFile.fileName(), checksumHeader);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJob(_job, abortType);
}

// The one way out for the job. Putting the folder's permissions back here means that the many
// early ends in these methods need not do it themselves, and it happens before the result is
// reported.
void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    restoreParentFolderPermissions();
    PropagateItemJob::done(status, errorString, category);
}

} // namespace TWC
