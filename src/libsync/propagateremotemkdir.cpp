#include "propagateremotemkdir.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "davnamespaces.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagateuploadencrypted.h"
#include "syncjournaldb.h"

#include <QDateTime>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "quillmere.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    if (propagator()->_abortRequested)
        return;

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    propagator()->_activeJobList.append(this);

    // Inside an encrypted folder the file goes under the parent's lock, by its server name.
    if (!_deleteExisting || hasEncryptedAncestor()) {
        slotMkdir();
        return;
    }

    // What the DELETE answers does not matter: the MKCOL tells.
    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), {}, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotMkdir);
    job->start();
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteMkdir::slotMkdir()
{
    if (!_item->_originalPath.isEmpty() && !_item->_renameTarget.isEmpty() && _item->_originalPath != _item->_renameTarget) {
        // Renamed locally as well: the folder is created under its new name.
        const QString existingFile = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalPath));
        const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::renameBelowRoot(propagator()->localPath(), existingFile, targetFile, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(existingFile);
        Q_EMIT propagator()->touchedFile(targetFile);
    }

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    if (!propagator()->journal()->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError, tr("Could not read the record of folder %1 from the local DB").arg(parentPath),
            ErrorCategory::GenericError);
        return;
    }

    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }
    const QString remoteParentPath
        = parentRec._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRec._e2eMangledName);
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
        &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        failEncrypted(tr("Failed to set up the encrypted folder %1").arg(_item->_file));
    });
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::failEncrypted(const QString &message)
{
    const auto fail = [this, message] {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::FatalError, message, ErrorCategory::GenericError);
    };
    if (!_uploadEncryptedHelper->isFolderLocked()) {
        fail();
        return;
    }
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this, fail);
    _uploadEncryptedHelper->rollbackAndUnlockFolder();
}

void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << filename;
    _encryptedRemotePath = propagator()->fullRemotePath(filename);
    if (!_deleteExisting) {
        startEncryptedMkcol();
        return;
    }
    // The file this folder replaces holds the server name the folder takes: it goes first, under the
    // lock. While it is there the MKCOL cannot succeed, and the metadata must keep the entry that
    // decrypts it.
    auto *job = new DeleteJob(propagator()->account(), _encryptedRemotePath,
        { { QByteArrayLiteral("e2e-token"), _uploadEncryptedHelper->folderToken() } }, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status != 404) {
            qCWarning(lcPropagateRemoteMkdir) << "Could not delete the file the folder replaces" << status;
            failEncrypted(tr("The file %1 that the folder replaces could not be deleted on the server: %2")
                              .arg(_item->_file, reply->errorString()));
            return;
        }
        startEncryptedMkcol();
    });
    job->start();
}

