// Server-side removals and new folders, carried out on the local disk.

#include "propagatorjobs.h"

#include "filesystem.h"
#include "logger.h"
#include "platform/confinedpath.h"
#include "syncjournaldb.h"
#include "trelm_exclude.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "quillmere.sync.propagator.localremove", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "quillmere.sync.propagator.localmkdir", QtInfoMsg)

namespace {
    QString parentOf(const QString &path)
    {
        return QFileInfo(QDir::cleanPath(path)).path();
    }

    // Our own temporary download files carry nothing of the user's.
    bool isDownloadTemporary(const QString &name)
    {
        static const QRegularExpression pattern(QStringLiteral("^\\..+\\.~[0-9a-f]{1,8}$"));
        return pattern.match(name).hasMatch();
    }

    // The entry on disk is not what the last sync left there. A placeholder's size and
    // time on disk are not the file's: it is unchanged while it is still a dehydrated
    // placeholder, and a file a program saved in its place is new content. (A row of a
    // placeholder from a mode no longer in use says nothing either way.)
    bool differsFromRecord(const QFileInfo &info, const SyncJournalFileRecord &record, Vfs *vfs)
    {
        if (!record.isValid())
            return true;
        const bool isFolder = info.isDir() && !info.isSymLink();
        if (isFolder != record.isDirectory())
            return true;
        if (isFolder)
            return false;
        if (record.isVirtualFile())
            return vfs && vfs->mode() != Vfs::Off && !vfs->isDehydratedPlaceholder(info.filePath());
        return FileSystem::getSize(info.filePath()) != record._fileSize
            || FileSystem::getModTime(info.filePath()) != record._modtime;
    }

    template <typename F>
    void logPermissionException(const QLoggingCategory &(*category)(), const char *what, F &&step)
    {
        try {
            step();
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(category) << what << e.what() << QString::fromStdString(e.path1().string())
                                << QString::fromStdString(e.path2().string());
        } catch (const std::exception &e) {
            qCWarning(category) << what << e.what();
        }
    }
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    _moveToTrash = propagator()->syncOptions()._moveFilesToTrash;
    if (propagator()->_abortRequested)
        return;

    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    const QString temporaryError = tr("Temporary error when removing local item removed from server.");
    // Looked at without passing a link: a folder swapped for a link, or for
    // another folder, is not what the server's removal is about.
    namespace Confined = Platform::ConfinedPath;
    Confined::Seen now;
    bool isDirectory = false;
    QString lookError;
    const auto found = Confined::look(propagator()->localPath(), filename, &now, &isDirectory, &lookError);
    const bool exists = found == Confined::Outcome::Done;
    if (found == Confined::Outcome::Changed || (exists && !matchesDiscovery(now))) {
        changedLocally(tr("%1 was not removed: it changed locally since the folder was read.")
                           .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    if (found == Confined::Outcome::Failed) {
        qCWarning(lcPropagateLocalRemove) << "cannot look at" << filename << lookError;
        done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
        return;
    }

    if (isDirectory && exists) {
        // What the user added or changed after the last sync is not the server's to delete.
        const QString unsynced = firstUnsyncedEntry(filename);
        if (!unsynced.isEmpty()) {
            qCWarning(lcPropagateLocalRemove) << "not removing folder, it holds a local change:" << unsynced;
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError,
                tr("Folder %1 was not removed: %2 is new or changed locally.")
                    .arg(QDir::toNativeSeparators(_item->_file), QDir::toNativeSeparators(unsynced)),
                ErrorCategory::GenericError);
            return;
        }
    }

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // A placeholder holds no content of its own, known to the journal or not.
    const bool isPlaceholder = vfs && exists && !isDirectory && vfs->isDehydratedPlaceholder(filename);
    SyncJournalFileRecord record;
    if (!isDirectory && exists && !isPlaceholder) {
        // Edited since discovery: the edit goes up in the next run instead.
        const QString original = propagator()->journalPath(*_item);
        if (!propagator()->journal()->getFileRecord(original, &record)
            || differsFromRecord(QFileInfo(filename), record, vfs)) {
            qCWarning(lcPropagateLocalRemove) << "not removing file, it was changed locally:" << filename;
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError,
                tr("File %1 was not removed: it is new or changed locally.").arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::GenericError);
            return;
        }
    }

    bool trashAllowed = vfs && vfs->mode() == Vfs::WindowsCfApi;
    if (trashAllowed) {
        if (isDirectory) {
            logPermissionException(lcPropagateLocalRemove, "exception when checking parent folder read only status", [&] {
                trashAllowed = !FileSystem::isFolderReadOnly(std::filesystem::path(filename.toStdWString()));
            });
        } else {
            trashAllowed = FileSystem::isWritable(filename);
        }
    }

