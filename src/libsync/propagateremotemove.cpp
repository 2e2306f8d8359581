#include "propagateremotemove.h"

#include "account.h"
#include "asserts.h"
#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "trelm_vio_local.h"

#include <QDir>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcMoveJob, "quillmere.sync.networkjob.move", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "quillmere.sync.propagator.remotemove", QtInfoMsg)

namespace {
    // Moves the journal records below `from` to the same places below `to`.
    bool moveRecordsBelow(SyncJournalDb *journal, const QString &from, const QString &to)
    {
        if (from == to)
            return true;
        const QByteArray prefix = from.toUtf8() + '/';
        // Read everything first: the table must not change under its own listing.
        QList<SyncJournalFileRecord> records;
        const bool listed = journal->getFilesBelowPath(from.toUtf8(), [&](const SyncJournalFileRecord &record) {
            // The listing also gives the rows whose encrypted name lies below the folder.
            if (record._path.startsWith(prefix))
                records.append(record);
        });
        if (!listed)
            return false;
        const QByteArray target = to.toUtf8() + '/';
        for (SyncJournalFileRecord record : std::as_const(records)) {
            const QString oldPath = record.path();
            record._path = target + record._path.mid(prefix.size());
            if (!journal->deleteFileRecord(oldPath) || !journal->setFileRecord(record)) {
                qCWarning(lcPropagateRemoteMove) << "could not move the record of" << oldPath << "to" << record.path();
                return false;
            }
        }
        return true;
    }

    // The placeholder discovery saw, moved without its suffix: still its one byte " " of the
    // time seen. Its inode alone does not tell, the system hands a freed one to the next new
    // file; whatever else stands there is the user's new file, which the next run meets.
    bool isPlaceholderSeen(const QString &path, const SyncFileItem &item)
    {
        trelm_file_stat_s stat;
        QFile file(path);
        char byte = 0;
        const bool seen = trelm_vio_local_stat(path, &stat) == 0 && stat.size == 1 && stat.modtime == item._modtime
            && (item._inode == 0 || stat.inode == item._inode) && file.open(QIODevice::ReadOnly)
            && file.read(&byte, 1) == 1 && byte == ' ';
        if (!seen)
            qCInfo(lcPropagateRemoteMove) << "Not the placeholder moved, left as it is:" << path;
        return seen;
    }
}

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());

    QNetworkReply *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), request);
    if (reply && reply->error() != QNetworkReply::NoError)
        qCWarning(lcPropagateRemoteMove) << " Network error: " << reply->errorString();
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                      << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

