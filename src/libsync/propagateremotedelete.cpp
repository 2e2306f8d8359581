#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "logger.h"
#include "networkjobs.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "syncjournaldb.h"
#include "tarnwickpropagator_p.h"

#include <QDateTime>
#include <QFileInfo>

namespace TWC {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "quillmere.sync.propagator.remotedelete", QtInfoMsg)

QByteArray lockTokenIfHeader(const AccountPtr &account, const QString &fullRemotePath, const SyncFileItem &item)
{
    if (item._locked != SyncFileItem::LockStatus::LockedItem)
        return {};
    // The server matches the tagged resource against the request's own URL.
    const QUrl url = concatEncodedUrlPath(account->davUrl(), fullRemotePath);
    return "<" + url.toEncoded() + "> (<opaquelocktoken:" + item._lockToken.toUtf8() + ">)";
}

PropagateRemoteDelete::PropagateRemoteDelete(TarnwickPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    if (propagator()->_abortRequested)
        return;

    if (_item->_localAbsentAtDiscovery && !_item->isDirectory()) {
        // A folder there is another item of its own (one named like a suffix placeholder).
        const QFileInfo local(propagator()->fullLocalPath(_item->_file));
        if (local.isSymLink() || (local.exists() && !local.isDir())) {
            // Put back during the run (moved back or made anew): the removal was decided on its
            // absence, and a placeholder's file is only on the server. The next run weighs it.
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
            return;
        }
    }

    if (placeholderMayHaveMoved()) {
        // Its folder changed while discovery listed the tree: the placeholder may have moved to a
        // folder listed before. It holds no content, so its file stays on the server for now; the
        // next run finds it wherever it went, or removes it whatever its folder's time.
        qCInfo(lcPropagateRemoteDelete) << "Folder of placeholder" << _item->_file << "changed during discovery";
        propagator()->_heldPlaceholderRemovals.insert(_item->_file);
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::GenericError);
        return;
    }

    if (_item->_e2eMangledName.isEmpty() && !_item->isEncrypted()) {
        createDeleteJob(_item->_file);
        return;
    }
    if (!_item->_e2eMangledName.isEmpty())
        _encryptedDeleteHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    else
        _encryptedDeleteHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    connect(_encryptedDeleteHelper, &BasePropagateRemoteDeleteEncrypted::finished, this,
        &PropagateRemoteDelete::encryptedDeleteFinished);
    _encryptedDeleteHelper->start();
}

bool PropagateRemoteDelete::placeholderMayHaveMoved() const
{
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // Either kind of placeholder holds no content: a Cloud Files one moved keeps its identity but
    // not its bytes, so the server's copy is all there is.
    if (!_item->_localAbsentAtDiscovery || _item->_type != ItemTypeVirtualFile || !vfs || vfs->mode() == Vfs::Off
        || propagator()->_discoveryStartMsecs <= 0 || propagator()->_heldPlaceholderRemovalsBefore.contains(_item->_file))
        return false;
    // File times come from the kernel's coarse clock, which may lag the wall clock by a tick.
    constexpr qint64 clockTickMsecs = 20;
    const QFileInfo folder(QFileInfo(propagator()->fullLocalPath(_item->_file)).absolutePath());
    return !folder.isDir() || folder.isSymLink()
        || folder.metadataChangeTime().toMSecsSinceEpoch() >= propagator()->_discoveryStartMsecs - clockTickMsecs;
}

void PropagateRemoteDelete::encryptedDeleteFinished(bool success)
{
    if (success) {
        done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        return;
    }
    SyncFileItem::Status status = SyncFileItem::NormalError;
    const QNetworkReply::NetworkError err = _encryptedDeleteHelper->networkError();
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError)
        status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded);
    done(status, _encryptedDeleteHelper->errorString(), ErrorCategory::GenericError);
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    QString remoteFile = filename;
    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (_item->_type == ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix) {
        // The server knows the file without the placeholder suffix.
        const QString suffix = vfs->fileSuffix();
        if (!suffix.isEmpty() && remoteFile.endsWith(suffix))
            remoteFile.chop(suffix.size());
    }
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << remoteFile
                                    << "wantsPermanentDeletion" << _item->_requestPermanentDeletion;

    const QString fullRemote = propagator()->fullRemotePath(remoteFile);
    QMap<QByteArray, QByteArray> headers;
    const QByteArray ifHeader = lockTokenIfHeader(propagator()->account(), fullRemote, *_item);
    if (!ifHeader.isEmpty())
        headers.insert("If", ifHeader);

    _job = new DeleteJob(propagator()->account(), fullRemote, headers, this);
    _job->setSkipTrashbin(_item->_requestPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJob(_job, abortType);
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    TWC_ASSERT_RETURN(_job, );

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpStatusCode = quint16(httpStatus);
    _item->_responseTimestamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status = classifyError(err, _item->_httpStatusCode, &propagator()->_anotherSyncNeeded);
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    // A 404: the item is gone on the server already, which is what was asked.
    if (_item->_httpStatusCode != 204 && _item->_httpStatusCode != 404) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpStatusCode)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::GenericError);
        return;
    }

    const QString recordPath = propagator()->journalPath(*_item);
    if (!propagator()->journal()->deleteFileRecord(recordPath, _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath),
            ErrorCategory::GenericError);
        return;
    }
    if (_item->_httpStatusCode == 404) {
        // Not at this name, which is not the same as gone: a folder above it may have moved on the
        // server since discovery, taking the item along. Its folder's tag from this run must not
        // let the next one skip the listing that finds it there.
        const qsizetype slash = recordPath.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            propagator()->journal()->schedulePathForRemoteDiscovery(recordPath.left(slash));
    }
    propagator()->journal()->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace TWC