void PropagateRemoteMkdir::startEncryptedMkcol()
{
    if (propagator()->_abortRequested)
        return;
    auto *job = new MkColJob(propagator()->account(), _encryptedRemotePath,
        { { QByteArrayLiteral("e2e-token"), _uploadEncryptedHelper->folderToken() } }, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested)
        return;

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;
    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    TWC_ASSERT_RETURN(_job, );

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    storeReplyDetails(*_item, *_job);
    // A folder that exists already (405) keeps the id discovery listed for it: its encryption needs it.
    const QByteArray fileId = reply->rawHeader("TW-FileId");
    if (!fileId.isEmpty() || _item->_httpStatusCode != 405)
        _item->_fileId = fileId;

    // Only a failed MKCOL has an error text, and leaves it on the item; a created or
    // existing folder has none (asking for one would log a failure that did not happen).
    if (err != QNetworkReply::NoError && _item->_httpStatusCode != 405) {
        _item->_errorString = _job->errorString();
        qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString;
    }

    const QString reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = _job->path();
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked()
        && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent is unlocked before the job goes on; a folder the server did not create leaves no
        // entry in the parent's metadata.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, err, reasonPhrase, jobPath] { finalizeMkColJob(err, reasonPhrase, jobPath); });
        const bool created = _item->_httpStatusCode == 201 || _item->_httpStatusCode == 405;
        if (err == QNetworkReply::NoError || created)
            _uploadEncryptedHelper->unlockFolder();
        else
            _uploadEncryptedHelper->rollbackAndUnlockFolder();
        return;
    }
    finalizeMkColJob(err, reasonPhrase, jobPath);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase,
    const QString &jobPath)
{
    const bool alreadyExists = _item->_httpStatusCode == 405;
    if (alreadyExists) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (err != QNetworkReply::NoError) {
        const SyncFileItem::Status status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded);
        done(status, _item->_errorString, errorCategoryFromNetworkError(err));
        return;
    } else if (_item->_httpStatusCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpStatusCode)
                .arg(reasonPhrase),
            ErrorCategory::GenericError);
        return;
    }

    propagator()->_activeJobList.append(this);
    auto *propfind = new PropfindJob(propagator()->account(), jobPath, this);
    // The resource type tells a folder from a file: MKCOL answers 405 for both.
    propfind->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral(TW_DAV_NAMESPACE ":share-types"),
        QByteArrayLiteral(TW_DAV_NAMESPACE ":permissions"), QByteArrayLiteral(QM_DAV_NAMESPACE ":is-mount-root") });
    _job = propfind;
    connect(propfind, &PropfindJob::result, this, [this, alreadyExists](const QVariantMap &properties) {
        if (alreadyExists && !properties.value(QStringLiteral("resourcetype")).toString().contains(QLatin1String("collection"))) {
            propagator()->_activeJobList.removeOne(this);
            // The folder above was taken from the journal, which did not know the file: listed again,
            // the next run meets the server's file and the local folder as a conflict.
            propagator()->journal()->schedulePathForRemoteDiscovery(_item->_file);
            done(SyncFileItem::NormalError,
                tr("The folder %1 cannot be created: the server has a file of that name").arg(_item->_file),
                ErrorCategory::GenericError);
            return;
        }
        propfindResult(properties);
    });
    connect(propfind, &PropfindJob::finishedWithError, this, &PropagateRemoteMkdir::propfindError);
    propfind->start();
}

void PropagateRemoteMkdir::propfindResult(const QVariantMap &properties)
{
    propagator()->_activeJobList.removeOne(this);

    const auto algorithm = propagator()->account()->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
        : RemotePermissions::MountedPermissionAlgorithm::KeepMountedFlags;
    _item->_remotePerm =
        RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")).toString(), algorithm, properties);
    _item->_sharedByMe = !properties.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
        success();
        return;
    }
    // Inside an encrypted parent, or in place of an encrypted folder: the new folder is encrypted too.
    propagator()->_activeJobList.append(this);
    auto *job
        = new EncryptFolderJob(propagator()->account(), propagator()->journal(), _job ? _job->path().mid(1) : QString(),
            _item->_file, propagator()->remotePath(), _item->_fileId, propagator(), _item);
    job->setParent(this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(
    int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (status != EncryptFolderJob::Success) {
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file),
            ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eRemoteMetadataStatus = encryptionStatus;
    if (_item->isEncrypted()) {
        _item->_e2eServerCapabilityStatus = EncryptionStatusEnums::statusForEncryptionApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::propfindError(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    propagator()->_activeJobList.removeOne(this);
    // The folder exists on the server now; without its permissions it is not recorded.
    QString message = _job ? _job->errorString() : QString();
    if (err == QNetworkReply::NoError || message.isEmpty())
        message = tr("Could not read the properties of the new folder %1").arg(_item->_file);
    done(SyncFileItem::NormalError, message, errorCategoryFromNetworkError(err));
}

void PropagateRemoteMkdir::success()
{
    // A folder's record gets no etag when it is created: the next listing brings the real one.
    SyncFileItem itemCopy = *_item;
    itemCopy._etag.clear();

    const auto result = propagator()->updateMetadata(itemCopy);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TWC