PropagateRemoteMove::PropagateRemoteMove(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagateRemoteMove::~PropagateRemoteMove() = default;

void PropagateRemoteMove::start()
{
    if (propagator()->_abortRequested)
        return;

    const QString origin = propagator()->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // A parent folder's move has brought the item to its new place on the server already.
        if (!_item->_e2eMangledName.isEmpty()) {
            const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
            SyncJournalFileRecord parentRec;
            if (!propagator()->journal()->getFileRecord(parentPath, &parentRec)) {
                done(SyncFileItem::NormalError, tr("Could not read the record of folder %1 from the local DB").arg(parentPath),
                    ErrorCategory::GenericError);
                return;
            }
            const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
            const qsizetype lastSlash = _item->_e2eMangledName.lastIndexOf(QLatin1Char('/'));
            const QString lastSegment = lastSlash < 0 ? QString() : _item->_e2eMangledName.mid(lastSlash + 1);
            if (!lastSegment.isEmpty())
                _item->_e2eMangledName = remoteParentPath + QLatin1Char('/') + lastSegment;
        }
        finalize();
        return;
    }

    if (!_item->_e2eMangledName.isEmpty()) {
        startEncryptedRename();
        return;
    }

    QString remoteSource = propagator()->fullRemotePath(origin);
    QString remoteDestination = QDir::cleanPath(
        propagator()->account()->davUrl().path(QUrl::FullyDecoded) + propagator()->fullRemotePath(_item->_renameTarget));

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    TWC_ASSERT(_item->_type != ItemTypeVirtualFileDownload && _item->_type != ItemTypeVirtualFileDehydration);
    if (vfs && vfs->mode() == Vfs::WithSuffix && _item->_type != ItemTypeDirectory) {
        // The server knows files without the placeholder suffix.
        const QString suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = remoteSource.endsWith(suffix);
        const bool destinationHadSuffix = remoteDestination.endsWith(suffix);
        if (sourceHadSuffix)
            remoteSource.chop(suffix.size());
        if (destinationHadSuffix)
            remoteDestination.chop(suffix.size());

        const QString target = _item->_renameTarget;
        QString alternativeTarget = target;
        if (_item->_type == ItemTypeFile) {
            TWC_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            alternativeTarget = target + suffix;
        } else if (_item->_type == ItemTypeVirtualFile) {
            TWC_ASSERT(sourceHadSuffix && destinationHadSuffix);
            alternativeTarget = target.left(target.size() - suffix.size());
        }

        // Renamed and hydrated or dehydrated at once: the local name follows the new state. A
        // folder that took the other name since discovery is somebody's new one, not this file.
        const QString localTarget = propagator()->fullLocalPath(target);
        const QString localAlternative = propagator()->fullLocalPath(alternativeTarget);
        const QFileInfo alternative(localAlternative);
        if (!FileSystem::fileExists(localTarget) && alternative.isFile() && !alternative.isSymLink()
            && (_item->_type != ItemTypeVirtualFile || isPlaceholderSeen(localAlternative, *_item))) {
            QString error;
            if (!FileSystem::uncheckedRenameReplace(propagator()->localPath(), localAlternative, localTarget, &error)) {
                done(SyncFileItem::NormalError,
                    tr("Could not rename %1 to %2, error: %3").arg(alternativeTarget, target, error),
                    ErrorCategory::GenericError);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternativeTarget << "to" << target;
        }
    }

    qCDebug(lcPropagateRemoteMove) << remoteSource << remoteDestination;
    _job = new MoveJob(propagator()->account(), remoteSource, remoteDestination, this);
    // Never replace what another client created at the target meanwhile: a 412 keeps both.
    _job->setExtraHeaders({ { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } });
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    TWC_ASSERT_RETURN(_job, );

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    storeReplyDetails(*_item, *_job);

    if (err != QNetworkReply::NoError) {
        const SyncFileItem::Status status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded);

        if (_item->_httpStatusCode == 0) {
            // No answer (time-out, cut connection): the server may have moved the item
            // all the same. Undoing the local rename could then undo the user's move;
            // the next run looks at both sides again instead.
            qCWarning(lcPropagateRemoteMove) << "MOVE of" << _item->_file << "to" << _item->_renameTarget
                                             << "got no answer:" << _job->errorString() << "; left for the next sync";
            propagator()->_anotherSyncNeeded = true;
            done(status, _job->errorString(), ErrorCategory::GenericError);
            return;
        }
        if (_item->_httpStatusCode == 412) {
            // Something already exists at the target on the server; both stay and the next run brings it.
            propagator()->_anotherSyncNeeded = true;
        }

        const QString targetLocal = propagator()->fullLocalPath(_item->_renameTarget);
        const QString originalLocal = propagator()->fullLocalPath(_item->_originalPath);
        bool restored = false;
        {
            const QString originalFolder = QFileInfo(originalLocal).absolutePath();
            FileSystem::FilePermissionsRestore writable(originalFolder, FileSystem::FolderPermissions::ReadWrite);
            restored = FileSystem::renameBelowRoot(propagator()->localPath(), targetLocal, originalLocal, nullptr);
        }
        if (!restored) {
            qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << originalLocal << " to" << targetLocal
                                             << " with error:" << _job->errorString() << " and failed to restore it !";
            done(status, _job->errorString(), ErrorCategory::GenericError);
            return;
        }
        qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << originalLocal << " to" << targetLocal
                                         << " with error:" << _job->errorString() << " and successfully restored it.";
        // What the server changed below the item was meant to land at its new place: the next run
        // lists the old place again and brings it there.
        propagator()->journal()->schedulePathForRemoteDiscovery(_item->_originalPath);

        SyncFileItem restoredItem(*_item);
        restoredItem._renameTarget = _item->_originalPath;
        const auto result = propagator()->updateMetadata(restoredItem);
        if (!result) {
            done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::GenericError);
        } else {
            done(status, _job->errorString(), ErrorCategory::GenericError);
        }
        return;
    }

    if (_item->_httpStatusCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpStatusCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    finalize();
}