    // What discovery saw, and for a file also the time and size the journal
    // has, which it was just checked against.
    Confined::Seen seen { _item->_device, _item->_device ? _item->_inode : 0, -1, 0 };
    if (record.isValid() && !record.isVirtualFile()) {
        seen.size = record._fileSize;
        seen.modtime = record._modtime;
    }

    if (_moveToTrash && trashAllowed) {
        if (exists) {
            FileSystem::FilePermissionsRestore parentWritable(parentOf(filename), FileSystem::FolderPermissions::ReadWrite);
            QString removeError;
            if (!FileSystem::moveToTrash(filename, &removeError)) {
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << removeError;
                done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
    } else if (isDirectory) {
        const auto removed = removeTree(seen);
        if (removed == Confined::Outcome::Changed) {
            changedLocally(tr("Folder %1 was not removed: it changed locally since the folder was read.")
                               .arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
        if (removed == Confined::Outcome::Failed) {
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    } else if (exists) {
        QString removeError;
        const auto removed = Confined::removeFile(propagator()->localPath(), filename, &seen, &removeError);
        if (removed == Confined::Outcome::Changed) {
            changedLocally(tr("File %1 was not removed: it is new or changed locally.").arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
        if (removed == Confined::Outcome::Failed) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::GenericError);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    const QString original = propagator()->journalPath(*_item);
    if (!propagator()->journal()->deleteFileRecord(original, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << original;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(original),
            ErrorCategory::GenericError);
        return;
    }
    propagator()->journal()->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

QString PropagateLocalRemove::firstUnsyncedEntry(const QString &absolutePath)
{
    SyncJournalDb *journal = propagator()->journal();
    const QString original = propagator()->journalPath(*_item);
    const QString root = QDir::cleanPath(absolutePath);
    ExcludedFiles *excludes = propagator()->_excludedFiles;
    QStringList removableFolders; // each with a trailing "/"
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString below = info.filePath().mid(root.size() + 1);
        if (!info.isDir() && isDownloadTemporary(info.fileName()))
            continue;
        if (std::any_of(removableFolders.cbegin(), removableFolders.cend(),
                [&below](const QString &folder) { return below.startsWith(folder); }))
            continue;
        SyncJournalFileRecord record;
        if (journal->getFileRecord(original + QLatin1Char('/') + below, &record)
            && !differsFromRecord(info, record, propagator()->syncOptions()._vfs.data()))
            continue;
        // Names the exclude rules let go when they keep a folder from being removed.
        const bool isFolder = info.isDir() && !info.isSymLink();
        if (!isFolder && isPlaceholderOfRemovedFolder(info.filePath()))
            continue;
        if (!record.isValid() && excludes
            && excludes->traversalPatternMatch(
                   _item->_file + QLatin1Char('/') + below, isFolder ? ItemTypeDirectory : ItemTypeFile)
                == TRELM_EXCLUDE_AND_REMOVE) {
            if (isFolder)
                removableFolders << below + QLatin1Char('/');
            continue;
        }
        return _item->_file + QLatin1Char('/') + below;
    }
    return {};
}

bool PropagateLocalRemove::isPlaceholderOfRemovedFolder(const QString &absolutePath)
{
    // A dehydrated placeholder holds no content; one with no row at its own name was moved or
    // renamed onto it. It goes with the folder unless a synced file outside the folder is its
    // source: that one's server file may still be there, and its removal here would go up.
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (!vfs || vfs->mode() == Vfs::Off || !vfs->isDehydratedPlaceholder(absolutePath))
        return false;
    quint64 inode = 0;
    if (!FileSystem::getInode(absolutePath, &inode) || inode == 0)
        return false;
    SyncJournalFileRecord source;
    if (!propagator()->journal()->getFileRecordByInode(inode, &source) || !source.isValid())
        return true;
    const QString folder = propagator()->journalPath(*_item) + QLatin1Char('/');
    return source.path().startsWith(folder);
}

bool PropagateLocalRemove::matchesDiscovery(const Platform::ConfinedPath::Seen &now) const
{
    // The inode counts only when it came from the entry discovery saw (the device tells).
    return _item->_device == 0 || (_item->_device == now.device && (_item->_inode == 0 || _item->_inode == now.inode));
}

void PropagateLocalRemove::changedLocally(const QString &message)
{
    qCWarning(lcPropagateLocalRemove) << "not removing" << _item->_file << "- it changed locally since discovery";
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
}

Platform::ConfinedPath::Outcome PropagateLocalRemove::removeTree(const Platform::ConfinedPath::Seen &seen)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file);
    QList<QPair<QString, bool>> deleted;
    const auto outcome = Platform::ConfinedPath::removeTree(propagator()->localPath(), absolute, &seen,
        [&deleted](const QString &entry, bool isDir) { deleted.append(qMakePair(entry, isDir)); }, nullptr, nullptr);
    const bool success = outcome != Platform::ConfinedPath::Outcome::Failed;
    if (success)
        return outcome;

    // Keep the journal in line with what is gone.
    const QString localPath = propagator()->localPath();
    QString handledDirectory;
    for (const auto &entry : std::as_const(deleted)) {
        if (!entry.first.startsWith(localPath))
            continue;
        // Inside a folder already handled as a whole; "a/b" does not contain "a/bc".
        if (!handledDirectory.isEmpty() && entry.first.startsWith(handledDirectory + QLatin1Char('/')))
            continue;
        if (entry.second)
            handledDirectory = entry.first;
        const QString relative = entry.first.mid(localPath.size());
        if (!propagator()->journal()->deleteFileRecord(relative, entry.second))
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
    }
    return outcome;
}

void PropagateLocalMkdir::start()
{
    if (propagator()->_abortRequested)
        return;
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    const QString newDirStr = QDir::toNativeSeparators(QDir::cleanPath(propagator()->fullLocalPath(_item->_file)));

    const QFileInfo existing(newDirStr);
    if (existing.exists() && !existing.isDir()) {
        if (_deleteExistingFile) {
            // Only the file discovery saw gives way: one put there since is the user's, and the next run takes it.
            if (!FileSystem::verifyFileUnchanged(newDirStr, _item->_previousSize, _item->_previousModtime)) {
                propagator()->_anotherSyncNeeded = true;
                done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
                return;
            }
            QString removeError;
            const Platform::ConfinedPath::Seen seen { _item->_device, _item->_device ? _item->_inode : 0,
                _item->_previousSize, _item->_previousModtime > 0 ? _item->_previousModtime : 0 };
            const auto removed = Platform::ConfinedPath::removeFile(propagator()->localPath(), newDirStr, &seen, &removeError);
            if (removed == Platform::ConfinedPath::Outcome::Changed) {
                propagator()->_anotherSyncNeeded = true;
                done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
                return;
            }
            if (removed == Platform::ConfinedPath::Outcome::Failed) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, removeError),
                    ErrorCategory::GenericError);
                return;
            }
        } else if (_item->_instruction == TRELM_INSTRUCTION_CONFLICT) {
            QString error;
            if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
                return;
            }
        }
    }

    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
            ErrorCategory::GenericError);
        return;
    }

    const QString parent = parentOf(newDirStr);
    bool restoreParent = false;
    logPermissionException(lcPropagateLocalMkdir, "exception when checking parent folder access rights", [&] {
        // A parent that is missing (made below with the new folder) or of unknown state is not
        // made read-only afterwards: only a change that went through is undone.
        if (FileSystem::isFolderReadOnly(std::filesystem::path(parent.toStdWString()))) {
            restoreParent = FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadWrite);
            Q_EMIT propagator()->touchedFile(parent);
        }
    });

    Q_EMIT propagator()->touchedFile(newDirStr);
    QString mkdirError;
    if (!Platform::ConfinedPath::makePath(
            propagator()->localPath(), propagator()->fullLocalPath(_item->_file), &mkdirError)) {
        done(SyncFileItem::NormalError, tr("Could not create folder %1: %2").arg(newDirStr, mkdirError),
            ErrorCategory::GenericError);
        return;
    }

    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::CanAddFile)
        && !_item->_remotePerm.hasPermission(RemotePermissions::CanAddFolder)) {
        FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly);
    }

    if (restoreParent) {
        logPermissionException(lcPropagateLocalMkdir, "exception when checking parent folder access rights", [&] {
            FileSystem::setFolderPermissions(parent, FileSystem::FolderPermissions::ReadOnly);
            Q_EMIT propagator()->touchedFile(parent);
        });
    }

    // The folder's real etag is written when its content has been synced.
    SyncFileItem newItem(*_item);
    newItem._etag = "_invalid_";
    if (!updateMetadataOrFinish(newItem, Vfs::AllMetadata))
        return;
    propagator()->journal()->commit(QStringLiteral("localMkdir"));
    done(_item->_instruction == TRELM_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success, QString(),
        ErrorCategory::NoError);
}

} // namespace TWC