void PropagateRemoteMove::finalize()
{
    SyncJournalDb *journal = propagator()->journal();
    const QString recordPath = propagator()->journalPath(*_item);
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(recordPath, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(recordPath),
            ErrorCategory::GenericError);
        return;
    }

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const auto pinState = vfs ? vfs->pinState(_item->_originalPath) : Optional<PinState>();

    // The server holds the item at the new path only, whatever became of the local one meanwhile:
    // a record left at the old path would make a file moved back there look removed on the server.
    if (!journal->deleteFileRecord(recordPath)) {
        qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath),
            ErrorCategory::GenericError);
        return;
    }
    // A placeholder moved on since discovery, and another file has taken its name: that file is the
    // user's new one, not the placeholder. Recorded under its inode, or made a placeholder of the
    // server's file, it would go up over that file's only content while the placeholder, met
    // elsewhere without a record, would be removed.
    const QString target = propagator()->fullLocalPath(_item->_renameTarget);
    quint64 inodeThere = 0;
    const bool placeholderGone = _item->_type == ItemTypeVirtualFile && _item->_inode != 0
        && FileSystem::getInode(target, &inodeThere) && inodeThere != _item->_inode;
    if (placeholderGone)
        qCInfo(lcPropagateRemoteMove) << "Another file took the place of moved placeholder" << _item->_renameTarget;
    const bool targetExists = !placeholderGone && FileSystem::fileExists(target);
    if (targetExists && vfs && !vfs->setPinState(_item->_originalPath, PinState::Inherited))
        qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << _item->_originalPath << "to inherited";

    SyncFileItem newItem(*_item);
    // A placeholder holds no content: the server's size and checksum, where its item has them, stand.
    const bool placeholder = _item->_type == ItemTypeVirtualFile;
    // The file itself came down at the target's name in this run (a conflict with a file written
    // beside the placeholder) and took the placeholder's place: its own record stands for it, and
    // one of the placeholder beside it would pass for a second entry of that name.
    if (placeholder && !targetExists && vfs && vfs->mode() == Vfs::WithSuffix
        && _item->_renameTarget.endsWith(vfs->fileSuffix())) {
        SyncJournalFileRecord hydrated;
        const QString hydratedPath = _item->_renameTarget.chopped(vfs->fileSuffix().size());
        if (journal->getFileRecord(hydratedPath, &hydrated) && hydrated.isValid() && !hydrated.isVirtualFile()
            && FileSystem::fileExists(propagator()->fullLocalPath(hydratedPath))) {
            qCInfo(lcPropagateRemoteMove) << "Placeholder" << _item->_renameTarget << "replaced by its file in this run";
            journal->commit(QStringLiteral("Remote Rename"));
            done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
            return;
        }
    }
    if (oldRecord.isValid()) {
        if (!placeholder || newItem._checksumHeader.isEmpty())
            newItem._checksumHeader = oldRecord._checksumHeader;
        if (!placeholder && newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size
                                             << oldRecord._fileSize;
            newItem._size = oldRecord._fileSize;
        }
    }
    // A placeholder removed since discovery never took the server's version of its item: the
    // record keeps the one it stood for, so the next run brings a newer one back, not removes it.
    // Size, time and checksum stay with that etag: the server's newer ones beside it would make the
    // placeholder, once met again, look up to date already and never show the newer file's.
    if (placeholder && !targetExists && oldRecord.isValid()) {
        newItem._etag = oldRecord._etag;
        newItem._size = oldRecord._fileSize;
        newItem._modtime = oldRecord._modtime;
        newItem._checksumHeader = oldRecord._checksumHeader;
    }
    // A folder's real etag is written when its content has been synced: a crash before that
    // must leave it to be listed again, or changes below it are never fetched.
    if (_item->isDirectory())
        newItem._etag = "_invalid_";

    // A file saved again since discovery keeps its own time: the record's older one makes the
    // next run upload the edit, which the placeholder's times would hide.
    const bool savedSince = !_item->isDirectory() && !placeholder && targetExists
        && (FileSystem::getModTime(target) != newItem._modtime || FileSystem::getSize(target) != newItem._size);
    Result<Vfs::ConvertToPlaceholderResult, QString> result = Vfs::ConvertToPlaceholderResult::Ok;
    if (placeholderGone) {
        // The record keeps the placeholder's own inode, by which the next run finds it moved on.
        SyncJournalFileRecord record = newItem.toSyncJournalFileRecordWithInode(target);
        record._inode = _item->_inode;
        if (const auto written = journal->setFileRecord(record); !written)
            result = written.error();
    } else {
        result = propagator()->updateMetadata(newItem, savedSince ? Vfs::DatabaseMetadata : Vfs::AllMetadata);
    }
    if (!result && (targetExists || placeholderGone)) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return;
    }
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::GenericError);
        return;
    }

    if (pinState && *pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, *pinState)
        && targetExists) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    // The move is done on the server and recorded; only the placeholder's time lags behind.
    if (result && *result == Vfs::ConvertToPlaceholderResult::Error) {
        journal->commit(QStringLiteral("Remote Rename"));
        done(SyncFileItem::SoftError, tr("Could not update the placeholder %1").arg(_item->_renameTarget),
            ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        // The server moved everything below the folder with it: the records follow in the same
        // commit, whatever becomes of the jobs below. Left at the old path, they would be dropped
        // as stale and the local edits below taken for conflicts by the next run.
        if (!moveRecordsBelow(journal, recordPath, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
        propagator()->_renamedDirectories.insert(_item->_file, _item->_renameTarget);
        if (!adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::GenericError);
            return;
        }
    }

    journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from_, const QString &to_)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok)
        return false;

    TWC_ASSERT(!from_.endsWith(QLatin1Char('/')));
    TWC_ASSERT(!to_.endsWith(QLatin1Char('/')));
    const QString from = from_ + QLatin1Char('/');
    const QString to = to_ + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(from)) {
            entry.replace(0, from.size(), to);
            changed = true;
        }
    }
    return !changed || journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
}

} // namespace TWC
